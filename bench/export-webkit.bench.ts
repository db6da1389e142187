import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, test } from 'vitest';
import * as harness from '../e2e/harness';
import { ffmpegMix } from './audio-ffmpeg';
import { benchDurations, RATE, type FastExportTimes, type MixStepTimes } from './audio-songs';
import { Desktop, sampleTreeMemory, storeRecent, WINDOW_EXE, wavComplete, wavPeakDb, writeProject, writeSongs } from './desktop';
import { GC_LOG_ENV, gcFigures, gcHeaps, WATCH_END, WATCH_START, wallNow, type GcFigures, type Watched } from './page-watch';

// The export in WebKitGTK, where the application runs, timed as the user waits for it: the built
// application in its own window (a fresh HOME; twelve 5-minute songs in six formats opened
// through File > Open Recent; File > Export Mix through the save panel), from the panel's Return
// until the WAV on disk is whole, with the peak memory rise of the application's process tree and
// where the time went on the page (its marks, its longest task, the view's changes). Beside it in
// the same run: the same twelve songs' lengths exported on a page of the engine alone
// (bench/webkit/, songs made inside that page) by the export's own route, and Debian's ffmpeg
// doing the nearest same mix.
// Run: scripts/bench export-webkit   (BENCH_RUNS=3 rounds of window, engine page and ffmpeg, whose
// medians are printed; taskset -c 0,1 scripts/bench export-webkit for two cores on every side).
// MIX_MINUTES=60,10,110 adds the engine page alone at those lengths, with the one-context route
// for scale (110 minutes is the longest mix the export takes, measured once); EXPORT_WORKERS=N
// parts at once and EXPORT_WRITER=page (the encoder on the page's thread) apply to the engine page.
// It builds the engine page into build-bench/page and its probe into build-bench; the window is
// build/ (scripts/bench builds it first).

const ROOT = resolve(import.meta.dirname, '..');
const BUILD = join(ROOT, 'build-bench');
const PAGE = join(BUILD, 'page');
const ENGINE_EXE = join(BUILD, 'crvs-tavrel-probe');
const LENGTHS = (process.env.MIX_MINUTES ?? '').split(',').filter(Boolean).map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SONG_SECONDS = 300;
const SONG_COUNT = 12;
// Renders at once; by default as many as the page reports cores.
const WORKERS = process.env.EXPORT_WORKERS ? Number(process.env.EXPORT_WORKERS) : undefined;
// Where the encoder runs: 'page' puts it on the page's thread beside the limiter, for comparison.
const WRITER = process.env.EXPORT_WRITER === 'page' ? 'page' : 'worker';
// Another probe build (its executable, with its web-extensions folder beside it) exported in the
// window in every round too, the two taking turns at going first, for a side-by-side comparison.
const WINDOW_B = process.env.EXPORT_WINDOW_B;
/** Beyond this the one-context route is not measured: it would need several gigabytes. */
const ONE_CONTEXT_UP_TO = 60;

