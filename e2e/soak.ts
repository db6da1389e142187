// A long session of real X input against the desktop application with a large mix loaded: the
// joins, presets, sliders, preview, zoom, themes, Help, About and the file panels, in a seeded
// random order. It records the web process's pid after every input, what the application and
// the kernel logged, and whether the mix (songs and transitions) survived to the end.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, choosePath, dialogGone, findDialog, run, waitFor, webProcessPids, type Display } from './harness';

export interface SoakOptions {
  songs: number;
  songSeconds: number;
  inputs: number;
  seed: number;
  /** Extra environment for the application (a painting setting to compare, for instance). */
  env?: NodeJS.ProcessEnv;
  log?: (line: string) => void;
}

export interface SoakResult {
  /** Every web process pid seen, in order; one entry when the web process never changed. */
  webPids: number[];
  /** Lines of the application's standard error and of the kernel log that tell of a crash. */
  crashLines: string[];
  /** Why the mix is not what was loaded, or undefined when it is intact. */
  mixProblem: string | undefined;
  inputsByKind: Record<string, number>;
  /** Inputs that could not be made or whose effect never came. */
  failures: string[];
  /** Milliseconds from each page input to the page's second frame after it. */
  frameTimes: number[];
  stderr: string;
  status: string;
}

interface Join {
  preset: number;
  seconds: number;
  intensity: number;
}

// Joins 0–7 are edited; 8–10 are never selected, so they must come out as they went in.
const EDITED_JOINS = 8;

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 0x1_0000_0000;
  };
}

const uptime = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);

/** The kernel log's lines stamped after `since` (seconds of uptime); none where it cannot be read. */
function kernelLogSince(since: number): string[] {
  const out = spawnSync('dmesg', [], { encoding: 'utf8' });
  if (out.status !== 0) return [];
  return out.stdout.split('\n').filter((line) => Number(/^\[\s*([\d.]+)\]/.exec(line)?.[1] ?? -1) >= since);
}

const CRASH = /segfault|crash|SIGSEGV|SIGABRT|web process|general protection|traps:/i;

export function makeSongs(dir: string, count: number, seconds: number): string[] {
  return Array.from({ length: count }, (_, i) => {
    const path = join(dir, `Song ${String(i + 1).padStart(2, '0')}.wav`);
    execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', path, 'synth', String(seconds), 'sine', String(180 + 40 * i), 'sine', String(900 + 70 * i), 'tremolo', String(2 + (i % 3)), '60', 'vol', '0.4']);
    return path;
  });
}

function joinsFor(count: number): Join[] {
  return Array.from({ length: count - 1 }, (_, i) => ({ preset: (i * 7 + 3) % 50, seconds: 4 + (i % 5) * 2, intensity: 0.5 + (i % 4) * 0.1 }));
}

