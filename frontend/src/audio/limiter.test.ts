import { describe, expect, test } from 'vitest';
import { LIMITER_CEILING } from '../mix/presets';
import { applyLimiter, limitBlock, limiterStream, lookaheadFrames, releaseCoefficient } from './limiter';
import { sampleBuffer } from './samples';

/**
 * The limiter as three plain passes over whole-length work arrays: peaks into `need`, a backward
 * look-ahead minimum into `ahead` through a compacted queue, then the smoothed gain.
 */
function referenceLimiter(channels: Float32Array[], rate: number, ceiling = LIMITER_CEILING): number {
  const frames = channels[0].length;
  const window = Math.floor(0.005 * rate);
  const release = Math.exp(-1 / (0.08 * rate));
  const need = new Float32Array(frames);
  const ahead = new Float32Array(frames);
  for (let k = 0; k < frames; k++) {
    let peak = 0;
    for (const channel of channels) {
      const v = Math.abs(channel[k]);
      if (v <= 1e9 && v > peak) peak = v;
      if (!(v <= 1e9)) channel[k] = 0;
    }
    need[k] = peak > ceiling ? ceiling / peak : 1;
  }
  let queue: number[] = [];
  let h = 0;
  for (let k = frames - 1; k >= 0; k--) {
    while (queue.length > h && need[queue[queue.length - 1]] >= need[k]) queue.pop();
    queue.push(k);
    while (queue[h] > k + window) h++;
    ahead[k] = need[queue[h]];
    if (h > 4096) {
      queue = queue.slice(h);
      h = 0;
    }
  }
  let gain = 1;
  let lowest = 1;
  const step = 1 / window;
  for (let k = 0; k < frames; k++) {
    const t = ahead[k];
    gain = t < gain ? Math.max(t, gain - step) : t + (gain - t) * release;
    if (gain > need[k]) gain = need[k];
    if (gain < lowest) lowest = gain;
    for (const channel of channels) channel[k] = channel[k] * gain;
  }
  return lowest;
}

/** Deterministic pseudo-random numbers in [0, 1) for the fixtures. */
function lcg(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 0x1_0000_0000;
  };
}

/** The first index at which the two arrays hold different numbers (−0 and 0 differ), or −1. */
function firstDifference(a: Float32Array, b: Float32Array): number {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  return a.findIndex((x, i) => !Object.is(x, b[i]));
}

type Fixture = (frames: number, random: () => number) => Float32Array;

const noise =
  (amplitude: number): Fixture =>
  (frames, random) =>
    Float32Array.from({ length: frames }, () => (random() * 2 - 1) * amplitude);

const fixtures: Record<string, Fixture> = {
  'quiet noise': noise(0.5),
  'loud noise': noise(1.6),
  'huge noise': noise(1e6),
  silence: (frames) => new Float32Array(frames),
  'isolated peaks': (frames, random) => {
    const x = noise(0.3)(frames, random);
    for (let k = 7; k < frames; k += 997) x[k] = random() < 0.5 ? -3 : 2.2;
    return x;
  },
  'runs of peaks': (frames, random) => {
    const x = noise(0.4)(frames, random);
    for (let k = 100; k < frames; k += 3000) x.fill(1.5 + random(), k, Math.min(frames, k + 400));
    return x;
  },
  'staircase of peaks': (frames) =>
    Float32Array.from({ length: frames }, (_, k) => 0.9 + ((k * 7919) % 500) / 100),
  'broken samples': (frames, random) => {
    const x = noise(1.2)(frames, random);
    const broken = [NaN, Infinity, -Infinity, 1e10, -1e10, 1e9, -1e9, 1.0000001e9];
    for (let k = 3; k < frames; k += 211) x[k] = broken[k % broken.length];
    return x;
  },
};

const lengths = [1, 2, 50, 220, 221, 222, 5000, 40_000];

describe('applyLimiter gives the samples of the three-pass form', () => {
  const cases = Object.keys(fixtures).flatMap((name) =>
    lengths.flatMap((frames) => [1, 2, 3].map((channels) => ({ name, frames, channels }))),
  );
  test.each(cases)('$name, $frames frames, $channels channel(s)', ({ name, frames, channels }) => {
    const random = lcg(frames * 31 + channels);
    const input = Array.from({ length: channels }, () => fixtures[name](frames, random));
    const expected = input.map((c) => c.slice());
    const actual = input.map((c) => c.slice());
    const expectedLowest = referenceLimiter(expected, 44_100);
    const lowest = applyLimiter(sampleBuffer(actual, 44_100));
    expect(lowest).toBe(expectedLowest);
    for (let c = 0; c < channels; c++) expect(firstDifference(actual[c], expected[c])).toBe(-1);
  });

  test.each([8000, 22_050, 48_000, 96_000, 150])('at %i Hz', (rate) => {
    const random = lcg(rate);
    const input = [fixtures['isolated peaks'](20_000, random), fixtures['loud noise'](20_000, random)];
    const expected = input.map((c) => c.slice());
    expect(applyLimiter(sampleBuffer(input, rate))).toBe(referenceLimiter(expected, rate));
    input.forEach((channel, c) => expect(firstDifference(channel, expected[c])).toBe(-1));
  });
});

