/**
 * The mix as a sum of independent parts, for rendering on several threads at once. Every song's
 * chain (its fades, filter, pan, echo and turntable sound) only adds into the master gain, and
 * sounds only from its song's start to its end plus a short tail, so each song can be rendered in
 * a context of its own. A long song is cut further where its chain holds still; each piece after
 * the first starts a little early, so that its filter and echo have settled by the first frame
 * that counts.
 */
import { ECHO_PRESETS } from '../mix/presets';
import type { Track, TrackSlot, Transition } from '../mix/model';
import { addSongChain, chainSettles, governingJoin, songTurntable } from './graph';
import type { Synthesis } from './turntable';
import { freeNow } from './memory';

/** One piece of one song's chain; frames on the mix timeline. */
export interface MixPart {
  song: number;
  /** Mix frame of the context's first frame. */
  from: number;
  /** First frame that goes into the mix; the frames before it only warm the chain up. */
  keep: number;
  /** Frame after the last one rendered. */
  end: number;
}

/** The render quantum: parts start on its multiples, so their quanta fall where the whole mix's do. */
export const QUANTUM = 128;
/** Pieces are cut at multiples of this many frames (about 12 s at 44.1 kHz). */
export const PART_FRAMES = 1 << 19;
/**
 * How long a chain sounds after its song ends: the echo's repeats (0.28 per 0.23 s) are below a
 * hundredth of a 16-bit step by then, and the turntable sound and the filters long over.
 */
export const PART_TAIL_SECONDS = 3;
/** Lead-in of a piece with an echo: the repeats of everything before it have died away. */
const ECHO_WARM_SECONDS = 3;
/** Lead-in of any other piece: far longer than the filters ring. */
const WARM_SECONDS = 0.25;

const quanta = (frames: number) => Math.ceil(frames / QUANTUM) * QUANTUM;

/**
 * The parts of a mix of `frames` frames at `rate`: for each song its pieces in order, whose kept
 * frames follow one another without gap from the quantum at or before the song's start to the
 * end of its tail (or of the mix). Cuts fall on multiples of `partFrames` (itself a multiple of
 * the quantum) where the song's chain holds still, lead-in included.
 */
export function planParts(
  transitions: readonly Transition[],
  slots: readonly TrackSlot[],
  rate: number,
  frames: number,
  partFrames: number = PART_FRAMES,
): MixPart[] {
  if (partFrames % QUANTUM !== 0 || partFrames <= 0) throw new RangeError('Pieces must be whole quanta.');
  const parts: MixPart[] = [];
  slots.forEach((slot, i) => {
    const start = Math.max(0, slot.start);
    const first = Math.min(frames, Math.floor((start * rate) / QUANTUM) * QUANTUM);
    const end = Math.min(frames, Math.ceil((slot.end + PART_TAIL_SECONDS) * rate));
    if (!(end > first)) return;
    const governing = governingJoin(transitions, slots, i);
    const echo = governing !== undefined && ECHO_PRESETS.includes(governing.preset);
    const warm = quanta((echo ? ECHO_WARM_SECONDS : WARM_SECONDS) * rate);
    // The chain holds still from `settled` to `moves`; a quantum of margin on each side keeps
    // rounding of the times from putting a change on the wrong side of a cut.
    const settled = Math.ceil(chainSettles(transitions, slots, i) * rate) + QUANTUM;
    const next = slots[i + 1];
    const moves = Math.floor((next ? next.start : slot.end) * rate) - QUANTUM;
    const cuts: number[] = [];
    for (let cut = Math.ceil((settled + warm) / partFrames) * partFrames; cut <= moves; cut += partFrames) {
      if (cut > first && cut < end) cuts.push(cut);
    }
    let keep = first;
    for (const cut of [...cuts, end]) {
      const from = keep === first ? first : keep - warm;
      parts.push({ song: i, from, keep, end: cut });
      keep = cut;
    }
  });
  return parts;
}

/**
 * Renders one part at `rate`, its song's chain feeding a master gain of `master`. A turntable sound
 * in it is made first, a slice at a time, with `pause` awaited between slices.
 */
export async function renderPart(
  songs: readonly Track[],
  transitions: readonly Transition[],
  slots: readonly TrackSlot[],
  master: number,
  part: MixPart,
  rate: number,
  pause: () => Promise<void> = async () => undefined,
): Promise<AudioBuffer> {
  const length = part.end - part.from;
  const synthesis = songTurntable(songs, transitions, slots, part.song, part.from, length, rate);
  const turntable = synthesis && (await finishSliced(synthesis, pause));
  const context = new OfflineAudioContext(2, length, rate);
  const masterGain = new GainNode(context, { gain: master });
  masterGain.connect(context.destination);
  addSongChain(context, masterGain, songs, transitions, slots, part.song, part.from, length, turntable);
  return context.startRendering();
}

async function finishSliced(steps: Synthesis, pause: () => Promise<void>): Promise<[Float32Array, Float32Array]> {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await pause();
  }
}

/**
 * Gives a summed part's samples back at once. Left to the collector they stay until its next full
 * collection, which a heap that holds the decoded songs puts off by gigabytes; detached, they are
 * freed now, and the next part's render reuses their warm pages instead of touching fresh ones.
 */
export function releasePart(rendered: AudioBuffer): void {
  for (let c = 0; c < rendered.numberOfChannels; c++) freeNow(rendered.getChannelData(c).buffer);
}
