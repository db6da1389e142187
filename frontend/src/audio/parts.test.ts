import { describe, expect, test } from 'vitest';
import { layoutMix, type Track, type Transition } from '../mix/model';
import { chainSettles, shiftTime } from './graph';
import { PART_TAIL_SECONDS, planParts, QUANTUM } from './parts';

const RATE = 44_100;
const songs = (durations: number[]) => durations.map((duration) => ({ duration }) as Track);
const join = (preset: number, seconds: number): Transition => ({ preset, seconds, intensity: 0.7 });

describe('planParts', () => {
  // Echo (14), a last-join sweep (8), pan (45), a 0.01 s song, a song shorter than its overlaps.
  const mixes = [
    { name: 'four long songs', durations: [200, 180.3, 150.77, 240], joins: [join(14, 8), join(45, 6), join(8, 10)] },
    { name: 'short and tiny songs', durations: [30, 0.01, 2, 40, 25], joins: [join(0, 6), join(20, 3), join(11, 5), join(24, 6)] },
    { name: 'one song', durations: [100], joins: [] },
  ];
  test.each(mixes)('each song is covered once, from its quantum to its tail: $name', ({ durations, joins }) => {
    const slots = layoutMix(songs(durations), joins);
    const frames = Math.ceil(slots[slots.length - 1].end * RATE) + 1;
    const parts = planParts(joins, slots, RATE, frames, 1 << 17);
    slots.forEach((slot, i) => {
      const own = parts.filter((p) => p.song === i);
      expect(own[0].keep).toBe(Math.floor((slot.start * RATE) / QUANTUM) * QUANTUM);
      expect(own[0].from).toBe(own[0].keep);
      expect(own[own.length - 1].end).toBe(Math.min(frames, Math.ceil((slot.end + PART_TAIL_SECONDS) * RATE)));
      own.forEach((p, j) => {
        expect(p.from % QUANTUM).toBe(0);
        if (j > 0) expect(p.keep).toBe(own[j - 1].end);
        expect(p.end).toBeGreaterThan(p.keep);
      });
    });
  });

  test('cuts fall only where the chain holds still, each after a lead-in long enough for its echo', () => {
    const durations = [200, 180.3, 150.77, 240];
    const joins = [join(14, 8), join(45, 6), join(8, 10)];
    const slots = layoutMix(songs(durations), joins);
    const frames = Math.ceil(slots[3].end * RATE) + 1;
    const parts = planParts(joins, slots, RATE, frames, 1 << 17);
    for (const p of parts.filter((q) => q.from !== q.keep)) {
      const next = slots[p.song + 1];
      expect(p.from / RATE).toBeGreaterThan(chainSettles(joins, slots, p.song));
      expect(p.keep / RATE).toBeLessThan(next ? next.start : slots[p.song].end);
      // song 0 takes the echo of join 0
      expect(p.keep - p.from).toBeGreaterThanOrEqual((p.song === 0 ? 3 : 0.25) * RATE);
    }
    // Every song is long enough to be cut; the last one only after its sweep and return (2 × 10 s).
    expect(new Set(parts.filter((q) => q.from !== q.keep).map((q) => q.song))).toEqual(new Set([0, 1, 2, 3]));
    const lastCut = parts.find((q) => q.song === 3 && q.from !== q.keep)!;
    expect(lastCut.from / RATE).toBeGreaterThan(slots[3].start + 20);
  });

  test('a piece length that is not whole quanta is refused', () => {
    expect(() => planParts([], layoutMix(songs([1]), []), RATE, RATE + 1, 1000)).toThrow(RangeError);
  });
});

describe('shiftTime', () => {
  test('an event keeps its frame and its place between frames, whatever the offset', () => {
    let seed = 5;
    const random = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const wrong: number[][] = [];
    for (const rate of [44_100, 48_000, 22_050]) {
      for (let i = 0; i < 5000; i++) {
        // Times on whole frames (as joins of whole-frame songs are), and anywhere between.
        const frame = Math.floor(random() * 6600 * rate);
        const time = i % 2 ? frame / rate : (frame + random()) / rate;
        const offset = Math.floor((random() * frame) / QUANTUM) * QUANTUM;
        const shifted = shiftTime(time, offset, rate);
        const product = time * rate;
        const sameFrame = Math.ceil(shifted * rate) === Math.ceil(product) - offset;
        if (!sameFrame || !(Math.abs(shifted * rate - (product - offset)) < 1e-6)) wrong.push([rate, time, offset]);
      }
    }
    expect(wrong).toEqual([]);
  });

  test('times before the context begins become 0, and an offset of 0 leaves the time as it is', () => {
    expect(shiftTime(1, 88_200, 44_100)).toBe(0);
    expect(shiftTime(2, 88_200, 44_100)).toBe(0);
    expect(shiftTime(0.123, 0, 44_100)).toBe(0.123);
  });
});
