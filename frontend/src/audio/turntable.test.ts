import { describe, expect, test } from 'vitest';
import { uniformSource } from './dither';
import { sampleBuffer, type SampleBuffer } from './samples';
import {
  allpassDelay,
  backspinLength,
  backspinSamples,
  backspinTiming,
  combDelays,
  hermiteSample,
  scratchEdgeFrames,
  scratchSamples,
  smoothingWindow,
  strokePeriod,
  turntableEffectLength,
  turntableSteps,
} from './turntable';
import type { Track } from '../mix/model';

function noiseSong(seconds: number, rate: number, channels: number, seed = 1): SampleBuffer {
  const random = uniformSource(seed);
  const frames = Math.floor(seconds * rate);
  return sampleBuffer(
    Array.from({ length: channels }, () =>
      Float32Array.from({ length: frames }, () => random() * 2 - 1),
    ),
    rate,
  );
}

const rms = (x: ArrayLike<number>, from = 0, to = x.length) => {
  let sum = 0;
  for (let i = from; i < to; i++) sum += x[i] * x[i];
  return Math.sqrt(sum / Math.max(1, to - from));
};

/** The reference tables walk every sample in plain loops: slow on a loaded machine, never stuck. */
const REFERENCE_TIMEOUT = 60_000;

/** A song whose content changes along it: two drifting tones over a little noise, per channel. */
function musicSong(seconds: number, rate: number, channels: number): SampleBuffer {
  const random = uniformSource(7);
  const frames = Math.floor(seconds * rate);
  return sampleBuffer(
    Array.from({ length: channels }, (_, c) =>
      Float32Array.from({ length: frames }, (_, n) => {
        const t = n / rate;
        const tone = 0.4 * Math.sin(2 * Math.PI * (220 + 60 * t + 30 * c) * t);
        return tone + 0.2 * Math.sin(2 * Math.PI * 1800 * t * (1 + 0.1 * t)) + 0.05 * (random() * 2 - 1);
      }),
    ),
    rate,
  );
}

function constantSong(seconds: number, rate: number, value: number): SampleBuffer {
  return sampleBuffer([new Float32Array(Math.floor(seconds * rate)).fill(value)], rate);
}

/** The worst difference between two channels and where it is; a length mismatch counts as ∞. */
function worst(actual: Float32Array, expected: Float32Array): { at: number; by: number } {
  if (actual.length !== expected.length) return { at: -1, by: Infinity };
  let at = -1;
  let by = 0;
  for (let n = 0; n < actual.length; n++) {
    const d = Math.abs(actual[n] - expected[n]);
    if (!(d <= by)) [at, by] = [n, d];
  }
  return { at, by };
}

// Plain references: the turntable steps written out one by one, straight from their description,
// with every constant in place.

function referenceHermite(x: Float32Array, p: number): number {
  const at = (j: number) => (j >= 0 && j < x.length ? x[j] : 0);
  const i = Math.floor(p);
  const f = p - i;
  const [xm1, x0, x1, x2] = [at(Math.max(0, i - 1)), at(i), at(i + 1), at(i + 2)];
  const c = (x1 - xm1) / 2;
  const v = x0 - x1;
  const w = c + v;
  const a = w + v + (x2 - x0) / 2;
  const b = w + a;
  return ((a * f - b) * f + c) * f + x0;
}

const readChannel = (song: SampleBuffer, c: number) => song.getChannelData(song.numberOfChannels > 1 ? c : 0);

