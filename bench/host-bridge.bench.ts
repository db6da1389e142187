// The desktop host's start-up time to the first painted page beside its floor, and the bridge's throughput for
// read_file and write_file of a 600 MB file against cp, with the process tree's peak memory.
// Run: scripts/bench-host   (needs the built application: scripts/build)
import { execFileSync } from 'node:child_process';
import { closeSync, cpSync, mkdtempSync, openSync, readdirSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { App, BUILD_DIR, ROOT, run, startDisplay, tempHome, treeRss, type Display } from '../e2e/harness';

const FLOOR = join(BUILD_DIR, 'tavrel-startup-floor');

const SIZE = Number(process.env.TAVREL_BENCH_BYTES ?? 600 * 1024 * 1024);
const MB = 1024 * 1024;

let display: Display;
let work: string;

function makeFile(path: string, size: number) {
  const block = randomBytes(8 * MB);
  const fd = openSync(path, 'w');
  for (let done = 0; done < size; done += block.length) writeSync(fd, block, 0, Math.min(block.length, size - done));
  closeSync(fd);
}

function timeCp(from: string, to: string): number {
  const t = process.hrtime.bigint();
  execFileSync('cp', [from, to]);
  return Number(process.hrtime.bigint() - t) / 1e9;
}

/** Samples the tree's resident memory while `work` runs; answers its result, the peak and the baseline. */
async function withPeak<T>(pid: number, work: () => Promise<T>) {
  const baseline = treeRss(pid);
  let peak = baseline;
  const timer = setInterval(() => (peak = Math.max(peak, treeRss(pid))), 20);
  try {
    const result = await work();
    peak = Math.max(peak, treeRss(pid));
    return { result, peak, baseline };
  } finally {
    clearInterval(timer);
  }
}

const fmt = (bytes: number, seconds: number) => `${(bytes / MB / seconds).toFixed(0)} MB/s`;

beforeAll(async () => {
  display = await startDisplay();
  work = mkdtempSync(join(tmpdir(), 'crvs-bench-'));
});
afterAll(() => {
  display?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe('desktop host', () => {
  it('start-up to the first painted page, beside a bare WebKitGTK window of the same page', async () => {
    const home = tempHome();
    const runs = Number(process.env.BENCH_RUNS ?? 5);
    const phaseNames = ['shown', 'load-started', 'load-finished', 'painted'];
    const app: Record<string, number[]> = Object.fromEntries(phaseNames.map((p) => [p, []]));
    const floor: Record<string, number[]> = Object.fromEntries(phaseNames.map((p) => [p, []]));
    const onScreen: number[] = [];
    const shot = join(work, 'start.png');
    // The floor's page: the application's own first view as static markup with the same style
    // sheet and icon, served from a custom scheme by a window of the same size; no script runs.
    const page = join(work, 'floor-page');
    const phasesOf = (proc: App, into: Record<string, number[]>) => {
      for (const phase of phaseNames) {
        const line = proc.lines.find((l) => l.startsWith(`PROBE ${phase} `));
        if (line) into[phase].push(Number(line.split(' ')[2]));
      }
    };
    try {
      for (let i = 0; i < runs; i++) {
        const proc = new App(display, { home: home.path, probe: true });
        await proc.painted();
        // The pixels themselves: the page's white headings below the menu bar.
        for (;;) {
          await proc.screenshot(shot);
          const crop = ['-crop', '1450x840+0+60', '+repage', '-format', '%[fx:maxima.g]', 'info:'];
          if (Number(run(display, 'convert', [shot, ...crop])) > 0.9) break;
        }
        onScreen.push(Date.now() - proc.started);
        phasesOf(proc, app);
        if (i === 0) {
          const markup = await proc.evaluate<string>(
            "document.querySelectorAll('script').forEach((s) => s.remove()); return '<!doctype html>' + document.documentElement.outerHTML",
          );
          cpSync(join(ROOT, 'dist'), page, { recursive: true });
          for (const file of readdirSync(join(page, 'assets'))) if (file.endsWith('.js')) rmSync(join(page, 'assets', file));
          writeFileSync(join(page, 'index.html'), markup);
        }
        await proc.evaluate('hostBridge.invoke("quit_app", {}); return 0').catch(() => 0);
        await proc.exited;

        const bare = new App(display, { home: home.path, exe: FLOOR, args: [page, '1450', '900'] });
        await bare.painted();
        phasesOf(bare, floor);
        await bare.stop();
      }
    } finally {
      home.remove();
    }
    const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const ms = (n: number) => `${n.toFixed(0)} ms`;
    const [a, f] = [median(app.painted), median(floor.painted)];
    console.log(
      `start-up, main() to the first painted page (medians of ${runs}, ${cpus().length} cores, load ${loadavg()[0].toFixed(1)}): ` +
        `application ${ms(a)}, floor ${ms(f)}, ratio ${(a / f).toFixed(2)}; spawn to the page's pixels in a screenshot ${ms(median(onScreen))}`,
    );
    console.log(
      'by phase (application / floor): ' +
        phaseNames.map((p) => `${p} ${ms(median(app[p]))} / ${ms(median(floor[p]))}`).join(', ') +
        ' — after load-finished the application evaluates its script, starts the shell kit and renders React; the floor only paints',
    );
  });

  it('read_file and write_file of a large file against cp', async () => {
    const source = join(work, 'source.bin');
    makeFile(source, SIZE);
    timeCp(source, join(work, 'warm.bin'));
    const cp = Math.min(timeCp(source, join(work, 'cp1.bin')), timeCp(source, join(work, 'cp2.bin')));
    // A copy through user memory (64 MB blocks) is the closer reference: the bridge cannot skip that step.
    const ddStart = process.hrtime.bigint();
    execFileSync('dd', [`if=${source}`, `of=${join(work, 'dd.bin')}`, 'bs=64M', 'status=none']);
    const dd = Number(process.hrtime.bigint() - ddStart) / 1e9;
    rmSync(join(work, 'dd.bin'));
    // write_file makes its file durable before it answers; cp followed by sync does the same.
    const syncStart = process.hrtime.bigint();
    execFileSync('sh', ['-c', `cp "${source}" "${join(work, 'synced.bin')}" && sync "${join(work, 'synced.bin')}"`]);
    const cpSync = Number(process.hrtime.bigint() - syncStart) / 1e9;
    rmSync(join(work, 'synced.bin'));
    rmSync(join(work, 'warm.bin'));
    rmSync(join(work, 'cp1.bin'));
    rmSync(join(work, 'cp2.bin'));

    const home = tempHome();
    const app = new App(display, { home: home.path, probe: true });
    try {
      await app.painted();
      const idle = treeRss(app.proc.pid!);
      // One read in a fresh page, so that no earlier buffer is still alive in the tree.
      const readScript = `
        const t = performance.now();
        const buffer = await hostBridge.invoke('read_file', { path: ${JSON.stringify(source)} });
        const ms = performance.now() - t;
        const bytes = new Uint8Array(buffer);
        return { ms, length: buffer.byteLength, first: bytes[0], last: bytes[bytes.length - 1] };`;
      const read = await withPeak(app.proc.pid!, () =>
        app.evaluate<{ ms: number; length: number; first: number; last: number }>(readScript, 300_000),
      );

      const target = join(work, 'written.bin');
      await app.evaluate('return 0');
      await app.evaluate(`globalThis.big = new Uint8Array(${SIZE}); for (let i = 0; i < big.length; i += 4096) big[i] = i & 255; return 0;`, 300_000);
      const writeScript = `
        const t = performance.now();
        const path = await hostBridge.invoke('write_file', big, { headers: { 'x-path': encodeURIComponent(${JSON.stringify(target)}) } });
        return { ms: performance.now() - t, path };`;
      const write = await withPeak(app.proc.pid!, () => app.evaluate<{ ms: number; path: string }>(writeScript, 300_000));
      const written = statSync(target).size;
      await app.evaluate('globalThis.big = null; return 0');

      const r = read.result;
      const w = write.result;
      console.log(
        `file size ${(SIZE / MB).toFixed(0)} MB; cp on the same disk: ${(cp * 1000).toFixed(0)} ms (${fmt(SIZE, cp)}); ` +
          `dd bs=64M through user memory: ${(dd * 1000).toFixed(0)} ms (${fmt(SIZE, dd)}); ` +
          `cp then sync: ${(cpSync * 1000).toFixed(0)} ms (${fmt(SIZE, cpSync)})`,
      );
      console.log(
        `read_file: ${r.ms.toFixed(0)} ms (${fmt(r.length, r.ms / 1000)}, ${((cp * 1000) / r.ms).toFixed(2)}x cp), ` +
          `tree peak ${(read.peak / MB).toFixed(0)} MB, ${((read.peak - idle) / SIZE).toFixed(2)}x the file above the idle tree (${(idle / MB).toFixed(0)} MB); ` +
          `${r.length === SIZE ? 'all bytes' : `ONLY ${r.length} bytes`}`,
      );
      console.log(
        `write_file: ${w.ms.toFixed(0)} ms (${fmt(SIZE, w.ms / 1000)}, ${((cp * 1000) / w.ms).toFixed(2)}x cp), ` +
          `tree peak ${(write.peak / MB).toFixed(0)} MB, ${((write.peak - idle) / SIZE).toFixed(2)}x the file above the idle tree, the page's own buffer included ` +
          `(${((write.peak - write.baseline) / MB).toFixed(0)} MB above the tree holding that buffer); ` +
          `${written === SIZE ? 'all bytes on disk' : `ONLY ${written} bytes on disk`}`,
      );
      await app.evaluate('hostBridge.invoke("quit_app", {}); return 0').catch(() => 0);
      await app.exited;
    } finally {
      await app.stop();
      home.remove();
    }
  });
});
