import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

// The mix graph and the turntable sounds on Chromium's real audio graph, rendered offline from
// songs made in the page, judged by what is heard.

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

type Fixtures = typeof import('./audio-fixtures');
type Graph = typeof import('../../src/audio/graph');
type Turntable = typeof import('../../src/audio/turntable');

test('one song plays from time 0 at the master level with no fade, a mono song in both channels', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const one = f.song(2, f.noise(0.5), 1);
    const [left, right] = await f.renderGraph([one], [], 0.8);
    const input = one.buffer.getChannelData(0);
    return {
      frames: left.length,
      first: [left[0], input[0] * 0.8],
      left: f.maxDifference(left, input, 0.8, 0, 2),
      right: f.maxDifference(right, input, 0.8, 0, 2),
    };
  });
  expect(result.frames).toBe(2 * 44_100 + 1);
  expect(result.first[0]).toBeCloseTo(result.first[1], 6);
  expect(result.left).toBeLessThan(1e-6);
  expect(result.right).toBeLessThan(1e-6);
});

test('an equal-power join keeps the summed power of two unrelated songs near constant', async () => {
  const levels = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const a = f.song(10, f.noise(0.3, 1));
    const b = f.song(10, f.noise(0.3, 2));
    const [left] = await f.renderGraph([a, b], [{ preset: 0, seconds: 6, intensity: 0.7 }], 1);
    const before = f.rms(left, 1, 3.5);
    const during = [];
    for (let t = 4; t < 9.9; t += 0.5) during.push(f.dB(f.rms(left, t, t + 0.5) / before));
    return during;
  });
  for (const level of levels) expect(Math.abs(level)).toBeLessThan(0.6);
});

test('a join of 0.01 s or less gets no curves and no turntable sound; the leaving song stops at its end', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const a = f.song(1, f.constant(0.25));
    const b = f.song(0.01, f.constant(0.5)); // the overlap is 70 % of it: 0.007 s
    const at = (x: Float32Array, seconds: number) => x[Math.round(seconds * f.RATE)];
    const runs = [];
    for (const preset of [0, 20, 24]) {
      const [left] = await f.renderGraph([a, b], [{ preset, seconds: 6, intensity: 0.7 }], 1);
      runs.push({
        together: at(left, 0.996),
        after: at(left, 1.002),
        tail: Array.from(left.subarray(Math.round(1.0031 * f.RATE))),
      });
    }
    return runs;
  });
  for (const run of result) {
    expect(run.together).toBeCloseTo(0.75, 5);
    expect(run.after).toBeCloseTo(0.5, 5);
    expect(run.tail).toEqual(result[0].tail);
  }
});

test('a low-pass sweep removes the highs of the leaving song after its sweep moment', async () => {
  const levels = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const a = f.song(8, f.tones([200, 0.3], [8000, 0.3]));
    const b = f.song(8, f.silence);
    // the overlap and the sweep begin at 4 s and last 4 s
    const [left] = await f.renderGraph([a, b], [{ preset: 8, seconds: 4, intensity: 0.7 }], 1);
    const ratio = (from: number, to: number) =>
      f.toneLevel(left, 8000, from, to) / f.toneLevel(left, 200, from, to);
    return { before: f.dB(ratio(1, 3.9)), late: f.dB(ratio(6, 7)) };
  });
  expect(Math.abs(levels.before)).toBeLessThan(1);
  expect(levels.late).toBeLessThan(-20);
});

test('"High Pass Lift" leaves the song as it is until its join, then sweeps from 16 kHz', async () => {
  const levels = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const a = f.song(10, f.tones([300, 0.2], [1000, 0.2], [3000, 0.2]));
    const b = f.song(10, f.silence);
    const [left] = await f.renderGraph([a, b], [{ preset: 9, seconds: 4, intensity: 0.7 }], 0.9);
    const unfiltered = a.buffer.getChannelData(0);
    return {
      before: f.dB(f.rms(left, 0.5, 5.9) / (0.9 * f.rms(unfiltered, 0.5, 5.9))),
      // just after the sweep moment at 6 s the cutoff is near 16 kHz: the tones are gone
      justAfter: f.dB(f.rms(left, 6.02, 6.3) / (0.9 * f.rms(unfiltered, 6.02, 6.3))),
    };
  });
  expect(Math.abs(levels.before)).toBeLessThan(1);
  expect(levels.justAfter).toBeLessThan(-20);
});

test.each([
  // preset, a tone that its sweep takes away, and when
  [8, 3000, 3.85, 4.05],
  [7, 3000, 3.85, 4.05],
  [9, 3000, 2.2, 2.5],
])(
  'a sweep (preset %i) on the last join returns the last song to its resting cutoff',
  async (preset, hz, from, to) => {
    const levels = await h.page.evaluate(
      async ({ preset, hz, from, to }) => {
        const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
        const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
        const a = f.song(4, f.silence);
        const b = f.song(14, f.tones([300, 0.2], [1000, 0.2], [3000, 0.2]));
        // b starts at 2 s; its sweep runs 2–4 s and its ramp back 4–6 s
        const [left] = await f.renderGraph([a, b], [{ preset, seconds: 2, intensity: 0.7 }], 1);
        const unfiltered = b.buffer.getChannelData(0);
        return {
          swept: f.dB(f.toneLevel(left, hz, from, to) / f.toneLevel(unfiltered, hz, from - 2, to - 2)),
          after: f.dB(f.rms(left, 6.5, 15.5) / f.rms(unfiltered, 4.5, 13.5)),
        };
      },
      { preset, hz, from, to },
    );
    expect(levels.swept).toBeLessThan(-12);
    expect(Math.abs(levels.after)).toBeLessThan(1);
  },
);