function referenceBackspin(song: SampleBuffer, position: number, L: number, i: number, A: number): Float32Array[] {
  const r = song.sampleRate / A;
  const S = Math.max(0.3, Math.min(L - 0.1, 0.9 + 1.1 * i));
  const T = Math.max(0.4, Math.min(L, S + 0.45));
  const F = Math.floor(T * A);
  const N = Math.floor(S * A);
  const G = 0.07;
  const V = 2.6 + 1.8 * i;
  return [0, 1].map((c) => {
    const x = readChannel(song, c);
    const dry: number[] = [];
    let head = Math.min(song.length - 4, Math.max(2, position * song.sampleRate));
    let s1 = 0;
    let s2 = 0;
    for (let b = 0; b < F; b++) {
      const t = b / A;
      const v = t < G ? 1 - (1 + V) * (0.5 - 0.5 * Math.cos((Math.PI * t) / G)) : b < N ? -V * (1 - (t - G) / (S - G)) ** 1.7 : 0;
      head = Math.min(song.length - 4, Math.max(2, head + v * r));
      const a = Math.abs(v);
      const input = a > 0.0001 ? referenceHermite(x, head) : s2;
      const k = Math.min(1, 0.85 / Math.max(1, 1.4 * a)) * Math.min(1, 0.15 + a);
      s1 = s1 + k * (input - s1);
      s2 = s2 + k * (s1 - s2);
      let h = Math.min(1, 0.35 + 0.65 * Math.sqrt(Math.min(1, a)));
      if (b < 0.04 * A) h *= 0.5 - 0.5 * Math.cos((Math.PI * b) / (0.04 * A));
      if (b >= N) h = 0;
      else if (N - b < 0.12 * A) h *= 0.5 - 0.5 * Math.cos((Math.PI * (N - b)) / (0.12 * A));
      dry.push(s2 * h * (0.7 + 0.25 * i));
    }
    const wet = new Array<number>(F).fill(0);
    [0.0297, 0.0371, 0.0411, 0.0437].forEach((d, j) => {
      const line = new Array<number>(Math.floor(d * A) + (c === 1 ? 7 * (j + 1) : 0)).fill(0);
      let damping = 0;
      for (let b = 0; b < F; b++) {
        const y = line[b % line.length];
        damping = 0.6 * y + 0.4 * damping;
        line[b % line.length] = dry[b] + 0.72 * damping;
        wet[b] += 0.25 * y;
      }
    });
    const allpass = new Array<number>(Math.floor(0.005 * A)).fill(0);
    for (let b = 0; b < F; b++) {
      const d = allpass[b % allpass.length];
      const u = wet[b] + 0.5 * d;
      allpass[b % allpass.length] = u;
      wet[b] = d - 0.5 * u;
    }
    return Float32Array.from(dry, (value, b) => {
      const remaining = F - b;
      const e = remaining < 0.25 * A ? (remaining / (0.25 * A)) ** 2 : 1;
      return (value + 0.45 * wet[b]) * e;
    });
  });
}

function referenceScratch(
  song: SampleBuffer,
  position: number,
  L: number,
  p: number,
  i: number,
  bpm: number,
  A: number,
): Float32Array[] {
  const R = song.sampleRate;
  const F = Math.max(1, Math.floor(L * A));
  const B = 60 / (bpm > 0 ? Math.min(180, Math.max(70, bpm)) : 120);
  const P = p === 23 ? B / 2 : B;
  const D = (0.07 + 0.11 * i) * R;
  const c0 = Math.max(D + 2, Math.min(song.length - 4, position * R));
  const E = Math.floor(0.012 * A);
  const W = Math.max(1, Math.floor(0.0015 * A));
  return [0, 1].map((c) => {
    const x = readChannel(song, c);
    const out: number[] = [];
    let s = 0;
    for (let n = 0; n < F; n++) {
      const t = n / A;
      const phi = (t / P) % 1;
      const read = c0 - D * 0.5 * (1 - Math.cos(2 * Math.PI * phi)) + t * 0.15 * R;
      const a = Math.abs((D * Math.PI * Math.sin(2 * Math.PI * phi)) / (P * R));
      const k = Math.min(1, 1 / Math.max(1, 1.3 * a));
      s = s + k * (referenceHermite(x, read) - s);
      let g = 1;
      if (p === 21) g = phi < 0.5 ? Math.sqrt(Math.sin(2 * Math.PI * phi)) : 0;
      if (p === 22 || p === 23) {
        const z = (phi * (p === 22 ? 4 : 3)) % 1;
        g = z >= 0.85 ? 0 : 0.5 - 0.5 * Math.cos(2 * Math.PI * Math.min(1, z / 0.85));
      }
      let h = 1;
      if (n < E) h = 0.5 - 0.5 * Math.cos((Math.PI * n) / E);
      if (F - n < 4 * E) h *= 0.5 - 0.5 * Math.cos((Math.PI * (F - n)) / (4 * E));
      if (p === 19) h *= 1 - (0.6 * n) / F;
      out.push(s * g * h * (0.55 + 0.35 * i));
    }
    return Float32Array.from(out, (value, n) => {
      let sum = 0;
      for (let j = Math.max(0, n - W + 1); j <= n; j++) sum += out[j];
      return 0.5 * value + 0.5 * (sum / W);
    });
  });
}

