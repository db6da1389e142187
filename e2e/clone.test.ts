// The README's install commands on a fresh clone of the repository: no node_modules, no dist/,
// no build/. npm's own download cache is shared, as on any machine that has fetched these
// packages before; nothing that the clone itself has to install is.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT } from './harness';

const config = JSON.parse(readFileSync(join(ROOT, 'app.config.json'), 'utf8'));

let scratch: string;
beforeAll(() => {
  scratch = mkdtempSync(join(tmpdir(), 'crvs-e2e-clone-'));
});
afterAll(() => {
  rmSync(scratch, { recursive: true, force: true });
});

// A login shell's environment: none of the npm variables or node_modules/.bin folders that the
// test runner itself was started with, through which the clone could reach this checkout's packages.
function cleanEnv(extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const path = (process.env.PATH ?? '')
    .split(delimiter)
    .filter((dir) => dir && !dir.split('/').includes('node_modules'))
    .join(delimiter);
  return { PATH: path, HOME: process.env.HOME ?? '/root', LANG: 'C.UTF-8', TMPDIR: tmpdir(), ...extra };
}

function inClone(clone: string, command: string, extra: Record<string, string> = {}): string {
  try {
    return execFileSync('bash', ['-c', command], {
      cwd: clone,
      env: cleanEnv(extra),
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
      maxBuffer: 64 * 1024 * 1024,
    });
  } catch (err) {
    const e = err as { stdout?: string; stderr?: string; message: string };
    throw new Error(`${command} failed in the clone:\n${e.stderr ?? ''}\n${e.stdout ?? ''}\n${e.message}`);
  }
}

describe('a fresh clone', () => {
  it('builds the Debian package with scripts/package, then installs with scripts/build && cmake --install', () => {
    const clone = join(scratch, 'clone');
    execFileSync('git', ['clone', '--quiet', ROOT, clone]);
    for (const made of ['node_modules', 'dist', 'build']) expect(existsSync(join(clone, made)), made).toBe(false);

    const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
    const deb = inClone(clone, 'scripts/package').trim();
    expect(deb).toBe(join(clone, 'build/package', `${config.packageName}_${config.version}_${arch}.deb`));
    expect(execFileSync('dpkg-deb', ['-f', deb, 'Package', 'Version'], { encoding: 'utf8' })).toBe(
      `Package: ${config.packageName}\nVersion: ${config.version}\n`,
    );
    const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' });
    expect(files).toContain(`./usr/bin/${config.packageName}\n`);
    expect(files).toMatch(/\/web-extensions\/libcrvs-tavrel-bridge\.so\n/);

    const prefix = join(scratch, 'prefix');
    inClone(clone, 'scripts/build && cmake --install build --prefix "$PREFIX"', { PREFIX: prefix });
    expect(existsSync(join(prefix, 'bin', config.packageName))).toBe(true);
    expect(existsSync(join(prefix, 'share/applications', `${config.identifier}.desktop`))).toBe(true);
  }, 1_800_000);
});
