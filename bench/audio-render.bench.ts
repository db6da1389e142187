import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { openHarness, type Harness } from '../frontend/tests/browser/harness';
import { ffmpegMix } from './audio-ffmpeg';
import { BENCH_JOINS, benchDurations, RATE, type BenchEngine, type FastExportTimes, type MixStepTimes } from './audio-songs';
import { addMusic, exportMix, openBrowserApp, serveDist, waitForSongs } from './browser-app';
import { BROWSER_SONG_FORMATS, sampleTreeMemory, wavPeakDb, writeSongs } from './desktop';
import { startDisplay } from '../e2e/harness';
import { WATCH_END, WATCH_START, wallNow, type Watched } from './page-watch';

// The audio engine in Debian's Chromium: the limiter and encoder on ten minutes of stereo noise,
// then a 12-song, 60-minute mix rendered, limited and encoded, timed step by step, with the peak
// memory of Chromium's processes; beside it Debian's ffmpeg doing the nearest same work on the
// same songs and joins. The mix goes through the export's own route (parts on several threads,
// streamed into the file) and, for scale, through one offline context; medians of 3 runs.
// Run: scripts/bench audio-render   (MIX_MINUTES=10 for a shorter mix, BENCH_RUNS=3; for two cores
// on both sides: taskset -c 0,1 scripts/bench audio-render; EXPORT_VARIANTS="workers=6;partFrames=262144"
// times the export with other settings beside the default one in each run; BENCH_ONE_CONTEXT=0
// leaves the one-context route out)

const MINUTES = Number(process.env.MIX_MINUTES ?? 60);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const ONE_CONTEXT = process.env.BENCH_ONE_CONTEXT !== '0';
type ExportSettings = Parameters<Songs['timeFastExport']>[3];
/** Export settings to time beside the default ones: `name=value` pairs joined by commas, settings by semicolons. */
const VARIANTS: { label: string; settings: ExportSettings }[] = (process.env.EXPORT_VARIANTS ?? '')
  .split(';')
  .filter((v) => v.trim() !== '')
  .map((v) => ({
    label: v.trim(),
    settings: Object.fromEntries(v.split(',').map((pair) => pair.split('=').map((x) => x.trim())).map(([k, n]) => [k, Number(n)])),
  }));
/** Every export in the benchmark dithers from this seed, so that their files can be compared. */
const SEED = 12345;
const loadNow = () => loadavg().map((l) => l.toFixed(1)).join(', ');
const SONGS_MODULE = '/@fs' + resolve(import.meta.dirname, 'audio-songs.ts');

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

type Songs = typeof import('./audio-songs');
type Limiter = typeof import('../frontend/src/audio/limiter');
type Wav = typeof import('../frontend/src/audio/wav');
type Track = import('../frontend/src/mix/model').Track;
type PageState = { benchTracks: Track[]; benchEngine: BenchEngine; benchSongs: Songs };

/** Resident memory of every process below this one (Chromium's browser, renderers, helpers). */
function treeRss(): number {
  const parents = new Map<number, number>();
  const rss = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(pid, Number(fields[1]));
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const kb = /VmRSS:\s+(\d+)/.exec(status);
      rss.set(pid, kb ? Number(kb[1]) * 1024 : 0);
    } catch {
      // the process ended while it was being read
    }
  }
  let total = 0;
  for (const [pid, bytes] of rss) {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) {
      if (p === process.pid) {
        total += bytes;
        break;
      }
    }
  }
  return total;
}

/** Runs `work` while sampling `treeRss` every 50 ms; answers its result and the peak seen. */
async function withPeakRss<T>(work: () => Promise<T>): Promise<{ result: T; peak: number }> {
  let peak = treeRss();
  const timer = setInterval(() => {
    peak = Math.max(peak, treeRss());
  }, 50);
  try {
    const result = await work();
    peak = Math.max(peak, treeRss());
    return { result, peak };
  } finally {
    clearInterval(timer);
  }
}

const mb = (bytes: number) => `${(bytes / 1e6).toFixed(0)} MB`;