let display: harness.Display;
let media: string;
let songs: string[];
let project: string;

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
  if (!existsSync(WINDOW_EXE)) throw new Error(`${WINDOW_EXE} is missing: run scripts/build`);
  display = await harness.startDisplay();
  media = mkdtempSync(join(tmpdir(), 'tavrel-export-bench-'));
  songs = await writeSongs(media, SONG_SECONDS, SONG_COUNT);
  project = join(media, 'Bench Set.tavrel');
  writeProject(project, songs);
}, 900_000);
afterAll(async () => {
  await display?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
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
  /** Collections of the page's heap during the export. */
  gc: GcFigures;
}

/** One export of the mix of `durations` in a fresh application, then the ffmpeg chain once. */
async function measureOnce(durations: number[], oneContext: boolean): Promise<WebKitRun> {
  const home = harness.tempHome();
  // A fresh application each time, so that nothing of an earlier mix is still resident.
  const app = new harness.App(display, { home: home.path, probe: true, exe: ENGINE_EXE, env: GC_LOG_ENV });
  try {
    await app.painted();
    const pid = app.proc.pid!;
    await app.evaluate(`bench.tracks = bench.songs.benchTracks(${JSON.stringify(durations)}); return 0`, 600_000);
    await new Promise((r) => setTimeout(r, 500));
    const baseline = harness.treeRss(pid);
    const [web] = harness.webProcessPids(pid);
    let cpuBefore = harness.cpuMs(web);
    const logFrom = app.stderr.length;
    const pageHeaps = gcHeaps(app.stderr);

    const { result: fast, peak } = await withPeak(pid, () =>
      app.evaluate<FastExportTimes>(
        `return await bench.songs.timeFastExport(bench.engine, bench.tracks, bench.songs.BENCH_JOINS, { workers: ${WORKERS}, writer: '${WRITER}' })`,
        1_800_000,
      ),
    );
    const cpu: WebKitRun['cpu'] = { export: harness.cpuMs(web) - cpuBefore, ffmpeg: 0 };
    const gc = gcFigures(app.stderr.slice(logFrom), (heap) => pageHeaps.has(heap));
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
    return { fast, before, baseline, peak, ffmpeg, ffmpegBytes, cpu, gc };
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
  const pageWork = (r: WebKitRun) => r.fast.build + r.fast.sum + (onPage(r) ? r.fast.limit + r.fast.encode : 0);
  // Every fresh buffer of the export pays for its pages on first touch; on a slow machine that is a large share.
  const touch = firstTouch(wavBytes);
  const lines = [
    '',
    `A ${minutes}-minute mix of 12 songs (${(seconds / 60).toFixed(1)} min, ${frames} frames, WAV ${mb(wavBytes)}) in WebKitGTK (probe build's web view)`,
    `median of ${runs.length} run(s), each in a fresh application and followed by one ffmpeg run [fastest–slowest]`,
    `cores: ${availableParallelism()} for this process (taskset applies to the application and ffmpeg alike); the page reports ${cores} and renders ${parts} parts, ${workers} at a time; load average ${load.map((l) => l.toFixed(1)).join(', ')} at the start, ${loadavg()[0].toFixed(1)} at the end`,
    `export (parts on ${workers} threads, streamed into the file): ${(ours / 1000).toFixed(1)} s, ${times(ours)}${range((r) => r.fast.total)}`,
    `  on the page's thread: graph building ${ms((r) => r.fast.build)} (${share((r) => r.fast.build)}), summing ${ms((r) => r.fast.sum)}${runs.some(onPage) ? `, limiting and encoding ${ms((r) => r.fast.limit + r.fast.encode)}` : ''}; the rest, ${ms((r) => r.fast.total - pageWork(r))}, waiting on the rendering threads and the writer's`,
    `  limiter and encoder (${runs.every((r) => r.fast.worker) ? 'each on a worker thread of its own' : 'on the page'}, beside the rendering): limiter ${ms((r) => r.fast.limit)}, encoder ${ms((r) => r.fast.encode)}`,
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

/** Opens of the songs that had not ended after `OPEN_LIMIT_MS`, each followed by a fresh launch. */
const stuckOpens: string[] = [];
const OPEN_LIMIT_MS = 120_000;
const OPEN_ATTEMPTS = 3;

/** The export as the user waits for it in the application's own window. */
interface WindowRun {
  /** From the panel's Return until the WAV on disk is whole. */
  total: number;
  /** From the Return to the status line's "Exported". */
  shown: number;
  /** Phases, in ms: the panel closing and answering, the render, the file's hand-over and write. */
  panel: number;
  render: number;
  write: number;
  /** The render's own phases on the page, as the export's mark carries them. */
  inside: { build: number; sum: number; limit: number; encode: number; parts: number; workers: number };
  baseline: number;
  peak: number;
  bytes: number;
  /** The loudest sample in dBFS. */
  peakDb: number;
  cpu: { web: number; host: number };
  watched: Watched;
  /** Collections of the page's heap during the export. */
  gc: GcFigures;
  /** Songs in, from the Open Recent choice to twelve waveforms. */
  open: number;
  load: number;
}

/** One export in a fresh application: Open Recent, the songs in, then File > Export Mix. */
async function windowOnce(exe?: string): Promise<WindowRun> {
  const home = harness.tempHome();
  const target = join(media, `Bench Set ${Date.now()}.wav`);
  storeRecent(home.path, [project]);
  let desktop = await Desktop.launch(display, home.path, { env: GC_LOG_ENV, exe });
  try {
    let chosen = await desktop.openRecent();
    let opened: number | undefined;
    // An open that never ends (a song's decode that waits for ever) is counted, and the round
    // starts again in a fresh application: what is timed here is the export.
    for (let attempt = 1; opened === undefined; attempt++) {
      try {
        opened = (await desktop.waitForSongs(SONG_COUNT, attempt < OPEN_ATTEMPTS ? OPEN_LIMIT_MS : 1_800_000)).at;
      } catch (err) {
        if (attempt >= OPEN_ATTEMPTS) throw err;
        stuckOpens.push((err as Error).message);
        await desktop.stop();
        desktop = await Desktop.launch(display, home.path, { env: GC_LOG_ENV, exe });
        chosen = await desktop.openRecent();
      }
    }
    // Let what the opening left behind settle, as a user who looks at the songs first would.
    await harness.sleep(1000);
    await desktop.app.evaluate(WATCH_START);
    const [web] = harness.webProcessPids(desktop.pid);
    const cpuWeb = harness.cpuMs(web);
    const cpuHost = harness.cpuMs(desktop.pid);
    const load = loadavg()[0];
    const logFrom = desktop.app.stderr.length;
    const pageHeaps = gcHeaps(desktop.app.stderr);
    const memory = sampleTreeMemory(desktop.pid);
    const whole = wavComplete(target);
    const pressed = await desktop.exportThroughPanel(target);
    const pressedWall = wallNow() - (performance.now() - pressed);
    const { at: complete, bytes } = await whole;
    const { baseline, peak } = memory.stop();
    const cpu = { web: harness.cpuMs(web) - cpuWeb, host: harness.cpuMs(desktop.pid) - cpuHost };
    await harness.waitFor('the status line', async () => (await desktop.shown()).status.startsWith('Exported “'), 600_000);
    const watched = await desktop.app.evaluate<Watched>(WATCH_END);
    const gc = gcFigures(desktop.app.stderr.slice(logFrom), (heap) => pageHeaps.has(heap));
    const mark = (name: string) => {
      const found = watched.marks[name];
      if (!found) throw new Error(`the export left no mark ${name}`);
      return found;
    };
    const chosenAt = mark('export-chosen').at;
    const rendered = mark('export-rendered');
    const written = mark('export-written').at;
    const inside = rendered.detail as WindowRun['inside'];
    return {
      total: complete - pressed,
      shown: mark('export-done').at - pressedWall,
      panel: chosenAt - pressedWall,
      render: rendered.at - chosenAt,
      write: written - rendered.at,
      inside,
      baseline,
      peak,
      bytes,
      peakDb: wavPeakDb(target),
      cpu,
      watched,
      gc,
      open: opened - chosen,
      load,
    };
  } finally {
    await desktop.stop();
    home.remove();
    rmSync(target, { force: true });
  }
}

/** Collections, their pauses in all and the longest, medians over the rounds. */
function gcLine(runs: GcFigures[]): string {
  const m = (pick: (g: GcFigures) => number) => median(runs.map(pick)).toFixed(0);
  return `${m((g) => g.collections)} collections, ${m((g) => g.pause)} ms of pauses, the longest ${m((g) => g.longest)} ms`;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

test(`${SONG_COUNT} ${SONG_SECONDS / 60}-minute songs exported in the application's window, on the engine page and by ffmpeg`, async () => {
  const durations = Array<number>(SONG_COUNT).fill(SONG_SECONDS);
  const rounds: { window: WindowRun; engine: WebKitRun; other?: WindowRun }[] = [];
  for (let i = 0; i < RUNS; i++) {
    let other: WindowRun | undefined;
    if (WINDOW_B && i % 2 === 1) other = await windowOnce(WINDOW_B);
    const window = await windowOnce();
    if (WINDOW_B && i % 2 === 0) other = await windowOnce(WINDOW_B);
    // The engine page in a fresh application too, then ffmpeg on the same songs' lengths and joins.
    const engine = await measureOnce(durations, false);
    rounds.push({ window, engine, other });
  }
  const pick = (f: (r: (typeof rounds)[number]) => number) => median(rounds.map(f));
  const each = (f: (r: (typeof rounds)[number]) => number, digits = 1, scale = 1000) =>
    rounds.length > 1 ? ` [${rounds.map((r) => (f(r) / scale).toFixed(digits)).join(', ')}]` : '';
  const s = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
  const win = (f: (w: WindowRun) => number) => pick((r) => f(r.window));
  const total = win((w) => w.total);
  const engine = pick((r) => r.engine.fast.total);
  const ffmpeg = pick((r) => r.engine.ffmpeg);
  const bytes = rounds[0].window.bytes;
  const rise = Math.max(...rounds.map((r) => r.window.peak - r.window.baseline));
  const engineRise = Math.max(...rounds.map((r) => r.engine.peak - r.engine.baseline));
  const w0 = rounds[0].window;
  console.log(
    [
      '',
      `${SONG_COUNT} songs of ${SONG_SECONDS / 60} minutes in six formats (${(bytes / 4 / RATE / 60).toFixed(1)}-minute mix, WAV ${mb(bytes)}), exported in WebKitGTK; medians of ${rounds.length} round(s) [run by run]`,
      `cores: ${availableParallelism()} for this process (taskset applies to the application, the engine page and ffmpeg alike); the page renders ${w0.inside.parts} parts, ${w0.inside.workers} at a time; load average at the start of each window export ${rounds.map((r) => r.window.load.toFixed(1)).join(', ')}, now ${loadavg().map((l) => l.toFixed(1)).join(', ')}`,
      `the window (File > Export Mix, path typed into the save panel, Return, until the WAV on disk is whole): ${s(total)}${each((r) => r.window.total)}; status "Exported" at ${s(win((w) => w.shown))}`,
      `the engine page (songs made in the page, the export's route, to the file in the page's memory): ${s(engine)}${each((r) => r.engine.fast.total)}`,
      `ffmpeg (acrossfade per join, alimiter, triangular dither to s16, into a file): ${s(ffmpeg)}${each((r) => r.engine.ffmpeg)}`,
      `ffmpeg / the window: ${(ffmpeg / total).toFixed(2)}${each((r) => r.engine.ffmpeg / r.window.total, 2, 1)}; ffmpeg / the engine page: ${(ffmpeg / engine).toFixed(2)}${each((r) => r.engine.ffmpeg / r.engine.fast.total, 2, 1)}; the window / the engine page: ${(total / engine).toFixed(2)}`,
      `memory, the process tree's peak rise during the export: the window ${mb(rise)} = ${(rise / bytes).toFixed(2)}× the WAV (over ${mb(win((w) => w.baseline))} with the songs in); the engine page ${(engineRise / rounds[0].engine.fast.wavBytes).toFixed(2)}× its WAV`,
      `longest page task: the window ${win((w) => w.watched.longestTask).toFixed(0)} ms${each((r) => r.window.watched.longestTask, 0, 1)}; the engine page ${pick((r) => r.engine.fast.longestPause).toFixed(0)} ms`,
      `where the window's time went (page marks): panel closing and answering ${s(win((w) => w.panel))}; render ${s(win((w) => w.render))}${each((r) => r.window.render)} (graph building ${s(win((w) => w.inside.build))}, summing ${s(win((w) => w.inside.sum))}, limiter ${s(win((w) => w.inside.limit))}, encoder on its thread ${s(win((w) => w.inside.encode))}); hand-over and write through the bridge ${s(win((w) => w.write))}${each((r) => r.window.write)}`,
      `  the engine page for the same: graph building ${s(pick((r) => r.engine.fast.build))}, summing ${s(pick((r) => r.engine.fast.sum))}, limiter ${s(pick((r) => r.engine.fast.limit))}, encoder ${s(pick((r) => r.engine.fast.encode))}`,
      `  the view during the export: ${win((w) => w.watched.mutations).toFixed(0)} changes to the document`,
      `  collections of the page's heap during the export: the window ${gcLine(rounds.map((r) => r.window.gc))}; the engine page ${gcLine(rounds.map((r) => r.engine.gc))}`,
      `CPU time over the export: the web process ${s(win((w) => w.cpu.web))}, the host ${s(win((w) => w.cpu.host))}; the engine page's web process ${s(pick((r) => r.engine.cpu.export))}; ffmpeg ${s(pick((r) => r.engine.cpu.ffmpeg))}`,
      `the WAV: ${rounds.map((r) => r.window.bytes).join(', ')} bytes, as long as its header says; loudest sample ${rounds.map((r) => r.window.peakDb.toFixed(2)).join(', ')} dBFS`,
      `songs in through Open Recent (the choice to twelve waveforms): ${s(win((w) => w.open))}${each((r) => r.window.open)}`,
      `opens that had not ended after ${OPEN_LIMIT_MS / 1000} s, each started again in a fresh application: ${stuckOpens.length}${stuckOpens.map((m) => `\n    ${m}`).join('')}`,
    ].join('\n  '),
  );
  if (WINDOW_B) {
    const other = (f: (w: WindowRun) => number) => pick((r) => f(r.other!));
    const otherRise = Math.max(...rounds.map((r) => r.other!.peak - r.other!.baseline));
    console.log(
      [
        '',
        `the other build (${WINDOW_B}) in the window, in the same rounds, taking turns at going first: ${s(other((w) => w.total))}${each((r) => r.other!.total)}`,
        `  the other build / this one: ${(other((w) => w.total) / total).toFixed(2)}${each((r) => r.other!.total / r.window.total, 2, 1)}; ffmpeg / the other build: ${(ffmpeg / other((w) => w.total)).toFixed(2)}`,
        `  its render ${s(other((w) => w.render))} (graph building ${s(other((w) => w.inside.build))}, summing ${s(other((w) => w.inside.sum))}, limiter ${s(other((w) => w.inside.limit))}, encoder ${s(other((w) => w.inside.encode))}); hand-over and write ${s(other((w) => w.write))}`,
        `  its memory rise ${(otherRise / bytes).toFixed(2)}× the WAV; longest page task ${other((w) => w.watched.longestTask).toFixed(0)} ms${each((r) => r.other!.watched.longestTask, 0, 1)}; CPU of the web process ${s(other((w) => w.cpu.web))}; its WAV ${rounds.map((r) => r.other!.bytes).join(', ')} bytes, loudest ${rounds.map((r) => r.other!.peakDb.toFixed(2)).join(', ')} dBFS`,
      ].join('\n  '),
    );
  }
}, 3_600_000);
