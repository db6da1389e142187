import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { availableParallelism, cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { run } from './audio-ffmpeg';

// Adding songs in WebKitGTK, where the application runs: twelve five-minute songs of mixed
// formats and rates dropped on the probe build's window, so that they go the way of Add Music
// (read_file for every path, the web view's decoder, waveform and tempo), timed from the drop
// to the frame in which all twelve rows show their waveforms; beside it Debian's ffmpeg decoding
// the same files to 44.1 kHz float, one process per file, all at once.
// Run: scripts/bench import-webkit   (BENCH_RUNS=3 fresh applications, whose medians are printed;
// BENCH_SERIAL=0 leaves out the one-after-another decode through one real-time context, BENCH_ALONE=0
// the table of each file decoded alone)
// Under `taskset -c 0,1 scripts/bench import-webkit` everything runs on two cores.

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SECONDS = 300;
const SONGS = [
  ['mp3', 44100], ['ogg', 48000], ['flac', 44100], ['wav', 48000], ['m4a', 44100], ['mp3', 48000],
  ['ogg', 44100], ['flac', 48000], ['wav', 44100], ['m4a', 48000], ['mp3', 44100], ['flac', 44100],
] as const;
const CODECS: Record<string, string[]> = {
  mp3: ['-c:a', 'libmp3lame', '-b:a', '256k'],
  ogg: ['-c:a', 'libvorbis', '-q:a', '6'],
  flac: ['-c:a', 'flac'],
  wav: ['-c:a', 'pcm_s16le'],
  m4a: ['-c:a', 'aac', '-b:a', '256k'],
};
/** Bytes the decoded songs take at 44.1 kHz: two 32-bit channels a frame. */
const DECODED_BYTES = SONGS.length * SECONDS * 44100 * 8;

type Harness = typeof import('../e2e/harness');
let harness: Harness;
let display: import('../e2e/harness').Display;
let folder: string;
let paths: string[] = [];
let home: ReturnType<Harness['tempHome']>;

beforeAll(async () => {
  harness = await import('../e2e/harness');
  display = await harness.startDisplay();
  folder = mkdtempSync(join(tmpdir(), 'tavrel-import-bench-'));
  // Pink noise over a low tone, different for each song, encoded all at once.
  paths = SONGS.map(([ext], i) => join(folder, `song ${String(i + 1).padStart(2, '0')}.${ext}`));
  await Promise.all(
    SONGS.map(([ext, rate], i) =>
      run('ffmpeg', [
        '-v', 'error', '-y',
        '-f', 'lavfi', '-i', `anoisesrc=d=${SECONDS}:c=pink:a=0.3:r=${rate}:s=${i + 1}`,
        '-f', 'lavfi', '-i', `sine=f=${50 + 5 * i}:d=${SECONDS}:r=${rate}`,
        '-filter_complex', '[0][1]amix=inputs=2,volume=1.5', '-ac', '2', '-ar', String(rate),
        ...CODECS[ext], paths[i],
      ]),
    ),
  );
  // One home for every run, as a user has: the web view's media plugin registry is built here once.
  home = harness.tempHome();
  const app = new harness.App(display, { home: home.path, probe: true });
  try {
    await app.painted(120_000);
    await app.evaluate(`
      const bytes = await hostBridge.invoke('read_file', { path: ${JSON.stringify(paths[1])} });
      await new OfflineAudioContext(1, 1, 44100).decodeAudioData(bytes);
      return 0;`, 300_000);
  } finally {
    await app.stop();
  }
}, 900_000);
afterAll(() => {
  home?.remove();
  display?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const mb = (bytes: number) => `${(bytes / 1e6).toFixed(0)} MB`;
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

interface ImportRun {
  ms: number;
  status: string;
  cores: number;
  baseline: number;
  peak: number;
  after: number;
  /** CPU time of the web process over the import. */
  cpu: number;
}

/** One drop of the twelve songs on a fresh application. */
async function importOnce(): Promise<ImportRun> {
  const app = new harness.App(display, { home: home.path, probe: true });
  try {
    await app.painted(120_000);
    const pid = app.proc.pid!;
    const cores = await app.evaluate<number>(`
      globalThis.importTimes = {};
      await hostBridge.listen('drag-drop', () => {
        importTimes.dropped = performance.now();
        const check = () => {
          const rows = [...document.querySelectorAll('.track .waveform')].filter((w) => w.children.length === 110);
          if (rows.length >= ${SONGS.length}) importTimes.shown = performance.now();
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      return navigator.hardwareConcurrency;`);
    const [web] = harness.webProcessPids(pid);
    const cpuBefore = harness.cpuMs(web);
    const baseline = harness.treeRss(pid);
    let peak = baseline;
    const sampler = setInterval(() => (peak = Math.max(peak, harness.treeRss(pid))), 50);
    try {
      await app.emit('drag-drop', { paths });
      await harness.waitFor(
        'the end of the import',
        () =>
          app.evaluate<boolean>(
            "return importTimes.shown !== undefined || !document.querySelector('.status').textContent.includes('Decoding')",
          ),
        1_800_000,
      );
    } finally {
      clearInterval(sampler);
    }
    peak = Math.max(peak, harness.treeRss(pid));
    const { ms, status } = await app.evaluate<{ ms: number; status: string }>(
      "return { ms: (importTimes.shown ?? NaN) - importTimes.dropped, status: document.querySelector('.status').textContent.trim() }",
    );
    const after = harness.treeRss(pid);
    return { ms, status, cores, baseline, peak, after, cpu: harness.cpuMs(web) - cpuBefore };
  } finally {
    await app.stop();
  }
}

/** The same files read and decoded one after another through one real-time context, in the page. */
async function oneAfterAnother(): Promise<number> {
  const app = new harness.App(display, { home: home.path, probe: true });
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

/** Debian's ffmpeg decoding every file to 44.1 kHz stereo float, one process per file, all at once. */
async function ffmpegOnce(): Promise<{ ms: number; peak: number; cpu: number }> {
  const start = performance.now();
  const cpuBefore = harness.cpuMs('self', true);
  // This process's tree, less what it held before: the ffmpeg processes.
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

interface Alone {
  read: number;
  decode: number;
  cpu: number;
  ffmpeg: number;
  ffmpegCpu: number;
}

/**
 * Each file alone, one after another: read through the bridge, then decoded through a context of
 * its own, with the web process's CPU time; beside it one ffmpeg process for the same file.
 */
async function eachAlone(): Promise<Alone[]> {
  const app = new harness.App(display, { home: home.path, probe: true });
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

test('twelve five-minute songs dropped on the window in WebKitGTK beside ffmpeg decoding them', async () => {
  const ours: ImportRun[] = [];
  const theirs: { ms: number; peak: number; cpu: number }[] = [];
  const loads: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    loads.push(loadavg()[0]);
    ours.push(await importOnce());
    theirs.push(await ffmpegOnce());
  }
  const serial = process.env.BENCH_SERIAL === '0' ? undefined : await oneAfterAnother();
  const alone = process.env.BENCH_ALONE === '0' ? undefined : await eachAlone();
  const ms = median(ours.map((r) => r.ms));
  const ffmpegMs = median(theirs.map((r) => r.ms));
  const encoded = paths.reduce((sum, p) => sum + statSync(p).size, 0);
  const range = (values: number[]) => (values.length > 1 ? ` [${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}]` : '');
  const rise = median(ours.map((r) => r.peak - r.baseline));
  const held = median(ours.map((r) => r.after - r.baseline));
  console.log(
    [
      '',
      `Twelve ${SECONDS / 60}-minute songs (${SONGS.map(([ext, rate]) => `${ext} ${rate / 1000}k`).join(', ')}; ${mb(encoded)} encoded) dropped on the probe build's window in WebKitGTK`,
      `cores: ${cpus().length} on the machine, ${availableParallelism()} for this process, ${ours[0].cores} as the page sees them; load average ${loads.map((l) => l.toFixed(1)).join(', ')} at the start of each run`,
      `median of ${runs(RUNS)}, each in a fresh application [fastest–slowest]`,
      `drop to twelve waveforms: ${(ms / 1000).toFixed(1)} s${range(ours.map((r) => r.ms))}; status "${ours[0].status}"`,
      `ffmpeg, 12 processes at once to 44.1 kHz float: ${(ffmpegMs / 1000).toFixed(1)} s${range(theirs.map((r) => r.ms))}, peak ${mb(median(theirs.map((r) => r.peak)))}`,
      ...(serial === undefined
        ? []
        : [`the decodes alone, one file after another through one real-time context (once): ${(serial / 1000).toFixed(1)} s, ${(serial / ffmpegMs).toFixed(2)} × ffmpeg`]),
      `ours / ffmpeg: ${(ms / ffmpegMs).toFixed(2)} (of medians); run by run: ${ours.map((r, i) => (r.ms / theirs[i].ms).toFixed(2)).join(', ')}`,
      `CPU time: the web process ${(median(ours.map((r) => r.cpu)) / 1000).toFixed(1)} s, the 12 ffmpeg processes ${(median(theirs.map((r) => r.cpu)) / 1000).toFixed(1)} s; ratio ${(median(ours.map((r) => r.cpu)) / median(theirs.map((r) => r.cpu))).toFixed(2)}`,
      ...(alone === undefined ? [] : aloneTable(alone)),
      `memory (the probe's process tree, resident, sampled every 50 ms): ${mb(median(ours.map((r) => r.baseline)))} before the drop, peak ${mb(median(ours.map((r) => r.peak)))}, rise ${mb(rise)}, held after ${mb(held)}`,
      `decoded songs at 44.1 kHz (8 bytes a stereo frame): ${mb(DECODED_BYTES)}; rise / that = ${(rise / DECODED_BYTES).toFixed(2)}, held / that = ${(held / DECODED_BYTES).toFixed(2)}`,
    ].join('\n  '),
  );
}, 3_600_000);

/** One line a file: the web view's read and decode beside ffmpeg's, wall and CPU. */
function aloneTable(rows: Alone[]): string[] {
  const sum = (pick: (r: Alone) => number) => rows.reduce((total, r) => total + pick(r), 0);
  const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
  return [
    'each file alone, one after another (web view: read_file, then decodeAudioData on a context of its own; ffmpeg: one process):',
    ...rows.map(
      (r, i) =>
        `  ${SONGS[i][0]} ${SONGS[i][1] / 1000}k: read ${s(r.read)}, decode ${s(r.decode)}, web process CPU ${s(r.cpu)}; ffmpeg ${s(r.ffmpeg)}, CPU ${s(r.ffmpegCpu)}; decode / ffmpeg ${(r.decode / r.ffmpeg).toFixed(1)}`,
    ),
    `  all twelve: read ${s(sum((r) => r.read))}, decode ${s(sum((r) => r.decode))}, CPU ${s(sum((r) => r.cpu))}; ffmpeg ${s(sum((r) => r.ffmpeg))}, CPU ${s(sum((r) => r.ffmpegCpu))}; (read + decode) / ffmpeg ${(sum((r) => r.read + r.decode) / sum((r) => r.ffmpeg)).toFixed(2)}, CPU / CPU ${(sum((r) => r.cpu) / sum((r) => r.ffmpegCpu)).toFixed(2)}`,
  ];
}

const runs = (n: number) => `${n} run${n === 1 ? '' : 's'}`;
