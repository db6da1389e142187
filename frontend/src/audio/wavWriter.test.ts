import { expect, test } from 'vitest';
import { uniformSource } from './dither';
import { applyLimiter } from './limiter';
import { sampleBuffer } from './samples';
import { encodeWav, wavFile } from './wav';
import { encodeNext, encodeStage, limitNext, limitStage } from './wavWriter';

function noise(frames: number, amplitude: number, seed: number): Float32Array {
  const random = uniformSource(seed);
  return Float32Array.from({ length: frames }, () => (random() * 2 - 1) * amplitude);
}

// Loud enough that the limiter works on most blocks, with a broken sample on a block's edge.
test.each([
  { name: 'blocks of 1,000 and a short last one', frames: 20_345, block: 1000 },
  { name: 'blocks of exactly the look-ahead', frames: 2_421, block: 220 },
  { name: 'one block', frames: 5_000, block: 5_000 },
])('the two stages give the bytes of encodeWav after applyLimiter on the whole: $name', async ({ frames, block }) => {
  const left = noise(frames, 1.6, 3);
  const right = noise(frames, 0.7, 4);
  left[block] = Number.NaN;
  const whole = [left.slice(), right.slice()];
  applyLimiter(sampleBuffer(whole, 44_100));
  const expected = new Uint8Array(await encodeWav(sampleBuffer(whole, 44_100), 5).arrayBuffer());

  const limiting = limitStage(44_100);
  const encoding = encodeStage(5);
  const file = wavFile(frames, 2, 44_100);
  let at = 0;
  const pass = (next: Float32Array[] | null) => {
    const limited = limitNext(limiting, next);
    if (!limited) return;
    encodeNext(encoding, limited, file, at);
    at += limited[0].length;
  };
  for (let at = 0; at < frames; at += block) pass([left.slice(at, at + block), right.slice(at, at + block)]);
  pass(null);
  expect(at).toBe(frames);
  expect(file.length).toBe(expected.length);
  expect(file.findIndex((byte, i) => byte !== expected[i])).toBe(-1);
});