test('limiter and encoder in Chromium, frames per second', async () => {
  const lines = await h.page.evaluate(async (songsModule) => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const songs = (await load(songsModule)) as Songs;
    const limiter = (await load('/src/audio/limiter.ts')) as Limiter;
    const wav = (await load('/src/audio/wav.ts')) as Wav;
    const frames = songs.RATE * 600;
    const out: string[] = [];
    const rate = (ms: number) => `${(frames / (ms / 1000) / 1e6).toFixed(1)} M frames/s (${ms.toFixed(0)} ms)`;
    for (const loud of [false, true]) {
      const left = songs.benchNoise(frames, loud, 1);
      const right = songs.benchNoise(frames, loud, 2);
      const buffer = new AudioBuffer({ length: frames, sampleRate: songs.RATE, numberOfChannels: 2 });
      let best = Infinity;
      for (let run = 0; run < 3; run++) {
        buffer.copyToChannel(left, 0);
        buffer.copyToChannel(right, 1);
        const start = performance.now();
        limiter.applyLimiter(buffer);
        best = Math.min(best, performance.now() - start);
      }
      out.push(`applyLimiter, ${loud ? 'full-scale uniform noise' : 'music-level noise (RMS 0.25)'}: ${rate(best)}`);
    }
    const buffer = new AudioBuffer({ length: frames, sampleRate: songs.RATE, numberOfChannels: 2 });
    buffer.copyToChannel(songs.benchNoise(frames, false, 3), 0);
    buffer.copyToChannel(songs.benchNoise(frames, false, 4), 1);
    let best = Infinity;
    for (let run = 0; run < 3; run++) {
      const start = performance.now();
      const file = wav.encodeWav(buffer);
      best = Math.min(best, performance.now() - start);
      if (file.size !== 44 + frames * 4) throw new Error('wrong size');
    }
    out.push(`encodeWav to a Blob: ${rate(best)}`);
    return out;
  }, SONGS_MODULE);
  console.log(['', 'Audio DSP in Chromium, 10 minutes of stereo at 44.1 kHz', ...lines].join('\n  '));
});

/** The songs, made in the page and kept there for the renders, and the engine's modules. */
async function prepareEngine(durations: number[]): Promise<void> {
  await h.page.evaluate(
    async ({ songsModule, durations }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const songs = (await load(songsModule)) as Songs;
      const engine: BenchEngine = {
        model: (await load('/src/mix/model.ts')) as BenchEngine['model'],
        graph: (await load('/src/audio/graph.ts')) as BenchEngine['graph'],
        turntable: (await load('/src/audio/turntable.ts')) as BenchEngine['turntable'],
        limiter: (await load('/src/audio/limiter.ts')) as BenchEngine['limiter'],
        wav: (await load('/src/audio/wav.ts')) as BenchEngine['wav'],
        dither: (await load('/src/audio/dither.ts')) as BenchEngine['dither'],
        render: (await load('/src/audio/render.ts')) as BenchEngine['render'],
      };
      Object.assign(window, { benchTracks: songs.benchTracks(durations), benchEngine: engine, benchSongs: songs });
    },
    { songsModule: SONGS_MODULE, durations },
  );
}

