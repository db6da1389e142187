/**
 * The audio graphs through which the mix is heard: the live preview's output bus, and the whole
 * mix for the export inside an offline context, with the treatments that only the export applies
 * (filter sweeps, echo sends, pan ramps) and the synthesised turntable sounds at the joins.
 */
import { DEFAULT_TRANSITION, layoutMix, type Track, type TrackSlot, type Transition } from '../mix/model';
import {
  ECHO_PRESETS,
  FILTER_SWEEP_PRESETS,
  PAN_PRESETS,
  SCRATCH_PRESETS,
  makeFadeCurve,
} from '../mix/presets';
import { scheduleTurntableEffect, turntableSteps, type Synthesis } from './turntable';

/** The preview bus plays the master level a little lower, leaving the compressor some room. */
export const PREVIEW_MASTER_SCALE = 0.89;
export const PREVIEW_COMPRESSOR = Object.freeze({
  threshold: -4,
  knee: 2,
  ratio: 20,
  attack: 0.002,
  release: 0.12,
});
export const ECHO_DELAY_SECONDS = 0.23;
export const ECHO_FEEDBACK = 0.28;
/** Pan of a panned song at its start; it ends at the opposite side. */
export const PAN_WIDTH = 0.65;
/** A silent fade gain: audio graphs never take a gain to 0. */
const FLOOR_GAIN = 0.0001;
/** Joins this short or shorter get no fade curves and no turntable sound. */
export const SHORTEST_JOIN = 0.01;

export interface FilterSweep {
  type: BiquadFilterType;
  /** Cutoff while the song plays outside its sweep, in Hz. */
  rest: number;
  /** Cutoff at the sweep moment, in Hz. */
  from: number;
  /** Cutoff at the end of the sweep, in Hz. */
  to: number;
}

/**
 * The filter sweep of a preset of `FILTER_SWEEP_PRESETS`. The high-pass of "High Pass Lift" sweeps
 * down from 16 kHz like the low-passes, but rests at 100 Hz like "Treble Sweep": resting at 16 kHz
 * would leave only hiss of the song until its join.
 */
export function filterSweep(preset: number): FilterSweep {
  if (preset === 7) return { type: 'highpass', rest: 100, from: 100, to: 13_000 };
  if (preset === 9) return { type: 'highpass', rest: 100, from: 16_000, to: 400 };
  return { type: 'lowpass', rest: 16_000, from: 16_000, to: 400 };
}

/**
 * The preview's output bus: a gain of master × 0.89 into a fast compressor into the speakers.
 * Everything the preview plays connects to the returned gain; it is set once.
 */
export function createPreviewMaster(context: BaseAudioContext, master: number): GainNode {
  const gain = new GainNode(context, { gain: master * PREVIEW_MASTER_SCALE });
  const compressor = new DynamicsCompressorNode(context, PREVIEW_COMPRESSOR);
  gain.connect(compressor);
  compressor.connect(context.destination);
  return gain;
}

/**
 * Builds the whole mix in `context`, whose time 0 is the start of the mix: every song as a source
 * with its fade-in and fade-out gains and the treatments of its governing join, the turntable
 * sounds at scratch-family joins, all into one master gain. Schedules everything and returns the
 * mix length in seconds before anything is heard. Errors of the audio graph reach the caller.
 */
export function buildMixGraph(
  context: BaseAudioContext,
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
): number {
  const slots = layoutMix(songs, transitions);
  const masterGain = new GainNode(context, { gain: master });
  masterGain.connect(context.destination);
  songs.forEach((_, i) => addSongChain(context, masterGain, songs, transitions, slots, i, 0, Infinity));
  return slots.length > 0 ? slots[slots.length - 1].end : 0;
}

/** The transition of join i, or the default one where the list is short. */
export function joinAt(transitions: readonly Transition[], i: number): Transition {
  return transitions[i] ?? DEFAULT_TRANSITION;
}

/** The join whose treatment song i takes: its outgoing one, or for the last song its incoming one. */
export function governingJoin(
  transitions: readonly Transition[],
  slots: readonly TrackSlot[],
  i: number,
): Transition | undefined {
  if (i + 1 < slots.length) return joinAt(transitions, i);
  return i > 0 ? joinAt(transitions, i - 1) : undefined;
}

/**
 * The mix time before which song i's chain still changes at its start: its fade-in curve, and
 * for the last song the filter sweep it shares with the song before it. Past this and before the
 * next song starts, the chain holds still except for a pan ramp.
 */
