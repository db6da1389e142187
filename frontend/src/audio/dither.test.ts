import { expect, test } from 'vitest';
import { ditherJump, ditherState, jumpAhead } from './dither';
import { encodeSamples } from './wav';

// The encoder draws four numbers per stereo frame and leaves its state where it stopped.
test.each([0, 1, 3, 250, 65_536])('a jump over %i frames lands where the encoder stops after them', (frames) => {
  for (const seed of [0, 5, 0xdeadbeef]) {
    const encoded = ditherState(seed);
    const silence = new Float32Array(frames);
    encodeSamples([silence, silence], 0, frames, new Int16Array(frames * 2), encoded);
    const jumped = ditherState(seed);
    jumpAhead(ditherJump(4 * frames), jumped);
    expect([...jumped]).toEqual([...encoded]);
  }
});

test('a jump refuses a part of a draw', () => {
  expect(() => ditherJump(1.5)).toThrow(RangeError);
});
