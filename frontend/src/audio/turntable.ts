/**
 * Synthesised turntable sounds for the scratch-family joins: a backspin (preset 24) or one of five
 * scratch patterns (19–23), made from the ending song's own audio at the join. The sample loops
 * are plain functions over Float32Arrays; the Web Audio part only wraps their result in a buffer
 * and plays it through a 60 Hz high-pass.
 */
import type { Track, Transition } from '../mix/model';
import { BACKSPIN_PRESET } from '../mix/presets';
import type { SampleBuffer } from './samples';

/** The reverberant tail after a backspin's spin, in seconds. */
export const BACKSPIN_TAIL = 0.45;
/** Below this the turntable sound is kept out of the rumble. */
const HIGHPASS_HZ = 60;
/** Frames synthesised in one go before a synthesis pauses: a few milliseconds of work. */
export const SYNTHESIS_SLICE = 1 << 14;

/** A turntable sound made a slice at a time: each step does one slice, the last answers both channels. */
export type Synthesis = Generator<void, [Float32Array, Float32Array], void>;

/** Runs a synthesis to its end at once. */
export function finish<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** Nominal length of a backspin's spin in seconds: 1.01 s at intensity 0.1, 2 s at 1. */
export function backspinLength(intensity: number): number {
  return 0.9 + 1.1 * intensity;
}

/** How long the synthesised sound of a scratch-family join lasts, in seconds. */
export function turntableEffectLength(preset: number, overlap: number, intensity: number): number {
  if (preset === BACKSPIN_PRESET) {
    return Math.max(0.4, Math.min(overlap, backspinLength(intensity) + BACKSPIN_TAIL));
  }
  return Math.max(0.3, Math.min(0.75 * overlap, 8));
}

/** A sample of the sequence, 0 outside it. */
function sampleAt(x: ArrayLike<number>, i: number): number {
  return i >= 0 && i < x.length ? x[i] : 0;
}

/**
 * The sequence's value at a fractional position: 4-point, third-order Hermite (Catmull-Rom).
 * Samples past the end of the data count as 0.
 */
export function hermiteSample(x: ArrayLike<number>, p: number): number {
  const i = Math.floor(p);
  const f = p - i;
  const xm1 = sampleAt(x, Math.max(0, i - 1));
  const x0 = sampleAt(x, i);
  const x1 = sampleAt(x, i + 1);
  const x2 = sampleAt(x, i + 2);
  const c = (x1 - xm1) / 2;
  const v = x0 - x1;
  const w = c + v;
  const a = w + v + (x2 - x0) / 2;
  const b = w + a;
  return ((a * f - b) * f + c) * f + x0;
}

/** The two input channels the effects read: channel 1, or channel 0 again for a mono song. */
function inputChannels(song: SampleBuffer): [Float32Array, Float32Array] {
  const left = song.getChannelData(0);
  return [left, song.numberOfChannels > 1 ? song.getChannelData(1) : left];
}

export interface BackspinTiming {
  /** The spin S, in seconds. */
  spin: number;
  /** The whole sound T with its tail, in seconds. */
  total: number;
  /** F = floor(T × rate). */
  frames: number;
  /** N = floor(S × rate): the dry sound is silent from here on. */
  spinFrames: number;
  /** V, the top reverse speed in multiples of normal speed. */
  topSpeed: number;
}

export function backspinTiming(length: number, intensity: number, rate: number): BackspinTiming {
  const spin = Math.max(0.3, Math.min(length - 0.1, backspinLength(intensity)));
  const total = Math.max(0.4, Math.min(length, spin + BACKSPIN_TAIL));
  return {
    spin,
    total,
    frames: Math.floor(total * rate),
    spinFrames: Math.floor(spin * rate),
    topSpeed: 2.6 + 1.8 * intensity,
  };
}

const COMB_SECONDS = [0.0297, 0.0371, 0.0411, 0.0437] as const;
/** Channel 1's combs are longer by these many frames, so that the tail spreads in stereo. */
const COMB_SPREAD = [7, 14, 21, 28] as const;

/** The four comb delays of the backspin's tail on one channel, in frames. */
export function combDelays(rate: number, channel: number): number[] {
  return COMB_SECONDS.map((d, i) => Math.floor(d * rate) + (channel === 1 ? COMB_SPREAD[i] : 0));
}

/** The all-pass delay of the backspin's tail, in frames. */
export function allpassDelay(rate: number): number {
  return Math.floor(0.005 * rate);
}

