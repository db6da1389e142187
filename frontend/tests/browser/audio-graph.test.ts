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
type Presets = typeof import('../../src/mix/presets');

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

// Mixes of four and five songs, in which only the song under test sounds, so that what is heard
// is that song's own chain.

test('a middle song fades in by the curve of the join before it and out by the join after it', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const p = (await load('/src/mix/presets.ts')) as Presets;
    const quiet = () => f.song(10, f.silence);
    const middle = f.song(10, f.constant(0.5));
    // Songs 0–10, 4–14, 10–20, 17–27 and 21–31: song 2 fades in over 10–14 and out over 17–20.
    const joins = [
      { preset: 0, seconds: 6, intensity: 0.7 },
      { preset: 3, seconds: 4, intensity: 0.4 },
      { preset: 5, seconds: 3, intensity: 0.9 },
      { preset: 2, seconds: 6, intensity: 0.7 },
    ];
    const [left] = await f.renderGraph([quiet(), quiet(), middle, quiet(), quiet()], joins, 1);
    const fadeIn = p.makeFadeCurve(true, 3, 0.4, 4);
    const fadeOut = p.makeFadeCurve(false, 5, 0.9, 3);
    let worst = 0;
    for (let n = Math.round(10 * f.RATE); n < Math.round(20 * f.RATE); n++) {
      const t = n / f.RATE;
      const gain = t < 14 ? f.curveAt(fadeIn, 10, 4, t) : t < 17 ? 1 : f.curveAt(fadeOut, 17, 3, t);
      worst = Math.max(worst, Math.abs(left[n] - 0.5 * gain));
    }
    return { worst, before: f.rms(left, 0, 9.99), after: f.rms(left, 20.01, 31) };
  });
  expect(result.worst).toBeLessThan(2e-3);
  expect(result.before).toBe(0);
  expect(result.after).toBe(0);
});

test.each([
  // the join that pans, and the balance of the middle song at 12 s (pan −0.39 on a 10–20 s song)
  ['the one after it', 2, 0.61],
  ['only the one before it', 1, null],
])('a middle song takes its treatment from its outgoing join: with %s panning', async (_label, panned, x) => {
  const balance = await h.page.evaluate(async (panned) => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const quiet = () => f.song(10, f.silence);
    // Songs 0–10, 4–14, 10–20, 17–27 and 21–31, as above.
    const joins = [6, 4, 3, 6].map((seconds, i) => ({ preset: i === panned ? 45 : 0, seconds, intensity: 0.7 }));
    const [left, right] = await f.renderGraph([quiet(), quiet(), f.song(10, f.constant(0.5)), quiet(), quiet()], joins, 1);
    const at = Math.round(12 * f.RATE);
    return left[at] / right[at];
  }, panned);
  // A stereo panner left of centre keeps the left input and moves cos(x·90°) of the right one over.
  const expected = x === null ? 1 : (1 + Math.cos((x * Math.PI) / 2)) / Math.sin((x * Math.PI) / 2);
  expect(balance).toBeCloseTo(expected, 2);
});

test('a join that the layout shortens fades over its overlap while its sweep lasts the full seconds', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
    const p = (await load('/src/mix/presets.ts')) as Presets;
    const quiet = () => f.song(10, f.silence);
    // The middle song is 4 s: its 10 s low-pass join overlaps 2.8 s, 10.2–13 s. Left is a level
    // that the low-pass passes whole, right a 2 kHz tone that a cutoff near 400 Hz would take away.
    const middle = f.song(4, (t, c) => (c === 0 ? 0.5 : 0.5 * Math.sin(2 * Math.PI * 2000 * t)));
    const joins = [
      { preset: 0, seconds: 1, intensity: 0.7 },
      { preset: 8, seconds: 10, intensity: 0.7 },
      { preset: 0, seconds: 6, intensity: 0.7 },
    ];
    const [left, right] = await f.renderGraph([quiet(), middle, quiet(), quiet()], joins, 1);
    const fadeOut = p.makeFadeCurve(false, 8, 0.7, 2.8);
    let worst = 0;
    for (let n = Math.round(10.2 * f.RATE); n < Math.round(13 * f.RATE); n++) {
      worst = Math.max(worst, Math.abs(left[n] - 0.5 * f.curveAt(fadeOut, 10.2, 2.8, n / f.RATE)));
    }
    // The tone with the fade divided out, late in the overlap: 2.2–2.5 s into a 10 s sweep the
    // cutoff is still above 6 kHz, where one over the overlap would be down at 400–600 Hz.
    const unfaded = right.map((v, n) => v / (left[n] / 0.5));
    const late = f.toneLevel(unfaded, 2000, 12.4, 12.7) / 0.5;
    return { worst, late: f.dB(late) };
  });
  expect(result.worst).toBeLessThan(2e-3);
  expect(Math.abs(result.late)).toBeLessThan(1.5);
});

