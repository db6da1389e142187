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
} from './turntable';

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
  const song = noiseSong(4, 44_100, 2);
  const [left, right] = backspinSamples(song, 2, 2.12, 0.7, 44_100);
  const timing = backspinTiming(2.12, 0.7, 44_100);

  test('lasts the whole sound, stays finite and bounded, and fades to silence at its end', () => {
    expect(left.length).toBe(timing.frames);
    expect(right.length).toBe(timing.frames);
    expect(left.every((v) => Number.isFinite(v) && Math.abs(v) < 2)).toBe(true);
    expect(rms(left, 0, timing.spinFrames)).toBeGreaterThan(0.01);
    expect(Math.abs(left[timing.frames - 1])).toBeLessThan(1e-6);
    // the tail rings on after the dry sound has stopped
    expect(rms(left, timing.spinFrames, timing.spinFrames + 4410)).toBeGreaterThan(0);
  });

  test('starts with silence and rises over its first 40 ms', () => {
    expect(left[0]).toBe(0);
    expect(rms(left, 0, 441)).toBeLessThan(rms(left, 1764, 4410));
  });

  test('a mono song gives the same dry sound on both channels, with different tails', () => {
    const mono = noiseSong(4, 44_100, 1);
    const [l, r] = backspinSamples(mono, 2, 2.12, 0.7, 44_100);
    // until the shortest comb delay has passed only the dry sound is heard
    const dryOnly = combDelays(44_100, 0)[0];
    expect(Array.from(l.subarray(0, dryOnly))).toEqual(Array.from(r.subarray(0, dryOnly)));
    expect(Array.from(l)).not.toEqual(Array.from(r));
  });

  test('a join at the very start or past the end of the song keeps the read head inside it', () => {
    for (const position of [0, 1e6, -5]) {
      const [l] = backspinSamples(song, position, 2.12, 1, 48_000);
      expect(l.length).toBe(Math.floor(backspinTiming(2.12, 1, 48_000).total * 48_000));
      expect(l.every(Number.isFinite)).toBe(true);
    }
  });
});

describe('scratchSamples', () => {
  const rate = 44_100;
  const song = noiseSong(6, rate, 2, 3);

  test.each([19, 20, 21, 22, 23])('preset %i gives two finite channels of the whole length', (preset) => {
    const [l, r] = scratchSamples(song, 3, 4.5, preset, 0.7, 128, rate);
    expect(l.length).toBe(Math.floor(4.5 * rate));
    expect(r.length).toBe(l.length);
    expect(l.every(Number.isFinite) && r.every(Number.isFinite)).toBe(true);
    expect(rms(l)).toBeGreaterThan(0.01);
    expect(Math.abs(l[0])).toBeLessThan(1e-3);
  });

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