export function chainSettles(transitions: readonly Transition[], slots: readonly TrackSlot[], i: number): number {
  const slot = slots[i];
  let settled = Math.max(0, slot.start);
  if (i > 0 && slot.overlap > SHORTEST_JOIN) settled += slot.overlap;
  const governing = governingJoin(transitions, slots, i);
  if (governing && i + 1 === slots.length && FILTER_SWEEP_PRESETS.includes(governing.preset)) {
    settled = Math.max(settled, slot.start + 2 * governing.seconds);
  }
  return settled;
}

/**
 * The turntable sound that song i's chain plays in a context of `frames` frames from frame
 * `offset` of the mix, made a slice at a time (see `addSongChain`), or undefined when it plays none.
 */
export function songTurntable(
  songs: readonly Track[],
  transitions: readonly Transition[],
  slots: readonly TrackSlot[],
  i: number,
  offset: number,
  frames: number,
  rate: number,
): Synthesis | undefined {
  const next = slots[i + 1];
  if (!next || !reachesJoin(next, offset, frames, rate) || !(next.overlap > SHORTEST_JOIN)) return undefined;
  const outgoing = joinAt(transitions, i);
  if (!SCRATCH_PRESETS.includes(outgoing.preset)) return undefined;
  return turntableSteps(songs[i], next.start - slots[i].start, next.overlap, outgoing, rate);
}

/** Whether a context of `frames` frames from frame `offset` of the mix reaches the next song's start. */
function reachesJoin(next: TrackSlot, offset: number, frames: number, rate: number): boolean {
  return next.start - offset / rate < frames / rate;
}

/**
 * Adds song i's chain to `context`, feeding `masterGain`. The context's first frame is frame
 * `offset` of the mix, and it renders `frames` frames; the whole mix uses 0 and Infinity. A later
 * offset may lie before the song starts, or where its chain holds still (between `chainSettles`
 * and the next song's start): the chain then starts in the state it holds there. `turntable` is
 * the sound of `songTurntable` when it is already made.
 */
export function addSongChain(
  context: BaseAudioContext,
  masterGain: AudioNode,
  songs: readonly Track[],
  transitions: readonly Transition[],
  slots: readonly TrackSlot[],
  i: number,
  offset: number,
  frames: number,
  turntable?: [Float32Array, Float32Array],
): void {
  const song = songs[i];
  const slot = slots[i];
  const next = slots[i + 1];
  const incoming = i > 0 ? joinAt(transitions, i - 1) : undefined;
  const outgoing = next ? joinAt(transitions, i) : undefined;
  const rate = context.sampleRate;
  const from = offset / rate;
  const at = (time: number) => shiftTime(time, offset, rate);
  // A context that begins on the quantum where the song starts has not started it yet, even when
  // rounding puts that quantum's time a hair after the song's.
  const started = from - Math.max(0, slot.start) > 0.5 / rate;

  const source = started
    ? songFrom(context, song.buffer, slot.start, from)
    : { node: new AudioBufferSourceNode(context, { buffer: song.buffer }), when: at(slot.start), offset: 0 };
  const fadeIn = new GainNode(context);
  const fadeOut = new GainNode(context);
  source.node.connect(fadeIn);
  fadeIn.connect(fadeOut);
  let chainEnd: AudioNode = fadeOut;

  // Each join's treatment falls on the song that leaves at it; the last song also takes the
  // treatment of the join by which it enters.
  const governing = outgoing ?? incoming;
  if (governing) {
    const preset = governing.preset;
    if (FILTER_SWEEP_PRESETS.includes(preset)) {
      const sweep = filterSweep(preset);
      const filter = new BiquadFilterNode(context, { type: sweep.type });
      filter.frequency.setValueAtTime(sweep.rest, 0);
      const moment = next ? next.start : slot.start;
      const seconds = governing.seconds;
      // Past the last song's sweep there is nothing left to schedule: it has returned to rest.
      if (moment > 0 && (next || !started)) {
        filter.frequency.setValueAtTime(sweep.from, at(moment));
        filter.frequency.exponentialRampToValueAtTime(sweep.to, at(moment + seconds));
        // The last song plays on after its sweep: bring it back to its resting cutoff rather
        // than leave the rest of the mix filtered.
        if (!next) filter.frequency.exponentialRampToValueAtTime(sweep.rest, at(moment + 2 * seconds));
      }
      chainEnd.connect(filter);
      chainEnd = filter;
    }
    if (ECHO_PRESETS.includes(preset)) {
      const delay = new DelayNode(context, { maxDelayTime: 1, delayTime: ECHO_DELAY_SECONDS });
      const feedback = new GainNode(context, { gain: ECHO_FEEDBACK });
      delay.connect(feedback);
      feedback.connect(delay);
      chainEnd.connect(delay);
      delay.connect(masterGain);
    }
    if (PAN_PRESETS.includes(preset)) {
      const panner = new StereoPannerNode(context);
      const begin = Math.max(0, slot.start);
      const end = Math.max(0.01, slot.end);
      // Joined in the middle, the ramp goes on from where it stands at `from`.
      const pan = started && end > begin ? -PAN_WIDTH + (2 * PAN_WIDTH * (from - begin)) / (end - begin) : -PAN_WIDTH;
      panner.pan.setValueAtTime(pan, at(begin));
      panner.pan.linearRampToValueAtTime(PAN_WIDTH, at(end));
      chainEnd.connect(panner);
      chainEnd = panner;
    }
  }
  chainEnd.connect(masterGain);

  if (incoming && slot.overlap > SHORTEST_JOIN) {
    const curve = makeFadeCurve(true, incoming.preset, incoming.intensity, slot.overlap);
    if (started) {
      fadeIn.gain.value = curve[curve.length - 1];
    } else {
      fadeIn.gain.value = FLOOR_GAIN;
      fadeIn.gain.setValueCurveAtTime(curve, at(slot.start), slot.overlap);
    }
  }

  fadeOut.gain.value = 1;
  // A context that ends before the join has no use for its fade-out or the sound made for it.
  const reached = next !== undefined && reachesJoin(next, offset, frames, rate);
  if (next && outgoing && reached) {
    if (next.overlap > SHORTEST_JOIN) {
      fadeOut.gain.setValueCurveAtTime(
        makeFadeCurve(false, outgoing.preset, outgoing.intensity, next.overlap),
        at(next.start),
        next.overlap,
      );
      if (SCRATCH_PRESETS.includes(outgoing.preset)) {
        scheduleTurntableEffect(
          context,
          masterGain,
          song,
          next.start - slot.start,
          at(next.start),
          next.overlap,
          outgoing,
          turntable,
        );
      }
    } else {
      fadeOut.gain.setValueAtTime(FLOOR_GAIN, at(slot.end));
    }
  }

  source.node.start(source.when, source.offset);
}

