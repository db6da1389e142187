import { spawn, type ChildProcess } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { availableParallelism, cpus, loadavg } from 'node:os';
import { afterAll, beforeAll, test } from 'vitest';
import { App, startDisplay, tempHome, waitFor, webProcessPids, type Display } from '../e2e/harness';
import { dropSongsScript } from '../e2e/songs';

// What the probe build's web process holds at rest, with an empty mix and with the latency
// benchmark's songs dropped on it, each run in a fresh application: resident memory against the
// decoded songs' size, and a census of its memory maps by kind, with its threads.
// Run: scripts/bench memory-webkit   (MEMORY_RUNS=3, MEMORY_SONGS=12, MEMORY_MINUTES=5;
// MEMORY_ENV="NAME=value …" for the application; MEMORY_EXE, another probe build to measure; MEMORY_SCRIPT, a page script run after the songs,
// with a census after it; MEMORY_HEAPTRACK=file attaches heaptrack to the last run's web process
// before the drop and ends that process at rest, so that what heaptrack calls leaked is what it held)

const RUNS = Number(process.env.MEMORY_RUNS ?? 3);
const SONGS = Number(process.env.MEMORY_SONGS ?? 12);
const SECONDS = Number(process.env.MEMORY_MINUTES ?? 5) * 60;
const EXE = process.env.MEMORY_EXE || undefined;
const APP_ENV = Object.fromEntries(
  (process.env.MEMORY_ENV ?? '')
    .split(' ')
    .filter(Boolean)
    .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]),
);
/** The songs as decoded: two 32-bit channels at 44.1 kHz. */
const DECODED_BYTES = SONGS * SECONDS * 44100 * 8;

let display: Display;
beforeAll(async () => {
  display = await startDisplay(1600, 1200);
});
afterAll(() => display?.stop());

interface Mapping {
  size: number;
  rss: number;
  path: string;
}

function mappings(pid: number): Mapping[] {
  const found: Mapping[] = [];
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      found.push({ size: 0, rss: 0, path: head[1] });
      continue;
    }
    const field = /^(Size|Rss):\s+(\d+) kB/.exec(line);
    const last = found[found.length - 1];
    if (field && last) last[field[1] === 'Size' ? 'size' : 'rss'] = Number(field[2]) * 1024;
  }
  return found;
}

/**
 * Kinds of memory: the decoded songs live in the script engine's large anonymous reservations;
 * the C allocator's thread arenas are 64 MB reservations of which only a part is mapped.
 */
function kindOf(m: Mapping): string {
  if (m.path === '[heap]') return 'C heap';
  if (m.path.startsWith('/')) return 'file-backed';
  if (m.path) return m.path;
  if (m.size >= 32 << 20) return 'anonymous ≥ 32 MB';
  if (m.size >= 1 << 20) return 'anonymous 1–32 MB';
  return 'anonymous < 1 MB';
}

interface Census {
  rss: number;
  kinds: Map<string, number>;
  threads: string;
}

function census(pid: number): Census {
  const kinds = new Map<string, number>();
  let rss = 0;
  for (const m of mappings(pid)) {
    rss += m.rss;
    kinds.set(kindOf(m), (kinds.get(kindOf(m)) ?? 0) + m.rss);
  }
  const names = new Map<string, number>();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      names.set(name, (names.get(name) ?? 0) + 1);
    } catch {
      // The thread has ended.
    }
  }
  return { rss, kinds, threads: [...names].map(([n, c]) => `${n} × ${c}`).join(', ') };
}

interface Run {
  load: number;
  empty: Census;
  songs: Census;
  script?: Census;
}

