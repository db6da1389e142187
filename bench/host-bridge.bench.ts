// The desktop host's start-up time to the first painted page, and the bridge's throughput for
// read_file and write_file of a 600 MB file against cp, with the process tree's peak memory.
// Run: scripts/bench-host   (needs the built application: scripts/build)
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { App, run, startDisplay, tempHome, treeRss, type Display } from '../e2e/harness';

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
  it('start-up to the first painted page', async () => {
    const home = tempHome();
    const figures: number[] = [];
    const inside: number[] = [];
    const onScreen: number[] = [];
    const phases: Record<string, number[]> = { shown: [], 'load-started': [], 'load-finished': [] };
    const shot = join(work, 'start.png');
    try {
      for (let i = 0; i < 5; i++) {
        const app = new App(display, { home: home.path, probe: true });
        inside.push(await app.painted());
        figures.push(Date.now() - app.started);
        // The pixels themselves: the page's white headings below the menu bar.
        for (;;) {
          await app.screenshot(shot);
          const crop = ['-crop', '1450x840+0+60', '+repage', '-format', '%[fx:maxima.g]', 'info:'];
          if (Number(run(display, 'convert', [shot, ...crop])) > 0.9) break;
        }
        onScreen.push(Date.now() - app.started);
        for (const phase of Object.keys(phases)) {
          const line = app.lines.find((l) => l.startsWith(`PROBE ${phase} `));
          if (line) phases[phase].push(Number(line.split(' ')[2]));
        }
        await app.evaluate('hostBridge.invoke("quit_app", {}); return 0').catch(() => 0);
        await app.exited;
      }
    } finally {
      home.remove();
    }
    figures.sort((a, b) => a - b);
    inside.sort((a, b) => a - b);
    onScreen.sort((a, b) => a - b);
    console.log(
      `start-up to first paint (5 runs, spawn to two frames after the view rendered): median ${figures[2]} ms, ` +
        `min ${figures[0]} ms, max ${figures[4]} ms; from main(): median ${inside[2].toFixed(0)} ms; ` +
        `spawn to the page's pixels in a screenshot (polled): median ${onScreen[2]} ms, min ${onScreen[0]} ms, max ${onScreen[4]} ms`,
    );
    const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(0);
    console.log(
      `where it goes (medians from main()): window shown ${median(phases.shown)} ms, page load started ${median(phases['load-started'])} ms ` +
        `(web process up), page loaded from the embedded files ${median(phases['load-finished'])} ms, view rendered and painted ${inside[2].toFixed(0)} ms`,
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
