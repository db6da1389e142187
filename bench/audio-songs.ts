// The generated songs and joins of the audio benchmarks, made the same way in Node and in the
// page (plain arithmetic only, so both engines give the same samples).

export const RATE = 44_100;

export interface BenchJoin {
  preset: number;
  seconds: number;
  intensity: number;
}

/** Eleven joins with a spread of treatments: scratch, backspin, sweeps, echo, pan and gates. */
export const BENCH_JOINS: readonly BenchJoin[] = [
  { preset: 20, seconds: 8, intensity: 0.7 }, // scratch
  { preset: 24, seconds: 6, intensity: 0.8 }, // backspin
  { preset: 8, seconds: 8, intensity: 0.7 }, // low-pass sweep
  { preset: 14, seconds: 6, intensity: 0.7 }, // echo
  { preset: 45, seconds: 8, intensity: 0.7 }, // pan
  { preset: 28, seconds: 6, intensity: 0.7 }, // gate
  { preset: 11, seconds: 8, intensity: 0.7 }, // sweep and echo
  { preset: 0, seconds: 10, intensity: 0.7 }, // crossfade
  { preset: 9, seconds: 8, intensity: 0.7 }, // high-pass sweep
  { preset: 25, seconds: 6, intensity: 0.7 }, // gate, 16 pulses
  { preset: 47, seconds: 8, intensity: 0.7 }, // pan
];

/** Twelve song lengths in seconds whose mix, less the overlaps, lasts `minutes`. */
export function benchDurations(minutes: number): number[] {
  const overlaps = BENCH_JOINS.reduce((sum, j) => sum + j.seconds, 0);
  const mean = (minutes * 60 + overlaps) / 12;
  const spread = Math.min(10, mean / 20);
  return Array.from({ length: 12 }, (_, i) => mean + (i - 5.5) * spread);
}

/** Frames of a song of `seconds`. */
export const songFrames = (seconds: number) => Math.round(seconds * RATE);

/**
 * Fills `out` with frames from … from + out.length − 1 of channel `channel` of song `index`:
 * two tones on a pulsing envelope and some noise, peaking near 0.8, so that joins go over the
 * limiter's ceiling now and then.
 */
export function fillSong(index: number, channel: number, from: number, out: Float32Array): void {
  const w1 = (2 * Math.PI * (110 + 20 * index + channel)) / RATE;
  const w2 = (2 * Math.PI * (1500 + 90 * index)) / RATE;
  // rotating phasors, started at the first frame asked for
  let c1 = Math.cos(w1 * from);
  let s1 = Math.sin(w1 * from);
  let c2 = Math.cos(w2 * from);
  let s2 = Math.sin(w2 * from);
  const cw1 = Math.cos(w1);
  const sw1 = Math.sin(w1);
  const cw2 = Math.cos(w2);
  const sw2 = Math.sin(w2);
  let seed = (Math.imul(index + 1, 0x9e3779b1) ^ Math.imul(channel + 1, 0x85ebca6b) ^ from) >>> 0;
  const beat = Math.round((60 / (118 + index)) * RATE);
  for (let n = 0; n < out.length; n++) {
    const k = from + n;
    const pulse = 1 - ((k % beat) / beat) * 0.6;
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const hiss = (seed / 0x1_0000_0000 - 0.5) * 0.2;
    out[n] = (0.4 * s1 + 0.2 * s2) * pulse + hiss;
    const a = c1 * cw1 - s1 * sw1;
    s1 = s1 * cw1 + c1 * sw1;
    c1 = a;
    const b = c2 * cw2 - s2 * sw2;
    s2 = s2 * cw2 + c2 * sw2;
    c2 = b;
  }
}

/** Songs are made in blocks of this many frames, so that a writer can stream them. */
export const SONG_BLOCK = 1 << 20;

/** Fills a whole channel of song `index`, block by block. */
export function fillSongChannel(index: number, channel: number, out: Float32Array): void {
  for (let from = 0; from < out.length; from += SONG_BLOCK) {
    fillSong(index, channel, from, out.subarray(from, Math.min(out.length, from + SONG_BLOCK)));
  }
}

/** Ten minutes of stereo noise for the limiter and encoder: full scale, or at a music-like level. */
export function benchNoise(frames: number, loud: boolean, seed: number): Float32Array<ArrayBuffer> {
  const x = new Float32Array(frames);
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 0x1_0000_0000;
  };
  for (let i = 0; i < frames; i++) {
    // full scale: uniform in ±1; music-like: near-Gaussian with an RMS of 0.25
    x[i] = loud ? next() * 2 - 1 : (next() + next() + next() + next() - 2) * 0.433;
  }
  return x;
}