test.each([
  // preset, from … to (seconds into the join) where only the turntable sound is heard
  [20, 0.8, 4.4],
  [24, 0.1, 2.0],
])('preset %i reads the ending song from the join\'s position inside it', async (preset, from, to) => {
  const worst = await h.page.evaluate(
    async ({ preset, from, to }) => {
      const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
      const f = (await load('/tests/browser/audio-fixtures.ts')) as Fixtures;
      const t = (await load('/src/audio/turntable.ts')) as Turntable;
      const quiet = () => f.song(10, f.silence);
      // A glide from 200 Hz upwards, different in each channel: every moment of it sounds unlike
      // every other, so a read at the wrong place shows.
      const glide = f.song(10, (s, c) => 0.5 * Math.sin(2 * Math.PI * (200 * s + (150 + 40 * c) * s * s)), 2, 124);
      const join = { preset, seconds: 6, intensity: 0.8 };
      // Songs 0–10, 8–18 (the glide), 12–22 and 20–30: the join begins 4 s into the glide, at 12 s.
      const joins = [{ preset: 0, seconds: 2, intensity: 0.7 }, join, { preset: 0, seconds: 2, intensity: 0.7 }];
      const [left, right] = await f.renderGraph([quiet(), glide, quiet(), quiet()], joins, 1);
      const context = new OfflineAudioContext(2, Math.round(6 * f.RATE), f.RATE);
      t.scheduleTurntableEffect(context, context.destination, glide, 4, 0, 6, join);
      const alone = await context.startRendering();
      let worst = 0;
      for (const [c, mixed] of [left, right].entries()) {
        const expected = alone.getChannelData(c);
        for (let n = Math.round(from * f.RATE); n < Math.round(to * f.RATE); n++) {
          worst = Math.max(worst, Math.abs(mixed[n + 12 * f.RATE] - expected[n]));
        }
      }
      return worst;
    },
    { preset, from, to },
  );
  expect(worst).toBeLessThan(1e-3);
});

test('the preview bus is master × 0.89 into a compressor of −4 dB, knee 2 dB, ratio 20, attack 2 ms, release 120 ms', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const g = (await load('/src/audio/graph.ts')) as Graph;
    // A loud tone whose level steps through the knee and back, so that every setting shows: the
    // ratio and threshold in the loud parts, the knee just under the threshold, the attack at
    // each rise and the release at each fall.
    const rate = 44_100;
    const steps = [
      [0, 1.5],
      [0.25, 0.66],
      [0.5, 1.2],
      [0.75, 0.3],
      [0.9, 1.5],
    ];
    const tone = new AudioBuffer({ length: rate, sampleRate: rate, numberOfChannels: 1 });
    const data = tone.getChannelData(0);
    for (let n = 0; n < rate; n++) {
      const level = steps.filter(([at]) => n / rate >= at).at(-1)![1];
      data[n] = level * Math.sin((2 * Math.PI * 440 * n) / rate);
    }
    const render = async (build: (context: OfflineAudioContext) => AudioNode) => {
      const context = new OfflineAudioContext(1, rate, rate);
      const source = new AudioBufferSourceNode(context, { buffer: tone });
      source.connect(build(context));
      source.start();
      return (await context.startRendering()).getChannelData(0);
    };
    const bus = await render((context) => g.createPreviewMaster(context, 0.8));
    const reference = await render((context) => {
      const gain = new GainNode(context, { gain: 0.8 * 0.89 });
      const compressor = new DynamicsCompressorNode(context, { threshold: -4, knee: 2, ratio: 20, attack: 0.002, release: 0.12 });
      gain.connect(compressor).connect(context.destination);
      return gain;
    });
    let worst = 0;
    let squeezed = 0;
    for (let n = 0; n < rate; n++) {
      worst = Math.max(worst, Math.abs(bus[n] - reference[n]));
      squeezed = Math.max(squeezed, Math.abs(0.8 * 0.89 * data[n]) - Math.abs(bus[n]));
    }
    return { worst, squeezed };
  });
  expect(result.worst).toBeLessThan(1e-6);
  // The bus does hold the loud parts down.
  expect(result.squeezed).toBeGreaterThan(0.1);
});
