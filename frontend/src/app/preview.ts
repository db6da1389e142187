import { createPreviewMaster } from '../audio/graph';
import { scheduleTurntableEffect } from '../audio/turntable';
import { DEFAULT_TRANSITION, layoutMix, type Track, type Transition } from '../mix/model';
import { makeFadeCurve, SCRATCH_PRESETS } from '../mix/presets';
import { failureText, type AppContext } from './context';

/** A fade never reaches 0. */
export const FLOOR_GAIN = 0.0001;
/** Shortest ramp when a play starts inside a fade-out. */
const SHORTEST_RAMP = 0.001;
/** "Preview join" starts this long before the join's overlap. */
export const PREVIEW_JOIN_LEAD = 3;

/** The audio builders the preview uses; tests hand in recording stand-ins. */
export interface PreviewAudio {
  createPreviewMaster(context: BaseAudioContext, master: number): AudioNode;
  scheduleTurntableEffect(
    context: BaseAudioContext,
    destination: AudioNode,
    track: Track,
    position: number,
    when: number,
    overlap: number,
    transition: Transition,
  ): AudioScheduledSourceNode;
  makeFadeCurve(fadeIn: boolean, preset: number, intensity: number, overlap: number): Float32Array;
}

export const PREVIEW_AUDIO: PreviewAudio = {
  createPreviewMaster: (context, master) => createPreviewMaster(context, master),
  scheduleTurntableEffect: (...args) => scheduleTurntableEffect(...args),
  makeFadeCurve: (...args) => makeFadeCurve(...args),
};

const joinAt = (transitions: readonly Transition[], i: number): Transition =>
  transitions[i] ?? DEFAULT_TRANSITION;

/** Ends the preview; the playhead stays where it is (that is what makes this a pause). */
export function stopPlayback(ctx: AppContext): void {
  releasePreview(ctx);
  if (ctx.store.get().playing) ctx.store.update(() => ({ playing: false }));
}

/** Teardown when the application goes away: the same release, with no state to set. */
export function releasePreview(ctx: AppContext): void {
  const refs = ctx.preview;
  for (const source of refs.sources) {
    try {
      source.stop();
    } catch {
      // A source that never started or already ended cannot be stopped; nothing is lost.
    }
  }
  refs.sources = [];
  refs.pending = null;
  const live = refs.context;
  refs.context = null;
  if (live) {
    try {
      void live.close().catch(() => undefined);
    } catch {
      // Closing is best effort; the context is forgotten either way.
    }
  }
  if (refs.frame !== null) {
    ctx.platform.cancelFrame(refs.frame);
    refs.frame = null;
  }
}

/**
 * Starts a fresh preview at `position` (the playhead when none is given): every song still ahead
 * is scheduled at once on a new context's clock, then the frame loop follows that clock.
 */
export function playFrom(ctx: AppContext, position?: number, audio: PreviewAudio = PREVIEW_AUDIO): void {
  const requested = position ?? ctx.store.get().playhead;
  const P = Number.isFinite(requested) ? requested : 0;
  stopPlayback(ctx);
  if (!ctx.store.get().songs.length) return;
  // The first node of a fresh context holds the page's thread while the web view starts its audio
  // output (a tenth of a second), so the play is built once the button's new look is painted; a
  // stop, or another play, before then leaves this one unbuilt.
  const play = {};
  ctx.preview.pending = play;
  ctx.store.update(() => ({ playing: true }));
  ctx.platform.afterPaint(() => {
    if (ctx.preview.pending !== play) return;
    ctx.preview.pending = null;
    buildPlay(ctx, P, audio);
  });
}

