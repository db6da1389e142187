import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, test } from 'vitest';
import { ffmpegMix } from './audio-ffmpeg';
import { benchDurations, RATE, type MixStepTimes } from './audio-songs';

// The export in WebKitGTK, where the application runs: a 12-song mix (the songs and joins of
// the Chromium benchmark) rendered, limited and encoded inside the probe build's web view, timed
// step by step, with the peak memory of its process tree, beside Debian's ffmpeg on the same songs.
// Run: scripts/bench export-webkit   (MIX_MINUTES=60,10 by default; a comma list of lengths)
// It builds a page of the engine (bench/webkit/) into build-bench/page and the probe into build-bench.

const ROOT = resolve(import.meta.dirname, '..');
const BUILD = join(ROOT, 'build-bench');
const PAGE = join(BUILD, 'page');
const LENGTHS = (process.env.MIX_MINUTES ?? '60,10').split(',').map(Number);

type Harness = typeof import('../e2e/harness');
let harness: Harness;
let display: import('../e2e/harness').Display;

beforeAll(async () => {
  await build({
    configFile: false,
    root: join(ROOT, 'bench/webkit'),
    base: './',
    logLevel: 'warn',
    build: { outDir: PAGE, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  if (!existsSync(join(BUILD, 'CMakeCache.txt'))) {
    execFileSync('cmake', ['-S', ROOT, '-B', BUILD, '-DCMAKE_BUILD_TYPE=Release', `-DTAVREL_DIST_DIR=${PAGE}`], {
      stdio: 'ignore',
    });
  }
  execFileSync('cmake', ['--build', BUILD, '-j', '8', '--target', 'crvs-tavrel-probe'], { stdio: 'ignore' });
  // The harness picks its build folder when it loads.
  process.env.TAVREL_E2E_BUILD = BUILD;
  harness = await import('../e2e/harness');
  display = await harness.startDisplay();
});
afterAll(() => {
  display?.stop();
});

const mb = (bytes: number) => `${(bytes / 1e6).toFixed(0)} MB`;

/** Samples the tree's resident memory every 50 ms while `work` runs; answers its result and the peak. */
async function withPeak<T>(pid: number, work: () => Promise<T>): Promise<{ result: T; peak: number }> {
  let peak = harness.treeRss(pid);
  const timer = setInterval(() => (peak = Math.max(peak, harness.treeRss(pid))), 50);
  try {
    const result = await work();
    peak = Math.max(peak, harness.treeRss(pid));
    return { result, peak };
  } finally {
    clearInterval(timer);
  }
}

test.each(LENGTHS)('a %i-minute mix of 12 songs in WebKitGTK beside an ffmpeg chain', async (minutes) => {
  const durations = benchDurations(minutes);
  const home = harness.tempHome();
  // A fresh application for each length, so that nothing of an earlier mix is still resident.
  const app = new harness.App(display, { home: home.path, probe: true });
  try {
    await app.painted();
    const pid = app.proc.pid!;
    await app.evaluate(`bench.tracks = bench.songs.benchTracks(${JSON.stringify(durations)}); return 0`, 600_000);
    await new Promise((r) => setTimeout(r, 500));
    const baseline = harness.treeRss(pid);

    const { result: figures, peak } = await withPeak(pid, () =>
      app.evaluate<MixStepTimes>(
        'return await bench.songs.timeMixSteps(bench.engine, bench.tracks, bench.songs.BENCH_JOINS)',
        1_800_000,
      ),
    );
    const plainRender = await app.evaluate<number>(
      'return await bench.songs.timePlainRender(bench.engine.model, bench.tracks, bench.songs.BENCH_JOINS)',
      1_800_000,
    );
    await app.evaluate('bench.tracks = undefined; hostBridge.invoke("quit_app", {}); return 0').catch(() => 0);
    await Promise.race([app.exited, new Promise((r) => setTimeout(r, 5_000))]);
    await app.stop();

    const { ms: ffmpegMs, bytes: ffmpegBytes } = await ffmpegMix(durations);

    const seconds = figures.frames / RATE;
    const ours = figures.build + figures.render + figures.limit + figures.encode;
    const times = (ms: number) => `${(seconds / (ms / 1000)).toFixed(0)}× real time`;
    const share = (ms: number) => `${((ms / ours) * 100).toFixed(0)} %`;
    const rendered = figures.frames * 2 * 4;
    console.log(
      [
        '',
        `A ${minutes}-minute mix of 12 songs (${(seconds / 60).toFixed(1)} min, ${figures.frames} frames) in WebKitGTK (probe build's web view)`,
        `graph build: ${figures.build.toFixed(0)} ms (${share(figures.build)}), of which turntable synthesis ${figures.synthesis.toFixed(0)} ms`,
        `offline rendering: ${figures.render.toFixed(0)} ms (${share(figures.render)}); the same songs through a plain graph (source and gain each): ${plainRender.toFixed(0)} ms`,
        `limiter: ${figures.limit.toFixed(0)} ms (${share(figures.limit)})`,
        `encoder: ${figures.encode.toFixed(0)} ms (${share(figures.encode)}), of which encoding ${figures.encodeOnly.toFixed(0)} ms and handing the blocks to the blob the rest`,
        `render + limit + encode: ${(ours / 1000).toFixed(1)} s, ${times(ours)}`,
        `ffmpeg (acrossfade per join, alimiter, triangular dither to s16): ${(ffmpegMs / 1000).toFixed(1)} s, ${times(ffmpegMs)}, ${mb(ffmpegBytes)} file`,
        `ffmpeg time / ours: ${(ffmpegMs / ours).toFixed(2)}`,
        `memory (resident, the probe's process tree from /proc, sampled every 50 ms): ${mb(baseline)} with the songs loaded, peak ${mb(peak)}, rise ${mb(peak - baseline)}`,
        `rendered buffer ${mb(rendered)} + WAV ${mb(figures.wavBytes)} = ${mb(rendered + figures.wavBytes)}; rise / that = ${((peak - baseline) / (rendered + figures.wavBytes)).toFixed(2)}`,
      ].join('\n  '),
    );
  } finally {
    await app.stop();
    home.remove();
  }
});
