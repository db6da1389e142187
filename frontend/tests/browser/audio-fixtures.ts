// Loaded inside the test page: songs made from plain signals, and measures of rendered audio.
import type { Track, Transition } from '../../src/mix/model';
import { buildMixGraph } from '../../src/audio/graph';

export const RATE = 44_100;

export type Signal = (t: number, channel: number) => number;

/** A song of `seconds` from a signal, with one or two channels. */
export function song(seconds: number, signal: Signal, channels = 2, bpm = 120, rate = RATE): Track {
  const length = Math.round(seconds * rate);
  const buffer = new AudioBuffer({ length, sampleRate: rate, numberOfChannels: channels });
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < length; i++) data[i] = signal(i / rate, c);
  }
  return {
    id: crypto.randomUUID(),
    name: 'song',
    buffer,
    duration: buffer.duration,
    waveform: [],
    bpm,
    color: '#ff8538',
  };
}

/** Deterministic white noise of the given peak, different for each seed and channel. */
export function noise(amplitude: number, seed = 1): Signal {
  const hash = (i: number) => {
    let z = Math.imul(i ^ 0x9e3779b9, 0x85ebca6b) ^ seed;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35);
    return ((z ^ (z >>> 16)) >>> 0) / 0x1_0000_0000;
  };
  return (t, c) => (hash(Math.round(t * RATE) * 2 + c) * 2 - 1) * amplitude;
}

export const tones =
  (...parts: [hz: number, amplitude: number][]): Signal =>
  (t) =>
    parts.reduce((sum, [hz, a]) => sum + a * Math.sin(2 * Math.PI * hz * t), 0);

export const silence: Signal = () => 0;
export const constant =
  (value: number): Signal =>
  () =>
    value;

/** Renders the mix graph alone (no limiter) and returns both channels. */
export async function renderGraph(
  songs: Track[],
  transitions: Transition[],
  master: number,
  rate = RATE,
): Promise<Float32Array[]> {
  const total = songs.length ? layoutEnd(songs, transitions) : 0;
  const context = new OfflineAudioContext(2, Math.ceil(total * rate) + 1, rate);
  buildMixGraph(context, songs, transitions, master);
  const buffer = await context.startRendering();
  return [buffer.getChannelData(0), buffer.getChannelData(1)];
}

function layoutEnd(songs: Track[], transitions: Transition[]): number {
  let cursor = 0;
  songs.forEach((s, i) => {
    if (i > 0) {
      const seconds = transitions[i - 1]?.seconds ?? 6;
      cursor -= Math.min(seconds, 0.7 * songs[i - 1].duration, 0.7 * s.duration);
    }
    cursor += s.duration;
  });
  return cursor;
}

const frame = (seconds: number) => Math.round(seconds * RATE);

/** Root mean square over the seconds from … to. */
export function rms(x: Float32Array, from: number, to: number): number {
  const a = frame(from);
  const b = Math.min(x.length, frame(to));
  let sum = 0;
  for (let i = a; i < b; i++) sum += x[i] * x[i];
  return Math.sqrt(sum / Math.max(1, b - a));
}

/** Amplitude of one frequency over the seconds from … to (Goertzel). */
export function toneLevel(x: Float32Array, hz: number, from: number, to: number): number {
  const a = frame(from);
  const b = Math.min(x.length, frame(to));
  const w = (2 * Math.PI * hz) / RATE;
  const coefficient = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = a; i < b; i++) {
    const s0 = x[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return (2 * Math.sqrt(Math.max(0, power))) / (b - a);
}

/** Largest difference between x and gain × y over the seconds from … to. */
export function maxDifference(
  x: Float32Array,
  y: Float32Array,
  gain: number,
  from: number,
  to: number,
): number {
  let worst = 0;
  for (let i = frame(from); i < Math.min(x.length, frame(to)); i++) {
    worst = Math.max(worst, Math.abs(x[i] - gain * y[i]));
  }
  return worst;
}

export const dB = (ratio: number) => 20 * Math.log10(ratio);

/** A value curve at time t as the audio graph plays it: points spread evenly, linear between. */
export function curveAt(curve: Float32Array, from: number, seconds: number, t: number): number {
  const x = Math.min(1, Math.max(0, (t - from) / seconds)) * (curve.length - 1);
  const k = Math.min(curve.length - 2, Math.floor(x));
  return curve[k] + (curve[k + 1] - curve[k]) * (x - k);
}

/**
 * Songs and joins that reach every family: the five scratches and the backspin, a high-pass sweep
 * on a middle join, an echo, a gate on a song shorter than its two overlaps, a pan, joins of
 * 0.007 s on both sides of a 0.01 s song, and a sweep with echo on the last join; a 48 kHz first
 * song sets the mix's rate, and mono and stereo songs alternate.
 */
export function everyFamilyMix(): { songs: Track[]; joins: Transition[] } {
  const signal = (i: number): Signal => {
    const tone = tones([110 * (i + 1), 0.35], [2300 + 170 * i, 0.12]);
    const hiss = noise(0.3, i + 1);
    return (t, c) => tone(t, c) + hiss(t, c);
  };
  const lengths = [6, 5, 5, 5, 5, 6, 8, 12, 2, 10, 0.01, 8, 9];
  const songs = lengths.map((seconds, i) => song(seconds, signal(i), i % 2 ? 1 : 2, 100 + 7 * i, i === 0 ? 48_000 : RATE));
  const presets = [19, 20, 21, 22, 23, 24, 9, 14, 28, 45, 0, 33];
  const joins = presets.map((preset, i) => ({ preset, seconds: preset === 24 ? 4 : 3, intensity: 0.3 + 0.05 * i }));
  return { songs, joins };
}