/** Catch time: the record swings from forward play to full reverse in this many seconds. */
const CATCH_SECONDS = 0.07;

/** Where the dry backspin's read head and its two smoothing stages stand between slices. */
interface BackspinHead {
  head: number;
  s1: number;
  s2: number;
}

/** Frames from … to − 1 of the dry backspin of one channel: the read head's path, smoothed twice. */
function backspinDry(
  x: Float32Array,
  dry: Float64Array,
  from: number,
  to: number,
  state: BackspinHead,
  songSpeed: number,
  timing: BackspinTiming,
  intensity: number,
  rate: number,
): void {
  const { spin, spinFrames: n, topSpeed } = timing;
  const last = x.length - 4;
  const fadeIn = 0.04 * rate;
  const fadeOut = 0.12 * rate;
  const level = 0.7 + 0.25 * intensity;
  let { head, s1, s2 } = state;
  for (let b = from; b < to; b++) {
    const t = b / rate;
    let v: number;
    if (t < CATCH_SECONDS) {
      v = 1 - (1 + topSpeed) * (0.5 - 0.5 * Math.cos((Math.PI * t) / CATCH_SECONDS));
    } else if (b < n) {
      v = -topSpeed * Math.pow(1 - (t - CATCH_SECONDS) / (spin - CATCH_SECONDS), 1.7);
    } else {
      v = 0;
    }
    head = Math.min(last, Math.max(2, head + v * songSpeed));
    const a = Math.abs(v);
    const input = a > 0.0001 ? hermiteSample(x, head) : s2;
    const k = Math.min(1, 0.85 / Math.max(1, 1.4 * a)) * Math.min(1, 0.15 + a);
    s1 += k * (input - s1);
    s2 += k * (s1 - s2);
    let h = Math.min(1, 0.35 + 0.65 * Math.sqrt(Math.min(1, a)));
    if (b < fadeIn) h *= 0.5 - 0.5 * Math.cos((Math.PI * b) / fadeIn);
    if (b >= n) h = 0;
    else if (n - b < fadeOut) h *= 0.5 - 0.5 * Math.cos((Math.PI * (n - b)) / fadeOut);
    dry[b] = s2 * h * level;
  }
  state.head = head;
  state.s1 = s1;
  state.s2 = s2;
}

/** The tail of one channel: four damped combs in parallel, then one all-pass, from silence. */
function backspinWet(dry: Float64Array, rate: number, channel: number): Float64Array {
  const frames = dry.length;
  const wet = new Float64Array(frames);
  for (const delay of combDelays(rate, channel)) {
    const line = new Float64Array(Math.max(1, delay));
    let damping = 0;
    let index = 0;
    for (let b = 0; b < frames; b++) {
      const y = line[index];
      damping = 0.6 * y + 0.4 * damping;
      line[index] = dry[b] + 0.72 * damping;
      wet[b] += 0.25 * y;
      if (++index === line.length) index = 0;
    }
  }
  const line = new Float64Array(Math.max(1, allpassDelay(rate)));
  let index = 0;
  for (let b = 0; b < frames; b++) {
    const d = line[index];
    const u = wet[b] + 0.5 * d;
    line[index] = u;
    wet[b] = d - 0.5 * u;
    if (++index === line.length) index = 0;
  }
  return wet;
}

/**
 * The backspin's two output channels at `rate`: the record caught at `position` seconds into the
 * song, pulled back hard and wound down over the spin, then a short reverberant tail.
 */
export function backspinSamples(
  song: SampleBuffer,
  position: number,
  length: number,
  intensity: number,
  rate: number,
): [Float32Array, Float32Array] {
  return finish(backspinSteps(song, position, length, intensity, rate));
}

/** `backspinSamples` made `slice` frames at a time, pausing after each slice. */
export function* backspinSteps(
  song: SampleBuffer,
  position: number,
  length: number,
  intensity: number,
  rate: number,
  slice: number = SYNTHESIS_SLICE,
): Synthesis {
  const timing = backspinTiming(length, intensity, rate);
  const songSpeed = song.sampleRate / rate;
  const inputs = inputChannels(song);
  const startHead = Math.min(song.length - 4, Math.max(2, position * song.sampleRate));
  const tail = 0.25 * rate;
  const out: Float32Array[] = [];
  for (const channel of [0, 1]) {
    const dry = new Float64Array(timing.frames);
    const state = { head: startHead, s1: 0, s2: 0 };
    for (let from = 0; from < timing.frames; from += slice) {
      backspinDry(inputs[channel], dry, from, Math.min(timing.frames, from + slice), state, songSpeed, timing, intensity, rate);
      yield;
    }
    const wet = backspinWet(dry, rate, channel);
    const result = new Float32Array(timing.frames);
    for (let b = 0; b < timing.frames; b++) {
      const remaining = timing.frames - b;
      const e = remaining < tail ? (remaining / tail) ** 2 : 1;
      result[b] = (dry[b] + 0.45 * wet[b]) * e;
    }
    out.push(result);
    yield;
  }
  return [out[0], out[1]];
}

