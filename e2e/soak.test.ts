// A short form of the soak benchmark (scripts/bench soak): real X input across the window's
// controls with 12 short songs loaded; the web process must survive it with the mix.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startDisplay, type Display } from './harness';
import { soak } from './soak';

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(() => display?.stop());

it('keeps its web process and the mix through 40 inputs across the window', async () => {
  const result = await soak(display, { songs: 12, songSeconds: 20, inputs: 40, seed: 7 });
  expect(result.failures).toEqual([]);
  expect(result.webPids).toHaveLength(1);
  expect(result.crashLines).toEqual([]);
  expect(result.mixProblem).toBeUndefined();
  expect(Object.keys(result.inputsByKind).length).toBeGreaterThan(8);
}, 900_000);