test(`a ${MINUTES}-minute mix of 12 songs in Chromium beside an ffmpeg chain`, async () => {
  const durations = benchDurations(MINUTES);

  await prepareEngine(durations);
  await new Promise((r) => setTimeout(r, 500));

  interface Run {
    fast: FastExportTimes;
    baseline: number;
    peak: number;
    before?: MixStepTimes;
    ffmpeg: number;
    load: number;
    variants: { fast: FastExportTimes; rise: number }[];
  }
  const runs: Run[] = [];
  let ffmpegBytes = 0;
  try {
    const exportOnce = async (settings: ExportSettings) => {
      const baseline = treeRss();
      const { result, peak } = await withPeakRss(() =>
        h.page.evaluate(
          async ({ joins, settings }) => {
            const w = window as unknown as PageState;
            return w.benchSongs.timeFastExport(w.benchEngine, w.benchTracks, joins, settings);
          },
          { joins: [...BENCH_JOINS], settings },
        ),
      );
      return { fast: result, baseline, peak };
    };
    for (let i = 0; i < RUNS; i++) {
      const load = loadavg()[0];
      // The export's own route before the one-context render, while nothing of that is resident.
      // An export straight after another is slower (the page's heap still holds the last one's
      // garbage), so the default and the variants take turns at going first.
      let anchor: Awaited<ReturnType<typeof exportOnce>> | undefined;
      const variants: Run['variants'] = new Array(VARIANTS.length);
      for (let k = 0; k <= VARIANTS.length; k++) {
        const v = (k + i + VARIANTS.length) % (VARIANTS.length + 1);
        if (v === VARIANTS.length) {
          anchor = await exportOnce({ seed: SEED });
        } else {
          const other = await exportOnce({ ...VARIANTS[v].settings, seed: SEED });
          variants[v] = { fast: other.fast, rise: other.peak - other.baseline };
        }
      }
      const { fast, baseline, peak } = anchor!;
      // For scale: the steps of renderMix one by one, then the encoder on the whole buffer.
      const before = ONE_CONTEXT
        ? await h.page.evaluate(async (joins) => {
            const w = window as unknown as PageState;
            return w.benchSongs.timeMixSteps(w.benchEngine, w.benchTracks, joins);
          }, [...BENCH_JOINS])
        : undefined;
      const { ms: ffmpeg, bytes } = await ffmpegMix(durations);
      ffmpegBytes = bytes;
      runs.push({ fast, baseline, peak, before, ffmpeg, load, variants });
    }
  } finally {
    await h.page.evaluate(() => Object.assign(window, { benchTracks: undefined }));
  }

  const median = (pick: (run: Run) => number) => {
    const sorted = runs.map(pick).sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };
  const ms = (pick: (run: Run) => number) => `${median(pick).toFixed(0)} ms`;
  const { frames, wavBytes, workers, cores, parts } = runs[0].fast;
  const seconds = frames / RATE;
  const ours = median((r) => r.fast.total);
  const before = (pick: (b: MixStepTimes) => number) => (r: Run) => (r.before ? pick(r.before) : NaN);
  const old = median(before((b) => b.build + b.render + b.limit + b.encode));
  const ffmpegMs = median((r) => r.ffmpeg);
  const times = (t: number) => `${(seconds / (t / 1000)).toFixed(0)}× real time`;
  const pageWork = (r: Run) => r.fast.build + r.fast.sum + (r.fast.worker ? 0 : r.fast.limit + r.fast.encode);
  const rise = Math.max(...runs.map((r) => r.peak - r.baseline));
  console.log(
    [
      '',
      `A ${MINUTES}-minute mix of 12 songs (${(seconds / 60).toFixed(1)} min, ${frames} frames, WAV ${mb(wavBytes)}) in Chromium, medians of ${runs.length} run(s)`,
      `cores: ${availableParallelism()} for this process (taskset applies to Chromium and ffmpeg alike); the page reports ${cores} and renders ${parts} parts, ${workers} at a time; load average ${runs.map((r) => r.load.toFixed(1)).join(', ')} at the start of each run, now ${loadNow()}`,
      `export (parts on ${workers} threads, streamed into the file): ${(ours / 1000).toFixed(1)} s, ${times(ours)}; run by run ${runs.map((r) => (r.fast.total / 1000).toFixed(1)).join(', ')} s`,
      `  on the page's thread: graph building ${ms((r) => r.fast.build)}, summing ${ms((r) => r.fast.sum)}; the rest, ${ms((r) => r.fast.total - pageWork(r))}, waiting on the rendering threads and the writer's; longest pause of the page's thread ${ms((r) => r.fast.longestPause)}`,
      `  limiter and encoder (${runs.every((r) => r.fast.worker) ? 'each on a worker thread of its own' : 'on the page'}, beside the rendering): limiter ${ms((r) => r.fast.limit)}, encoder ${ms((r) => r.fast.encode)}`,
      `ffmpeg (acrossfade per join, alimiter, triangular dither to s16): ${(ffmpegMs / 1000).toFixed(1)} s, ${times(ffmpegMs)}, ${mb(ffmpegBytes)} file`,
      `ffmpeg time / ours: ${(ffmpegMs / ours).toFixed(2)} (of medians); run by run: ${runs.map((r) => (r.ffmpeg / r.fast.total).toFixed(2)).join(', ')}`,
      `memory (resident, Chromium's process tree from /proc, sampled every 50 ms, during the export): ${mb(median((r) => r.baseline))} with the songs loaded, highest peak ${mb(Math.max(...runs.map((r) => r.peak)))}, highest rise ${mb(rise)} = ${(rise / wavBytes).toFixed(2)}× the WAV`,
      ...VARIANTS.map((v, k) => {
        const t = median((r) => r.variants[k].fast.total);
        const same = runs.every((r) => r.variants[k].fast.checksum === r.fast.checksum);
        return (
          `export with ${v.label} (${runs[0].variants[k].fast.parts} parts, ${runs[0].variants[k].fast.workers} at a time): ${(t / 1000).toFixed(1)} s; default / this ${(ours / t).toFixed(2)}, ffmpeg / this ${(ffmpegMs / t).toFixed(2)}; ` +
          `run by run ${runs.map((r) => (r.variants[k].fast.total / 1000).toFixed(1)).join(', ')} s; summing ${ms((r) => r.variants[k].fast.sum)}, graph building ${ms((r) => r.variants[k].fast.build)}, ` +
          `longest pause ${ms((r) => r.variants[k].fast.longestPause)}, highest rise ${(Math.max(...runs.map((r) => r.variants[k].rise)) / wavBytes).toFixed(2)}× the WAV; ${same ? 'the same file' : 'A DIFFERENT FILE'}`
        );
      }),
      ...(ONE_CONTEXT
        ? [
            `for scale, one offline context, then the limiter and the encoder on the whole buffer: ${(old / 1000).toFixed(1)} s, ${times(old)}; ffmpeg / that: ${(ffmpegMs / old).toFixed(2)}; that / the export: ${(old / ours).toFixed(2)}`,
            `  graph build ${ms(before((b) => b.build))}, offline rendering ${ms(before((b) => b.render))}, limiter ${ms(before((b) => b.limit))}, encoder ${ms(before((b) => b.encode))}`,
          ]
        : []),
    ].join('\n  '),
  );
});