describe('hermiteSample', () => {
  const x = Float32Array.from([1, 4, 9, 16, 25]);
  test.each([
    [0, 1],
    [2, 9],
    [4, 25],
    [2.5, 12.25], // a parabola is reproduced exactly inside the data
    [1.25, 5.0625],
  ])('at %f is %f', (p, value) => {
    expect(hermiteSample(x, p)).toBeCloseTo(value, 12);
  });

  test('reads past the end as silence and the first sample again before the start', () => {
    expect(hermiteSample(x, 5)).toBe(0);
    expect(hermiteSample(x, 40.5)).toBe(0);
    // at 4.5 the two samples after the last count as 0: c = −8, a = 29.5, b = 46.5
    expect(hermiteSample(x, 4.5)).toBe(13.0625);
    // at 0.5 the sample before the first is the first again: c = 1.5, a = −0.5, b = −2
    expect(hermiteSample(x, 0.5)).toBe(2.1875);
  });
});

describe('lengths and timings', () => {
  test.each([
    // preset, overlap, intensity, length
    [24, 6, 0.7, 2.12],
    [24, 1, 0.7, 1],
    [24, 0.3, 0.7, 0.4],
    [24, 20, 1, 2.45],
    [20, 6, 0.7, 4.5],
    [19, 20, 0.7, 8],
    [23, 0.3, 0.7, 0.3],
  ])('preset %i over a %f s join at intensity %f lasts %f s', (preset, overlap, intensity, length) => {
    expect(turntableEffectLength(preset, overlap, intensity)).toBeCloseTo(length, 12);
  });

  test.each([
    // join length, spin, total, top speed
    [6, 1.67, 2.12, 3.86],
    [1, 0.9, 1, 3.86],
    [0.35, 0.3, 0.4, 3.86],
  ])('a backspin for a %f s join spins %f s of %f s at up to %f× speed', (join, spin, total, speed) => {
    const length = turntableEffectLength(24, join, 0.7);
    const timing = backspinTiming(length, 0.7, 44_100);
    expect(timing.spin).toBeCloseTo(spin, 12);
    expect(timing.total).toBeCloseTo(total, 12);
    expect(timing.topSpeed).toBeCloseTo(speed, 12);
    expect(timing.frames).toBe(Math.floor(total * 44_100));
  });

  test.each([
    [0.1, 1.01],
    [0.7, 1.67],
    [1, 2],
  ])('backspinLength(%f) is %f s', (intensity, seconds) => {
    expect(backspinLength(intensity)).toBeCloseTo(seconds, 12);
  });

  test.each([
    [44_100, [1309, 1636, 1812, 1927], [1316, 1650, 1833, 1955], 220, 529, 66],
    [48_000, [1425, 1780, 1972, 2097], [1432, 1794, 1993, 2125], 240, 576, 72],
  ])('at %i Hz: combs, all-pass, scratch edge and smoothing', (rate, left, right, allpass, edge, win) => {
    expect(combDelays(rate, 0)).toEqual(left);
    expect(combDelays(rate, 1)).toEqual(right);
    expect(allpassDelay(rate)).toBe(allpass);
    expect(scratchEdgeFrames(rate)).toBe(edge);
    expect(smoothingWindow(rate)).toBe(win);
  });

  test.each([
    [20, 128, 0.46875],
    [23, 128, 0.234375],
    [20, 0, 0.5], // no tempo: 120 BPM
    [20, 40, 60 / 70],
    [23, 400, 60 / 180 / 2],
  ])('preset %i at %f BPM strokes every %f s', (preset, bpm, period) => {
    expect(strokePeriod(preset, bpm)).toBeCloseTo(period, 12);
  });
});