/** Schedules every song still ahead of `P` at once on a new context's clock, then follows it. */
function buildPlay(ctx: AppContext, P: number, audio: PreviewAudio): void {
  const { songs, transitions, master } = ctx.store.get();
  if (!songs.length) return stopPlayback(ctx);
  const refs = ctx.preview;
  try {
    const live = ctx.platform.createAudioContext();
    refs.context = live;
    const bus = audio.createPreviewMaster(live, master);
    const slots = layoutMix(songs, transitions);
    const mixLength = slots[slots.length - 1].end;

    songs.forEach((song, i) => {
      const S = slots[i];
      if (S.end <= P) return;
      const source = live.createBufferSource();
      source.buffer = song.buffer;
      const fadeIn = live.createGain();
      const fadeOut = live.createGain();
      source.connect(fadeIn);
      fadeIn.connect(fadeOut);
      fadeOut.connect(bus);

      const now = live.currentTime;
      const wait = Math.max(0, S.start - P);
      const offset = Math.max(0, P - S.start);
      const T = now + wait;

      if (i > 0 && S.overlap > 0) {
        const incoming = joinAt(transitions, i - 1);
        if (P <= S.start) {
          fadeIn.gain.value = FLOOR_GAIN;
          const curve = audio.makeFadeCurve(true, incoming.preset, incoming.intensity, S.overlap);
          fadeIn.gain.setValueCurveAtTime(curve, T, S.overlap);
        } else if (offset < S.overlap) {
          const start = Math.max(FLOOR_GAIN, Math.sin((offset / S.overlap) * (Math.PI / 2)));
          fadeIn.gain.setValueAtTime(start, T);
          fadeIn.gain.linearRampToValueAtTime(1, T + S.overlap - offset);
        }
      }

      const N = slots[i + 1];
      if (N && N.overlap > 0) {
        const outgoing = joinAt(transitions, i);
        const lead = N.start - P;
        if (lead >= 0) {
          const when = now + lead;
          fadeOut.gain.value = 1;
          const curve = audio.makeFadeCurve(false, outgoing.preset, outgoing.intensity, N.overlap);
          fadeOut.gain.setValueCurveAtTime(curve, when, N.overlap);
          if (SCRATCH_PRESETS.includes(outgoing.preset)) {
            const effect = audio.scheduleTurntableEffect(
              live, bus, song, N.start - S.start, when, N.overlap, outgoing,
            );
            refs.sources.push(effect);
          }
        } else {
          const gone = P - N.start;
          fadeOut.gain.setValueAtTime(Math.max(FLOOR_GAIN, 1 - gone / N.overlap), T);
          fadeOut.gain.linearRampToValueAtTime(FLOOR_GAIN, T + Math.max(SHORTEST_RAMP, N.overlap - gone));
        }
      }

      source.start(T, offset);
      refs.sources.push(source);
    });

    refs.origin = live.currentTime - P;
    followClock(ctx, live, mixLength);
  } catch (error) {
    ctx.store.update(() => ({ playing: false, status: `Playback error: ${failureText(error)}` }));
  }
}

/** Moves the playhead on every display frame and stops the play at the length it started with. */
function followClock(ctx: AppContext, live: AudioContext, mixLength: number): void {
  ctx.preview.frame = ctx.platform.requestFrame(() => {
    ctx.preview.frame = null;
    if (ctx.preview.context !== live) return;
    const position = live.currentTime - ctx.preview.origin;
    ctx.store.update(() => ({ playhead: Math.min(mixLength, position) }));
    if (position >= mixLength) stopPlayback(ctx);
    else followClock(ctx, live, mixLength);
  });
}

/** The play button: pauses while playing, else plays from the playhead. */
export function togglePlay(ctx: AppContext, audio: PreviewAudio = PREVIEW_AUDIO): void {
  if (ctx.store.get().playing) stopPlayback(ctx);
  else playFrom(ctx, undefined, audio);
}

/** The stop button: stop, then rewind to the start. */
export function stopAndRewind(ctx: AppContext): void {
  stopPlayback(ctx);
  ctx.store.update(() => ({ playhead: 0 }));
}

/** The seek slider: moves the playhead; while playing, restarts the play there. */
export function seekTo(ctx: AppContext, position: number, audio: PreviewAudio = PREVIEW_AUDIO): void {
  ctx.store.update(() => ({ playhead: position }));
  if (ctx.store.get().playing) playFrom(ctx, position, audio);
}

/** Three seconds before the selected join's overlap begins, never before the mix starts. */
export function previewJoinStart(ctx: AppContext): number {
  const { songs, transitions, selectedTransition } = ctx.store.get();
  if (songs.length < 2) return 0;
  const slots = layoutMix(songs, transitions);
  const after = Math.min(Math.max(0, Math.trunc(selectedTransition) || 0) + 1, slots.length - 1);
  return Math.max(0, slots[after].start - PREVIEW_JOIN_LEAD);
}

export function previewJoin(ctx: AppContext, audio: PreviewAudio = PREVIEW_AUDIO): void {
  playFrom(ctx, previewJoinStart(ctx), audio);
}