/**
 * The export as the user waits for it in Chromium: the built page served locally, twelve 5-minute
 * songs in six formats through ADD MUSIC and the file chooser, EXPORT MIX until the download is
 * whole on disk, with the browser's process tree's peak memory rise; beside it in each round the
 * export's route on the engine alone (songs made in the page, as above) and ffmpeg on the same
 * songs' lengths and joins. Chromium has a window on a private X display, as a user's has.
 */
test('12 5-minute songs through ADD MUSIC and EXPORT MIX in Chromium with the built page, beside the engine and ffmpeg', async () => {
  const SONG_SECONDS = 300;
  const durations = Array<number>(12).fill(SONG_SECONDS);
  const display = await startDisplay();
  const server = await serveDist();
  const media = mkdtempSync(join(tmpdir(), 'tavrel-chromium-export-'));
  try {
    const songs = await writeSongs(media, SONG_SECONDS, durations.length, BROWSER_SONG_FORMATS);
    await prepareEngine(durations);
    interface Round {
      load: number;
      total: number;
      render: number;
      handOver: number;
      rise: number;
      baseline: number;
      bytes: number;
      peakDb: number;
      watched: Watched;
      songsIn: number;
      engine: FastExportTimes;
      engineRise: number;
      ffmpeg: number;
    }
    const rounds: Round[] = [];
    for (let i = 0; i < RUNS; i++) {
      const load = loadavg()[0];
      const app = await openBrowserApp(display, server.url);
      let round: Omit<Round, 'engine' | 'engineRise' | 'ffmpeg'>;
      try {
        const chosen = await addMusic(app.page, songs);
        const songsIn = (await waitForSongs(app.page, songs.length)) - chosen;
        await new Promise((r) => setTimeout(r, 1000));
        await app.page.evaluate(`(async () => { ${WATCH_START} })()`);
        const memory = sampleTreeMemory(app.pid);
        const { clicked, complete, path } = await exportMix(app.page);
        const { baseline, peak } = memory.stop();
        const watched = (await app.page.evaluate(`(async () => { ${WATCH_END} })()`)) as Watched;
        const at = (name: string) => watched.marks[name]?.at ?? NaN;
        round = {
          load,
          total: complete - clicked,
          render: at('export-rendered') - at('export-chosen'),
          handOver: wallNow() - (performance.now() - complete) - at('export-rendered'),
          rise: peak - baseline,
          baseline,
          bytes: statSync(path).size,
          peakDb: wavPeakDb(path),
          watched,
          songsIn,
        };
      } finally {
        await app.close();
      }
      const baseline = treeRss();
      const { result: engine, peak } = await withPeakRss(() =>
        h.page.evaluate(
          async ({ joins }) => {
            const w = window as unknown as PageState;
            return w.benchSongs.timeFastExport(w.benchEngine, w.benchTracks, joins);
          },
          { joins: [...BENCH_JOINS] },
        ),
      );
      const { ms: ffmpeg } = await ffmpegMix(durations);
      rounds.push({ ...round, engine, engineRise: peak - baseline, ffmpeg });
    }
    const med = (pick: (r: Round) => number) => {
      const sorted = rounds.map(pick).sort((a, b) => a - b);
      const mid = Math.floor(sorted.length / 2);
      return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    };
    const each = (pick: (r: Round) => number, digits = 1, scale = 1000) =>
      rounds.length > 1 ? ` [${rounds.map((r) => (pick(r) / scale).toFixed(digits)).join(', ')}]` : '';
    const s = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
    const total = med((r) => r.total);
    const engine = med((r) => r.engine.total);
    const ffmpeg = med((r) => r.ffmpeg);
    const bytes = rounds[0].bytes;
    console.log(
      [
        '',
        `12 songs of 5 minutes in six formats (${((bytes - 44) / 4 / RATE / 60).toFixed(1)}-minute mix, WAV ${mb(bytes)}) in Chromium with the built page; medians of ${rounds.length} round(s) [run by run]`,
        `cores: ${availableParallelism()} for this process (taskset applies to Chromium and ffmpeg alike); load average at the start of each round ${rounds.map((r) => r.load.toFixed(1)).join(', ')}, now ${loadNow()}`,
        `the built page (EXPORT MIX until the download is whole on disk): ${s(total)}${each((r) => r.total)}`,
        `the engine alone (songs made in the page, the export's route, to the file in the page's memory): ${s(engine)}${each((r) => r.engine.total)}`,
        `ffmpeg (acrossfade per join, alimiter, triangular dither to s16, into a file): ${s(ffmpeg)}${each((r) => r.ffmpeg)}`,
        `ffmpeg / the built page: ${(ffmpeg / total).toFixed(2)}${each((r) => r.ffmpeg / r.total, 2, 1)}; ffmpeg / the engine: ${(ffmpeg / engine).toFixed(2)}; the built page / the engine: ${(total / engine).toFixed(2)}`,
        `where the built page's time went (page marks): the render ${s(med((r) => r.render))}${each((r) => r.render)}; from the rendered file to the whole download ${s(med((r) => r.handOver))}${each((r) => r.handOver)}`,
        `memory, the browser's process tree's peak rise: the built page ${mb(med((r) => r.rise))} = ${(med((r) => r.rise) / bytes).toFixed(2)}× the WAV (over ${mb(med((r) => r.baseline))} with the songs in); the engine ${(med((r) => r.engineRise) / rounds[0].engine.wavBytes).toFixed(2)}× its WAV`,
        `longest page task: the built page ${med((r) => r.watched.longestTask).toFixed(0)} ms; the engine ${med((r) => r.engine.longestPause).toFixed(0)} ms; the view's changes to the document during the export ${med((r) => r.watched.mutations).toFixed(0)}`,
        `the WAV: ${rounds.map((r) => r.bytes).join(', ')} bytes; loudest sample ${rounds.map((r) => r.peakDb.toFixed(2)).join(', ')} dBFS`,
        `songs in through ADD MUSIC (the choice to twelve waveforms): ${s(med((r) => r.songsIn))}${each((r) => r.songsIn)}`,
      ].join('\n  '),
    );
  } finally {
    await h.page.evaluate(() => Object.assign(window, { benchTracks: undefined }));
    await server.close();
    await display.stop();
    rmSync(media, { recursive: true, force: true });
  }
}, 3_600_000);
