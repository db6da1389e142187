import { test } from 'vitest';
import { applyLimiter } from '../frontend/src/audio/limiter';
import { sampleBuffer } from '../frontend/src/audio/samples';
import { encodeSamples, encodeWav } from '../frontend/src/audio/wav';
import { ditherState } from '../frontend/src/audio/dither';
import { benchNoise, RATE } from './audio-songs';

// The limiter and the WAV encoder in Node on ten minutes of stereo noise at 44.1 kHz.
// Run: scripts/bench audio-dsp

const FRAMES = RATE * 600;
const RUNS = 3;

const million = (frames: number, ms: number) => (frames / (ms / 1000) / 1e6).toFixed(1);

/** The best of a few runs, each on fresh copies made outside the timing. */
function best(run: () => number): number {
  let fastest = Infinity;
  for (let r = 0; r < RUNS; r++) fastest = Math.min(fastest, run());
  return fastest;
}

test('limiter and encoder, frames per second', () => {
  const lines: string[] = [];
  for (const loud of [false, true]) {
    const left = benchNoise(FRAMES, loud, 1);
    const right = benchNoise(FRAMES, loud, 2);
    const a = new Float32Array(FRAMES);
    const b = new Float32Array(FRAMES);
    const ms = best(() => {
      a.set(left);
      b.set(right);
      const start = performance.now();
      applyLimiter(sampleBuffer([a, b], RATE));
      return performance.now() - start;
    });
    const label = loud ? 'full-scale uniform noise' : 'music-level noise (RMS 0.25)';
    lines.push(`applyLimiter, ${label}: ${million(FRAMES, ms)} M frames/s (${ms.toFixed(0)} ms)`);
  }

  const left = benchNoise(FRAMES, false, 3);
  const right = benchNoise(FRAMES, false, 4);
  const block = new Int16Array(2 * (1 << 18));
  const warm = best(() => {
    const state = ditherState(9);
    const start = performance.now();
    for (let from = 0; from < FRAMES; from += 1 << 18) {
      const to = Math.min(FRAMES, from + (1 << 18));
      encodeSamples([left, right], from, to, block.subarray(0, 2 * (to - from)), state);
    }
    return performance.now() - start;
  });
  lines.push(`encodeSamples into one reused block: ${million(FRAMES, warm)} M frames/s (${warm.toFixed(0)} ms)`);
  const whole = best(() => {
    const start = performance.now();
    const file = encodeWav(sampleBuffer([left, right], RATE));
    if (file.size !== 44 + FRAMES * 4) throw new Error('wrong size');
    return performance.now() - start;
  });
  lines.push(`encodeWav to a Blob: ${million(FRAMES, whole)} M frames/s (${whole.toFixed(0)} ms)`);

  const touch = best(() => {
    const start = performance.now();
    new Uint8Array(FRAMES * 4).fill(1);
    return performance.now() - start;
  });
  lines.push(
    `for scale: allocating and first touching ${((FRAMES * 4) / 1e6).toFixed(0)} MB (one WAV's size) takes ${touch.toFixed(0)} ms here`,
  );
  console.log(['', 'Audio DSP in Node, 10 minutes of stereo at 44.1 kHz', ...lines].join('\n  '));
});
