import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

// The export's fast route in Chromium: the mix rendered in parts on several threads, limited and
// encoded block by block, against the whole mix rendered in one context and encoded whole.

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
type Parts = typeof import('../../src/audio/parts');
type Model = typeof import('../../src/mix/model');

interface Comparison {
  sameHeader: boolean;
  ourBytes: number;
  referenceBytes: number;
  worst: number;
  differing: number;
  loudest: number;
  referenceLoudest: number;
  parts: number;
  cutSongs: number;
  seams: { frame: number; ours: number; reference: number }[];
}

/**
 * Songs and joins that reach every family: the five scratches and the backspin, a high-pass sweep
 * on a middle join, an echo, a gate on a song shorter than its two overlaps, a pan, joins of
 * 0.007 s on both sides of a 0.01 s song, and a sweep with echo on the last join; a 48 kHz first
 * song sets the mix's rate, and mono and stereo songs alternate.
 */
async function compare(partFrames: number, workers: number): Promise<Comparison> {
  return h.page.evaluate(
    async ({ partFrames, workers }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
      const r = (await load('/src/audio/render.ts')) as Render;
      const w = (await load('/src/audio/wav.ts')) as Wav;
      const p = (await load('/src/audio/parts.ts')) as Parts;
      const m = (await load('/src/mix/model.ts')) as Model;
      const signal = (i: number) => {
        const tone = f.tones([110 * (i + 1), 0.35], [2300 + 170 * i, 0.12]);
        const hiss = f.noise(0.3, i + 1);
        return (t: number, c: number) => tone(t, c) + hiss(t, c);
      };
      const lengths = [6, 5, 5, 5, 5, 6, 8, 12, 2, 10, 0.01, 8, 9];
      const songs = lengths.map((seconds, i) =>
        f.song(seconds, signal(i), i % 2 ? 1 : 2, 100 + 7 * i, i === 0 ? 48_000 : f.RATE),
      );
      const presets = [19, 20, 21, 22, 23, 24, 9, 14, 28, 45, 0, 33];
      const joins = presets.map((preset, i) => ({ preset, seconds: preset === 24 ? 4 : 3, intensity: 0.3 + 0.05 * i }));
      const seed = 1234;

      const ours = await r.renderMixWav(songs, joins, 0.95, { seed, partFrames, workers });
      const reference = new Uint8Array(await w.encodeWav(await r.renderMix(songs, joins, 0.95), seed).arrayBuffer());

      const a = new Int16Array(ours.buffer, 44);
      const b = new Int16Array(reference.buffer, 44);
      let worst = 0;
      let differing = 0;
      let loudest = 0;
      let referenceLoudest = 0;
      const n = Math.min(a.length, b.length);
      for (let i = 0; i < n; i++) {
        const d = Math.abs(a[i] - b[i]);
        if (d > worst) worst = d;
        if (d) differing++;
        loudest = Math.max(loudest, Math.abs(a[i]));
        referenceLoudest = Math.max(referenceLoudest, Math.abs(b[i]));
      }
      const slots = m.layoutMix(songs, joins);
      const { rate, frames } = r.mixFrames(songs, joins);
      const parts = p.planParts(joins, slots, rate, frames, partFrames);
      const seams = parts
        .filter((part) => part.keep > 0 && part.keep < frames)
        .flatMap((part) =>
          [0, 1].map((c) => {
            const k = part.keep * 2 + c;
            return { frame: part.keep, ours: Math.abs(a[k] - a[k - 2]), reference: Math.abs(b[k] - b[k - 2]) };
          }),
        );
      return {
        sameHeader: ours.subarray(0, 44).every((byte, i) => byte === reference[i]),
        ourBytes: ours.length,
        referenceBytes: reference.length,
        worst,
        differing,
        loudest,
        referenceLoudest,
        parts: parts.length,
        cutSongs: new Set(parts.filter((part) => part.keep !== part.from).map((part) => part.song)).size,
        seams,
      };
    },
    { partFrames, workers },
  );
}

// The ceiling (0.891) as a step, with the dither's one step on top.
const CEILING_STEP = Math.round(0.891 * 32768) + 1;

test.each([
  { what: 'songs cut into many pieces, eight at once', partFrames: 1 << 14, workers: 8 },
  { what: 'whole songs, one at a time', partFrames: 1 << 22, workers: 1 },
])('$what: the same file as the whole mix, within one step', async ({ partFrames, workers }) => {
  const result = await compare(partFrames, workers);
  expect(result.sameHeader).toBe(true);
  expect(result.ourBytes).toBe(result.referenceBytes);
  expect(result.worst).toBeLessThanOrEqual(1);
  // Sums in another order round now and then to the neighbouring step (here about one sample in
  // 200 when songs are cut small, one in 8,000 when they are not); never to any further one.
  expect(result.differing).toBeLessThan(result.ourBytes / 2 / 50);
  expect(result.loudest).toBeLessThanOrEqual(CEILING_STEP);
  expect(result.referenceLoudest).toBeGreaterThan(0.8 * 32768);
  for (const seam of result.seams) expect(seam.ours).toBeLessThanOrEqual(seam.reference + 2);
  if (partFrames < 1 << 15) {
    expect(result.cutSongs).toBeGreaterThanOrEqual(3);
    expect(result.seams.length).toBeGreaterThan(40);
  }
}, 240_000);
