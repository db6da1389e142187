import { mkdtempSync, readdirSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { availableParallelism, cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { afterAll, beforeAll, test } from 'vitest';
import { App, run, startDisplay, tempHome, type Display } from '../e2e/harness';
import { dropSongsScript } from '../e2e/songs';
import { centre, region, Watcher, type Box } from './x-watcher';
import { CHROMIUM_ARGS } from '../frontend/tests/browser/harness';

// How long the window takes to answer a click: real X input (XTest, through e2e-xhelper's
// watcher) to the first grab of the screen whose pixels show the answer, for each interaction
// below, in the desktop application's web view (the probe build, build/) and in Chromium on the
// same display with the same built page (dist/). Also the web process's CPU time per interaction,
// the playhead's frames per second while the preview plays, resident memory at rest, and what the X
// server reports repainted on the screen for each interaction (the X helper's damage counter).
// Run: scripts/bench latency   (LATENCY_REPS=12 repetitions, LATENCY_SONGS=12, LATENCY_MINUTES=5;
// LATENCY_TARGETS=webkit,chromium; extra environment for the application in LATENCY_ENV="A=1 B=2";
// extra style rules to try in LATENCY_CSS; XHELPER_RECTS=1 lists each damaged rectangle on stderr;
// LATENCY_ONLY="theme,Help" only the interactions whose names contain one of those words;
// LATENCY_SAMPLES=1 also each answer time in the order measured)

const ROOT = resolve(import.meta.dirname, '..');
const REPS = Number(process.env.LATENCY_REPS ?? 12);
const SONGS = Number(process.env.LATENCY_SONGS ?? 12);
const MINUTES = Number(process.env.LATENCY_MINUTES ?? 5);
const TARGETS = (process.env.LATENCY_TARGETS ?? 'webkit,chromium').split(',');
const APP_ENV = Object.fromEntries(
  (process.env.LATENCY_ENV ?? '')
    .split(' ')
    .filter(Boolean)
    .map((pair) => pair.split('=') as [string, string]),
);
const TIMEOUT_MS = 10_000;
// Only the interactions whose names contain one of these words (LATENCY_ONLY="theme,zoom,Help").
const ONLY = (process.env.LATENCY_ONLY ?? '').split(',').filter(Boolean);
const wanted = (...names: string[]) => !ONLY.length || names.some((name) => ONLY.some((word) => name.includes(word)));

let display: Display;
beforeAll(async () => {
  // Tall enough for the whole window below its menu bar, and Chromium's below its tool bar.
  display = await startDisplay(1600, 1200);
});
afterAll(() => display?.stop());

/** One web view under test: the application's or Chromium's. */
interface Target {
  name: string;
  evaluate<T>(body: string): Promise<T>;
  /** The screen position of the page's top-left corner at zoom 1. */
  origin: { x: number; y: number };
  /** The process that renders the page. */
  webPid(): number;
  focus(): void;
  /** Key presses (xhelper notation) that make the host show Help, and choose theme `index`. */
  helpKeys: string[];
  themeKeys(index: number): Promise<string[]>;
  zoomIn: string;
  zoomReset(): Promise<void>;
  close(): Promise<void>;
}

function procStat(pid: number): string[] {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}
/** CPU seconds (user + system) the process has used; NaN once it has ended. */
const cpuSeconds = (pid: number) => {
  try {
    const f = procStat(pid);
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return Number.NaN;
  }
};
const rssMb = (pid: number) => (Number(procStat(pid)[21]) * 4096) / 1e6;

function childrenOf(pid: number): { pid: number; name: string; args: string }[] {
  const found: { pid: number; name: string; args: string }[] = [];
  const stack = [pid];
  const all = readdirSync('/proc').filter((e) => /^\d+$/.test(e));
  while (stack.length) {
    const parent = stack.pop()!;
    for (const entry of all) {
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid !== parent) continue;
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replace(/\0/g, ' ');
        found.push({ pid: Number(entry), name, args });
        stack.push(Number(entry));
      } catch {
        // The process has ended.
      }
    }
  }
  return found;
}