type Model = typeof import('../frontend/src/mix/model');
type Track = import('../frontend/src/mix/model').Track;

/** The engine's modules that the mix benchmarks time, as the page loaded them. */
export interface BenchEngine {
  model: Model;
  graph: typeof import('../frontend/src/audio/graph');
  turntable: typeof import('../frontend/src/audio/turntable');
  limiter: typeof import('../frontend/src/audio/limiter');
  wav: typeof import('../frontend/src/audio/wav');
  dither: typeof import('../frontend/src/audio/dither');
  render: typeof import('../frontend/src/audio/render');
}

/** The twelve songs of a mix of `durations` as loaded tracks (page side: needs AudioBuffer). */
export function benchTracks(durations: readonly number[]): Track[] {
  return durations.map((seconds, index) => {
    const buffer = new AudioBuffer({ length: songFrames(seconds), sampleRate: RATE, numberOfChannels: 2 });
    for (let c = 0; c < 2; c++) fillSongChannel(index, c, buffer.getChannelData(c));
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
}

/** Milliseconds of each export step of a mix, with its length and the WAV's size. */
export interface MixStepTimes {
  frames: number;
  wavBytes: number;
  build: number;
  synthesis: number;
  render: number;
  limit: number;
  encode: number;
  encodeOnly: number;
}

/** The steps of renderMix one by one, then the encoder, each timed (page side). */
export async function timeMixSteps(
  engine: BenchEngine,
  tracks: readonly Track[],
  joins: readonly BenchJoin[],
): Promise<MixStepTimes> {
  const { model, graph, turntable, limiter, wav, dither } = engine;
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
}

/**
 * Milliseconds to render the same songs on the same timeline through a plain graph (a source
 * and one gain each), which is all the rendering a mix needs before its fades and treatments.
 */
export async function timePlainRender(model: Model, tracks: readonly Track[], joins: readonly BenchJoin[]): Promise<number> {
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
}

/** The export's own route timed: its phases on the page's thread, the file's size, and the page's longest pause. */
export interface FastExportTimes {
  frames: number;
  wavBytes: number;
  /** From the call to the file. */
  total: number;
  /** On the page's thread: graph building (turntable synthesis included) and summing the parts. */
  build: number;
  sum: number;
  /** Limiting and encoding, each on a worker thread when `worker`, beside the rendering. */
  limit: number;
  encode: number;
  worker: boolean;
  parts: number;
  workers: number;
  /** What the page reports as its core count. */
  cores: number;
  /** The longest stretch in which a 5 ms timer on the page's thread could not run, in ms. */
  longestPause: number;
  /** Of the file's bytes, to tell whether two routes wrote the same file. */
  checksum: number;
}

/** FNV-1a over the bytes, four at a time. */
function checksum(bytes: Uint8Array): number {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >>> 2);
  let h = 0x811c9dc5;
  for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 0x01000193);
  for (let i = words.length * 4; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return h >>> 0;
}

/** Exports the mix through the export's own route (page side), watching the page's thread. */
export async function timeFastExport(
  engine: BenchEngine,
  tracks: readonly Track[],
  joins: readonly BenchJoin[],
  options: Pick<import('../frontend/src/audio/render').RenderWavOptions, 'workers' | 'partFrames' | 'horizonParts' | 'seed' | 'writer'> = {},
): Promise<FastExportTimes> {
  let longestPause = 0;
  let last = performance.now();
  const ticker = setInterval(() => {
    const now = performance.now();
    longestPause = Math.max(longestPause, now - last);
    last = now;
  }, 5);
  try {
    let phases: import('../frontend/src/audio/render').RenderWavTimes | undefined;
    const file = await engine.render.renderMixWav(tracks, joins, 0.9, { ...options, onTimes: (t) => (phases = t) });
    if (!phases) throw new Error('no times');
    clearInterval(ticker);
    return {
      checksum: checksum(file),
      frames: (file.length - 44) / 4,
      wavBytes: file.length,
      total: phases.total,
      build: phases.build,
      sum: phases.sum,
      limit: phases.limit,
      encode: phases.encode,
      worker: phases.worker,
      parts: phases.parts,
      workers: phases.workers,
      cores: navigator.hardwareConcurrency,
      longestPause,
    };
  } finally {
    clearInterval(ticker);
  }
}
