import { describe, expect, it } from 'vitest';
import {
  BACKSPIN_PRESET,
  ECHO_PRESETS,
  EXTRA_POWER_PRESETS,
  fadeCurveLength,
  fadeShape,
  FILTER_SWEEP_PRESETS,
  GATED_PRESETS,
  gatePulses,
  LIMITER_CEILING,
  makeFadeCurve,
  PAN_PRESETS,
  PRESET_CATEGORIES,
  presetCategory,
  SCRATCH_PRESETS,
  sigmoid,
  TRANSITION_PRESETS,
  type FadeShape,
} from './presets';

const FLOOR = Math.fround(0.0001);

// index | name | tab | fade shape | also
const PRESET_TABLE = `
0  | Smooth Crossfade   | Blend   | equal power | —
1  | Equal Power Blend  | Blend   | equal power | —
2  | Linear Fade        | Blend   | linear      | —
3  | Long Dissolve      | Blend   | power 1.8   | —
4  | Quick Swap         | Blend   | steep       | —
5  | Hard Cut           | Blend   | power 0.48  | —
6  | Bass Swap          | Blend   | power 0.48  | —
7  | Treble Sweep       | Filter  | linear      | filter sweep
8  | Low Pass Wash      | Filter  | linear      | filter sweep
9  | High Pass Lift     | Filter  | linear      | filter sweep
10 | Filter Tunnel      | Filter  | equal power | filter sweep
11 | Echo Out           | Echo    | equal power | filter sweep, echo
12 | Echo In            | Echo    | linear      | filter sweep, echo
13 | Echo Bridge        | Echo    | power 1.8   | filter sweep, echo
14 | Delay Throw        | Echo    | steep       | echo
15 | Tape Stop          | FX      | power 0.48  | —
16 | Tape Start         | FX      | power 0.48  | extra powers
17 | Vinyl Brake        | FX      | linear      | extra powers
18 | Vinyl Spin Up      | FX      | linear      | extra powers
19 | Scratch Drop       | Scratch | scratch     | scratch source
20 | Baby Scratch       | Scratch | scratch     | scratch source
21 | Chirp Scratch      | Scratch | scratch     | scratch source
22 | Transformer Cut    | Scratch | scratch     | scratch source
23 | Crab Cuts          | Scratch | scratch     | scratch source
24 | Backspin           | Scratch | backspin    | backspin source
25 | Beat Stutter       | Rhythm  | power 0.48  | gate, 16 pulses
26 | Quarter Beat Chop  | Rhythm  | power 0.48  | gate, 8 pulses
27 | Half Beat Chop     | Rhythm  | linear      | gate, 8 pulses
28 | Gate Pulse         | Rhythm  | linear      | gate, 8 pulses
29 | Ping Pong Cut      | Rhythm  | linear      | gate, 8 pulses
30 | Drum Roll          | Rhythm  | equal power | gate, 8 pulses
31 | Reverse-feel Sweep | FX      | equal power | —
32 | Riser Blend        | FX      | linear      | —
33 | Downlifter Blend   | FX      | power 1.8   | filter sweep, echo
34 | White Noise Sweep  | Filter  | steep       | filter sweep
35 | Club Sweep         | Filter  | power 0.48  | filter sweep
36 | Drop Switch        | Rhythm  | power 0.48  | —
37 | Breakdown Blend    | Rhythm  | linear      | —
38 | Build Up           | Rhythm  | linear      | —
39 | Kick Swap          | Rhythm  | linear      | —
40 | Snare Snap         | Rhythm  | equal power | —
41 | Bass Duck          | Rhythm  | equal power | —
42 | Sidechain Pulse    | Rhythm  | linear      | gate, 8 pulses
43 | Reverb Tail        | Echo    | power 1.8   | echo
44 | Ambient Wash       | Echo    | steep       | echo
45 | Stereo Pan Swap    | FX      | power 0.48  | pan
46 | Wide To Mono       | FX      | power 0.48  | pan
47 | Mono To Wide       | FX      | linear      | pan
48 | Double Drop        | Rhythm  | linear      | —
49 | Radio Tuning       | Filter  | linear      | filter sweep
`
  .trim()
  .split('\n')
  .map((line) => {
    const [index, name, tab, shape, also] = line.split('|').map((cell) => cell.trim());
    return { index: Number(index), name, tab, shape, also };
  });