async function openWebKit(): Promise<Target> {
  const home = tempHome();
  const app = new App(display, { home: home.path, probe: true, env: APP_ENV });
  await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
  const id = await app.window();
  const geometry = run(display, 'xdotool', ['getwindowgeometry', id]);
  const [, wx, wy] = /Position: (\d+),(\d+)/.exec(geometry)!.map(Number);
  const [, , wh] = /Geometry: (\d+)x(\d+)/.exec(geometry)!.map(Number);
  const inner = await app.evaluate<number>('return innerHeight');
  // The menu bar sits above the web view.
  const origin = { x: wx, y: wy + wh - inner };
  const pid = () => childrenOf(app.proc.pid!).find((p) => p.name.startsWith('WebKitWebProces'))!.pid;
  // GTK's menu bar by keyboard: F10 opens the first menu and Left walks back from it, round to
  // Help, then Window, then View, whose first entry is the Theme submenu.
  return {
    name: 'WebKitGTK (probe build)',
    evaluate: (body) => app.evaluate(body, 600_000),
    origin,
    webPid: pid,
    focus: () => run(display, 'xdotool', ['windowfocus', '--sync', id]),
    helpKeys: ['F10', 'Left', 'Down', 'Return'],
    themeKeys: async (index) => ['F10', 'Left', 'Left', 'Left', 'Down', 'Right', ...Array(index).fill('Down'), 'Return'],
    zoomIn: 'ctrl+equal',
    zoomReset: async () => {
      run(display, 'xdotool', ['windowfocus', '--sync', id]);
      run(display, 'xdotool', ['key', '--clearmodifiers', 'ctrl+0']);
    },
    close: async () => {
      if (process.env.LATENCY_TRACE) console.log(app.stderr);
      await app.stop();
      home.remove();
    },
  };
}

// Outside the host the page has no menus; a stand-in bridge lets plain keys, which the page does not
// use, send it the events the host's menus send (t the theme in window.nextTheme, h Help, z zoom
// in, r actual size), and zooms the page as the host zooms its web view.
const STAND_IN_BRIDGE = `(() => {
  const listeners = new Map();
  const emit = (name, payload) => (listeners.get(name) ?? []).forEach((h) => h({ event: name, payload }));
  window.hostBridge = {
    invoke: async (command, args) => {
      if (command === 'set_zoom') document.documentElement.style.zoom = String(args.factor);
      if (command === 'app_info') return { name: 'CRVS Tavrel', short: 'Tavrel', version: '1.1.0', build: '3', site: '' };
      return null;
    },
    listen: async (name, handler) => {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
    },
  };
  addEventListener('keydown', (e) => {
    if (e.key === 't') emit('crvs://theme', window.nextTheme);
    else if (e.key === 'h') emit('crvs://help', null);
    else if (e.key === 'z') emit('crvs://menu', 'zoom-in');
    else if (e.key === 'r') emit('crvs://menu', 'zoom-reset');
    else return;
    e.preventDefault();
  }, true);
})();`;

