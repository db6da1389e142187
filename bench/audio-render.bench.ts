import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { openHarness, type Harness } from '../frontend/tests/browser/harness';
import { BENCH_JOINS, benchDurations, fillSongChannel, RATE, songFrames } from './audio-songs';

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
type Graph = typeof import('../frontend/src/audio/graph');
type Turntable = typeof import('../frontend/src/audio/turntable');
type Model = typeof import('../frontend/src/mix/model');
type Dither = typeof import('../frontend/src/audio/dither');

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

interface RenderFigures {
  frames: number;
  wavBytes: number;
  build: number;
  synthesis: number;
  render: number;
  limit: number;
  encode: number;
  encodeOnly: number;
  plainRender: number;
}

test(`a ${MINUTES}-minute mix of 12 songs in Chromium beside an ffmpeg chain`, async () => {
  const durations = benchDurations(MINUTES);

  // The songs, made once in the page and kept there for the render.
  await h.page.evaluate(
    async ({ songsModule, durations }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const songs = (await load(songsModule)) as Songs;
      const tracks = durations.map((seconds, index) => {
        const buffer = new AudioBuffer({
          length: songs.songFrames(seconds),
          sampleRate: songs.RATE,
          numberOfChannels: 2,
        });
        for (let c = 0; c < 2; c++) songs.fillSongChannel(index, c, buffer.getChannelData(c));
        return {
          id: String(index),
          name: `song ${index}`,
          buffer,
          duration: buffer.duration,
          waveform: [],
          bpm: 118 + index,
          color: '#ff8538',
        };
      });
      (window as unknown as { benchTracks: unknown }).benchTracks = tracks;
    },
    { songsModule: SONGS_MODULE, durations },
  );
  await new Promise((r) => setTimeout(r, 500));
  const baseline = treeRss();

  // The steps of renderMix one by one, then the encoder, so that each can be timed.
  const { result: figures, peak } = await withPeakRss(() =>
    h.page.evaluate(async (joins) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const model = (await load('/src/mix/model.ts')) as Model;
      const graph = (await load('/src/audio/graph.ts')) as Graph;
      const turntable = (await load('/src/audio/turntable.ts')) as Turntable;
      const limiter = (await load('/src/audio/limiter.ts')) as Limiter;
      const wav = (await load('/src/audio/wav.ts')) as Wav;
      const dither = (await load('/src/audio/dither.ts')) as Dither;
      const tracks = (window as unknown as { benchTracks: Parameters<Model['layoutMix']>[0] }).benchTracks;
      const slots = model.layoutMix(tracks, joins);
      const rate = tracks[0].buffer.sampleRate;

      // the turntable synthesis alone, as the graph builder runs it
      let start = performance.now();
      const scratchContext = new OfflineAudioContext(2, 128, rate);
      joins.forEach((join, i) => {
        if (join.preset < 19 || join.preset > 24) return;
        const next = slots[i + 1];
        turntable.renderTurntableEffect(
          scratchContext,
          tracks[i].buffer,
          next.start - slots[i].start,
          turntable.turntableEffectLength(join.preset, next.overlap, join.intensity),
          join.preset,
          join.intensity,
          tracks[i].bpm,
        );
      });
      const synthesis = performance.now() - start;

      start = performance.now();
      const total = slots[slots.length - 1].end;
      const context = new OfflineAudioContext(2, Math.ceil(total * rate) + 1, rate);
      graph.buildMixGraph(context, tracks, joins, 0.9);
      const build = performance.now() - start;
      start = performance.now();
      const buffer = await context.startRendering();
      const render = performance.now() - start;
      start = performance.now();
      limiter.applyLimiter(buffer);
      const limit = performance.now() - start;
      start = performance.now();
      const file = wav.encodeWav(buffer);
      const encode = performance.now() - start;

      // the encoder's own work, into one reused block, without the blob
      const channels = [buffer.getChannelData(0), buffer.getChannelData(1)];
      const blockFrames = 1 << 18;
      const block = new Int16Array(2 * blockFrames);
      const state = dither.ditherState(1);
      start = performance.now();
      for (let from = 0; from < buffer.length; from += blockFrames) {
        const to = Math.min(buffer.length, from + blockFrames);
        wav.encodeSamples(channels, from, to, block.subarray(0, 2 * (to - from)), state);
      }
      const encodeOnly = performance.now() - start;
      return { frames: buffer.length, wavBytes: file.size, build, synthesis, render, limit, encode, encodeOnly };
    }, [...BENCH_JOINS]),
  ) as { result: Omit<RenderFigures, 'plainRender'>; peak: number };

  // For scale: the same songs on the same timeline through a plain graph (a source and one gain
  // each), which is all the rendering a mix needs before its fades and treatments.
  const plainRender = await h.page.evaluate(async (joins) => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const model = (await load('/src/mix/model.ts')) as Model;
    const tracks = (window as unknown as { benchTracks: Parameters<Model['layoutMix']>[0] }).benchTracks;
    const slots = model.layoutMix(tracks, joins);
    const rate = tracks[0].buffer.sampleRate;
    const context = new OfflineAudioContext(2, Math.ceil(slots[slots.length - 1].end * rate) + 1, rate);
    tracks.forEach((track, i) => {
      const source = new AudioBufferSourceNode(context, { buffer: track.buffer });
      source.connect(new GainNode(context, { gain: 0.9 })).connect(context.destination);
      source.start(slots[i].start);
    });
    const start = performance.now();
    await context.startRendering();
    return performance.now() - start;
  }, [...BENCH_JOINS]);
  const all: RenderFigures = { ...figures, plainRender };

  // The same songs as 32-bit float WAV files for ffmpeg.
  const folder = mkdtempSync(join(tmpdir(), 'tavrel-bench-'));
  try {
    const files = durations.map((seconds, index) => writeSongWav(folder, index, seconds));
    const overlaps = BENCH_JOINS.map((j, i) =>
      Math.min(j.seconds, 0.7 * durations[i], 0.7 * durations[i + 1]),
    );
    const chain = overlaps
      .map((d, i) => `${i === 0 ? '[0]' : `[m${i}]`}[${i + 1}]acrossfade=d=${d}[m${i + 1}]`)
      .join(';');
    const filter =
      `${chain};[m${overlaps.length}]alimiter=limit=0.891:attack=5:release=80:level=disabled[l];` +
      `[l]aresample=osf=s16:dither_method=triangular[out]`;
    const output = join(folder, 'mix.wav');
    const args = ['-hide_banner', '-loglevel', 'error', '-y'];
    for (const f of files) args.push('-i', f);
    args.push('-filter_complex', filter, '-map', '[out]', '-c:a', 'pcm_s16le', output);
    const start = performance.now();
    await run('ffmpeg', args);
    const ffmpegMs = performance.now() - start;
    const ffmpegBytes = statSync(output).size;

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
        `offline rendering: ${figures.render.toFixed(0)} ms (${share(figures.render)}); the same songs through a plain graph (source and gain each): ${all.plainRender.toFixed(0)} ms`,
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
    rmSync(folder, { recursive: true, force: true });
    await h.page.evaluate(() => {
      (window as unknown as { benchTracks: unknown }).benchTracks = undefined;
    });
  }
});

/** Writes song `index` as a stereo 32-bit float WAV file, block by block; answers its path. */
function writeSongWav(folder: string, index: number, seconds: number): string {
  const path = join(folder, `song-${index}.wav`);
  const frames = songFrames(seconds);
  const data = frames * 2 * 4;
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20); // IEEE float
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 8, 28);
  header.writeUInt16LE(8, 32);
  header.writeUInt16LE(32, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data, 40);
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, header);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    fillSongChannel(index, 0, left);
    fillSongChannel(index, 1, right);
    const block = 1 << 16;
    const interleaved = new Float32Array(block * 2);
    for (let from = 0; from < frames; from += block) {
      const n = Math.min(block, frames - from);
      for (let k = 0; k < n; k++) {
        interleaved[2 * k] = left[from + k];
        interleaved[2 * k + 1] = right[from + k];
      }
      writeSync(fd, new Uint8Array(interleaved.buffer, 0, n * 8));
    }
  } finally {
    closeSync(fd);
  }
  return path;
}

function run(command: string, args: string[]): Promise<void> {
  return new Promise((done, fail) => {
    const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    child.on('error', fail);
    child.on('close', (code) => (code === 0 ? done() : fail(new Error(`${command} ${code}: ${errors}`))));
  });
}
