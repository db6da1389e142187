import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { openHarness, type Harness } from '../frontend/tests/browser/harness';
import { ffmpegMix } from './audio-ffmpeg';
import { BENCH_JOINS, benchDurations, RATE, type BenchEngine } from './audio-songs';

// The audio engine in Debian's Chromium: the limiter and encoder on ten minutes of stereo noise,
// then a 12-song, 60-minute mix rendered, limited and encoded, timed step by step, with the peak
// memory of Chromium's processes; beside it Debian's ffmpeg doing the nearest same work on the
// same songs and joins. Run: scripts/bench audio-render   (MIX_MINUTES=10 for a shorter mix)

const MINUTES = Number(process.env.MIX_MINUTES ?? 60);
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

test(`a ${MINUTES}-minute mix of 12 songs in Chromium beside an ffmpeg chain`, async () => {
  const durations = benchDurations(MINUTES);

  // The songs, made once in the page and kept there for the render.
  await h.page.evaluate(
    async ({ songsModule, durations }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const songs = (await load(songsModule)) as Songs;
      (window as unknown as { benchTracks: unknown }).benchTracks = songs.benchTracks(durations);
    },
    { songsModule: SONGS_MODULE, durations },
  );
  await new Promise((r) => setTimeout(r, 500));
  const baseline = treeRss();

  // The steps of renderMix one by one, then the encoder, so that each can be timed.
  const { result: figures, peak } = await withPeakRss(() =>
    h.page.evaluate(
      async ({ songsModule, joins }) => {
        const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
        const songs = (await load(songsModule)) as Songs;
        const engine: BenchEngine = {
          model: (await load('/src/mix/model.ts')) as BenchEngine['model'],
          graph: (await load('/src/audio/graph.ts')) as BenchEngine['graph'],
          turntable: (await load('/src/audio/turntable.ts')) as BenchEngine['turntable'],
          limiter: (await load('/src/audio/limiter.ts')) as BenchEngine['limiter'],
          wav: (await load('/src/audio/wav.ts')) as BenchEngine['wav'],
          dither: (await load('/src/audio/dither.ts')) as BenchEngine['dither'],
        };
        const tracks = (window as unknown as { benchTracks: Track[] }).benchTracks;
        return songs.timeMixSteps(engine, tracks, joins);
      },
      { songsModule: SONGS_MODULE, joins: [...BENCH_JOINS] },
    ),
  );

  // For scale: the same songs on the same timeline through a plain graph (a source and one gain
  // each), which is all the rendering a mix needs before its fades and treatments.
  const plainRender = await h.page.evaluate(
    async ({ songsModule, joins }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const songs = (await load(songsModule)) as Songs;
      const model = (await load('/src/mix/model.ts')) as BenchEngine['model'];
      const tracks = (window as unknown as { benchTracks: Track[] }).benchTracks;
      return songs.timePlainRender(model, tracks, joins);
    },
    { songsModule: SONGS_MODULE, joins: [...BENCH_JOINS] },
  );

  try {
    // The same songs as 32-bit float WAV files for ffmpeg.
    const { ms: ffmpegMs, bytes: ffmpegBytes } = await ffmpegMix(durations);

    const seconds = figures.frames / RATE;
    const ours = figures.build + figures.render + figures.limit + figures.encode;
    const times = (ms: number) => `${(seconds / (ms / 1000)).toFixed(0)}× real time`;
    const share = (ms: number) => `${((ms / ours) * 100).toFixed(0)} %`;
    const rendered = figures.frames * 2 * 4;
    console.log(
      [
        '',
        `A ${MINUTES}-minute mix of 12 songs (${(seconds / 60).toFixed(1)} min, ${figures.frames} frames) in Chromium`,
        `graph build: ${figures.build.toFixed(0)} ms (${share(figures.build)}), of which turntable synthesis ${figures.synthesis.toFixed(0)} ms`,
        `offline rendering: ${figures.render.toFixed(0)} ms (${share(figures.render)}); the same songs through a plain graph (source and gain each): ${plainRender.toFixed(0)} ms`,
        `limiter: ${figures.limit.toFixed(0)} ms (${share(figures.limit)})`,
        `encoder: ${figures.encode.toFixed(0)} ms (${share(figures.encode)}), of which encoding ${figures.encodeOnly.toFixed(0)} ms and handing the blocks to the blob the rest`,
        `render + limit + encode: ${(ours / 1000).toFixed(1)} s, ${times(ours)}`,
        `ffmpeg (acrossfade per join, alimiter, triangular dither to s16): ${(ffmpegMs / 1000).toFixed(1)} s, ${times(ffmpegMs)}, ${mb(ffmpegBytes)} file`,
        `ffmpeg time / ours: ${(ffmpegMs / ours).toFixed(2)}`,
        `memory (resident, Chromium's process tree from /proc, sampled every 50 ms): ${mb(baseline)} with the songs loaded, peak ${mb(peak)}, rise ${mb(peak - baseline)}`,
        `rendered buffer ${mb(rendered)} + WAV ${mb(figures.wavBytes)} = ${mb(rendered + figures.wavBytes)}; rise / that = ${((peak - baseline) / (rendered + figures.wavBytes)).toFixed(2)}`,
      ].join('\n  '),
    );
  } finally {
    await h.page.evaluate(() => {
      (window as unknown as { benchTracks: unknown }).benchTracks = undefined;
    });
  }
});
