import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

test('an offline context applies a value curve to a gain, read back sample by sample', async () => {
  const result = await h.page.evaluate(async () => {
    const rate = 44100;
    const ctx = new OfflineAudioContext(1, rate, rate);
    const src = new ConstantSourceNode(ctx, { offset: 1 });
    const gain = new GainNode(ctx, { gain: 0 });
    gain.gain.setValueCurveAtTime(new Float32Array([0, 1]), 0, 1);
    src.connect(gain).connect(ctx.destination);
    src.start();
    const out = (await ctx.startRendering()).getChannelData(0);
    return [out[0], out[rate / 4], out[rate / 2], out[rate - 1]];
  });
  expect(result[0]).toBeCloseTo(0, 3);
  expect(result[1]).toBeCloseTo(0.25, 3);
  expect(result[2]).toBeCloseTo(0.5, 3);
  expect(result[3]).toBeCloseTo(1, 3);
});