describe('backspinSamples', () => {
  // song rate, context rate, channels, join position in the song (the song lasts 3 s), length, intensity
  test.each([
    [44_100, 44_100, 2, 1.5, 2.12, 0.7],
    [44_100, 48_000, 1, 0.01, 2.12, 1],
    [48_000, 44_100, 2, 2.95, 1, 0.1],
    [48_000, 48_000, 1, 2.99, 0.4, 0.45],
    [44_100, 48_000, 2, 0, 2.45, 0.4],
  ])(
    'a %i Hz song at %i Hz, %i channel(s), from %f s over %f s at intensity %f matches the steps sample by sample',
    (songRate, rate, channels, position, length, intensity) => {
      const song = musicSong(3, songRate, channels);
      const actual = backspinSamples(song, position, length, intensity, rate);
      const expected = referenceBackspin(song, position, length, intensity, rate);
      expect(actual[0].length).toBe(Math.floor(backspinTiming(length, intensity, rate).total * rate));
      for (const c of [0, 1]) expect(worst(actual[c], expected[c])).toEqual({ at: -1, by: 0 });
    },
    REFERENCE_TIMEOUT,
  );

  test('a mono song gives the same dry sound on both channels, with different tails', () => {
    const mono = noiseSong(4, 44_100, 1);
    const [l, r] = backspinSamples(mono, 2, 2.12, 0.7, 44_100);
    // until the shortest comb delay has passed only the dry sound is heard
    const dryOnly = combDelays(44_100, 0)[0];
    expect(Array.from(l.subarray(0, dryOnly))).toEqual(Array.from(r.subarray(0, dryOnly)));
    expect(Array.from(l)).not.toEqual(Array.from(r));
  });

  // A constant song sounds the same wherever the head reads inside it; a read outside it would
  // fetch the silence past its ends and change the sound.
  test.each([0, -5, 0.29, 1e6])(
    'a join at %f s of a 0.3 s song keeps the read head 2 samples from its start and 4 from its end',
    (position) => {
      const short = constantSong(0.3, 44_100, 0.5);
      const long = constantSong(10, 44_100, 0.5);
      const inside = backspinSamples(long, 5, 2.12, 1, 48_000);
      const clamped = backspinSamples(short, position, 2.12, 1, 48_000);
      for (const c of [0, 1]) expect(worst(clamped[c], inside[c])).toEqual({ at: -1, by: 0 });
    },
    REFERENCE_TIMEOUT,
  );
});