/** The treatments the code's family lists give a preset, written as the table writes them. */
function treatmentsOf(preset: number): string {
  const parts: string[] = [];
  if (preset === BACKSPIN_PRESET) parts.push('backspin source');
  else if (SCRATCH_PRESETS.includes(preset)) parts.push('scratch source');
  if (gatePulses(preset) > 0) parts.push(`gate, ${gatePulses(preset)} pulses`);
  if (EXTRA_POWER_PRESETS.includes(preset)) parts.push('extra powers');
  if (FILTER_SWEEP_PRESETS.includes(preset)) parts.push('filter sweep');
  if (ECHO_PRESETS.includes(preset)) parts.push('echo');
  if (PAN_PRESETS.includes(preset)) parts.push('pan');
  return parts.length ? parts.join(', ') : '—';
}

/** Each named shape as a function of the plain gain (u for a fade-in, 1 − u for a fade-out). */
const SHAPE_OF_PLAIN: Partial<Record<FadeShape, (g: number) => number>> = {
  'equal power': (g) => Math.sin((g * Math.PI) / 2),
  linear: (g) => g,
  'power 1.8': (g) => g ** 1.8,
  'power 0.48': (g) => g ** 0.48,
  steep: (g) => 0.5 + 0.5 * Math.tanh((g - 0.5) * 40),
};

const uAt = (curve: Float32Array, h: number) => h / (curve.length - 1);
const clampToRange = (g: number) => Math.min(1, Math.max(0.0001, g));

describe('the preset table', () => {
  it('has 50 presets', () => {
    expect(TRANSITION_PRESETS).toHaveLength(50);
    expect(PRESET_TABLE).toHaveLength(50);
  });

  it.each(PRESET_TABLE)('$index $name: $tab, $shape, $also', (row) => {
    expect(TRANSITION_PRESETS[row.index]).toBe(row.name);
    expect(presetCategory(row.index)).toBe(row.tab);
    expect(fadeShape(row.index)).toBe(row.shape);
    expect(treatmentsOf(row.index)).toBe(row.also);
  });

  it('lists the tabs in order and the right number of presets under each', () => {
    expect(PRESET_CATEGORIES).toEqual(['All', 'Blend', 'Scratch', 'Filter', 'Echo', 'Rhythm', 'FX']);
    const counts = Object.fromEntries(
      PRESET_CATEGORIES.slice(1).map((tab) => [
        tab,
        TRANSITION_PRESETS.filter((_, i) => presetCategory(i) === tab).length,
      ]),
    );
    expect(counts).toEqual({ Blend: 7, Scratch: 6, Filter: 7, Echo: 6, Rhythm: 14, FX: 10 });
  });

  it('keeps the gated, scratch and extra-power families apart', () => {
    const all = [...GATED_PRESETS, ...SCRATCH_PRESETS, ...EXTRA_POWER_PRESETS];
    expect(new Set(all).size).toBe(all.length);
    expect(SCRATCH_PRESETS).toContain(BACKSPIN_PRESET);
  });

  it('holds the limiter ceiling at about −1 dBFS', () => {
    expect(20 * Math.log10(LIMITER_CEILING)).toBeCloseTo(-1, 1);
  });
});

describe('sigmoid', () => {
  it.each([
    [0, 3, 0.5],
    [1, 0.5, 0.5 + 0.5 * Math.tanh(0.5)],
    [-2, 10, 0],
    [2, 10, 1],
  ])('sigmoid(%s, %s) is %s', (x, k, value) => {
    expect(sigmoid(x, k)).toBeCloseTo(value, 9);
  });
});

