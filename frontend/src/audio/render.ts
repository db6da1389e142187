import { layoutMix, type Track, type Transition } from '../mix/model';
import { buildMixGraph } from './graph';
import { applyLimiter } from './limiter';

/**
 * Renders the whole mix offline at the first song's rate, in stereo, with every treatment, then
 * holds its peaks at the limiter's ceiling. Resolves to the rendered and limited buffer.
 */
export async function renderMix(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
): Promise<AudioBuffer> {
  if (songs.length === 0) throw new Error('There are no songs to render.');
  const rate = songs[0].buffer.sampleRate;
  const slots = layoutMix(songs, transitions);
  const total = slots[slots.length - 1].end;
  const context = new OfflineAudioContext(2, Math.ceil(total * rate) + 1, rate);
  buildMixGraph(context, songs, transitions, master);
  const buffer = await context.startRendering();
  applyLimiter(buffer);
  return buffer;
}
