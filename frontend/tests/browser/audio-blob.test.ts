import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

// The browser's export in a Chromium that has just started: its own file of its own, so that the
// export comes within the browser's first seconds, before it has set up its blob storage.

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

type Fixtures = typeof import('./audio-fixtures');
type Render = typeof import('../../src/audio/render');

test('a mix above 500 MiB exported as a blob right after the browser starts can be read to its end', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    // Two silent mono songs at 8 kHz: 2^27 frames of mix, a file of 512 MiB and its header, in
    // little of the page's memory.
    const rate = 8000;
    const seconds = 2 ** 26 / rate;
    const songs = [f.song(seconds, () => 0, 1, 120, rate), f.song(seconds, () => 0, 1, 120, rate)];
    const blob = await r.renderMixWav(songs, [{ preset: 0, seconds: 0.5, intensity: 0.5 }], 1, { seed: 1, output: 'blob' });
    const tail = await blob.slice(blob.size - 4).arrayBuffer().then(
      (bytes) => bytes.byteLength,
      (err: Error) => err.name,
    );
    return { size: blob.size, tail };
  });
  expect(result.size).toBeGreaterThan(500 * 2 ** 20);
  expect(result.tail).toBe(4);
}, 240_000);