const mb = (bytes: number) => `${(bytes / 1e6).toFixed(0)} MB`;
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function attachHeaptrack(pid: number, file: string): Promise<ChildProcess> {
  const tracker = spawn('heaptrack', ['-o', file, '-p', String(pid)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  tracker.stdout!.on('data', (d) => (said += d.toString()));
  tracker.stderr!.on('data', (d) => (said += d.toString()));
  await waitFor('heaptrack to attach', () => said.includes('injecting'), 60_000);
  // It attaches through the debugger after saying so; the page answering again shows it is done.
  return tracker;
}

async function runOnce(heaptrack?: string): Promise<Run> {
  const home = tempHome();
  const app = new App(display, { home: home.path, probe: true, env: APP_ENV, ...(EXE ? { exe: EXE } : {}) });
  try {
    await app.painted(120_000);
    const settle = () => app.evaluate('await new Promise((r) => setTimeout(r, 3000)); return 0', 60_000);
    await settle();
    const [web] = webProcessPids(app.proc.pid!);
    const load = loadavg()[0];
    const empty = census(web);
    const tracker = heaptrack ? await attachHeaptrack(web, heaptrack) : undefined;
    if (tracker) await settle();
    const loaded = await app.evaluate<number>(dropSongsScript(SONGS, SECONDS), 1_200_000);
    if (loaded !== SONGS) throw new Error(`loaded ${loaded} songs`);
    await settle();
    const songs = census(web);
    let script: Census | undefined;
    if (process.env.MEMORY_SCRIPT) {
      console.log(`page script answered ${JSON.stringify(await app.evaluate(process.env.MEMORY_SCRIPT, 600_000))}`);
      await settle();
      script = census(web);
    }
    if (tracker) {
      process.kill(web, 'SIGKILL');
      await new Promise((done) => tracker.on('exit', done));
    }
    return { load, empty, songs, script };
  } finally {
    await app.stop();
    home.remove();
  }
}

function table(label: string, c: Census, base?: Census): string[] {
  const rows = [...c.kinds].sort((a, b) => b[1] - a[1]).filter(([, rss]) => rss >= 0.5e6);
  return [
    `${label}: ${mb(c.rss)}${base ? ` (${c.rss >= base.rss ? '+' : ''}${mb(c.rss - base.rss)})` : ''}`,
    ...rows.map(([kind, rss]) => {
      const before = base?.kinds.get(kind) ?? 0;
      return `  ${kind.padEnd(20)} ${mb(rss).padStart(8)}${base ? `  (${rss >= before ? '+' : ''}${mb(rss - before)})` : ''}`;
    }),
    `  threads: ${c.threads}`,
  ];
}

test('what the web process holds at rest, empty and with songs', async () => {
  const runs: Run[] = [];
  for (let i = 0; i < RUNS; i++) {
    runs.push(await runOnce(i === RUNS - 1 ? process.env.MEMORY_HEAPTRACK : undefined));
  }
  const empty = median(runs.map((r) => r.empty.rss));
  const songs = median(runs.map((r) => r.songs.rss));
  const rise = songs - empty;
  // The census of the run whose figure with songs is the median (the lower middle one for an even count).
  const middle = [...runs].sort((a, b) => a.songs.rss - b.songs.rss)[Math.floor((runs.length - 1) / 2)];
  console.log(
    [
      '',
      `${EXE ?? "The probe build"}'s web process at rest (3 s after the page settles), ${SONGS} songs of ${SECONDS / 60} minutes dropped as files`,
      `cores: ${cpus().length} on the machine, ${availableParallelism()} for this process; load average ${runs.map((r) => r.load.toFixed(1)).join(', ')} at the start of each run`,
      `run by run: empty ${runs.map((r) => mb(r.empty.rss)).join(', ')}; with songs ${runs.map((r) => mb(r.songs.rss)).join(', ')}`,
      `median of ${RUNS}: empty ${mb(empty)}, with songs ${mb(songs)}, rise ${mb(rise)}`,
      `decoded songs (8 bytes a stereo frame at 44.1 kHz): ${mb(DECODED_BYTES)}; rise / that = ${(rise / DECODED_BYTES).toFixed(3)}, rise beyond it ${mb(rise - DECODED_BYTES)}`,
      `census of the median run, resident by kind of mapping:`,
      ...table('empty', middle.empty),
      ...table(`${SONGS} songs`, middle.songs, middle.empty),
      ...(middle.script ? table('after the page script', middle.script, middle.songs) : []),
    ].join('\n  '),
  );
}, 3_600_000);
