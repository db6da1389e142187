import type { Transition } from '../mix/model';
import type { AppContext } from './context';
import { stopPlayback } from './preview';

/** Swaps a song with its neighbour; a move past either end is ignored and leaves a preview playing. */
export function moveTrack(ctx: AppContext, index: number, delta: number): void {
  const target = index + delta;
  const count = ctx.store.get().songs.length;
  if (target < 0 || target >= count || index < 0 || index >= count) return;
  stopPlayback(ctx);
  ctx.store.update((now) => {
    if (target >= now.songs.length || index >= now.songs.length) return {};
    const songs = now.songs.slice();
    [songs[index], songs[target]] = [songs[target], songs[index]];
    return { songs, playhead: 0 };
  });
}

/**
 * Removes a song and the join before it (for the first song, the join after it), so the join
 * after a middle song now joins its two neighbours.
 */
export function removeTrack(ctx: AppContext, index: number): void {
  stopPlayback(ctx);
  ctx.store.update((now) => {
    if (index < 0 || index >= now.songs.length) return {};
    const songs = now.songs.filter((_, i) => i !== index);
    const drop = Math.max(0, index - 1);
    const transitions = now.transitions.length
      ? now.transitions.filter((_, i) => i !== drop)
      : now.transitions;
    return { songs, transitions, selectedTransition: 0, playhead: 0 };
  });
}

/** Changes the selected join's transition; a running preview keeps what it started with. */
export function updateTransition(ctx: AppContext, patch: Partial<Transition>): void {
  ctx.store.update((now) => {
    if (!now.transitions.length) return {};
    const selected = Math.trunc(now.selectedTransition) || 0;
    const at = Math.max(0, Math.min(selected, now.transitions.length - 1));
    const old = now.transitions[at];
    const next: Transition = {
      preset: patch.preset ?? old.preset,
      seconds: patch.seconds ?? old.seconds,
      intensity: patch.intensity ?? old.intensity,
    };
    const transitions = now.transitions.slice();
    transitions[at] = next;
    return { transitions };
  });
}

export function selectTransition(ctx: AppContext, index: number): void {
  ctx.store.update(() => ({ selectedTransition: index }));
}

export function setMaster(ctx: AppContext, master: number): void {
  ctx.store.update(() => ({ master }));
}