test('the echo repeats 0.23 s after the dry sound at its level, then at 0.28 times that', async () => {
  const peaks = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const click = f.RATE / 2;
    const a = f.song(4, (t) => (Math.round(t * f.RATE) === click ? 0.5 : 0));
    const b = f.song(4, f.silence);
    const [left] = await f.renderGraph([a, b], [{ preset: 14, seconds: 1, intensity: 0.7 }], 1);
    const peakNear = (seconds: number) => {
      const centre = Math.round(seconds * f.RATE);
      let best = 0;
      let at = centre;
      for (let i = centre - 400; i < centre + 400; i++) {
        if (Math.abs(left[i]) > Math.abs(best)) {
          best = left[i];
          at = i;
        }
      }
      return { value: best, at: at - click };
    };
    return [peakNear(0.5), peakNear(0.73), peakNear(0.96), peakNear(1.19)];
  });
  // Chromium adds one render quantum (128 frames) to each further trip round the feedback loop
  peaks.forEach((p, i) =>
    expect(Math.abs(p.at - i * 10143)).toBeLessThanOrEqual(1 + 128 * Math.max(0, i - 1)),
  );
  expect(peaks[0].value).toBeCloseTo(0.5, 3);
  expect(peaks[1].value).toBeCloseTo(0.5, 2);
  expect(peaks[2].value).toBeCloseTo(0.14, 2);
  expect(peaks[3].value).toBeCloseTo(0.0392, 2);
});

test('a pan preset moves the leaving song from left to right over its length', async () => {
  const ratios = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const a = f.song(10, f.noise(0.3), 1);
    const b = f.song(10, f.silence);
    const [left, right] = await f.renderGraph([a, b], [{ preset: 45, seconds: 2, intensity: 0.7 }], 1);
    const balance = (from: number, to: number) => f.dB(f.rms(left, from, to) / f.rms(right, from, to));
    return [balance(0, 0.1), balance(4.75, 5.25), balance(7.5, 7.9)];
  });
  // an equal-power pan of −0.65 + 1.3 × t / 10 at t = 0.05 s: about 10.8 dB to the left
  const x = (-0.65 + 1.3 * 0.005 + 1) / 2;
  expect(ratios[0]).toBeCloseTo(20 * Math.log10(Math.cos((x * Math.PI) / 2) / Math.sin((x * Math.PI) / 2)), 0);
  expect(Math.abs(ratios[1])).toBeLessThan(1);
  expect(ratios[2]).toBeLessThan(-5);
});

test('a scratch join starts its sound at the join and ends it after 75 % of the join', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const a = f.song(10, f.noise(0.3), 2, 128);
    const b = f.song(10, f.silence);
    // the join starts at 6 s and lasts 4 s; the scratch lasts 3 s
    const [left] = await f.renderGraph([a, b], [{ preset: 20, seconds: 4, intensity: 0.7 }], 1);
    const dry = a.buffer.getChannelData(0);
    return {
      beforeJoin: f.maxDifference(left, dry, 1, 0, 5.999),
      scratch: f.rms(left, 6.6, 8.9),
      afterScratch: f.rms(left, 9.05, 9.95),
    };
  });
  expect(result.beforeJoin).toBeLessThan(1e-6);
  expect(result.scratch).toBeGreaterThan(0.02);
  expect(result.afterScratch).toBeLessThan(1e-4);
});

test('a backspin lasts its length, and its source plays a stereo buffer at the context rate', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const t = (await load('/src/audio/turntable.ts')) as Turntable;
    const a = f.song(10, f.noise(0.3));
    const b = f.song(10, f.silence);
    const join = { preset: 24, seconds: 6, intensity: 0.7 };
    const [left] = await f.renderGraph([a, b], [join], 1);
    const context = new OfflineAudioContext(2, 48_000, 48_000);
    const source = t.scheduleTurntableEffect(context, context.destination, a, 4, 0, 6, join);
    return {
      frames: source.buffer?.length,
      rate: source.buffer?.sampleRate,
      channels: source.buffer?.numberOfChannels,
      spin: f.rms(left, 4.3, 5.6),
      afterTail: f.rms(left, 6.13, 7),
    };
  });
  expect(result.frames).toBe(Math.floor(2.12 * 48_000));
  expect(result.rate).toBe(48_000);
  expect(result.channels).toBe(2);
  expect(result.spin).toBeGreaterThan(0.02);
  expect(result.afterTail).toBeLessThan(1e-4);
});

test('the preview bus carries master × 0.89 through its compressor to the speakers', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const g = (await load('/src/audio/graph.ts')) as Graph;
    const context = new OfflineAudioContext(2, 44_100, 44_100);
    const bus = g.createPreviewMaster(context, 0.5);
    const tone = new OscillatorNode(context, { frequency: 440 });
    tone.connect(bus);
    tone.start();
    const out = (await context.startRendering()).getChannelData(0);
    let peak = 0;
    for (const v of out) peak = Math.max(peak, Math.abs(v));
    return { gain: bus.gain.value, peak };
  });
  expect(result.gain).toBeCloseTo(0.445, 6);
  expect(result.peak).toBeGreaterThan(0.1);
  expect(result.peak).toBeLessThan(1);
});