/** The tempo the scratch strokes follow: the song's, held to 70 … 180, or 120 without one. */
function scratchTempo(bpm: number): number {
  if (!Number.isFinite(bpm) || bpm <= 0) return 120;
  return Math.min(180, Math.max(70, bpm));
}

/** One stroke of the record, in seconds: a beat, or half a beat for "Crab Cuts". */
export function strokePeriod(preset: number, bpm: number): number {
  const beat = 60 / scratchTempo(bpm);
  return preset === 23 ? beat / 2 : beat;
}

/** The scratch's 12 ms edge, in frames. */
export function scratchEdgeFrames(rate: number): number {
  return Math.floor(0.012 * rate);
}

/** The scratch's final smoothing window, in frames. */
export function smoothingWindow(rate: number): number {
  return Math.max(1, Math.floor(0.0015 * rate));
}

/** The cut of one stroke phase φ for the scratch pattern of `preset`. */
function strokeGate(preset: number, phase: number): number {
  switch (preset) {
    case 21:
      return phase < 0.5 ? Math.sqrt(Math.max(0, Math.sin(2 * Math.PI * phase))) : 0;
    case 22:
    case 23: {
      const z = (phase * (preset === 22 ? 4 : 3)) % 1;
      return z >= 0.85 ? 0 : 0.5 - 0.5 * Math.cos(2 * Math.PI * Math.min(1, z / 0.85));
    }
    default:
      return 1;
  }
}

/**
 * The scratch's two output channels at `rate`: strokes of the record back and forth around
 * `position` seconds into the song, in time with `bpm`, cut by the pattern of `preset`.
 */
export function scratchSamples(
  song: SampleBuffer,
  position: number,
  length: number,
  preset: number,
  intensity: number,
  bpm: number,
  rate: number,
): [Float32Array, Float32Array] {
  return finish(scratchSteps(song, position, length, preset, intensity, bpm, rate));
}

/** The shape of one scratch: everything its strokes depend on but the input. */
interface ScratchShape {
  preset: number;
  frames: number;
  rate: number;
  songRate: number;
  period: number;
  depth: number;
  centre: number;
  edge: number;
  level: number;
}

/** Frames from … to − 1 of the scratch's strokes over input `x`; answers the smoother's state. */
function scratchStrokes(x: Float32Array, raw: Float64Array, from: number, to: number, s: number, shape: ScratchShape): number {
  const { preset, frames, rate, songRate, period, depth, centre, edge, level } = shape;
  for (let n = from; n < to; n++) {
    const t = n / rate;
    const phase = (t / period) % 1;
    const angle = 2 * Math.PI * phase;
    const read = centre - depth * 0.5 * (1 - Math.cos(angle)) + t * 0.15 * songRate;
    const speed = Math.abs((depth * Math.PI * Math.sin(angle)) / (period * songRate));
    const k = Math.min(1, 1 / Math.max(1, 1.3 * speed));
    s += k * (hermiteSample(x, read) - s);
    let h = 1;
    if (n < edge) h = 0.5 - 0.5 * Math.cos((Math.PI * n) / edge);
    if (frames - n < 4 * edge) h *= 0.5 - 0.5 * Math.cos((Math.PI * (frames - n)) / (4 * edge));
    if (preset === 19) h *= 1 - (0.6 * n) / frames;
    raw[n] = s * strokeGate(preset, phase) * h * level;
  }
  return s;
}

