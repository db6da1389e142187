import { describe, expect, test } from 'vitest';
import { computeWaveform, estimateBpm } from './analysis';

const RATE = 44100;

/** A click track: a 10 ms full-scale burst at every beat. */
function clickTrack(bpm: number, seconds: number, rate = RATE): Float32Array {
  const samples = new Float32Array(Math.round(seconds * rate));
  const period = (60 / bpm) * rate;
  for (let beat = 0; beat * period < samples.length; beat++) {
    const at = Math.round(beat * period);
    for (let j = 0; j < 441 && at + j < samples.length; j++) samples[at + j] = j % 2 ? -1 : 1;
  }
  return samples;
}

/** Deterministic noise so the tests never depend on chance. */
function noise(length: number, seed: number): Float32Array {
  const out = new Float32Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = ((x >>> 0) / 0xffffffff) * 2 - 1;
  }
  return out;
}

describe('computeWaveform', () => {
  test('silence gives 110 bars at the floor', () => {
    expect(computeWaveform(new Float32Array(RATE * 3))).toEqual(new Array(110).fill(0.045));
  });

  test('bars are peaks of the absolute value, probed at the stride', () => {
    // 350 samples a bar, so the stride is 10: index 10 is probed, index 5 is not.
    const samples = new Float32Array(110 * 350);
    samples[5] = 0.9;
    samples[350 + 10] = -0.6;
    samples[2 * 350 + 340] = 0.3;
    const bars = computeWaveform(samples);
    expect(bars.slice(0, 4)).toEqual([0.045, expect.closeTo(0.6, 6), expect.closeTo(0.3, 6), 0.045]);
  });

  test('samples past 110 whole bars are never read', () => {
    const samples = new Float32Array(110 * 350 + 300);
    samples[110 * 350 + 10] = 1;
    expect(Math.max(...computeWaveform(samples))).toBe(0.045);
  });

  test('a song shorter than 110 samples repeats its last sample past its end', () => {
    const samples = new Float32Array(50);
    samples[49] = 0.5;
    samples[3] = 0.2;
    const bars = computeWaveform(samples);
    expect(bars).toHaveLength(110);
    expect(bars[3]).toBeCloseTo(0.2, 6);
    expect(bars.slice(49).every((b) => b === 0.5)).toBe(true);
    expect(bars[48]).toBe(0.045);
  });

  test('an empty buffer still gives 110 floor bars', () => {
    expect(computeWaveform(new Float32Array(0))).toEqual(new Array(110).fill(0.045));
  });
});

describe('estimateBpm', () => {
  const POSSIBLE = [
    75, 76, 78, 81, 83, 85, 87, 90, 93, 96, 99, 102, 106, 110, 114, 118, 123, 128, 134, 140, 147, 154, 163,
  ];

  test.each([
    // A tempo reads as the lowest BPM sharing its whole-frame lag.
    { bpm: 120, expected: 118 },
    { bpm: 100, expected: 99 },
    { bpm: 150, expected: 147 },
  ])('a click track at $bpm BPM reads $expected', ({ bpm, expected }) => {
    expect(estimateBpm(clickTrack(bpm, 30), RATE)).toBe(expected);
  });

  test('only the first 45 s are heard', () => {
    const early = clickTrack(120, 45);
    const song = new Float32Array(RATE * 90);
    song.set(early);
    song.set(clickTrack(150, 45), early.length);
    expect(estimateBpm(song, RATE)).toBe(118);
  });

  test.each([
    { what: 'silence', samples: new Float32Array(RATE * 10) },
    { what: 'an empty buffer', samples: new Float32Array(0) },
    { what: 'loud noise of 0.36 s', samples: noise(Math.round(RATE * 0.36), 7) },
    { what: 'clicks of 0.36 s', samples: clickTrack(160, 0.36) },
  ])('$what reads 75', ({ samples }) => {
    expect(estimateBpm(samples, RATE)).toBe(75);
  });

  test.each([1, 2, 3, 4, 5])('any input reads one of the 23 lag tempos (noise seed %i)', (seed) => {
    expect(POSSIBLE).toContain(estimateBpm(noise(RATE * 4, seed), RATE));
  });

  test('the frame follows the sample rate', () => {
    expect(estimateBpm(clickTrack(120, 30, 48000), 48000)).toBe(118);
  });
});