/**
 * A source that plays `buffer` from mix time `from` on, when the song started at mix time
 * `start`. It starts on a whole frame of the song (an offset the platform takes as it is), less
 * than one frame after `from`, so that every frame is read at the same position as from the song's
 * start (sources start between frames, and interpolate).
 */
function songFrom(
  context: BaseAudioContext,
  buffer: AudioBuffer,
  start: number,
  from: number,
): { node: AudioBufferSourceNode; when: number; offset: number } {
  const rate = buffer.sampleRate;
  // The song's first frame at or after `from`: the context's first frame, which only warms the
  // chain up, may then fall just before it.
  const first = Math.min(buffer.length - 1, Math.max(0, Math.ceil((from - start) * rate)));
  return {
    node: new AudioBufferSourceNode(context, { buffer }),
    when: Math.max(0, start + first / rate - from),
    offset: first / rate,
  };
}

/**
 * Mix time `time` in a context whose first frame is frame `offset` of the mix. The platform finds
 * an event's frame, and how far between frames it falls, from time × rate: the shifted time is
 * the one whose product is the mix's product less `offset`, as near to the bit as doubles allow
 * and never across a whole frame, so that every event falls where it falls in the whole mix.
 * Times before the context's start become 0.
 */
export function shiftTime(time: number, offset: number, rate: number): number {
  if (offset === 0) return Math.max(0, time);
  const target = time * rate - offset; // exact: offset is a whole number below time × rate
  if (!(target > 0)) return 0;
  // Of the doubles next to target ÷ rate, the one whose product is nearest the target without
  // moving the event to another frame (an event exactly on a frame belongs to that frame).
  const start = target / rate;
  let best = start;
  let miss = Infinity;
  for (let step = -3; step <= 3; step++) {
    const candidate = nextDouble(start, step);
    const product = candidate * rate;
    if (Math.ceil(product) !== Math.ceil(target)) continue;
    const distance = Math.abs(product - target);
    if (distance < miss) {
      best = candidate;
      miss = distance;
    }
  }
  return best;
}

const bits = new Float64Array(1);
const words = new BigInt64Array(bits.buffer);

/** The double `steps` places above a positive x (below it for negative steps). */
function nextDouble(x: number, steps: number): number {
  bits[0] = x;
  words[0] += BigInt(steps);
  return bits[0];
}