async function openChromium(): Promise<Target> {
  const server: PreviewServer = await preview({
    configFile: false,
    root: ROOT,
    build: { outDir: join(ROOT, 'dist') },
    preview: { port: 0, host: '127.0.0.1' },
    logLevel: 'error',
  });
  const address = server.httpServer.address();
  if (!address || typeof address === 'string') throw new Error('preview server has no port');
  const profile = mkdtempSync(join(tmpdir(), 'tavrel-latency-'));
  const context: BrowserContext = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: false,
    viewport: null,
    args: [...CHROMIUM_ARGS, '--window-position=0,0', '--window-size=1450,980'],
    env: { ...process.env, ...display.env },
  });
  const page: Page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(STAND_IN_BRIDGE);
  await page.goto(`http://127.0.0.1:${address.port}/`);
  await page.waitForSelector('.shell');
  const evaluate = <T,>(body: string) => page.evaluate<T, string>((b) => new Function(`return (async () => {${b}})()`)(), body);
  const origin = await evaluate<{ x: number; y: number }>('return { x: screenX + (outerWidth - innerWidth) / 2, y: screenY + outerHeight - innerHeight }');
  const renderer = () => {
    // The only Chromium this process has started.
    const renderers = childrenOf(process.pid).filter((p) => p.args.includes('--type=renderer'));
    // The page's renderer is the largest; spare ones hold little.
    return renderers.sort((a, b) => rssMb(b.pid) - rssMb(a.pid))[0].pid;
  };
  const id = () => run(display, 'xdotool', ['search', '--onlyvisible', '--class', 'chromium']).trim().split('\n').pop()!;
  return {
    name: 'Chromium (same page, stand-in bridge)',
    evaluate,
    origin,
    webPid: renderer,
    focus: () => run(display, 'xdotool', ['windowfocus', '--sync', id()]),
    helpKeys: ['h'],
    themeKeys: async (index) => {
      await evaluate(`window.nextTheme = ${index}; return 0`);
      return ['t'];
    },
    zoomIn: 'z',
    zoomReset: async () => {
      await page.keyboard.press('r');
    },
    close: async () => {
      await context.close();
      await new Promise<void>((res) => server.httpServer.close(() => res()));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Where an answer's time goes inside the page: the handlers and the render they start (React
// finishes a discrete update in a microtask queued by its own listener, before a window listener's
// microtask runs), the wait for the next display frame, style and layout (forced at the start of
// that frame), and painting, which the engine does right after the frame's callbacks and before the
// next task. Menu choices come through the bridge and have no input event; for them the first
// change of the page's elements starts the record.
const PAGE_TIMING = `(() => {
  window.latencyRecords = [];
  let current = null;
  const begin = (input) => {
    // An input event takes over from a change that the playhead's frame made meanwhile.
    if (current && !(Number.isNaN(current.input) && !Number.isNaN(input))) return;
    const record = (current = { input, start: performance.now() });
    if (Number.isNaN(input)) record.script = record.start;
    requestAnimationFrame(() => {
      record.frame = performance.now();
      document.body.getBoundingClientRect();
      record.layout = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        record.painted = performance.now();
        window.latencyRecords.push(record);
        if (current === record) current = null;
      };
      channel.port2.postMessage(0);
    });
  };
  for (const type of ['click', 'input', 'keydown']) {
    addEventListener(type, (e) => begin(e.timeStamp), true);
    addEventListener(type, () => {
      const record = current;
      if (record && record.script === undefined) queueMicrotask(() => { record.script = performance.now(); });
    });
  }
  new MutationObserver(() => begin(Number.NaN)).observe(document.documentElement, { attributes: true, childList: true, subtree: true });
})(); return 0`;

interface PageTiming {
  input: number;
  start: number;
  script: number;
  frame: number;
  layout: number;
  painted: number;
}

/**
 * The screen box of the element matching `selector` (index `n`), at zoom 1, cut to the part of the
 * page in view and clear of the overlay scroll indicator along the right edge.
 */
async function box(target: Target, selector: string, n = 0): Promise<Box> {
  const r = await target.evaluate<Box & { vw: number; vh: number }>(
    `const e = document.querySelectorAll(${JSON.stringify(selector)})[${n}];
     if (!e) throw new Error('no element ' + ${JSON.stringify(selector)});
     const r = e.getBoundingClientRect();
     return { x: r.left, y: r.top, w: r.width, h: r.height, vw: innerWidth, vh: innerHeight }`,
  );
  const left = Math.max(0, r.x);
  const top = Math.max(0, r.y);
  const right = Math.min(r.vw - 16, r.x + r.w);
  const bottom = Math.min(r.vh, r.y + r.h);
  if (right <= left || bottom <= top) throw new Error(`${selector} is out of view`);
  return {
    x: Math.round(target.origin.x + left),
    y: Math.round(target.origin.y + top),
    w: Math.max(1, Math.round(right - left)),
    h: Math.max(1, Math.round(bottom - top)),
  };
}

/** Scrolls the page to its top or its bottom (twelve songs make it taller than the window). */
async function scrollPage(target: Target, where: 'top' | 'bottom'): Promise<void> {
  await target.evaluate(`scrollTo(0, ${where === 'top' ? 0 : 'document.scrollingElement.scrollHeight'}); return 0`);
}

interface Sample {
  ms: number;
  cpu: number;
  page?: PageTiming;
  repaint?: Repaint;
}

/** What the X server reported damaged on the screen: the rectangles' areas summed, their union. */
interface Repaint {
  pixels: number;
  union: number;
  rects: number;
}

const parseRepaint = (line: string): Repaint | undefined => {
  const m = /^repaint (\d+) (\d+) (\d+)/.exec(line);
  return m ? { pixels: Number(m[1]), union: Number(m[2]), rects: Number(m[3]) } : undefined;
};

class Recorder {
  readonly samples = new Map<string, Sample[]>();
  lastPid = 0;
  constructor(
    readonly target: Target,
    readonly watcher: Watcher,
  ) {}

  /** Lets the watched box settle (hover looks, transitions), sends the input and records the answer time. */
  async measure(name: string, watched: Box, input: string): Promise<void> {
    await this.watcher.ask(`steady ${region(watched)} 150 3000`);
    const pid = this.target.webPid();
    this.lastPid = pid;
    await this.target.evaluate('window.latencyRecords = []; return 0');
    const before = cpuSeconds(pid);
    if (process.env.LATENCY_TRACE) console.log(name, input);
    // With XHELPER_RECTS the watcher lists each damaged rectangle on stderr after this line.
    if (process.env.XHELPER_RECTS) writeSync(2, `interaction ${name}\n`);
    await this.watcher.ask('repaint-begin');
    const answer = await this.watcher.ask(input.replace('{region}', region(watched)) + ` ${TIMEOUT_MS}`);
    // Let the work the input started finish before its CPU time and repaints are read.
    await this.watcher.ask(`steady ${region(watched)} 300 ${TIMEOUT_MS}`);
    const repaint = parseRepaint(await this.watcher.ask('repaint-end'));
    const cpu = cpuSeconds(pid) - before;
    const records = await this.target.evaluate<PageTiming[]>('return window.latencyRecords');
    const page = records.find((r) => r.input !== null && Number.isFinite(r.input)) ?? records[0];
    const m = /^changed (\S+)/.exec(answer);
    if (!this.samples.has(name)) this.samples.set(name, []);
    this.samples.get(name)!.push({ ms: m ? Number(m[1]) : Number.NaN, cpu, page, repaint });
  }

  async click(name: string, target: Box, watched: Box): Promise<void> {
    await this.watcher.ask(`move ${centre(target)}`);
    await this.measure(name, watched, `click ${centre(target)} {region}`);
  }

  /** Presses all but the last key, then times the last. */
  async keys(name: string, keys: string[], watched: Box): Promise<void> {
    this.target.focus();
    for (const key of keys.slice(0, -1)) {
      await this.watcher.ask(`key ${key} 0 0 1 1 30`);
    }
    await this.measure(name, watched, `key ${keys[keys.length - 1]} {region}`);
  }
}

const quantile = (values: number[], q: number) => {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((a, b) => a - b);
  if (!sorted.length) return Number.NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};

interface Outcome {
  recorder: Recorder;
  memory: Record<string, number>;
  fps: number;
  /** The screen's repaints per playhead frame while the preview plays (rectangles summed). */
  frameRepaint?: Repaint;
  /** The page's area in view at zoom 1, in pixels, against which a repaint's union is shared. */
  pageArea?: number;
  /** Why the run stopped early, if it did. */
  stopped?: string;
}

async function runInteractions(target: Target): Promise<Outcome> {
  const watcher = new Watcher(display.env);
  const rec = new Recorder(target, watcher);
  const memory: Record<string, number> = {};
  const outcome: Outcome = { recorder: rec, memory, fps: Number.NaN };
  try {
    await watcher.ask('move 1599 1199');
    await target.evaluate(PAGE_TIMING);
    if (process.env.LATENCY_CSS) {
      // Extra style rules for trying a change of the style sheet without a build.
      await target.evaluate(`document.head.appendChild(document.createElement('style')).textContent = ${JSON.stringify(process.env.LATENCY_CSS)}; return 0`);
    }
    const settle = async () => {
      await target.evaluate('await new Promise((r) => setTimeout(r, 3000)); return 0');
    };
    await settle();
    memory['empty mix'] = rssMb(target.webPid());
    const loaded = await target.evaluate<number>(dropSongsScript(SONGS, MINUTES * 60));
    if (loaded !== SONGS) throw new Error(`loaded ${loaded} songs`);
    await settle();
    memory[`${SONGS} songs`] = rssMb(target.webPid());
    await scrollPage(target, 'top');
    const view = await box(target, '.shell');
    outcome.pageArea = await target.evaluate<number>('return innerWidth * innerHeight');
    // A corner of the page, away from the menus, that moves when the page zooms.
    const corner = { x: view.x + view.w - 400, y: view.y, w: 400, h: 300 };
    // The middle of the page, where the Help sheet opens, below the menus.
    const middle = { x: Math.round(view.x + view.w / 2 - 100), y: Math.round(view.y + view.h / 2 - 50), w: 200, h: 100 };

    if (!wanted('select a join')) {
      // The page as the earlier interactions leave it: a join selected, and the keyboard's focus.
      await rec.click('select a join', await box(target, '.join', 1), await box(target, '.selected-join'));
      rec.samples.delete('select a join');
    }
    for (let i = 0; wanted('select a join') && i < REPS; i++) {
      await rec.click('select a join', await box(target, '.join', i % 2 ? 0 : 1), await box(target, '.selected-join'));
    }
    for (let i = 0; wanted('switch a preset tab') && i < REPS; i++) {
      await rec.click('switch a preset tab', await box(target, '.tabs button', i % 2 ? 0 : 2), await box(target, '.presets'));
    }
    for (let i = 0; wanted('pick a preset') && i < REPS; i++) {
      await rec.click('pick a preset', await box(target, '.preset', i % 2 ? 1 : 2), await box(target, '.join-active'));
    }
    for (const [name, n] of [['drag the overlap slider', 0], ['drag the intensity slider', 1]] as const) {
      for (let i = 0; wanted(name) && i < REPS; i++) {
        const slider = await box(target, '.control input', n);
        const y = Math.round(slider.y + slider.h / 2);
        const [from, to] = i % 2 ? [0.7, 0.3] : [0.3, 0.7];
        await target.evaluate(
          `const s = document.querySelectorAll('.control input')[${n}]; return s.value`,
        );
        const x1 = Math.round(slider.x + from * slider.w);
        const x2 = Math.round(slider.x + to * slider.w);
        await watcher.ask(`move ${x1} ${y}`);
        await rec.measure(name, await box(target, '.control-label b', n), `drag ${x1} ${y} ${x2} ${y} {region}`);
      }
    }
    for (let i = 0; wanted('move a song up') && i < REPS; i++) {
      await rec.click('move a song up', await box(target, '.track-actions button[title="Move up"]', 1), await box(target, '.track-name', 0));
    }
    // Watched right of the menus, which would otherwise count as the answer when they close.
    const selected = await box(target, '.selected-join');
    for (let i = 0; wanted('change the theme') && i < REPS; i++) {
      await rec.keys('change the theme', await target.themeKeys((i % 5) + 1), selected);
    }
    if (wanted('change the theme')) await rec.keys('change the theme', await target.themeKeys(0), selected);
    for (let i = 0; wanted('zoom in') && i < REPS; i++) {
      await rec.keys('zoom in', [target.zoomIn], corner);
      await target.zoomReset();
      await watcher.ask(`steady ${region(corner)} 300 ${TIMEOUT_MS}`);
    }
    for (let i = 0; wanted('Help') && i < REPS; i++) {
      await rec.keys('open Help', target.helpKeys, middle);
      await rec.keys('close Help', ['Escape'], middle);
    }
    // The preview's interactions, with its frames per second, run together or not at all.
    if (!['start the preview', 'stop the preview', 'select a join while playing', 'remove a song'].some((name) => wanted(name))) return outcome;
    await scrollPage(target, 'bottom');
    const play = await box(target, '.play-btn');
    for (let i = 0; i < REPS && wanted('start the preview', 'stop the preview'); i++) {
      await rec.click('start the preview', play, play);
      await rec.click('stop the preview', await box(target, '.stop-btn'), play);
    }
    // While the preview plays: the seek bar's frames per second, and clicks meanwhile.
    if (wanted('select a join while playing')) {
      await rec.click('start the preview', play, play);
      // The page's own display frames while the playhead follows the audio clock: each is a
      // rendering update that WebKit lets through only once the one before it is on screen.
      await watcher.ask('repaint-begin');
      outcome.fps = await target.evaluate<number>(`
        const clock = () => document.querySelector('.transport strong').textContent;
        const before = clock();
        let frames = 0;
        const start = performance.now();
        await new Promise((done) => {
          const tick = () => (++frames, performance.now() - start < 3000 ? requestAnimationFrame(tick) : done());
          requestAnimationFrame(tick);
        });
        if (clock() === before) throw new Error('the preview is not playing');
        return frames / ((performance.now() - start) / 1000)`);
      const played = parseRepaint(await watcher.ask('repaint-end'));
      if (played) {
        const frames = outcome.fps * 3;
        outcome.frameRepaint = { pixels: played.pixels / frames, union: played.union, rects: played.rects / frames };
      }
      await scrollPage(target, 'top');
      for (let i = 0; i < REPS; i++) {
        await rec.click('select a join while playing', await box(target, '.join', i % 2 ? 0 : 1), await box(target, '.selected-join'));
      }
      await scrollPage(target, 'bottom');
      await rec.click('stop the preview', await box(target, '.stop-btn'), play);
    }
    await scrollPage(target, 'top');
    for (let i = 0; i < Math.min(REPS, SONGS - 3) && wanted('remove a song'); i++) {
      await rec.click('remove a song', await box(target, '.track-actions button[title="Remove track"]', 0), await box(target, '.track-name', 0));
    }
  } catch (err) {
    // Print what was measured; a web process that ended (and restarted empty) stops the run.
    outcome.stopped = `${String(err)} (after ${[...rec.samples.keys()].pop() ?? 'loading'}; web process ${
      Number.isNaN(cpuSeconds(rec.lastPid)) ? 'gone' : 'alive'
    })`;
  } finally {
    watcher.stop();
  }
  return outcome;
}

test(`answer times of ${SONGS} songs of ${MINUTES} minutes in WebKitGTK beside Chromium`, async () => {
  const results: (Outcome & { name: string })[] = [];
  for (const which of TARGETS) {
    const target = which === 'webkit' ? await openWebKit() : await openChromium();
    try {
      results.push({ name: target.name, ...(await runInteractions(target)) });
    } finally {
      await target.close();
    }
  }
  const names = [...results[0].recorder.samples.keys()];
  const lines = [
    '',
    `Real X input to the first screen grab that shows the answer, ${REPS} repetitions; ${SONGS} songs of ${MINUTES} min; ${cpus().length} cores on the machine, ${availableParallelism()} for this process, load ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`,
    `${'interaction'.padEnd(30)}${results.map((r) => r.name.split(' ')[0].padEnd(36)).join('')}${results.length > 1 ? 'p95 ratio' : ''}`,
    `${''.padEnd(30)}${results.map(() => 'median   p95      CPU/interaction'.padEnd(36)).join('')}`,
  ];
  for (const name of names) {
    const cells = results.map((r) => {
      const s = r.recorder.samples.get(name) ?? [];
      const ms = s.map((x) => x.ms);
      const lost = ms.filter(Number.isNaN).length;
      return {
        p95: quantile(ms, 0.95),
        text: `${quantile(ms, 0.5).toFixed(0).padStart(5)} ms ${quantile(ms, 0.95).toFixed(0).padStart(5)} ms ${(quantile(s.map((x) => x.cpu), 0.5) * 1000).toFixed(0).padStart(6)} ms${lost ? ` (${lost} lost)` : ''}`.padEnd(36),
      };
    });
    const ratio = cells.length > 1 ? (cells[0].p95 / cells[1].p95).toFixed(1) : '';
    lines.push(`${name.padEnd(30)}${cells.map((c) => c.text).join('')}${ratio}`);
  }
  lines.push('', 'Inside the page, medians in ms: script (handlers and render), wait for the display frame, style and', 'layout, paint, then the rest: input delivery before the handler and the host and X after the paint');
  lines.push(`${''.padEnd(30)}${results.map(() => 'script wait layout paint rest'.padEnd(42)).join('')}`);
  for (const name of names) {
    const cells = results.map((r) => {
      const pages = (r.recorder.samples.get(name) ?? []).filter((x) => x.page);
      const med = (f: (x: Sample & { page: PageTiming }) => number) => {
        const v = quantile(pages.map((x) => f(x as Sample & { page: PageTiming })), 0.5);
        return (Number.isNaN(v) ? '-' : v.toFixed(0)).padStart(5);
      };
      return [
        med((x) => x.page.script - x.page.start),
        med((x) => x.page.frame - x.page.script),
        med((x) => x.page.layout - x.page.frame),
        med((x) => x.page.painted - x.page.layout),
        med((x) => x.ms - (x.page.painted - x.page.start)),
      ].join(' ').padEnd(42);
    });
    lines.push(`${name.padEnd(30)}${cells.join('')}`);
  }
  lines.push('', 'Repainted on the screen from the input until the answer has settled (X damage reports), medians:', 'thousands of pixels painted (the damaged rectangles summed), the share of the page their union covers');
  lines.push(`${''.padEnd(30)}${results.map(() => 'kpixels  union  rects'.padEnd(36)).join('')}`);
  const repaintCells = (r: Outcome, rs: Repaint[]) => {
    const med = (f: (x: Repaint) => number) => quantile(rs.map(f), 0.5);
    const union = `${((med((x) => x.union) / (r.pageArea ?? Number.NaN)) * 100).toFixed(0)}%`;
    return `${(med((x) => x.pixels) / 1000).toFixed(0).padStart(7)} ${union.padStart(6)} ${med((x) => x.rects).toFixed(0).padStart(6)}`.padEnd(36);
  };
  for (const name of names) {
    const cells = results.map((r) => repaintCells(r, (r.recorder.samples.get(name) ?? []).flatMap((x) => (x.repaint ? [x.repaint] : []))));
    lines.push(`${name.padEnd(30)}${cells.join('')}`);
  }
  lines.push(`${'one playhead frame'.padEnd(30)}${results.map((r) => `${((r.frameRepaint?.pixels ?? Number.NaN) / 1000).toFixed(1).padStart(7)} ${''.padStart(6)} ${(r.frameRepaint?.rects ?? Number.NaN).toFixed(1).padStart(6)}`.padEnd(36)).join('')}`);
  lines.push('');
  lines.push(`${'playhead frames per second'.padEnd(30)}${results.map((r) => r.fps.toFixed(0).padEnd(36)).join('')}`);
  for (const key of Object.keys(results[0].memory)) {
    lines.push(`${`resident, ${key}`.padEnd(30)}${results.map((r) => `${(r.memory[key] ?? Number.NaN).toFixed(0)} MB`.padEnd(36)).join('')}`);
  }
  if (process.env.LATENCY_SAMPLES) {
    // Each answer time in the order measured: a first time that stands out is a cold start.
    lines.push('', 'Each answer in turn, ms');
    for (const r of results) {
      for (const name of names) lines.push(`${r.name.split(' ')[0].padEnd(10)}${name.padEnd(30)}${(r.recorder.samples.get(name) ?? []).map((x) => x.ms.toFixed(0)).join(' ')}`);
    }
  }
  for (const r of results) if (r.stopped) lines.push(`${r.name} stopped early: ${r.stopped}`);
  const decoded = (SONGS * MINUTES * 60 * 44_100 * 2 * 4) / 1e6;
  lines.push(`decoded songs (32-bit float, stereo): ${decoded.toFixed(0)} MB`);
  console.log(lines.join('\n  '));
});