/** `scratchSamples` made `slice` frames at a time, pausing after each slice. */
export function* scratchSteps(
  song: SampleBuffer,
  position: number,
  length: number,
  preset: number,
  intensity: number,
  bpm: number,
  rate: number,
  slice: number = SYNTHESIS_SLICE,
): Synthesis {
  const songRate = song.sampleRate;
  const frames = Math.max(1, Math.floor(length * rate));
  const depth = (0.07 + 0.11 * intensity) * songRate;
  const shape: ScratchShape = {
    preset,
    frames,
    rate,
    songRate,
    period: strokePeriod(preset, bpm),
    depth,
    centre: Math.max(depth + 2, Math.min(song.length - 4, position * songRate)),
    edge: scratchEdgeFrames(rate),
    level: 0.55 + 0.35 * intensity,
  };
  const window = smoothingWindow(rate);
  const inputs = inputChannels(song);
  const mono = inputs[0] === inputs[1];

  function* render(x: Float32Array): Generator<void, Float32Array, void> {
    const raw = new Float64Array(frames);
    let s = 0;
    for (let from = 0; from < frames; from += slice) {
      s = scratchStrokes(x, raw, from, Math.min(frames, from + slice), s, shape);
      yield;
    }
    // Half the sound through a moving average over the last W frames (frames before the start
    // count as 0).
    const out = new Float32Array(frames);
    let sum = 0;
    for (let n = 0; n < frames; n++) {
      sum += raw[n];
      if (n >= window) sum -= raw[n - window];
      out[n] = 0.5 * raw[n] + 0.5 * (sum / window);
    }
    return out;
  }
  const left = yield* render(inputs[0]);
  return [left, mono ? left.slice() : yield* render(inputs[1])];
}

function toBuffer(context: BaseAudioContext, channels: [Float32Array, Float32Array]): AudioBuffer {
  const buffer = context.createBuffer(2, channels[0].length, context.sampleRate);
  buffer.getChannelData(0).set(channels[0]);
  buffer.getChannelData(1).set(channels[1]);
  return buffer;
}

/** The backspin as a stereo buffer at the context's rate. */
export function renderBackspin(
  context: BaseAudioContext,
  song: AudioBuffer,
  position: number,
  length: number,
  intensity: number,
): AudioBuffer {
  return toBuffer(context, backspinSamples(song, position, length, intensity, context.sampleRate));
}

/** A scratch pattern as a stereo buffer at the context's rate. */
export function renderScratch(
  context: BaseAudioContext,
  song: AudioBuffer,
  position: number,
  length: number,
  preset: number,
  intensity: number,
  bpm: number,
): AudioBuffer {
  return toBuffer(
    context,
    scratchSamples(song, position, length, preset, intensity, bpm, context.sampleRate),
  );
}

/** The backspin for preset 24, a scratch for any other. */
export function renderTurntableEffect(
  context: BaseAudioContext,
  song: AudioBuffer,
  position: number,
  length: number,
  preset: number,
  intensity: number,
  bpm: number,
): AudioBuffer {
  return preset === BACKSPIN_PRESET
    ? renderBackspin(context, song, position, length, intensity)
    : renderScratch(context, song, position, length, preset, intensity, bpm);
}

/**
 * The turntable sound of a scratch-family join at `rate`, a slice at a time: `position` is how far
 * into the ending song the join begins, `overlap` the join's length.
 */
export function turntableSteps(
  track: Track,
  position: number,
  overlap: number,
  transition: Transition,
  rate: number,
  slice: number = SYNTHESIS_SLICE,
): Synthesis {
  const { preset, intensity } = transition;
  const length = turntableEffectLength(preset, overlap, intensity);
  return preset === BACKSPIN_PRESET
    ? backspinSteps(track.buffer, position, length, intensity, rate, slice)
    : scratchSteps(track.buffer, position, length, preset, intensity, track.bpm, rate, slice);
}

/**
 * Synthesises the turntable sound of a scratch-family join and starts it at `when` (context
 * time; at once when that has passed) through a 60 Hz high-pass into `destination`. `position`
 * is how far into the ending song the join begins, `overlap` the join's length. `samples`, when
 * given, are that sound already made by `turntableSteps`. Returns the started source, so that a
 * preview can stop it.
 */
export function scheduleTurntableEffect(
  context: BaseAudioContext,
  destination: AudioNode,
  track: Track,
  position: number,
  when: number,
  overlap: number,
  transition: Transition,
  samples?: [Float32Array, Float32Array],
): AudioBufferSourceNode {
  const buffer = toBuffer(context, samples ?? finish(turntableSteps(track, position, overlap, transition, context.sampleRate)));
  const source = new AudioBufferSourceNode(context, { buffer });
  const highpass = new BiquadFilterNode(context, { type: 'highpass', frequency: HIGHPASS_HZ });
  source.connect(highpass);
  highpass.connect(destination);
  source.start(Math.max(0, when));
  return source;
}
