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
  onWorker: boolean;
}

/** The every-family mix exported both ways with the same dither seed. */
async function compare(partFrames: number, workers: number, writer: 'worker' | 'page'): Promise<Comparison> {
  return h.page.evaluate(
    async ({ partFrames, workers, writer }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
      const r = (await load('/src/audio/render.ts')) as Render;
      const w = (await load('/src/audio/wav.ts')) as Wav;
      const p = (await load('/src/audio/parts.ts')) as Parts;
      const m = (await load('/src/mix/model.ts')) as Model;
      const { songs, joins } = f.everyFamilyMix();
      const seed = 1234;

      let onWorker = false;
      const ours = await r.renderMixWav(songs, joins, 0.95, {
        seed,
        partFrames,
        workers,
        writer,
        onTimes: (times) => (onWorker = times.worker),
      });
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
        onWorker,
      };
    },
    { partFrames, workers, writer },
  );
}

// The ceiling (0.891) as a step, with the dither's one step on top.
const CEILING_STEP = Math.round(0.891 * 32768) + 1;

test.each([
  { what: 'songs cut into many pieces, eight at once', partFrames: 1 << 14, workers: 8, writer: 'worker' as const },
  { what: 'whole songs, one at a time', partFrames: 1 << 22, workers: 1, writer: 'worker' as const },
  { what: "songs cut, limited and encoded on the page's thread", partFrames: 1 << 16, workers: 4, writer: 'page' as const },
])('$what: the same file as the whole mix, within one step', async ({ partFrames, workers, writer }) => {
  const result = await compare(partFrames, workers, writer);
  expect(result.onWorker).toBe(writer === 'worker');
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

test.each(['worker', 'page'] as const)('a blob made piece by piece holds the same file as the bytes (encoder on the %s)', async (writer) => {
  const result = await h.page.evaluate(async (writer) => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    // Long enough for the blob to be cut into more than one piece of 8 MB.
    const songs = [30, 30].map((seconds, i) => f.song(seconds, f.noise(0.5, i + 3)));
    const joins = [{ preset: 0, seconds: 4, intensity: 0.7 }];
    const bytes = await r.renderMixWav(songs, joins, 0.95, { seed: 7, writer });
    const blob = await r.renderMixWav(songs, joins, 0.95, { seed: 7, writer, output: 'blob' });
    const fromBlob = new Uint8Array(await blob.arrayBuffer());
    let differing = 0;
    for (let i = 0; i < bytes.length; i++) if (bytes[i] !== fromBlob[i]) differing++;
    return { type: blob.type, bytes: bytes.length, blobBytes: fromBlob.length, differing };
  }, writer);
  expect(result.bytes).toBeGreaterThan(44 + 2 * 1024 * 1024 * 4);
  expect(result).toEqual({ type: 'audio/wav', bytes: result.bytes, blobBytes: result.bytes, differing: 0 });
}, 240_000);

test("the encoders that share the blocks on worker threads make the page's one encoder's bytes", async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    // Dozens of blocks, so that each encoder takes many, and a short one at the end.
    const songs = [20, 21].map((seconds, i) => f.song(seconds, f.noise(0.9, i + 5)));
    const joins = [{ preset: 3, seconds: 5, intensity: 0.6 }];
    let onWorker = false;
    const shared = await r.renderMixWav(songs, joins, 0.95, { seed: 11, onTimes: (t) => (onWorker = t.worker) });
    const alone = await r.renderMixWav(songs, joins, 0.95, { seed: 11, writer: 'page' });
    let differing = 0;
    for (let i = 0; i < alone.length; i++) if (shared[i] !== alone[i]) differing++;
    return { onWorker, bytes: shared.length, aloneBytes: alone.length, differing };
  });
  expect(result.bytes).toBeGreaterThan(44 + 20 * 65_536 * 4);
  expect(result).toEqual({ onWorker: true, bytes: result.bytes, aloneBytes: result.bytes, differing: 0 });
}, 240_000);

test('the same mix and seed give the same bytes, whatever order the parts finish in', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const r = (await load('/src/audio/render.ts')) as Render;
    const p = (await load('/src/audio/parts.ts')) as Parts;
    // Three songs that sound at once: the middle one is shorter than its two overlaps.
    const songs = [4, 1.5, 4].map((seconds, i) => f.song(seconds, f.noise(0.5, i + 1)));
    const joins = [0, 0].map((preset) => ({ preset, seconds: 3, intensity: 0.7 }));
    const options = { seed: 99, partFrames: 1 << 14 };
    const inOrder = await r.renderMixWav(songs, joins, 0.95, { ...options, workers: 1 });
    // Each rendered part is held until every part in flight is, and then the last launched goes
    // first, so parts finish against their launch order however long each render takes.
    const finishedOrder: number[] = [];
    const rendered: AudioBuffer[] = [];
    const held = new Map<number, () => void>();
    let launched = 0;
    let inFlight = 0;
    const releaseNewest = () => {
      if (held.size === 0 || held.size < inFlight) return;
      const newest = Math.max(...held.keys());
      const release = held.get(newest)!;
      held.delete(newest);
      inFlight--;
      release();
    };
    const reversed = await r.renderMixWav(songs, joins, 0.95, {
      ...options,
      workers: 8,
      renderPart: async (...args) => {
        const index = launched++;
        inFlight++;
        const part = await p.renderPart(...args);
        await new Promise<void>((release) => {
          held.set(index, release);
          releaseNewest();
        });
        finishedOrder.push(index);
        rendered.push(part);
        // Unless the mix launches another part meanwhile, the next newest goes after this one.
        setTimeout(releaseNewest, 0);
        return part;
      },
    });
    let differing = 0;
    for (let i = 0; i < inOrder.length; i++) if (inOrder[i] !== reversed[i]) differing++;
    const outOfOrder = finishedOrder.filter((index, i) => i > 0 && index < finishedOrder[i - 1]).length;
    // Once summed, no part keeps its samples for the collector to find.
    const unreleased = rendered.filter((part) => part.getChannelData(0).length + part.getChannelData(1).length > 0);
    return { differing, outOfOrder, order: finishedOrder.join(','), bytes: inOrder.length, other: reversed.length, unreleased: unreleased.length };
  });
  expect(result.unreleased).toBe(0);
  expect(result.outOfOrder, `finished in the order ${result.order}`).toBeGreaterThan(5);
  expect(result.other).toBe(result.bytes);
  expect(result.differing).toBe(0);
}, 240_000);