describe('scratchSamples', () => {
  const rate = 44_100;
  const song = noiseSong(6, rate, 2, 3);

  // preset, song rate, context rate, channels, join position in the song (6 s long), length, intensity, BPM
  test.each([
    [19, 44_100, 44_100, 2, 3, 3, 0.7, 128],
    [20, 48_000, 44_100, 1, 0.01, 3, 0.1, 0],
    [21, 44_100, 48_000, 2, 5.9, 2, 1, 174],
    [22, 48_000, 48_000, 2, 3, 3, 0.7, 128],
    [23, 44_100, 44_100, 1, 3, 3, 0.3, 96],
    [22, 44_100, 48_000, 1, 0.5, 3, 0.55, 140],
    [23, 48_000, 44_100, 2, 5.5, 2.5, 0.9, 75],
  ])(
    'preset %i: a %i Hz song at %i Hz, %i channel(s), from %f s over %f s at intensity %f and %f BPM matches the steps',
    (preset, songRate, rate, channels, position, length, intensity, bpm) => {
      const song = musicSong(6, songRate, channels);
      const actual = scratchSamples(song, position, length, preset, intensity, bpm, rate);
      const expected = referenceScratch(song, position, length, preset, intensity, bpm, rate);
      expect(actual[0].length).toBe(Math.max(1, Math.floor(length * rate)));
      // The running sum of the smoothing rounds differently from a fresh sum per frame.
      for (const c of [0, 1]) expect(worst(actual[c], expected[c]).by).toBeLessThan(1e-6);
    },
    REFERENCE_TIMEOUT,
  );

  test('"Chirp Scratch" sounds only while the record moves back', () => {
    const period = strokePeriod(21, 128);
    const [l] = scratchSamples(song, 3, 4.5, 21, 0.7, 128, rate);
    const stroke = Math.floor(2 * period * rate); // the third stroke
    const half = Math.floor((period * rate) / 2);
    const window = smoothingWindow(rate);
    expect(rms(l, stroke + 200, stroke + half - 200)).toBeGreaterThan(0.01);
    // silent but for the rounding left in the running sum of the smoothing
    expect(rms(l, stroke + half + window + 1, stroke + 2 * half - 10)).toBeLessThan(1e-9);
  });

  test('"Scratch Drop" falls to about 40 % of its level over the buffer', () => {
    const [drop] = scratchSamples(song, 3, 8, 19, 0.7, 120, rate);
    const [flat] = scratchSamples(song, 3, 8, 20, 0.7, 120, rate);
    const end = drop.length - 4 * scratchEdgeFrames(rate);
    const from = end - rate;
    const middle = (from + end) / 2;
    expect(rms(drop, from, end) / rms(flat, from, end)).toBeCloseTo(1 - (0.6 * middle) / drop.length, 1);
    expect(rms(drop, 0, rate) / rms(flat, 0, rate)).toBeGreaterThan(0.9);
  });

  test('a mono song gives the same scratch on both channels', () => {
    const mono = noiseSong(6, rate, 1, 4);
    const [l, r] = scratchSamples(mono, 3, 4.5, 22, 0.7, 128, rate);
    expect(r).toEqual(l);
  });

  test('a join near the start of the song starts its strokes at D + 2 samples', () => {
    const ramp = sampleBuffer([Float32Array.from({ length: rate * 4 }, (_, i) => i / (rate * 4))], rate);
    const depth = (0.07 + 0.11 * 0.7) * rate;
    const [nearStart] = scratchSamples(ramp, 0.01, 1, 20, 0.7, 120, rate);
    const [atCentre] = scratchSamples(ramp, (depth + 2) / rate, 1, 20, 0.7, 120, rate);
    expect(nearStart).toEqual(atCentre);
  });

  test('a song without a tempo strokes at 120 BPM', () => {
    expect(scratchSamples(song, 3, 2, 20, 0.7, 0, rate)).toEqual(
      scratchSamples(song, 3, 2, 20, 0.7, 120, rate),
    );
  });

  test('a very short scratch still has one frame at least', () => {
    const [l] = scratchSamples(song, 3, 0, 20, 0.7, 120, rate);
    expect(l.length).toBe(1);
  });
});

describe('turntableSteps', () => {
  const rate = 44_100;
  const track = (buffer: SampleBuffer): Track =>
    ({ id: 'a', name: 'a', buffer, duration: buffer.length / rate, waveform: [], bpm: 124, color: '#fff' }) as unknown as Track;
  const stereo = track(musicSong(9, rate, 2));
  const mono = track(noiseSong(9, rate, 1, 3));

  // A slice that divides nothing evenly, and one frame at a time, against the whole in one go.
  test.each([
    [24, stereo, 1000],
    [24, mono, 1],
    [19, stereo, 1000],
    [21, mono, 1000],
    [23, stereo, 4099],
  ])('preset %i made in slices is the sound made in one go', (preset, song, slice) => {
    const join = { preset, seconds: 6, intensity: 0.6 };
    const whole = turntableSteps(song, 4, 6, join, rate, Infinity);
    const steps = turntableSteps(song, 4, 6, join, rate, slice);
    let wholeSteps = 0;
    let result = whole.next();
    for (; !result.done; result = whole.next()) wholeSteps++;
    let pauses = 0;
    let sliced = steps.next();
    for (; !sliced.done; sliced = steps.next()) pauses++;
    const frames = result.value[0].length;
    expect(pauses).toBeGreaterThanOrEqual(Math.floor(frames / slice));
    expect(wholeSteps).toBeLessThanOrEqual(4);
    expect(sliced.value[0]).toEqual(result.value[0]);
    expect(sliced.value[1]).toEqual(result.value[1]);
  }, REFERENCE_TIMEOUT);
});