function projectText(paths: string[], joins: Join[]): string {
  return JSON.stringify({
    app: 'CRVS Tavrel',
    maker: 'Corvessa',
    format: 1,
    savedAt: String(new Date()),
    tracks: paths.map((path) => ({ name: path.slice(path.lastIndexOf('/') + 1).replace(/\.wav$/, ''), path })),
    transitions: joins,
    settings: { master: 0.9, selectedTransition: 0 },
  }, null, 2);
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

interface Target {
  boxes: Box[];
  innerWidth: number;
  innerHeight: number;
}

// Boxes of the enabled, visible elements that `selector` finds, in CSS pixels.
const targetsScript = (selector: string, first: number) => `
  const out = [];
  for (const el of [...document.querySelectorAll(${JSON.stringify(selector)})].slice(0, ${first})) {
    if (el.disabled) continue;
    const r = el.getBoundingClientRect();
    const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    if (r.width < 2 || r.height < 2 || cx < 0 || cy < 0 || cx >= innerWidth || cy >= innerHeight) continue;
    const hit = document.elementFromPoint(cx, cy);
    if (!hit || !(hit === el || el.contains(hit))) continue;
    out.push({ x: r.left, y: r.top, w: r.width, h: r.height });
  }
  return { boxes: out, innerWidth, innerHeight };`;

const nextFrames = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0';

export async function soak(display: Display, options: SoakOptions): Promise<SoakResult> {
  const log = options.log ?? (() => {});
  const media = mkdtempSync(join(tmpdir(), 'crvs-soak-'));
  const home = mkdtempSync(join(tmpdir(), 'crvs-soak-home-'));
  const random = seeded(options.seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
  const startedAt = uptime();
  const paths = makeSongs(media, options.songs, options.songSeconds);
  const joins = joinsFor(options.songs);
  const project = join(media, 'soak.tavrel');
  writeFileSync(project, projectText(paths, joins));
  const app = new App(display, { home, probe: true, env: options.env });
  const webPids: number[] = [];
  const inputsByKind: Record<string, number> = {};
  const frameTimes: number[] = [];
  let mixProblem: string | undefined;
  const failures: string[] = [];

  // The kernel names a crash by thread; other programs on a shared machine crash too.
  const ownThreads = new Set<number>([app.proc.pid!]);
  const notePid = () => {
    for (const pid of webProcessPids(app.proc.pid!)) {
      if (!webPids.includes(pid)) webPids.push(pid);
      try {
        for (const task of readdirSync(`/proc/${pid}/task`)) ownThreads.add(Number(task));
      } catch {
        // it ended meanwhile
      }
    }
  };
  const pageText = () => app.evaluate<string>('return document.body.innerText');
  const status = () => app.evaluate<string>("return document.querySelector('.status')?.textContent ?? ''");
  const loadedTracks = async () => Number(/Loaded tracks\s+(\d+)/.exec(await pageText())?.[1] ?? NaN);

  const click = async (selector: string, where: (b: Box) => [number, number] = (b) => [b.x + b.w / 2, b.y + b.h / 2], button = '1', first = 1000) => {
    const target = await app.evaluate<Target>(targetsScript(selector, first));
    if (target.boxes.length === 0) return false;
    const id = await app.window();
    const geometry = /Geometry: (\d+)x(\d+)/.exec(run(display, 'xdotool', ['getwindowgeometry', id]))!;
    const scale = Number(geometry[1]) / target.innerWidth;
    const top = Number(geometry[2]) - target.innerHeight * scale;
    const [cx, cy] = where(pick(target.boxes));
    const started = Date.now();
    run(display, 'xdotool', ['mousemove', '--window', id, String(Math.round(cx * scale)), String(Math.round(top + cy * scale)), 'click', button]);
    await app.evaluate(nextFrames);
    frameTimes.push(Date.now() - started);
    return true;
  };
  const sheetOpen = () => app.evaluate<boolean>("return document.querySelector('.crvs-sheet') !== null");
  const sheetText = () => app.evaluate<string>("return document.querySelector('.crvs-sheet')?.innerText ?? ''");
  const closeSheet = async (holding: string) => {
    await waitFor(`a sheet with "${holding}"`, async () => (await sheetText()).includes(holding));
    await app.key('Escape');
    await waitFor('the sheet to close', async () => !(await sheetOpen()));
  };
  const cancelPanel = async (title: string) => {
    const dialog = await findDialog(display, title);
    run(display, 'xdotool', ['windowfocus', '--sync', dialog]);
    run(display, 'xdotool', ['key', 'Escape']);
    await waitFor(`the panel "${title}" to close`, () => dialogGone(display, title));
  };
  const theme = () => app.evaluate<string>("return document.documentElement.getAttribute('data-theme') ?? ''");

  const slider = (b: Box): [number, number] => [b.x + 4 + random() * (b.w - 8), b.y + b.h / 2];
  // Each kind is one real input (or one short gesture) and waits for what it does.
  const kinds: Record<string, () => Promise<boolean>> = {
    join: () => click('.join', undefined, '1', EDITED_JOINS),
    tab: () => click('.tabs button'),
    preset: () => click('.preset'),
    'lab slider': () => click('.control input[type=range]', slider),
    'master slider': () => click('.master input[type=range]', slider),
    seek: () => click('input.seek', slider),
    'play/pause': () => click('.play-btn'),
    stop: () => click('.stop-btn'),
    'preview join': () => click('.right-footer .primary'),
    reset: () => click('.right-footer .outline'),
    'wheel': () => click('.track-stack, .presets', undefined, pick(['4', '5'])),
    zoom: async () => {
      const before = await app.evaluate<number>('return innerWidth');
      const key = pick(['ctrl+equal', 'ctrl+minus', 'ctrl+0']);
      await app.key(key);
      await app.evaluate(nextFrames);
      return before > 0;
    },
    theme: async () => {
      const before = await theme();
      const index = pick([0, 1, 2, 3, 4, 5].filter((i) => String(i) !== before));
      // File, Edit, View: Theme is View's first item.
      await app.key('F10', 'Right', 'Right', 'Down', 'Right', ...Array<string>(index).fill('Down'), 'Return');
      await waitFor(`theme ${index}`, async () => (await theme()) === String(index));
      return true;
    },
    // Help is the last menu: its Help item first, About last after the two links.
    help: async () => {
      await app.key('F10', 'Left', 'Down', 'Return');
      await closeSheet('Quick start');
      return true;
    },
    about: async () => {
      await app.key('F10', 'Left', 'Down', 'Down', 'Down', 'Down', 'Return');
      await closeSheet('Version');
      return true;
    },
    'add panel': async () => {
      if (!(await click('.top-right .secondary'))) return false;
      await cancelPanel('Add Music');
      return true;
    },
    'export panel': async () => {
      await app.key('ctrl+e');
      await cancelPanel('Export Mix');
      return true;
    },
  };
  // How often each kind comes up: the page's controls most, the slower gestures now and then.
  const weights: [string, number][] = [
    ['join', 12], ['tab', 8], ['preset', 16], ['lab slider', 12], ['master slider', 5], ['seek', 6],
    ['play/pause', 6], ['stop', 3], ['preview join', 5], ['reset', 2], ['wheel', 6], ['zoom', 6],
    ['theme', 3], ['help', 2], ['about', 1], ['add panel', 1], ['export panel', 1],
  ];
  const total = weights.reduce((s, [, w]) => s + w, 0);
  const chooseKind = () => {
    let r = random() * total;
    for (const [kind, w] of weights) if ((r -= w) < 0) return kind;
    return weights[0][0];
  };

  const saved = async (): Promise<{ tracks: { path: string }[]; transitions: Join[] } | undefined> => {
    const tracks = await loadedTracks();
    if (tracks !== paths.length) {
      mixProblem ??= `the page holds ${tracks} songs instead of ${paths.length}`;
      return undefined;
    }
    const before = statSync(project).mtimeMs;
    await app.key('ctrl+s');
    await waitFor('the project to be saved', () => statSync(project).mtimeMs !== before, 60_000);
    return JSON.parse(readFileSync(project, 'utf8'));
  };

  try {
    await app.waitForTitle('CRVS Tavrel — Untitled Mix', 120_000);
    notePid();
    await app.key('ctrl+o');
    await choosePath(display, 'Open Mix Project', project);
    await waitFor('the 12 songs', async () => (await status()).startsWith('Opened “soak.tavrel”'), 900_000);
    if ((await loadedTracks()) !== paths.length) throw new Error(`the project opened with ${await loadedTracks()} songs: ${await status()}`);
    log(`opened: ${await status()}`);
    notePid();

    for (let n = 1; n <= options.inputs; n++) {
      let kind = chooseKind();
      try {
        // A control that is not on screen (scrolled away, disabled) gives way to another.
        for (let tries = 0; !(await kinds[kind]()); tries++) {
          if (tries > 20) throw new Error('no control on screen');
          kind = chooseKind();
        }
        inputsByKind[kind] = (inputsByKind[kind] ?? 0) + 1;
      } catch (err) {
        // A web process that died takes its answers with it; the pids tell the story.
        failures.push(`input ${n} (${kind}): ${String(err)}`);
        log(failures[failures.length - 1]);
        if (failures.length >= 10) break;
      }
      notePid();
      if (n % 50 === 0) {
        log(`${n} inputs; web process ${webPids.join(', ')}; ${await status()}`);
        if (!(await saved())) break;
      }
    }
    await app.key('ctrl+0');
    const end = await saved();
    if (end) {
      const songs = end.tracks.map((t) => t.path);
      if (JSON.stringify(songs) !== JSON.stringify(paths)) mixProblem = `the songs changed: ${songs.join(', ')}`;
      else if (end.transitions.length !== joins.length) mixProblem = `${end.transitions.length} transitions instead of ${joins.length}`;
      else if (JSON.stringify(end.transitions.slice(EDITED_JOINS)) !== JSON.stringify(joins.slice(EDITED_JOINS))) {
        mixProblem = `the joins never edited changed: ${JSON.stringify(end.transitions.slice(EDITED_JOINS))}`;
      }
    }
    notePid();
    const statusLine = await status();
    const kernel = kernelLogSince(startedAt).filter((l) => CRASH.test(l) && ownThreads.has(Number(/\[(\d+)\]:/.exec(l)?.[1])));
    const crashLines = [...app.stderr.split('\n').filter((l) => CRASH.test(l)), ...kernel];
    return { webPids, crashLines, mixProblem, failures, inputsByKind, frameTimes, stderr: app.stderr, status: statusLine };
  } finally {
    await app.stop();
    rmSync(media, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
}
