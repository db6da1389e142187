import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { availableParallelism, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, test } from 'vitest';
import { ffmpegMix } from './audio-ffmpeg';
import { benchDurations, RATE, type FastExportTimes, type MixStepTimes } from './audio-songs';

// The export in WebKitGTK, where the application runs: a 12-song mix (the songs and joins of
// the Chromium benchmark) exported inside the probe build's web view by the export's own route
// (parts on several threads, streamed into the file), timed phase by phase, with the peak memory
// of its process tree; then, for scale, the same mix through one offline context, the limiter and
// the encoder one after another; beside both Debian's ffmpeg on the same songs.
// Run: scripts/bench export-webkit   (MIX_MINUTES=60,10,110 by default, a comma list of lengths;
// 110 minutes is the longest mix the export takes, measured once and without the one-context
// route; BENCH_RUNS=3 fresh applications per length, whose medians are printed). For two cores on
// both sides: taskset -c 0,1 scripts/bench export-webkit
// It builds a page of the engine (bench/webkit/) into build-bench/page and the probe into build-bench.

const ROOT = resolve(import.meta.dirname, '..');
const BUILD = join(ROOT, 'build-bench');
const PAGE = join(BUILD, 'page');
const LENGTHS = (process.env.MIX_MINUTES ?? '60,10,110').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
// Renders at once; by default as many as the page reports cores.
const WORKERS = process.env.EXPORT_WORKERS ? Number(process.env.EXPORT_WORKERS) : undefined;
// Where the encoder runs: 'page' puts it on the page's thread beside the limiter, for comparison.
const WRITER = process.env.EXPORT_WRITER === 'page' ? 'page' : 'worker';
/** Beyond this the one-context route is not measured: it would need several gigabytes. */
const ONE_CONTEXT_UP_TO = 60;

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
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  }
  execFileSync('cmake', ['--build', BUILD, '-j', '8', '--target', 'crvs-tavrel-probe'], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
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

interface WebKitRun {
  fast: FastExportTimes;
  baseline: number;
  peak: number;
  /** The one-context route, when measured. */
  before?: MixStepTimes & { plainRender: number; silentRender: number };
  ffmpeg: number;
  ffmpegBytes: number;
  /** CPU milliseconds: the web process over the export and over the one-context route, and ffmpeg. */
  cpu: { export: number; oneContext?: number; ffmpeg: number };
}

/** One export of the mix of `durations` in a fresh application, then the ffmpeg chain once. */
async function measureOnce(durations: number[], oneContext: boolean): Promise<WebKitRun> {
  const home = harness.tempHome();
  // A fresh application each time, so that nothing of an earlier mix is still resident.
  const app = new harness.App(display, { home: home.path, probe: true });
  try {
    await app.painted();
    const pid = app.proc.pid!;
    await app.evaluate(`bench.tracks = bench.songs.benchTracks(${JSON.stringify(durations)}); return 0`, 600_000);
    await new Promise((r) => setTimeout(r, 500));
    const baseline = harness.treeRss(pid);
    const [web] = harness.webProcessPids(pid);
    let cpuBefore = harness.cpuMs(web);

    const { result: fast, peak } = await withPeak(pid, () =>
      app.evaluate<FastExportTimes>(
        `return await bench.songs.timeFastExport(bench.engine, bench.tracks, bench.songs.BENCH_JOINS, { workers: ${WORKERS}, writer: '${WRITER}' })`,
        1_800_000,
      ),
    );
    const cpu: WebKitRun['cpu'] = { export: harness.cpuMs(web) - cpuBefore, ffmpeg: 0 };
    let before: WebKitRun['before'];
    if (oneContext) {
      cpuBefore = harness.cpuMs(web);
      const figures = await app.evaluate<MixStepTimes>(
        'return await bench.songs.timeMixSteps(bench.engine, bench.tracks, bench.songs.BENCH_JOINS)',
        1_800_000,
      );
      cpu.oneContext = harness.cpuMs(web) - cpuBefore;
      const plainRender = await app.evaluate<number>(
        'return await bench.songs.timePlainRender(bench.engine.model, bench.tracks, bench.songs.BENCH_JOINS)',
        1_800_000,
      );
      // The engine's own floor: an offline context of the mix's length with nothing connected.
      const silentRender = await app.evaluate<number>(
        `const context = new OfflineAudioContext(2, ${fast.frames}, ${RATE});
         const start = performance.now();
         await context.startRendering();
         return performance.now() - start;`,
        1_800_000,
      );
      before = { ...figures, plainRender, silentRender };
    }
    await app.evaluate('bench.tracks = undefined; hostBridge.invoke("quit_app", {}); return 0').catch(() => 0);
    await Promise.race([app.exited, new Promise((r) => setTimeout(r, 5_000))]);
    await app.stop();
    const ffmpegBefore = harness.cpuMs('self', true);
    const { ms: ffmpeg, bytes: ffmpegBytes } = await ffmpegMix(durations);
    cpu.ffmpeg = harness.cpuMs('self', true) - ffmpegBefore;
    return { fast, before, baseline, peak, ffmpeg, ffmpegBytes, cpu };
  } finally {
    await app.stop();
    home.remove();
  }
}

/** Milliseconds to allocate `bytes` of fresh memory and touch each of its pages once (here, in Node). */
function firstTouch(bytes: number): number {
  const start = performance.now();
  const memory = new Uint8Array(bytes);
  for (let i = 0; i < bytes; i += 4096) memory[i] = 1;
  return performance.now() - start;
}

test.each(LENGTHS)('a %i-minute mix of 12 songs in WebKitGTK beside an ffmpeg chain', async (minutes) => {
  const durations = benchDurations(minutes);
  const oneContext = minutes <= ONE_CONTEXT_UP_TO;
  const load = loadavg();
  const runs: WebKitRun[] = [];
  const count = oneContext ? RUNS : 1;
  for (let i = 0; i < count; i++) runs.push(await measureOnce(durations, oneContext));

  const median = (pick: (run: WebKitRun) => number) => {
    const sorted = runs.map(pick).sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };
  const range = (pick: (run: WebKitRun) => number) => {
    const values = runs.map(pick);
    return runs.length > 1 ? ` [${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}]` : '';
  };
  const ms = (pick: (run: WebKitRun) => number) => `${median(pick).toFixed(0)} ms${range(pick)}`;
  const inSeconds = (pick: (run: WebKitRun) => number) => `${(median(pick) / 1000).toFixed(1)} s`;
  const { frames, wavBytes, workers, cores, parts } = runs[0].fast;
  const seconds = frames / RATE;
  const ours = median((r) => r.fast.total);
  const ffmpegMs = median((r) => r.ffmpeg);
  const times = (t: number) => `${(seconds / (t / 1000)).toFixed(0)}× real time`;
  const share = (pick: (run: WebKitRun) => number) => `${((median(pick) / ours) * 100).toFixed(0)} %`;
  const baseline = median((r) => r.baseline);
  const peak = Math.max(...runs.map((r) => r.peak));
  const rise = Math.max(...runs.map((r) => r.peak - r.baseline));
  const onPage = (r: WebKitRun) => !r.fast.worker;
  const pageWork = (r: WebKitRun) => r.fast.build + r.fast.sum + r.fast.limit + (onPage(r) ? r.fast.encode : 0);
  // Every fresh buffer of the export pays for its pages on first touch; on a slow machine that is a large share.
  const touch = firstTouch(wavBytes);
  const lines = [
    '',
    `A ${minutes}-minute mix of 12 songs (${(seconds / 60).toFixed(1)} min, ${frames} frames, WAV ${mb(wavBytes)}) in WebKitGTK (probe build's web view)`,
    `median of ${runs.length} run(s), each in a fresh application and followed by one ffmpeg run [fastest–slowest]`,
    `cores: ${availableParallelism()} for this process (taskset applies to the application and ffmpeg alike); the page reports ${cores} and renders ${parts} parts, ${workers} at a time; load average ${load.map((l) => l.toFixed(1)).join(', ')} at the start, ${loadavg()[0].toFixed(1)} at the end`,
    `export (parts on ${workers} threads, streamed into the file): ${(ours / 1000).toFixed(1)} s, ${times(ours)}${range((r) => r.fast.total)}`,
    `  on the page's thread: graph building ${ms((r) => r.fast.build)} (${share((r) => r.fast.build)}), summing ${ms((r) => r.fast.sum)}, limiting ${ms((r) => r.fast.limit)}; the rest, ${ms((r) => r.fast.total - pageWork(r))}, waiting on the rendering threads${runs.some(onPage) ? ' (and on the encoder, on the page)' : ''}`,
    `  limiter and encoder (${runs.every((r) => r.fast.worker) ? 'the limiter on the page, the encoder on a worker thread' : 'on the page'}, beside the rendering): limiter ${ms((r) => r.fast.limit)}, encoder ${ms((r) => r.fast.encode)}`,
    `  longest pause of the page's thread: ${ms((r) => r.fast.longestPause)}`,
    `ffmpeg (acrossfade per join, alimiter, triangular dither to s16): ${(ffmpegMs / 1000).toFixed(1)} s, ${times(ffmpegMs)}${range((r) => r.ffmpeg)}, ${mb(runs[0].ffmpegBytes)} file`,
    `ffmpeg time / ours: ${(ffmpegMs / ours).toFixed(2)} (of medians); run by run: ${runs.map((r) => (r.ffmpeg / r.fast.total).toFixed(2)).join(', ')}`,
    `CPU time: the web process over the export ${inSeconds((r) => r.cpu.export)}${oneContext ? `, over the one-context route (build, render, limiter, encoder) ${inSeconds((r) => r.cpu.oneContext!)}` : ''}; ffmpeg ${inSeconds((r) => r.cpu.ffmpeg)}; ffmpeg / the export: ${(median((r) => r.cpu.ffmpeg) / median((r) => r.cpu.export)).toFixed(2)}`,
    `memory (resident, the probe's process tree from /proc, sampled every 50 ms, during the export): ${mb(baseline)} with the songs loaded, highest peak ${mb(peak)}, highest rise ${mb(rise)} = ${(rise / wavBytes).toFixed(2)}× the WAV`,
    `fresh memory on this machine, allocated and first touched from Node: ${mb(wavBytes)} in ${touch.toFixed(0)} ms (${(wavBytes / 1e6 / (touch / 1000)).toFixed(0)} MB/s)`,
  ];
  if (oneContext) {
    const before = (pick: (b: NonNullable<WebKitRun['before']>) => number) => (r: WebKitRun) => pick(r.before!);
    const oldTotal = before((b) => b.build + b.render + b.limit + b.encode);
    const old = median(oldTotal);
    lines.push(
      `for scale, the same mix through one offline context, then the limiter and the encoder on the whole buffer: ${(old / 1000).toFixed(1)} s, ${times(old)}${range(oldTotal)}; ffmpeg / that: ${(ffmpegMs / old).toFixed(2)}; that / the export: ${(old / ours).toFixed(2)}`,
      `  graph build ${ms(before((b) => b.build))}, of which turntable synthesis ${ms(before((b) => b.synthesis))}; offline rendering ${ms(before((b) => b.render))} (a plain graph of a source and gain per song: ${ms(before((b) => b.plainRender))}; nothing connected: ${ms(before((b) => b.silentRender))}); limiter ${ms(before((b) => b.limit))}; encoder ${ms(before((b) => b.encode))}, of which encoding ${ms(before((b) => b.encodeOnly))}`,
    );
  }
  console.log(lines.join('\n  '));
});
