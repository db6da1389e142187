/**
 * The audio graphs through which the mix is heard: the live preview's output bus, and the whole
 * mix for the export inside an offline context, with the treatments that only the export applies
 * (filter sweeps, echo sends, pan ramps) and the synthesised turntable sounds at the joins.
 */
import { DEFAULT_TRANSITION, layoutMix, type Track, type Transition } from '../mix/model';
import {
  ECHO_PRESETS,
  FILTER_SWEEP_PRESETS,
  PAN_PRESETS,
  SCRATCH_PRESETS,
  makeFadeCurve,
} from '../mix/presets';
import { scheduleTurntableEffect } from './turntable';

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
const SHORTEST_JOIN = 0.01;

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
  const joinAt = (i: number): Transition => transitions[i] ?? DEFAULT_TRANSITION;

  songs.forEach((song, i) => {
    const slot = slots[i];
    const next = slots[i + 1];
    const incoming = i > 0 ? joinAt(i - 1) : undefined;
    const outgoing = next ? joinAt(i) : undefined;

    const source = new AudioBufferSourceNode(context, { buffer: song.buffer });
    const fadeIn = new GainNode(context);
    const fadeOut = new GainNode(context);
    source.connect(fadeIn);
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
        if (moment > 0) {
          filter.frequency.setValueAtTime(sweep.from, moment);
          filter.frequency.exponentialRampToValueAtTime(sweep.to, moment + seconds);
          // The last song plays on after its sweep: bring it back to its resting cutoff rather
          // than leave the rest of the mix filtered.
          if (!next) filter.frequency.exponentialRampToValueAtTime(sweep.rest, moment + 2 * seconds);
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
        panner.pan.setValueAtTime(-PAN_WIDTH, Math.max(0, slot.start));
        panner.pan.linearRampToValueAtTime(PAN_WIDTH, Math.max(0.01, slot.end));
        chainEnd.connect(panner);
        chainEnd = panner;
      }
    }
    chainEnd.connect(masterGain);

    if (incoming && slot.overlap > SHORTEST_JOIN) {
      fadeIn.gain.value = FLOOR_GAIN;
      fadeIn.gain.setValueCurveAtTime(
        makeFadeCurve(true, incoming.preset, incoming.intensity, slot.overlap),
        Math.max(0, slot.start),
        slot.overlap,
      );
    }

    fadeOut.gain.value = 1;
    if (next && outgoing) {
      if (next.overlap > SHORTEST_JOIN) {
        fadeOut.gain.setValueCurveAtTime(
          makeFadeCurve(false, outgoing.preset, outgoing.intensity, next.overlap),
          next.start,
          next.overlap,
        );
        if (SCRATCH_PRESETS.includes(outgoing.preset)) {
          scheduleTurntableEffect(
            context,
            masterGain,
            song,
            next.start - slot.start,
            next.start,
            next.overlap,
            outgoing,
          );
        }
      } else {
        fadeOut.gain.setValueAtTime(FLOOR_GAIN, slot.end);
      }
    }

    source.start(Math.max(0, slot.start));
  });

  return slots.length > 0 ? slots[slots.length - 1].end : 0;
}
