import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { availableParallelism, cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { run } from './audio-ffmpeg';
import { Desktop, SONG_FORMATS, sampleTreeMemory, storeRecent, writeProject, writeSongs } from './desktop';
import { GC_LOG_ENV, gcFigures, type GcFigures } from './page-watch';
import { centre, region, Watcher, type Box } from './x-watcher';

// Adding songs in WebKitGTK as a user does it, in the built application with its own page:
// twelve five-minute songs in six formats opened through File > Open Recent (a project naming
// them) and added through File > Add Music (the file panel: all twelve selected, Return), each in
// a fresh HOME, timed from the key that made the choice to the frame in which all twelve rows show
// their waveforms, with the peak memory rise of the application's process tree. Beside them in
// the same run: the songs dropped on the window as the engine's own benchmark has always done
// (the drop event straight into the page), and Debian's ffmpeg decoding the same files to
// 44.1 kHz float, one process per file, all at once. Then where each one's time went, from the
// page's own spans (reads through the bridge, decodes, analysis, renders), its collections and
// the longest stalls of its frames and tasks; and how long a click takes to show while an open
// runs (real X input to the first changed screen grab).
// Run: scripts/bench import-webkit   (BENCH_RUNS=3 rounds, medians printed; BENCH_CLICKS=1 the
// click rounds; BENCH_SERIAL=1 adds the decodes one after another through one real-time context,
// BENCH_ALONE=1 the table of each file decoded alone; BENCH_RUNS=0 only the clicks, BENCH_CLICK_LIST=1
// every click). Each click round also times, in a second application, two tabs whose lists are as
// long, or what these ask for: BENCH_CLICKS_B=exe another probe build, BENCH_CLICKS_B_GTK="name=value"
// a GTK setting, BENCH_CLICKS_B_ENV="NAME=value …" its environment, BENCH_CLICKS_B_TABS=1,3 its tabs;
// BENCH_CLICKS_ENV for both sides, BENCH_CLICKS_PERF=file perf on the page's thread meanwhile.
// Two cores: taskset -c 0,1 scripts/bench import-webkit

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const CLICK_RUNS = Number(process.env.BENCH_CLICKS ?? 1);
/** Clicks before the open, with nothing loading. */
const IDLE_CLICKS = 6;
/** Environment for the application in the click rounds ("NAME=value …"), to try the web view's settings. */
const envOf = (text = '') => Object.fromEntries(text.split(' ').filter(Boolean).map((kv) => kv.split('=', 2) as [string, string]));
const CLICK_ENV = envOf(process.env.BENCH_CLICKS_ENV);
/**
 * What the click rounds also time, the two taking turns at going first: by default the same build
 * clicking two tabs whose lists are as long (Blend and Filter), so that no column changes height
 * and the click repaints only the lab's list and tabs, which tells the open's own share; else
 * another probe build, a GTK setting, an environment or other tabs.
 */
const CLICK_B_CHOSEN = Boolean(process.env.BENCH_CLICKS_B || process.env.BENCH_CLICKS_B_GTK || process.env.BENCH_CLICKS_B_ENV || process.env.BENCH_CLICKS_B_TABS);
const CLICK_B: ClickVariant = CLICK_B_CHOSEN
  ? {
      exe: process.env.BENCH_CLICKS_B || undefined,
      gtk: process.env.BENCH_CLICKS_B_GTK,
      env: envOf(process.env.BENCH_CLICKS_B_ENV),
      tabs: process.env.BENCH_CLICKS_B_TABS ? (process.env.BENCH_CLICKS_B_TABS.split(',').map(Number) as [number, number]) : undefined,
    }
  : { tabs: [1, 3] };
const SECONDS = 300;
const COUNT = SONG_FORMATS.length;
/** Bytes the decoded songs take at 44.1 kHz: two 32-bit channels a frame. */
const DECODED_BYTES = COUNT * SECONDS * 44100 * 8;
/** Collections of the page's heaps, logged by the engine on its standard error. */
const ENGINE_ENV = GC_LOG_ENV;

type Harness = typeof import('../e2e/harness');
let harness: Harness;
let display: import('../e2e/harness').Display;
let folder: string;
let paths: string[] = [];
let pairPaths: string[] = [];
let project: string;
let pair: string;
/** A HOME whose caches (the media plugin registry) were built once, as a user's are. */
let warm: ReturnType<Harness['tempHome']>;

beforeAll(async () => {
  harness = await import('../e2e/harness');
  display = await harness.startDisplay(1600, 1200);
  folder = mkdtempSync(join(tmpdir(), 'tavrel-import-bench-'));
  mkdirSync(join(folder, 'songs'));
  mkdirSync(join(folder, 'pair'));
  paths = await writeSongs(join(folder, 'songs'), SECONDS);
  pairPaths = await writeSongs(join(folder, 'pair'), 20, 2);
  project = join(folder, 'Twelve.tavrel');
  pair = join(folder, 'Pair.tavrel');
  writeProject(project, paths);
  writeProject(pair, pairPaths);
  warm = harness.tempHome();
  const app = new harness.App(display, { home: warm.path, probe: true });
  try {
    await app.painted(120_000);
    // The web view's decoder now and then stalls for good: a file not decoded within a minute is
    // decoded again in a fresh context.
    await app.evaluate(`
      const once = async (path) => new OfflineAudioContext(1, 1, 44100).decodeAudioData(await hostBridge.invoke('read_file', { path }));
      const within = (work, ms) => Promise.race([work, new Promise((_, fail) => setTimeout(() => fail(new Error('stalled')), ms))]);
      for (const path of ${JSON.stringify(paths)}) {
        await within(once(path), 60_000).catch(() => within(once(path), 300_000));
      }
      return 0;`, 900_000);
  } finally {
    await app.stop();
  }
}, 1_800_000);
afterAll(async () => {
  warm?.remove();
  await display?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** A fresh HOME with the warm caches, the songs as its Music folder and `recent` stored. */
function freshHome(recent: string[]): ReturnType<Harness['tempHome']> {
  const home = harness.tempHome();
  if (existsSync(join(warm.path, '.cache'))) cpSync(join(warm.path, '.cache'), join(home.path, '.cache'), { recursive: true });
  symlinkSync(join(folder, 'songs'), join(home.path, 'Music'));
  storeRecent(home.path, recent);
  return home;
}

// In the page: the frame in which `count` rows show their waveforms (from `T.from` on), the gaps
// between its frames, and how late a 50 ms timer fires (the longest task in its way).
const PAGE_WATCH = (count: number) => `
  const T = (globalThis.importWatch = { frames: [], lates: [] });
  T.from = performance.now();
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    T.frames.push([last, now - last]);
    last = now;
    const rows = [...document.querySelectorAll('.track .waveform')].filter((w) => w.children.length === 110).length;
    if (T.start !== undefined && rows >= ${count}) T.shown = now;
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const timer = (due) => setTimeout(() => {
    const now = performance.now();
    T.lates.push([due, now - due]);
    if (T.shown === undefined) timer(now + 50);
  }, 50);
  timer(performance.now() + 50);
  return 0;`;

interface Span {
  name: string;
  start: number;
  duration: number;
}

interface Phases {
  spans: Span[];
  /** Gaps between display frames and timer lateness: [at, ms]. */
  frames: [number, number][];
  lates: [number, number][];
  /** Collections during the import. */
  gcs: GcFigures;
  /** Page time of the start (choice or drop) and of the frame showing all rows. */
  start: number;
  shown: number;
}

interface ImportRun {
  /** From the user's choice to the frame showing every waveform. */
  ms: number;
  status: string;
  cores: number;
  baseline: number;
  peak: number;
  phases: Phases;
}

/** The engine's collections logged since `from` characters into its standard error. */
const collections = (stderr: string, from: number): GcFigures => gcFigures(stderr.slice(from));

/** Reads the page's watch and spans back, from `startPage` (page time) on, else from the drop. */
async function readPhases(app: import('../e2e/harness').App, startPage?: number): Promise<Phases & { origin: number }> {
  const r = await app.evaluate<{ origin: number; T: { start?: number; shown: number; frames: [number, number][]; lates: [number, number][] }; spans: Span[] }>(`
    return {
      origin: performance.timeOrigin,
      T: globalThis.importWatch,
      spans: performance.getEntriesByType('measure').filter((m) => m.name.startsWith('tavrel:'))
        .map((m) => ({ name: m.name.slice(7), start: m.startTime, duration: m.duration })),
    };`);
  const start = startPage ?? r.T.start ?? r.T.shown;
  return {
    origin: r.origin,
    // The page's own handler of a drop runs before the benchmark's listener marks it.
    spans: r.spans.filter((s) => s.start >= start - 50),
    frames: r.T.frames.filter(([at]) => at >= start),
    lates: r.T.lates.filter(([at]) => at >= start),
    gcs: { collections: 0, pause: 0, longest: 0 },
    start,
    shown: r.T.shown,
  };
}

const now = () => performance.timeOrigin + performance.now();

/** Waits for the page's frame showing `count` waveforms. */
async function waitShown(desktop: Desktop): Promise<void> {
  await harness.waitFor('every waveform', () => desktop.app.evaluate<boolean>('return globalThis.importWatch.shown !== undefined'), 1_800_000);
}

/** File > Open Recent > the twelve songs' project in a fresh application. */
async function throughOpenRecent(): Promise<ImportRun> {
  const home = freshHome([project]);
  const desktop = await Desktop.launch(display, home.path, { env: ENGINE_ENV });
  try {
    const cores = await desktop.app.evaluate<number>('return navigator.hardwareConcurrency');
    // Nothing shows a waveform until the open has decoded every song.
    await desktop.app.evaluate(PAGE_WATCH(COUNT));
    await desktop.app.evaluate('globalThis.importWatch.start = 0; return 0');
    const memory = sampleTreeMemory(desktop.pid);
    const logged = desktop.app.stderr.length;
    const key = await desktop.openRecent(0);
    const choice = performance.timeOrigin + key;
    await waitShown(desktop);
    const { baseline, peak } = memory.stop();
    return await finish(desktop, choice, cores, baseline, peak, logged);
  } catch (err) {
    throw new Error(`${String(err)}\n${desktop.app.stderr.split('\n').filter((l) => !/GC|^\[|^Requesting/.test(l)).slice(-20).join('\n')}`);
  } finally {
    await desktop.stop();
    home.remove();
  }
}

async function finish(desktop: Desktop, choiceWall: number, cores: number, baseline: number, peak: number, logged: number): Promise<ImportRun> {
  const origin = await desktop.app.evaluate<number>('return performance.timeOrigin');
  const phases = await readPhases(desktop.app, choiceWall - origin);
  phases.gcs = collections(desktop.app.stderr, logged);
  const status = (await desktop.shown()).status;
  return { ms: phases.shown - phases.start, status, cores, baseline, peak, phases };
}

/** File > Add Music…, every song of the panel's folder selected, Return. */
async function throughPanel(): Promise<ImportRun> {
  const home = freshHome([]);
  const desktop = await Desktop.launch(display, home.path, { env: ENGINE_ENV });
  const watcher = new Watcher(display.env);
  try {
    const cores = await desktop.app.evaluate<number>('return navigator.hardwareConcurrency');
    await desktop.app.evaluate(PAGE_WATCH(COUNT));
    await desktop.app.evaluate('globalThis.importWatch.start = 0; return 0');
    await desktop.app.key('ctrl+shift+a');
    const dialog = await harness.findDialog(display, 'Add Music');
    // The panel lists its folder while it opens: wait until its window has stopped changing.
    const geometry = harness.run(display, 'xdotool', ['getwindowgeometry', dialog]);
    const [, x, y] = /Position: (\d+),(\d+)/.exec(geometry)!.map(Number);
    const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry)!.map(Number);
    await watcher.ask(`steady ${x} ${y} ${w} ${h} 500 20000`);
    harness.run(display, 'xdotool', ['windowfocus', '--sync', dialog]);
    harness.run(display, 'xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    const memory = sampleTreeMemory(desktop.pid);
    const logged = desktop.app.stderr.length;
    const choice = now();
    harness.run(display, 'xdotool', ['key', 'Return']);
    await waitShown(desktop);
    const { baseline, peak } = memory.stop();
    return await finish(desktop, choice, cores, baseline, peak, logged);
  } finally {
    watcher.stop();
    await desktop.stop();
    home.remove();
  }
}

/** The engine's benchmark as it always ran: the drop event straight into the page, timed on the page. */
async function throughDrop(): Promise<ImportRun> {
  const desktop = await Desktop.launch(display, warm.path, { env: ENGINE_ENV });
  try {
    const cores = await desktop.app.evaluate<number>('return navigator.hardwareConcurrency');
    await desktop.app.evaluate(PAGE_WATCH(COUNT));
    await desktop.app.evaluate(`await hostBridge.listen('drag-drop', () => { globalThis.importWatch.start = performance.now(); }); return 0`);
    const memory = sampleTreeMemory(desktop.pid);
    const logged = desktop.app.stderr.length;
    await desktop.app.emit('drag-drop', { paths });
    await waitShown(desktop);
    const { baseline, peak } = memory.stop();
    const phases = await readPhases(desktop.app);
    phases.gcs = collections(desktop.app.stderr, logged);
    const status = (await desktop.shown()).status;
    return { ms: phases.shown - phases.start, status, cores, baseline, peak, phases };
  } finally {
    await desktop.stop();
  }
}

/** Debian's ffmpeg decoding every file to 44.1 kHz stereo float, one process per file, all at once. */
async function ffmpegOnce(): Promise<{ ms: number; peak: number; cpu: number }> {
  const start = performance.now();
  const cpuBefore = harness.cpuMs('self', true);
  const before = harness.treeRss(process.pid);
  let peak = 0;
  const sampler = setInterval(() => (peak = Math.max(peak, harness.treeRss(process.pid) - before)), 50);
  try {
    await Promise.all(
      paths.map(
        (path) =>
          new Promise<void>((done, fail) => {
            const child = spawn('ffmpeg', ['-v', 'error', '-nostdin', '-i', path, '-ac', '2', '-ar', '44100', '-f', 'f32le', '-y', '/dev/null'], {
              stdio: ['ignore', 'ignore', 'inherit'],
            });
            child.on('error', fail);
            child.on('close', (code) => (code === 0 ? done() : fail(new Error(`ffmpeg ${code} on ${path}`))));
          }),
      ),
    );
  } finally {
    clearInterval(sampler);
  }
  return { ms: performance.now() - start, peak, cpu: harness.cpuMs('self', true) - cpuBefore };
}

/** The screen box of the page's element `selector` (index `n`). */
async function screenBox(desktop: Desktop, selector: string, n = 0): Promise<Box> {
  const id = await desktop.app.window();
  const geometry = harness.run(display, 'xdotool', ['getwindowgeometry', id]);
  const [, wx, wy] = /Position: (\d+),(\d+)/.exec(geometry)!.map(Number);
  const [, , wh] = /Geometry: (\d+)x(\d+)/.exec(geometry)!.map(Number);
  const r = await desktop.app.evaluate<Box & { vh: number }>(`
    const r = document.querySelectorAll(${JSON.stringify(selector)})[${n}].getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, vh: innerHeight };`);
  return { x: Math.round(wx + r.x), y: Math.round(wy + wh - r.vh + r.y), w: Math.round(r.w), h: Math.round(r.h) };
}

/** One click while an open runs: X input to the screen, and where on the way its time went. */
interface Click {
  /** X input to the first changed grab. */
  ms: number;
  /** From the X input (ms): the page's pointerdown, its tab's click handled, the view's change in the document, the next frame begun. */
  down?: number;
  clicked?: number;
  committed?: number;
  frame?: number;
  rendered?: number;
  /** Before the open began, with nothing loading. */
  idle?: boolean;
  /** Time the page's and the host's main threads waited for a core, and ran, during the click (ms). */
  pageWait: number;
  pageRun: number;
  hostWait: number;
  hostRun: number;
  /** What the screen repainted from the input until the presets were steady: pixels, their union's area, rectangles. */
  painted: number;
  union: number;
  rects: number;
}

/** What a click round runs: another probe build, a line of GTK settings, environment, the two tabs. */
interface ClickVariant {
  exe?: string;
  gtk?: string;
  env?: Record<string, string>;
  /** The two preset tabs clicked in turn, by index (the first is clicked first). */
  tabs?: [number, number];
}

// In the page: for each pointerdown, when it arrived, when its click was handled, when the presets
// changed in the document and when the frame after that began (page times).
const CLICK_WATCH = `
  const C = (globalThis.clickWatch = []);
  let at = null;
  addEventListener('pointerdown', () => { at = { down: performance.now() }; C.push(at); }, true);
  addEventListener('click', () => { if (at) at.clicked = performance.now(); });
  new MutationObserver(() => {
    const rec = at;
    if (!rec || rec.committed !== undefined) return;
    rec.committed = performance.now();
    requestAnimationFrame(() => {
      rec.frame = performance.now();
      // The first task after the frame: its rendering (style, layout, paint) has ended.
      setTimeout(() => (rec.rendered = performance.now()));
    });
  }).observe(document.querySelector('.presets'), { subtree: true, childList: true, characterData: true, attributes: true });
  return performance.timeOrigin;`;

/** Run and run-queue wait of a thread so far, in ms (its schedstat). */
function schedstat(pid: number, tid = pid): { run: number; wait: number } {
  try {
    const [run, wait] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
    return { run: run / 1e6, wait: wait / 1e6 };
  } catch {
    return { run: Number.NaN, wait: Number.NaN };
  }
}

/**
 * Clicks while an open runs: a project of two short songs opened first, then the twelve through
 * Open Recent; while they load, the preset tabs of the shown join are switched by real clicks, each
 * timed to the first screen grab that shows the other tab's presets.
 */
async function clicksDuringOpen(variant: ClickVariant = {}): Promise<Click[]> {
  const home = freshHome([pair, project]);
  if (variant.gtk) {
    mkdirSync(join(home.path, '.config', 'gtk-3.0'), { recursive: true });
    writeFileSync(join(home.path, '.config', 'gtk-3.0', 'settings.ini'), `[Settings]\n${variant.gtk}\n`);
  }
  const exe = variant.exe;
  const desktop = await Desktop.launch(display, home.path, { exe, env: { ...CLICK_ENV, ...variant.env } });
  const watcher = new Watcher(display.env);
  const clicks: Click[] = [];
  const inputs: number[] = [];
  try {
    await desktop.openRecent(0);
    await harness.waitFor('the two songs', async () => (await desktop.shown()).waveforms === 2, 120_000);
    // The first tab is the one shown: by default the first click goes to the third, whose shorter
    // list shortens the lab, the tallest column beside two songs, and with it every column.
    const [one, two] = variant.tabs ?? [2, 0];
    const tabs = [await screenBox(desktop, '.tabs button', one), await screenBox(desktop, '.tabs button', two)];
    const presets = await screenBox(desktop, '.presets');
    const origin = await desktop.app.evaluate<number>(CLICK_WATCH);
    const [web] = harness.webProcessPids(desktop.pid);
    const click = async (i: number, idle: boolean) => {
      const page0 = schedstat(web);
      const host0 = schedstat(desktop.pid);
      inputs.push(now() - origin);
      await watcher.ask('repaint-begin');
      const answer = await watcher.ask(`click ${centre(tabs[i % 2])} ${region(presets)} 10000`);
      const page1 = schedstat(web);
      const host1 = schedstat(desktop.pid);
      const m = /^changed (\S+)/.exec(answer);
      await watcher.ask(`steady ${region(presets)} 100 3000`);
      const [, painted, union, rects] = (await watcher.ask('repaint-end')).split(' ').map(Number);
      clicks.push({
        ms: m ? Number(m[1]) : Number.NaN,
        idle,
        pageWait: page1.wait - page0.wait,
        pageRun: page1.run - page0.run,
        hostWait: host1.wait - host0.wait,
        hostRun: host1.run - host0.run,
        painted,
        union,
        rects,
      });
    };
    // A few clicks with nothing loading, for scale; an even count leaves the first tab shown.
    for (let i = 0; i < IDLE_CLICKS; i++) await click(i, true);
    // perf on the page's thread while the clicks run, for finding where their frames' time goes.
    const perf = process.env.BENCH_CLICKS_PERF
      ? spawn('perf', ['record', '-F', '999', '--call-graph', 'dwarf,32768', '-t', String(web), '-o', `${process.env.BENCH_CLICKS_PERF}.${clicks.length}.${web}`], { stdio: 'ignore' })
      : undefined;
    // After the pair opened, the twelve stand second in the recent list.
    await desktop.openRecent(1);
    await harness.waitFor('the open to begin', async () => /^Open(ing|ed) “Twelve/.test((await desktop.shown()).status), 60_000);
    for (let i = 0; ; i++) {
      if ((await desktop.shown()).status.startsWith('Opened “Twelve')) break;
      await click(i, false);
    }
    if (perf) {
      perf.kill('SIGINT');
      await new Promise((done) => perf.on('close', done));
    }
    const seen = await desktop.app.evaluate<{ down: number; clicked?: number; committed?: number; frame?: number; rendered?: number }[]>('return globalThis.clickWatch');
    // Each click's page record is the first pointerdown after its input.
    clicks.forEach((click, i) => {
      const rec = seen.find((r) => r.down >= inputs[i] - 5 && (i + 1 >= inputs.length || r.down < inputs[i + 1]));
      if (!rec) return;
      const from = (t?: number) => (t === undefined ? undefined : t - inputs[i]);
      Object.assign(click, { down: from(rec.down), clicked: from(rec.clicked), committed: from(rec.committed), frame: from(rec.frame), rendered: from(rec.rendered) });
    });
  } finally {
    watcher.stop();
    await desktop.stop();
    home.remove();
  }
  return clicks;
}

/** The clicks' figures, and where the slow ones' time went. */
function clickLines(all: Click[]): string[] {
  const clicks = all.filter((c) => !c.idle);
  const times = clicks.map((c) => c.ms);
  const shown = times.filter((t) => !Number.isNaN(t));
  const med = (pick: (c: Click) => number | undefined, list = clicks) => median(list.map(pick).filter((v): v is number => v !== undefined)).toFixed(0);
  const slow = clicks.filter((c) => c.ms > 100);
  const breakdown = (name: string, list: Click[]) =>
    `  ${name} (${list.length}), medians from the X input: pointerdown in the page ${med((c) => c.down, list)} ms, click handled ${med((c) => c.clicked, list)}, presets changed in the document ${med((c) => c.committed, list)}, next frame begun ${med((c) => c.frame, list)}, its rendering ended ${med((c) => c.rendered, list)}, on screen ${med((c) => c.ms, list)}; page thread waited for a core ${med((c) => c.pageWait, list)} ms and ran ${med((c) => c.pageRun, list)}, host thread waited ${med((c) => c.hostWait, list)} and ran ${med((c) => c.hostRun, list)}; the screen repainted ${med((c) => c.painted / 1e3, list)} kpx (union ${med((c) => c.union / 1e3, list)} kpx) in ${med((c) => c.rects, list)} rectangles`;
  return [
    `a click during an open (preset tab, X input to the screen showing it): ${clicks.length} clicks, median ${median(times).toFixed(0)} ms, p95 ${quantile(times, 0.95).toFixed(0)} ms, longest ${Math.max(...shown).toFixed(0)} ms${times.some(Number.isNaN) ? `, ${times.filter(Number.isNaN).length} not shown within 10 s` : ''}`,
    breakdown('every click', clicks),
    breakdown('with nothing loading, before the open', all.filter((c) => c.idle)),
    ...(slow.length ? [breakdown('clicks over 100 ms', slow)] : []),
    ...(process.env.BENCH_CLICK_LIST === '1'
      ? all.map((c) => `    ${c.ms.toFixed(0)} ms${c.idle ? ' (idle)' : ''}: down ${c.down?.toFixed(0)}, clicked ${c.clicked?.toFixed(0)}, committed ${c.committed?.toFixed(0)}, frame ${c.frame?.toFixed(0)}, rendered ${c.rendered?.toFixed(0)}; page wait ${c.pageWait.toFixed(0)} run ${c.pageRun.toFixed(0)}, host wait ${c.hostWait.toFixed(0)} run ${c.hostRun.toFixed(0)}; repainted ${(c.painted / 1e3).toFixed(0)} kpx, union ${(c.union / 1e3).toFixed(0)} kpx, ${c.rects} rectangles`)
      : []),
  ];
}

const mb = (bytes: number) => `${(bytes / 1e6).toFixed(0)} MB`;
const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
const median = (values: number[]) => {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((a, b) => a - b);
  if (!sorted.length) return Number.NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const quantile = (values: number[], q: number) => {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)] : Number.NaN;
};
const range = (values: number[]) => (values.length > 1 ? ` [${s(Math.min(...values))}–${s(Math.max(...values))}]` : '');
const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

/** Where one import's time went, from the page's own record of it. */
function phaseLine(name: string, run: ImportRun): string[] {
  const { spans, frames, lates, gcs, start, shown } = run.phases;
  const of = (kind: string) => spans.filter((x) => x.name === kind);
  const wall = (list: Span[]) => (list.length ? Math.max(...list.map((x) => x.start + x.duration)) - Math.min(...list.map((x) => x.start)) : 0);
  const reads = of('read');
  const decodes = of('decode');
  const analyses = of('analysis');
  const renders = of('render');
  const firstRead = reads.length ? Math.min(...reads.map((x) => x.start)) - start : Number.NaN;
  const lastAnalysis = analyses.length ? Math.max(...analyses.map((x) => x.start + x.duration)) : start;
  const longest = (list: [number, number][]) => (list.length ? Math.max(...list.map(([, ms]) => ms)) : 0);
  const over = (list: [number, number][], ms: number) => list.filter(([, d]) => d > ms).length;
  const stalls = frames.filter(([, ms]) => ms > 100);
  return [
    `${name}: ${s(shown - start)} from the choice to every waveform`,
    `  choice to the first read ${s(firstRead)}${of('open exists').length ? ` (the project read ${s(sum(of('open read').map((x) => x.duration)))}, existence checks ${s(sum(of('open exists').map((x) => x.duration)))})` : ''}`,
    `  reads through the bridge: ${reads.length}, ${s(sum(reads.map((x) => x.duration)))} summed, longest ${s(Math.max(0, ...reads.map((x) => x.duration)))}`,
    `  decodes: ${decodes.length}, ${s(wall(decodes))} from the first to the last, ${s(sum(decodes.map((x) => x.duration)))} summed (up to ${run.cores} at once)`,
    `  analysis (waveform and tempo): ${s(sum(analyses.map((x) => x.duration)))} summed, longest ${s(Math.max(0, ...analyses.map((x) => x.duration)))}`,
    `  renders of the view: ${renders.length}, ${s(sum(renders.map((x) => x.duration)))} summed, longest ${s(Math.max(0, ...renders.map((x) => x.duration)))}; last analysis to the frame showing every row ${s(shown - lastAnalysis)}`,
    `  collections of the heaps: ${gcs.collections}, pauses ${s(gcs.pause)} summed, longest ${s(gcs.longest)}`,
    `  frames: longest gap ${s(longest(frames))}, ${stalls.length} gaps over 100 ms holding ${s(sum(stalls.map(([, ms]) => ms)))}; a 50 ms timer late by up to ${s(longest(lates))}, ${over(lates, 100)} times over 100 ms`,
  ];
}

test('twelve five-minute songs through Open Recent and the file panel in the application, beside the drop and ffmpeg', async () => {
  const recent: ImportRun[] = [];
  const panel: ImportRun[] = [];
  const drop: ImportRun[] = [];
  const theirs: { ms: number; peak: number; cpu: number }[] = [];
  const loads: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    // Each round takes the four in turn, starting one further each time, so that a change of load
    // falls on each alike.
    const steps: [string, () => Promise<unknown>][] = [
      ['Open Recent', async () => recent.push(await throughOpenRecent())],
      ['Add Music', async () => panel.push(await throughPanel())],
      ['the drop', async () => drop.push(await throughDrop())],
      ['ffmpeg', async () => theirs.push(await ffmpegOnce())],
    ];
    loads.push(loadavg()[0]);
    for (let k = 0; k < steps.length; k++) {
      const [name, step] = steps[(i + k) % steps.length];
      try {
        await step();
      } catch (err) {
        throw new Error(`${name}, round ${i + 1}: ${String(err)}`);
      }
    }
  }
  const clicks: Click[] = [];
  const clicksB: Click[] = [];
  const clickLoads: number[] = [];
  for (let i = 0; i < CLICK_RUNS; i++) {
    clickLoads.push(loadavg()[0]);
    if (i % 2) clicksB.push(...(await clicksDuringOpen(CLICK_B)));
    clicks.push(...(await clicksDuringOpen()));
    if (!(i % 2)) clicksB.push(...(await clicksDuringOpen(CLICK_B)));
  }
  const clickHead = `clicks: ${CLICK_RUNS} round(s) of each, Scratch and All in turn beside two songs (the lab is the tallest column, and its list's length sets every column's height); cores: ${cpus().length} on the machine, ${availableParallelism()} for this process; load average ${clickLoads.map((l) => l.toFixed(1)).join(', ')} at the start of each round`;
  const clickFigures = [clickHead, ...clickLines(clicks), `in the same rounds, ${CLICK_B_CHOSEN ? JSON.stringify(CLICK_B) : 'the Blend and Filter tabs in turn, whose lists are as long, so that no column changes height'}:`, ...clickLines(clicksB)];
  if (RUNS === 0) {
    console.log(['', ...clickFigures].join('\n  '));
    return;
  }
  const serial = process.env.BENCH_SERIAL === '1' ? await oneAfterAnother() : undefined;
  const alone = process.env.BENCH_ALONE === '1' ? await eachAlone() : undefined;

  const ms = (list: { ms: number }[]) => median(list.map((r) => r.ms));
  const rise = (list: ImportRun[]) => median(list.map((r) => r.peak - r.baseline));
  const ffmpegMs = ms(theirs);
  const dropMs = ms(drop);
  const encoded = paths.reduce((total, p) => total + statSync(p).size, 0);
  const line = (name: string, list: ImportRun[]) =>
    `${name}: ${s(ms(list))}${range(list.map((r) => r.ms))}, ${(ms(list) / dropMs).toFixed(2)} × the drop, ${(ms(list) / ffmpegMs).toFixed(2)} × ffmpeg; memory rise ${mb(rise(list))} (${(rise(list) / DECODED_BYTES).toFixed(2)} × the decoded songs); status "${list[0].status}"`;
  const middle = (list: ImportRun[]) => [...list].sort((a, b) => a.ms - b.ms)[Math.floor((list.length - 1) / 2)];
  console.log(
    [
      '',
      `Twelve ${SECONDS / 60}-minute songs (${SONG_FORMATS.map(([ext, rate]) => `${ext} ${rate / 1000}k`).join(', ')}; ${mb(encoded)} encoded) in WebKitGTK`,
      `cores: ${cpus().length} on the machine, ${availableParallelism()} for this process, ${recent[0].cores} as the page sees them; load average ${loads.map((l) => l.toFixed(1)).join(', ')} at the start of each round`,
      `median of ${RUNS} round(s), each import in a fresh application [fastest–slowest]; ratios of medians`,
      line('window, File > Open Recent', recent),
      line('window, File > Add Music (panel, Return)', panel),
      line('engine benchmark: drop event into the page', drop),
      `ffmpeg, 12 processes at once to 44.1 kHz float: ${s(ffmpegMs)}${range(theirs.map((r) => r.ms))}, peak ${mb(median(theirs.map((r) => r.peak)))}, CPU ${s(median(theirs.map((r) => r.cpu)))}`,
      `round by round, Open Recent / drop: ${recent.map((r, i) => (r.ms / drop[i].ms).toFixed(2)).join(', ')}; panel / drop: ${panel.map((r, i) => (r.ms / drop[i].ms).toFixed(2)).join(', ')}; drop / ffmpeg: ${drop.map((r, i) => (r.ms / theirs[i].ms).toFixed(2)).join(', ')}`,
      ...clickFigures,
      ...(serial === undefined ? [] : [`the decodes alone, one file after another through one real-time context (once): ${s(serial)}, ${(serial / ffmpegMs).toFixed(2)} × ffmpeg`]),
      ...(alone === undefined ? [] : aloneTable(alone)),
      'where the time went (the median run of each):',
      ...phaseLine('window, Open Recent', middle(recent)),
      ...phaseLine('window, Add Music', middle(panel)),
      ...phaseLine('engine benchmark, drop', middle(drop)),
    ].join('\n  '),
  );
}, 7_200_000);

/** The same files read and decoded one after another through one real-time context, in the page. */
async function oneAfterAnother(): Promise<number> {
  const app = new harness.App(display, { home: warm.path, probe: true });
  try {
    await app.painted(120_000);
    return await app.evaluate<number>(`
      const start = performance.now();
      const context = new AudioContext({ sampleRate: 44100 });
      for (const path of ${JSON.stringify(paths)}) {
        await context.decodeAudioData(await hostBridge.invoke('read_file', { path }));
      }
      await context.close();
      return performance.now() - start;`, 1_800_000);
  } finally {
    await app.stop();
  }
}

interface Alone {
  read: number;
  decode: number;
  cpu: number;
  ffmpeg: number;
  ffmpegCpu: number;
}

/** Each file alone: read through the bridge, then decoded through a context of its own, beside one ffmpeg process. */
async function eachAlone(): Promise<Alone[]> {
  const app = new harness.App(display, { home: warm.path, probe: true });
  try {
    await app.painted(120_000);
    const [web] = harness.webProcessPids(app.proc.pid!);
    const rows: Alone[] = [];
    for (const path of paths) {
      const cpuBefore = harness.cpuMs(web);
      const { read, decode } = await app.evaluate<{ read: number; decode: number }>(`
        const start = performance.now();
        const bytes = await hostBridge.invoke('read_file', { path: ${JSON.stringify(path)} });
        const read = performance.now();
        await new OfflineAudioContext(2, 1, 44100).decodeAudioData(bytes);
        return { read: read - start, decode: performance.now() - read };`, 600_000);
      const cpu = harness.cpuMs(web) - cpuBefore;
      const ffmpegBefore = harness.cpuMs('self', true);
      const started = performance.now();
      await run('ffmpeg', ['-v', 'error', '-nostdin', '-i', path, '-ac', '2', '-ar', '44100', '-f', 'f32le', '-y', '/dev/null']);
      rows.push({ read, decode, cpu, ffmpeg: performance.now() - started, ffmpegCpu: harness.cpuMs('self', true) - ffmpegBefore });
    }
    return rows;
  } finally {
    await app.stop();
  }
}

function aloneTable(rows: Alone[]): string[] {
  const total = (pick: (r: Alone) => number) => rows.reduce((acc, r) => acc + pick(r), 0);
  return [
    'each file alone, one after another (web view: read_file, then decodeAudioData on a context of its own; ffmpeg: one process):',
    ...rows.map(
      (r, i) =>
        `  ${SONG_FORMATS[i][0]} ${SONG_FORMATS[i][1] / 1000}k: read ${s(r.read)}, decode ${s(r.decode)}, web process CPU ${s(r.cpu)}; ffmpeg ${s(r.ffmpeg)}, CPU ${s(r.ffmpegCpu)}; decode / ffmpeg ${(r.decode / r.ffmpeg).toFixed(1)}`,
    ),
    `  all twelve: read ${s(total((r) => r.read))}, decode ${s(total((r) => r.decode))}, CPU ${s(total((r) => r.cpu))}; ffmpeg ${s(total((r) => r.ffmpeg))}, CPU ${s(total((r) => r.ffmpegCpu))}; CPU / CPU ${(total((r) => r.cpu) / total((r) => r.ffmpegCpu)).toFixed(2)}`,
  ];
}