describe('makeFadeCurve', () => {
  it.each([
    [0.5, 256],
    [0.1, 256],
    [0, 256],
    [-4, 256],
    [NaN, 256],
    [0.75, 300],
    [6, 2400],
    [20, 8000],
    [40, 16000],
    [40.96, 16384],
    [41, 16384],
    [600, 16384],
    [Infinity, 16384],
  ])('spreads a join of %s s over %s points', (overlap, points) => {
    expect(fadeCurveLength(overlap)).toBe(points);
    expect(makeFadeCurve(true, 0, 0.7, overlap)).toHaveLength(points);
  });

  const everyPreset = TRANSITION_PRESETS.map((_, i) => i);
  it.each(everyPreset)('keeps preset %s within 0.0001 … 1', (preset) => {
    for (const overlap of [0.5, 6, 20, -1, NaN]) {
      for (const intensity of [0.1, 1]) {
        for (const fadeIn of [true, false]) {
          const curve = makeFadeCurve(fadeIn, preset, intensity, overlap);
          let low = Infinity;
          let high = -Infinity;
          for (const g of curve) {
            low = Math.min(low, g);
            high = Math.max(high, g);
          }
          expect(low).toBeGreaterThanOrEqual(FLOOR);
          expect(high).toBeLessThanOrEqual(1);
        }
      }
    }
  });

  const plainShapes = PRESET_TABLE.filter(
    (row) => row.shape in SHAPE_OF_PLAIN && row.also !== 'extra powers' && !row.also.startsWith('gate'),
  );
  it.each(plainShapes)(
    'gives preset $index the shape $shape',
    ({ index, shape }) => {
      const of = SHAPE_OF_PLAIN[shape as FadeShape]!;
      const fadeIn = makeFadeCurve(true, index, 0.7, 3);
      const fadeOut = makeFadeCurve(false, index, 0.7, 3);
      for (const h of [0, 150, 300, 600, 1199]) {
        const u = uAt(fadeIn, h);
        expect(fadeIn[h]).toBeCloseTo(clampToRange(of(u)), 6);
        expect(fadeOut[h]).toBeCloseTo(clampToRange(of(1 - u)), 6);
      }
    },
  );

  it.each([0, 1, 10, 31, 40, 41])('keeps equal power for preset %s', (preset) => {
    const fadeIn = makeFadeCurve(true, preset, 0.7, 6);
    const fadeOut = makeFadeCurve(false, preset, 0.7, 6);
    expect([fadeIn[0], fadeIn[2399]]).toEqual([FLOOR, 1]);
    expect([fadeOut[0], fadeOut[2399]]).toEqual([1, FLOOR]);
    for (let h = 1; h < 2399; h++) {
      if (fadeIn[h] === FLOOR || fadeOut[h] === FLOOR) continue;
      expect(fadeIn[h] ** 2 + fadeOut[h] ** 2).toBeCloseTo(1, 6);
    }
  });

  it('swaps the songs around the middle for the steep shape', () => {
    const fadeIn = makeFadeCurve(true, 4, 0.7, 6);
    const fadeOut = makeFadeCurve(false, 4, 0.7, 6);
    fadeIn.forEach((g, h) => {
      const u = uAt(fadeIn, h);
      if (u <= 0.45) expect(g).toBeLessThan(0.02);
      if (u >= 0.55) expect(g).toBeGreaterThan(0.98);
      expect(fadeOut[h]).toBeCloseTo(fadeIn[fadeIn.length - 1 - h], 6);
    });
  });

  it.each([0.5, 2, 6, 20])('cuts the ending song 0.08 s into a backspin of %s s', (overlap) => {
    const fadeOut = makeFadeCurve(false, BACKSPIN_PRESET, 0.7, overlap);
    const firstSilent = fadeOut.findIndex((g) => g === FLOOR);
    expect(uAt(fadeOut, firstSilent) * overlap).toBeGreaterThanOrEqual(0.08);
    expect(uAt(fadeOut, firstSilent - 1) * overlap).toBeLessThan(0.08);
    expect(fadeOut.subarray(firstSilent).every((g) => g === FLOOR)).toBe(true);
    if (overlap === 6) expect(firstSilent).toBe(32);
  });

  it('brings the beginning song up by half a backspin join', () => {
    const fadeIn = makeFadeCurve(true, BACKSPIN_PRESET, 0.7, 6);
    fadeIn.forEach((g, h) => {
      const u = uAt(fadeIn, h);
      if (u >= 0.5) expect(g).toBe(1);
      else expect(g).toBeCloseTo(Math.max(0.0001, Math.sin(u * Math.PI)), 6);
    });
  });

  it.each([19, 20, 21, 22, 23])('times scratch preset %s at 12 % and 60 % of the join', (preset) => {
    const fadeIn = makeFadeCurve(true, preset, 0.7, 6);
    const fadeOut = makeFadeCurve(false, preset, 0.7, 6);
    fadeIn.forEach((g, h) => {
      const u = uAt(fadeIn, h);
      expect(g === 1).toBe(u >= 0.6);
      expect(fadeOut[h] === FLOOR).toBe(u >= 0.12);
    });
    expect(fadeOut[0]).toBe(1);
    expect(fadeIn[0]).toBe(FLOOR);
  });

  describe('the gate', () => {
    /** The gate factor at every point: the curve over its shape without the gate. */
    function gateFactors(preset: number, intensity: number, overlap: number): number[] {
      const fadeIn = makeFadeCurve(true, preset, intensity, overlap);
      const shape = SHAPE_OF_PLAIN[fadeShape(preset)]!;
      const factors: number[] = [];
      fadeIn.forEach((g, h) => {
        const u = uAt(fadeIn, h);
        if (u > 0.02) factors.push(g / shape(u));
      });
      return factors;
    }

    it.each([
      { preset: 28, overlap: 6, low: 0.16, high: 1.0 },
      { preset: 25, overlap: 6, low: 0.22, high: 0.99 },
      { preset: 28, overlap: 0.5, low: 0.48, high: 0.75 },
    ])(
      'swings preset $preset over $overlap s between $low and $high',
      ({ preset, overlap, low, high }) => {
        const factors = gateFactors(preset, 0.7, overlap);
        expect(Math.min(...factors)).toBeCloseTo(low, 2);
        expect(Math.max(...factors)).toBeCloseTo(high, 2);
      },
    );

    it.each(GATED_PRESETS.map((preset) => [preset, gatePulses(preset)]))(
      'cuts preset %s into %s pulses',
      (preset, pulses) => {
        const factors = gateFactors(preset, 0.7, 6);
        let closings = 0;
        for (let i = 1; i < factors.length; i++) {
          if (factors[i - 1] >= 0.5 && factors[i] < 0.5) closings++;
        }
        expect(closings).toBe(pulses);
      },
    );

    it('pulses both songs of a join together', () => {
      const fadeIn = makeFadeCurve(true, 28, 0.7, 6);
      const fadeOut = makeFadeCurve(false, 28, 0.7, 6);
      for (let h = 50; h < 2350; h += 37) {
        const u = uAt(fadeIn, h);
        expect(fadeOut[h] / (1 - u)).toBeCloseTo(fadeIn[h] / u, 4);
      }
    });

    it('shortens the open part of each pulse as intensity rises', () => {
      const openShare = (intensity: number) => {
        const factors = gateFactors(42, intensity, 6);
        return factors.filter((f) => f > 0.5).length / factors.length;
      };
      expect(openShare(0.1)).toBeGreaterThan(openShare(0.7));
      expect(openShare(0.7)).toBeGreaterThan(openShare(1));
    });
  });

  it.each(
    TRANSITION_PRESETS.map((_, i) => i).filter((preset) => gatePulses(preset) === 0),
  )('ignores intensity for ungated preset %s', (preset) => {
    for (const fadeIn of [true, false]) {
      expect(makeFadeCurve(fadeIn, preset, 0.1, 6)).toEqual(makeFadeCurve(fadeIn, preset, 1, 6));
    }
  });

  it.each([
    { preset: 16, fadeIn: true, of: (u: number) => (u ** 0.48) ** 0.4 },
    { preset: 16, fadeIn: false, of: (u: number) => ((1 - u) ** 0.48) ** 2.8 },
    { preset: 17, fadeIn: true, of: (u: number) => u ** 0.4 },
    { preset: 18, fadeIn: false, of: (u: number) => (1 - u) ** 2.8 },
  ])('raises preset $preset (fade-in $fadeIn) by its extra power', ({ preset, fadeIn, of }) => {
    const curve = makeFadeCurve(fadeIn, preset, 0.7, 6);
    for (const h of [1, 240, 1200, 2000, 2398]) {
      expect(curve[h]).toBeCloseTo(clampToRange(of(uAt(curve, h))), 6);
    }
  });
});
