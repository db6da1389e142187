import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

// The offline render and the WAV file in Chromium: length, level, limiting and the file's frames.

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

type Fixtures = typeof import('./audio-fixtures');
type Render = typeof import('../../src/audio/render');
type Wav = typeof import('../../src/audio/wav');

test('a one-song mix renders the song from time 0 at the master level, limited and encoded', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    const w = (await load('/src/audio/wav.ts')) as Wav;
    const one = f.song(1.5, f.noise(0.5), 1);
    const buffer = await r.renderMix([one], [], 0.9);
    const file = w.encodeWav(buffer);
    const view = new DataView(await file.arrayBuffer());
    return {
      frames: buffer.length,
      channels: buffer.numberOfChannels,
      rate: buffer.sampleRate,
      difference: f.maxDifference(buffer.getChannelData(1), one.buffer.getChannelData(0), 0.9, 0, 1.5),
      type: file.type,
      size: file.size,
      dataBytes: view.getUint32(40, true),
      firstStep: view.getInt16(44, true),
      expectedFirst: Math.round(buffer.getChannelData(0)[0] * 32767),
    };
  });
  expect(result.frames).toBe(Math.ceil(1.5 * 44_100) + 1);
  expect(result.channels).toBe(2);
  expect(result.rate).toBe(44_100);
  expect(result.difference).toBeLessThan(1e-6);
  expect(result.type).toBe('audio/wav');
  expect(result.dataBytes).toBe(result.frames * 4);
  expect(result.size).toBe(44 + result.frames * 4);
  expect(Math.abs(result.firstStep - result.expectedFirst)).toBeLessThanOrEqual(1);
});

test('a loud mix leaves the render at or below the ceiling and silence encodes to ±1 step', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    const w = (await load('/src/audio/wav.ts')) as Wav;
    const loud = f.song(3, f.noise(1.8, 4));
    const quiet = f.song(3, f.silence);
    const buffer = await r.renderMix([loud, quiet], [{ preset: 11, seconds: 1, intensity: 0.7 }], 1);
    let peak = 0;
    for (let c = 0; c < 2; c++) for (const v of buffer.getChannelData(c)) peak = Math.max(peak, Math.abs(v));
    const silent = await r.renderMix([f.song(1, f.silence)], [], 0.9);
    const steps = new Int16Array((await w.encodeWav(silent).arrayBuffer()).slice(44));
    return { peak, steps: Array.from(new Set(steps)).sort((a, b) => a - b) };
  });
  expect(result.peak).toBeGreaterThan(0.85);
  expect(result.peak).toBeLessThanOrEqual(0.891 * (1 + 2 ** -22));
  expect(result.steps).toEqual([-1, 0, 1]);
});

test('a mix with a scratch, a backspin, a gate and a sweep renders to the laid-out length', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    const songs = [0, 1, 2, 3, 4].map((i) => f.song(6 + i, f.tones([220 * (i + 1), 0.3]), i % 2 ? 1 : 2));
    const joins = [
      { preset: 19, seconds: 3, intensity: 0.5 },
      { preset: 24, seconds: 4, intensity: 1 },
      { preset: 28, seconds: 2.5, intensity: 0.7 },
      { preset: 35, seconds: 20, intensity: 0.7 },
    ];
    const buffer = await r.renderMix(songs, joins, 0.9);
    // 6 + 7 + 8 + 9 + 10 s less overlaps of 3, 4, 2.5 and 0.7 × 9 s
    let finite = true;
    for (let c = 0; c < 2; c++) for (const v of buffer.getChannelData(c)) finite &&= Number.isFinite(v);
    return { frames: buffer.length, finite };
  });
  expect(result.frames).toBe(Math.ceil((40 - 3 - 4 - 2.5 - 6.3) * 44_100) + 1);
  expect(result.finite).toBe(true);
});

test('an empty song list is refused with a clear message', async () => {
  const message = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const r = (await load('/src/audio/render.ts')) as Render;
    return r.renderMix([], [], 0.9).then(
      () => 'rendered',
      (e: Error) => e.message,
    );
  });
  expect(message).toBe('There are no songs to render.');
});
