/**
 * The 50 transition presets: their names, the families that decide what happens at a join, the
 * tab each is listed under, and the gain curves that fade one song out and the next one in.
 */

export const TRANSITION_PRESETS: readonly string[] = Object.freeze([
  'Smooth Crossfade',
  'Equal Power Blend',
  'Linear Fade',
  'Long Dissolve',
  'Quick Swap',
  'Hard Cut',
  'Bass Swap',
  'Treble Sweep',
  'Low Pass Wash',
  'High Pass Lift',
  'Filter Tunnel',
  'Echo Out',
  'Echo In',
  'Echo Bridge',
  'Delay Throw',
  'Tape Stop',
  'Tape Start',
  'Vinyl Brake',
  'Vinyl Spin Up',
  'Scratch Drop',
  'Baby Scratch',
  'Chirp Scratch',
  'Transformer Cut',
  'Crab Cuts',
  'Backspin',
  'Beat Stutter',
  'Quarter Beat Chop',
  'Half Beat Chop',
  'Gate Pulse',
  'Ping Pong Cut',
  'Drum Roll',
  'Reverse-feel Sweep',
  'Riser Blend',
  'Downlifter Blend',
  'White Noise Sweep',
  'Club Sweep',
  'Drop Switch',
  'Breakdown Blend',
  'Build Up',
  'Kick Swap',
  'Snare Snap',
  'Bass Duck',
  'Sidechain Pulse',
  'Reverb Tail',
  'Ambient Wash',
  'Stereo Pan Swap',
  'Wide To Mono',
  'Mono To Wide',
  'Double Drop',
  'Radio Tuning',
]);

/** Has its own fade shapes and a synthesised backspin in place of a scratch. */
export const BACKSPIN_PRESET = 24;
/** Own fade shapes, never gated; a synthesised turntable source starts at the join. */
export const SCRATCH_PRESETS: readonly number[] = Object.freeze([19, 20, 21, 22, 23, 24]);
/** A rhythmic gate on both fade curves. */
export const GATED_PRESETS: readonly number[] = Object.freeze([25, 26, 27, 28, 29, 30, 42]);
/** A further power on both fade curves. */
export const EXTRA_POWER_PRESETS: readonly number[] = Object.freeze([16, 17, 18]);
/** A swept filter (offline render only). */
export const FILTER_SWEEP_PRESETS: readonly number[] = Object.freeze([
  7, 8, 9, 10, 11, 12, 13, 33, 34, 35, 49,
]);
/** An echo send (offline render only). */
export const ECHO_PRESETS: readonly number[] = Object.freeze([11, 12, 13, 14, 33, 43, 44]);
/** A stereo pan sweep (offline render only). */
export const PAN_PRESETS: readonly number[] = Object.freeze([45, 46, 47]);

/** A linear peak level of about −1.0 dBFS that the offline render's limiter holds. */
export const LIMITER_CEILING = 0.891;

export const PRESET_CATEGORIES = Object.freeze([
  'All',
  'Blend',
  'Scratch',
  'Filter',
  'Echo',
  'Rhythm',
  'FX',
] as const);

export type PresetCategory = (typeof PRESET_CATEGORIES)[number];

// Tabs are chosen by their own lists, not by the families: a preset can sweep a filter and echo
// and still be listed under "Echo" or "FX".
const FILTER_TAB: readonly number[] = [7, 8, 9, 10, 34, 35, 49];
const ECHO_TAB: readonly number[] = [11, 12, 13, 14, 43, 44];
const RHYTHM_TAB: readonly number[] = [25, 26, 27, 28, 29, 30, 36, 37, 38, 39, 40, 41, 42, 48];

/** The name of the tab that lists the preset; the first rule that holds decides. */
export function presetCategory(index: number): Exclude<PresetCategory, 'All'> {
  if (index < 7) return 'Blend';
  if (index >= 19 && index <= 24) return 'Scratch';
  if (FILTER_TAB.includes(index)) return 'Filter';
  if (ECHO_TAB.includes(index)) return 'Echo';
  if (RHYTHM_TAB.includes(index)) return 'Rhythm';
  return 'FX';
}

export type FadeShape =
  | 'backspin'
  | 'scratch'
  | 'equal power'
  | 'power 1.8'
  | 'steep'
  | 'power 0.48'
  | 'linear';

/** Which shape the preset's two gain curves take before any gate or extra power. */
export function fadeShape(preset: number): FadeShape {
  if (preset === BACKSPIN_PRESET) return 'backspin';
  if (SCRATCH_PRESETS.includes(preset)) return 'scratch';
  switch (((preset % 10) + 10) % 10) {
    case 0:
    case 1:
      return 'equal power';
    case 3:
      return 'power 1.8';
    case 4:
      return 'steep';
    case 5:
    case 6:
      return 'power 0.48';
    default:
      return 'linear';
  }
}

/** Pulses of the rhythmic gate over one join, or 0 for a preset without a gate. */
export function gatePulses(preset: number): number {
  if (!GATED_PRESETS.includes(preset) || SCRATCH_PRESETS.includes(preset)) return 0;
  return preset === 25 ? 16 : 8;
}

export function sigmoid(x: number, k: number): number {
  return 0.5 + 0.5 * Math.tanh(x * k);
}