describe('applyLimiter', () => {
  test('keeps every sample at or below the ceiling and leaves quiet audio untouched', () => {
    const random = lcg(5);
    const loud = fixtures['broken samples'](30_000, random);
    const quiet = noise(0.8)(30_000, random);
    const before = quiet.slice();
    const lowest = applyLimiter(sampleBuffer([loud], 44_100));
    // to single precision: the need and the product are both rounded to 32 bits
    expect(Math.max(...loud.map(Math.abs))).toBeLessThanOrEqual(LIMITER_CEILING * (1 + 2 ** -22));
    expect(lowest).toBeLessThan(1);
    expect(applyLimiter(sampleBuffer([quiet], 44_100))).toBe(1);
    expect(quiet).toEqual(before);
  });

  test('starts lowering the gain W frames ahead of a peak and recovers with the release', () => {
    const rate = 44_100;
    const window = lookaheadFrames(rate);
    const x = new Float32Array(20_000).fill(0.5);
    x[10_000] = 1.782; // needs a gain of 0.5
    applyLimiter(sampleBuffer([x], rate));
    expect(x[10_000 - window - 1]).toBe(0.5);
    expect(x[10_000 - window]).toBeLessThan(0.5);
    expect(x[10_000]).toBeCloseTo(0.891, 6);
    // 80 ms after the peak the gain has recovered all but 1/e of its dip
    const after = Math.round(0.08 * rate);
    expect(x[10_000 + after] / 0.5).toBeCloseTo(1 - 0.5 / Math.E, 2);
  });

  test('a broken sample becomes 0 and its frame is limited by its other channel only', () => {
    const left = new Float32Array([0.2, NaN, 0.2, Infinity]);
    const right = new Float32Array([0.2, 0.4, 1e10, -0.3]);
    expect(applyLimiter(sampleBuffer([left, right], 44_100))).toBe(1);
    expect(Array.from(left)).toEqual([0.2, 0, 0.2, 0].map(Math.fround));
    expect(Array.from(right)).toEqual([0.2, 0.4, 0, -0.3].map(Math.fround));
  });

  test('an empty buffer is left as it is', () => {
    expect(applyLimiter(sampleBuffer([new Float32Array(0), new Float32Array(0)], 44_100))).toBe(1);
  });

  test.each([
    [44_100, 220, 0.999716593],
    [48_000, 240, Math.exp(-1 / 3840)],
  ])('at %i Hz the window is %i frames', (rate, window, release) => {
    expect(lookaheadFrames(rate)).toBe(window);
    expect(releaseCoefficient(rate)).toBeCloseTo(release, 9);
  });
});

/** Limits the channels block by block, with block sizes taken in turn from `sizes`. */
function limitInBlocks(channels: Float32Array[], rate: number, sizes: number[]): number {
  const stream = limiterStream(rate);
  const frames = channels[0].length;
  const bounds: number[] = [0];
  for (let i = 0; bounds[bounds.length - 1] < frames; i++) {
    bounds.push(Math.min(frames, bounds[bounds.length - 1] + sizes[i % sizes.length]));
  }
  const block = (b: number) => channels.map((c) => c.subarray(bounds[b], bounds[b + 1]));
  for (let b = 0; b + 1 < bounds.length; b++) limitBlock(stream, block(b), b + 2 < bounds.length ? block(b + 1) : null);
  return stream.lowest;
}

describe('limitBlock gives the samples of applyLimiter on the whole signal', () => {
  // W is 220 at 44.1 kHz: blocks of exactly W, one more, odd sizes and a last block shorter than W.
  const sizes = [[220], [221, 5000], [4096], [333, 777, 1000], [65_536]];
  const cases = Object.keys(fixtures).flatMap((name) => [1, 2].map((channels) => ({ name, channels })));
  test.each(cases)('$name, $channels channel(s)', ({ name, channels }) => {
    for (const blockSizes of sizes) {
      const random = lcg(channels * 7 + blockSizes[0]);
      const input = Array.from({ length: channels }, () => fixtures[name](40_103, random));
      const whole = input.map((c) => c.slice());
      const expectedLowest = applyLimiter(sampleBuffer(whole, 44_100));
      expect(limitInBlocks(input, 44_100, blockSizes)).toBe(expectedLowest);
      for (let c = 0; c < channels; c++) expect(firstDifference(input[c], whole[c])).toBe(-1);
    }
  });

  test.each([8000, 48_000, 96_000])('at %i Hz', (rate) => {
    const random = lcg(rate + 1);
    const input = [fixtures['runs of peaks'](30_000, random), fixtures['loud noise'](30_000, random)];
    const whole = input.map((c) => c.slice());
    expect(limitInBlocks(input, rate, [lookaheadFrames(rate), 3001])).toBe(applyLimiter(sampleBuffer(whole, rate)));
    input.forEach((channel, c) => expect(firstDifference(channel, whole[c])).toBe(-1));
  });

  test('a block before the last that is shorter than the look-ahead is refused', () => {
    const stream = limiterStream(44_100);
    const short = [new Float32Array(219)];
    expect(() => limitBlock(stream, short, [new Float32Array(1000)])).toThrow(RangeError);
  });
});
