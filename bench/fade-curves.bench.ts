import { expect, it } from 'vitest';
import { fadeCurveLength, makeFadeCurve, TRANSITION_PRESETS } from '../frontend/src/mix/presets';

// Fade curves are computed for every join whenever a preview starts or a render is built.
// Run: scripts/bench fade-curves

const OVERLAPS = [0.5, 20, 40.96];
const PRESETS = TRANSITION_PRESETS.map((_, i) => i);
const TRIALS = 5;
const TRIAL_MS = 400;

let sink = 0;

/** Both curves of every preset at one overlap, once. */
function oneRound(overlap: number): void {
  for (const preset of PRESETS) {
    sink += makeFadeCurve(true, preset, 0.7, overlap)[7];
    sink += makeFadeCurve(false, preset, 0.7, overlap)[7];
  }
}

/** Curves per second over trials of about trialMs each, after a warm-up; answers the median. */
function measure(round: () => void, curvesPerRound: number, trialMs = TRIAL_MS): number {
  const start = performance.now();
  while (performance.now() - start < trialMs / 2) round();
  const rates: number[] = [];
  for (let t = 0; t < TRIALS; t++) {
    let rounds = 0;
    const begin = performance.now();
    let elapsed = 0;
    do {
      round();
      rounds++;
      elapsed = performance.now() - begin;
    } while (elapsed < trialMs);
    rates.push((rounds * curvesPerRound) / (elapsed / 1000));
  }
  rates.sort((a, b) => a - b);
  return rates[Math.floor(TRIALS / 2)];
}

const fmt = (n: number) => Math.round(n).toLocaleString('en-US');

it('measures makeFadeCurve for all 50 presets', () => {
  console.log(`makeFadeCurve, all ${PRESETS.length} presets, fade-in and fade-out (median of ${TRIALS})`);
  for (const overlap of OVERLAPS) {
    const points = fadeCurveLength(overlap);
    const curves = measure(() => oneRound(overlap), PRESETS.length * 2);
    console.log(
      `  overlap ${overlap} s (${fmt(points)} points): ${fmt(curves)} curves/s, ` +
        `${fmt(curves * points)} points/s, ${((1e6 / curves) | 0).toLocaleString('en-US')} µs/curve`,
    );
  }

  const longest = OVERLAPS[OVERLAPS.length - 1];
  const perPreset = PRESETS.map((preset) => ({
    preset,
    curves: measure(() => {
      sink += makeFadeCurve(true, preset, 0.7, longest)[7];
      sink += makeFadeCurve(false, preset, 0.7, longest)[7];
    }, 2, 80),
  })).sort((a, b) => a.curves - b.curves);
  const points = fadeCurveLength(longest);
  for (const { preset, curves } of [perPreset[0], perPreset[perPreset.length - 1]]) {
    const which = preset === perPreset[0].preset ? 'slowest' : 'fastest';
    console.log(
      `  ${which} at ${longest} s: preset ${preset} "${TRANSITION_PRESETS[preset]}": ` +
        `${fmt(curves * points)} points/s`,
    );
  }
  expect(Number.isFinite(sink)).toBe(true);
});
