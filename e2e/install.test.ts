// The application as `cmake --install` lays it out, started from its installed place.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, BUILD_DIR, ROOT, run, startDisplay, tempHome, waitFor, type Display } from './harness';

const config = JSON.parse(readFileSync(join(ROOT, 'app.config.json'), 'utf8'));
const ID: string = config.identifier;

let display: Display;
let scratch: string;
beforeAll(async () => {
  display = await startDisplay();
  scratch = mkdtempSync(join(tmpdir(), 'crvs-e2e-install-'));
});
afterAll(async () => {
  await display?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

function install(prefix: string, destdir?: string) {
  execFileSync('cmake', ['--install', BUILD_DIR, '--prefix', prefix], {
    env: { ...process.env, ...(destdir ? { DESTDIR: destdir } : {}) },
    stdio: 'pipe',
  });
}

/** The keys of a desktop entry's [Desktop Entry] group. */
function desktopEntry(path: string): Record<string, string> {
  const entry: Record<string, string> = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) entry[m[1]] = m[2];
  }
  return entry;
}

/** The window's icons from _NET_WM_ICON: width, height and the ARGB words of each. */
function windowIcons(id: string): { width: number; height: number; argb: number[] }[] {
  const out = run(display, 'xprop', ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', ' $0+', '_NET_WM_ICON']);
  const words = out.slice(out.indexOf(' ') + 1).split(',').map((w) => Number(w.trim()) >>> 0);
  const icons = [];
  for (let i = 0; i + 2 <= words.length; ) {
    const [width, height] = [words[i], words[i + 1]];
    icons.push({ width, height, argb: words.slice(i + 2, i + 2 + width * height) });
    i += 2 + width * height;
  }
  return icons;
}

/** A PNG's pixels as _NET_WM_ICON words (non-premultiplied ARGB). */
function pngAsArgb(path: string): number[] {
  const rgba = execFileSync('convert', [path, '-depth', '8', 'rgba:-']);
  const words = [];
  for (let i = 0; i < rgba.length; i += 4) {
    words.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  }
  return words;
}

describe('the installed application', () => {
  it('lands under DESTDIR, with the desktop entry naming the executable at its final place', () => {
    const stage = join(scratch, 'stage');
    install('/opt/tavrel', stage);
    const root = join(stage, 'opt/tavrel');
    for (const file of [
      'bin/crvs-tavrel',
      `share/applications/${ID}.desktop`,
      `share/metainfo/${ID}.metainfo.xml`,
      `share/mime/packages/${ID}.xml`,
      ...['32x32', '128x128', '256x256', '512x512'].map((size) => `share/icons/hicolor/${size}/apps/${ID}.png`),
    ]) {
      expect(existsSync(join(root, file)), file).toBe(true);
    }
    for (const size of [32, 128, 256, 512]) {
      const icon = join(root, `share/icons/hicolor/${size}x${size}/apps/${ID}.png`);
      expect(execFileSync('identify', ['-format', '%wx%h', icon], { encoding: 'utf8' })).toBe(`${size}x${size}`);
    }
    const entry = desktopEntry(join(root, `share/applications/${ID}.desktop`));
    expect(entry).toMatchObject({ Name: 'CRVS Tavrel', Exec: '/opt/tavrel/bin/crvs-tavrel', Icon: ID, Categories: 'AudioVideo;Audio;' });
    // The host takes no arguments, so the entry claims no file type it could not open.
    expect(entry.MimeType).toBeUndefined();
    expect(entry.Exec).not.toMatch(/%[fFuU]/);
    // A launch from the menu carries a startup id, which a second launch hands to the running
    // window so that the desktop lets it come forward.
    expect(entry.StartupNotify).toBe('true');
  });

  it('names *.tavrel files "Tavrel project" once the type database is rebuilt', () => {
    const prefix = join(scratch, 'mime');
    install(prefix);
    execFileSync('update-mime-database', [join(prefix, 'share/mime')], { env: { ...process.env, XDG_DATA_DIRS: join(prefix, 'share') }, stdio: 'pipe' });
    expect(readFileSync(join(prefix, 'share/mime/globs2'), 'utf8')).toMatch(new RegExp(`^\\d+:${config.projectFile.mimeType}:\\*\\.tavrel$`, 'm'));
    const type = readFileSync(join(prefix, `share/mime/${config.projectFile.mimeType}.xml`), 'utf8');
    expect(type).toContain('<comment>Tavrel project</comment>');
  });

  it('starts from its prefix, shows the page, and carries the class and icons its desktop entry names', async () => {
    const prefix = join(scratch, 'usr');
    install(prefix);
    const entry = desktopEntry(join(prefix, `share/applications/${ID}.desktop`));
    const home = tempHome();
    const app = new App(display, { home: home.path, exe: entry.Exec });
    try {
      expect(entry.Exec).toBe(join(prefix, 'bin/crvs-tavrel'));
      // The title is set by the page once it runs, through the bridge the install carries.
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
      const id = await app.window();
      const shot = join(scratch, 'installed.png');
      await waitFor('the painted page', async () => {
        await app.screenshot(shot);
        return Number(run(display, 'convert', [shot, '-crop', '1450x840+0+60', '+repage', '-format', '%[fx:maxima.g]', 'info:'])) > 0.9;
      }, 60_000);

      const wmClass = run(display, 'xprop', ['-id', id, 'WM_CLASS']);
      expect(wmClass).toMatch(/= "(.*)", "(.*)"/);
      const [, instance, klass] = /= "(.*)", "(.*)"/.exec(wmClass)!;
      expect([instance, klass]).toEqual([entry.StartupWMClass, entry.StartupWMClass]);

      const icons = windowIcons(id);
      expect(icons.map((i) => `${i.width}x${i.height}`)).toEqual(['32x32', '128x128', '256x256']);
      for (const size of [32, 128]) {
        const icon = icons.find((i) => i.width === size)!;
        const installed = join(prefix, `share/icons/hicolor/${size}x${size}/apps/${entry.Icon}.png`);
        expect(icon.argb).toEqual(pngAsArgb(installed));
      }
      await app.key('ctrl+q');
      expect(await app.exited).toBe(0);
    } finally {
      await app.stop();
      home.remove();
    }
  });
});