const POINTS_PER_SECOND = 400;
const MIN_POINTS = 256;
const MAX_POINTS = 16_384;
/** Audio graphs never take a gain to 0. */
const FLOOR = 0.0001;
const HALF_PI = Math.PI / 2;
const TWO_PI = 2 * Math.PI;
/** The ending song is gone this long after a backspin starts, whatever the overlap. */
const BACKSPIN_CUT_SECONDS = 0.08;
/** Width of the gate's edges, in seconds of one pulse's cycle. */
const GATE_EDGE_SECONDS = 0.006;

// Shape codes for the point loop; the branch is chosen once per curve.
const Shape = {
  BackspinIn: 0,
  BackspinOut: 1,
  ScratchIn: 2,
  ScratchOut: 3,
  EqualPower: 4,
  Steep: 5,
  Power: 6,
  Linear: 7,
} as const;
type ShapeCode = (typeof Shape)[keyof typeof Shape];

function shapeCode(fadeIn: boolean, preset: number): ShapeCode {
  switch (fadeShape(preset)) {
    case 'backspin':
      return fadeIn ? Shape.BackspinIn : Shape.BackspinOut;
    case 'scratch':
      return fadeIn ? Shape.ScratchIn : Shape.ScratchOut;
    case 'equal power':
      return Shape.EqualPower;
    case 'steep':
      return Shape.Steep;
    case 'power 1.8':
    case 'power 0.48':
      return Shape.Power;
    case 'linear':
      return Shape.Linear;
  }
}

const SHAPE_EXPONENT: Partial<Record<FadeShape, number>> = { 'power 1.8': 1.8, 'power 0.48': 0.48 };

/** How many points a curve over `overlap` seconds holds: 400 a second, 256 to 16,384. */
export function fadeCurveLength(overlap: number): number {
  const wanted = Math.ceil(POINTS_PER_SECOND * overlap);
  // Written so that a NaN overlap falls to the minimum rather than an empty curve.
  return wanted >= MIN_POINTS ? Math.min(wanted, MAX_POINTS) : MIN_POINTS;
}

/**
 * The gain curve for one song at one join: the fade-in of the song that begins (fadeIn true) or
 * the fade-out of the song that ends, evenly spaced from the join's start to its end. `overlap`
 * is the join's real length in seconds. Every value lies in 0.0001 … 1.
 */
export function makeFadeCurve(
  fadeIn: boolean,
  preset: number,
  intensity: number,
  overlap: number,
): Float32Array {
  const points = fadeCurveLength(overlap);
  const curve = new Float32Array(points);
  const last = points - 1;

  const pulses = gatePulses(preset);
  const gated = pulses > 0;
  const gatePhase = TWO_PI * pulses;
  const gateOffset = 0.5 - 0.3 * intensity;
  // Twice the sigmoid's slope s / 6, for the logistic form used in the loop.
  const gateSteepness = gated
    ? (2 * Math.max(2, overlap / pulses / (TWO_PI * GATE_EDGE_SECONDS))) / 6
    : 0;

  // The extra power comes after the gate; with no gate between them it folds into the shape's
  // own power, so each point takes at most one power.
  let shape = shapeCode(fadeIn, preset);
  let shapeExponent = SHAPE_EXPONENT[fadeShape(preset)] ?? 1;
  let extraExponent = EXTRA_POWER_PRESETS.includes(preset) ? (fadeIn ? 0.4 : 2.8) : 1;
  if (extraExponent !== 1 && !gated && (shape === Shape.Power || shape === Shape.Linear)) {
    shape = Shape.Power;
    shapeExponent *= extraExponent;
    extraExponent = 1;
  }
  const powered = extraExponent !== 1;
  // Backspin fade-out: the time since the join started, in units of the 0.08-second cut.
  const backspinRate = overlap / BACKSPIN_CUT_SECONDS;

  for (let h = 0; h < points; h++) {
    const u = h / last;
    const plain = fadeIn ? u : 1 - u;
    let g: number;
    // Powers are written as exp(e·log x) and the logistic steps as 1 / (1 + exp(−2y)), the same
    // values as pow and 0.5 + 0.5·tanh(y) at a fraction of the cost.
    switch (shape) {
      case Shape.BackspinIn:
        g = Math.sin((u < 0.5 ? u / 0.5 : 1) * HALF_PI);
        break;
      case Shape.BackspinOut: {
        const t = u * backspinRate;
        g = Math.cos((t < 1 ? (t > 0 ? t : 0) : 1) * HALF_PI);
        break;
      }
      case Shape.ScratchIn:
        g = Math.sin((u < 0.6 ? u / 0.6 : 1) * HALF_PI);
        break;
      case Shape.ScratchOut:
        g = Math.cos((u < 0.12 ? u / 0.12 : 1) * HALF_PI);
        break;
      case Shape.EqualPower:
        g = Math.sin(plain * HALF_PI);
        break;
      case Shape.Steep:
        g = 1 / (1 + Math.exp(40 - 80 * plain));
        break;
      case Shape.Power:
        g = Math.exp(shapeExponent * Math.log(plain));
        break;
      default:
        g = plain;
    }
    if (gated) {
      g *= 0.15 + 0.85 / (1 + Math.exp(-gateSteepness * (Math.sin(gatePhase * u) + gateOffset)));
    }
    if (powered) g = Math.exp(extraExponent * Math.log(g));
    // Comparisons, not Math.min/max, so that a NaN also lands on the floor.
    curve[h] = g > 1 ? 1 : g >= FLOOR ? g : FLOOR;
  }
  return curve;
}
