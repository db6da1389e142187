import { LIMITER_CEILING } from '../mix/presets';
import type { SampleBuffer } from './samples';

/** How far ahead the gain looks for a peak, in seconds. */
export const LOOKAHEAD_SECONDS = 0.005;
/** Time constant of the gain's recovery after a peak, in seconds. */
export const RELEASE_SECONDS = 0.08;
/** Samples larger than this in magnitude, infinite or not a number are taken as broken: set to 0. */
export const SAMPLE_BOUND = 1_000_000_000;

/** Look-ahead window W in frames: the window of frame k is frames k … k + W. */
export function lookaheadFrames(sampleRate: number): number {
  return Math.floor(LOOKAHEAD_SECONDS * sampleRate);
}

/** Per-frame recovery coefficient of the gain. */
export function releaseCoefficient(sampleRate: number): number {
  return Math.exp(-1 / (RELEASE_SECONDS * sampleRate));
}

/**
 * Limits every channel of the buffer in place so that no sample's magnitude exceeds `ceiling`,
 * with one gain for all channels, and returns the smallest gain applied (1 when nothing was
 * limited). The gain of frame k is the smallest need over frames k … k + W, reached by an attack
 * of at most 1/W per frame and left by an exponential release; it is applied to frame k itself.
 *
 * One forward pass in blocks of W + 1 frames. A window of W + 1 frames covers the tail of one
 * block and the head of the next, so its minimum is the smaller of the block's suffix minimum and
 * the next block's prefix minimum (van Herk / Gil-Werman). Only two blocks of needs are held at a
 * time: the extra memory does not grow with the buffer, and the minimum is the same number as the
 * one a queue over whole-length arrays finds.
 */
export function applyLimiter(buffer: SampleBuffer, ceiling: number = LIMITER_CEILING): number {
  const frames = buffer.length;
  const channelCount = buffer.numberOfChannels;
  if (frames === 0 || channelCount === 0) return 1;
  const channels: Float32Array[] = [];
  for (let c = 0; c < channelCount; c++) channels.push(buffer.getChannelData(c));

  const lookahead = lookaheadFrames(buffer.sampleRate);
  const release = releaseCoefficient(buffer.sampleRate);
  const attack = 1 / lookahead;
  const block = lookahead + 1;

  let need = new Float32Array(block); // needs of the current block
  let nextNeed = new Float32Array(block); // needs of the block after it
  const suffix = new Float32Array(block); // suffix minima of the current block
  const prefix = new Float32Array(block); // prefix minima of the next block
  const ahead = new Float32Array(block); // window minimum of each frame of the current block

  // Needs of frames from … from + block − 1; frames past the end need nothing (1), which leaves
  // every window minimum as it is. Returns whether any of them needs a gain below 1.
  const fillNeeds = (into: Float32Array, from: number): boolean =>
    channelCount === 2
      ? stereoNeeds(into, channels[0], channels[1], from, frames, ceiling)
      : anyNeeds(into, channels, from, frames, ceiling);

  let loud = fillNeeds(need, 0);
  let gain = 1;
  let lowest = 1;
  for (let base = 0; base < frames; base += block) {
    const nextLoud = fillNeeds(nextNeed, base + block);
    const count = Math.min(block, frames - base);
    // Nothing to limit here and nothing ahead: the gain stays at 1 and the samples as they are.
    if (!loud && !nextLoud && gain !== 1) {
      // Every window minimum is 1: the gain only recovers, as in the loop below with target 1.
      const left = channels[0];
      const right = channelCount === 2 ? channels[1] : left;
      for (let j = 0; j < count; j++) {
        gain = 1 + (gain - 1) * release;
        if (gain < lowest) lowest = gain;
        if (gain !== 1) {
          const k = base + j;
          if (channelCount === 2) {
            left[k] *= gain;
            right[k] *= gain;
          } else for (const channel of channels) channel[k] *= gain;
        }
      }
    } else if (loud || nextLoud) {
      let m = 1;
      for (let j = block - 1; j >= 0; j--) {
        const v = need[j];
        if (v < m) m = v;
        suffix[j] = m;
      }
      m = 1;
      for (let j = 0; j < block; j++) {
        const v = nextNeed[j];
        if (v < m) m = v;
        prefix[j] = m;
      }
      ahead[0] = suffix[0];
      for (let j = 1; j < block; j++) {
        const a = suffix[j];
        const b = prefix[j - 1];
        ahead[j] = a < b ? a : b;
      }
      if (channelCount === 2) {
        const left = channels[0];
        const right = channels[1];
        for (let j = 0; j < count; j++) {
          const target = ahead[j];
          if (target < gain) {
            const stepped = gain - attack;
            gain = stepped > target ? stepped : target;
          } else {
            gain = target + (gain - target) * release;
          }
          const own = need[j];
          if (gain > own) gain = own;
          if (gain < lowest) lowest = gain;
          if (gain !== 1) {
            const k = base + j;
            left[k] *= gain;
            right[k] *= gain;
          }
        }
      } else {
        for (let j = 0; j < count; j++) {
          const target = ahead[j];
          if (target < gain) gain = Math.max(target, gain - attack);
          else gain = target + (gain - target) * release;
          if (gain > need[j]) gain = need[j];
          if (gain < lowest) lowest = gain;
          if (gain !== 1) for (const channel of channels) channel[base + j] *= gain;
        }
      }
    }
    const spent = need;
    need = nextNeed;
    nextNeed = spent;
    loud = nextLoud;
  }
  return lowest;
}

// A frame's need is what brings its peak down to the ceiling. Broken samples become 0 here,
// before any gain touches them, and do not count towards the peak.

function stereoNeeds(
  into: Float32Array,
  left: Float32Array,
  right: Float32Array,
  from: number,
  frames: number,
  ceiling: number,
): boolean {
  const end = Math.min(into.length, frames - from);
  let loud = false;
  let j = 0;
  for (; j < end; j++) {
    const k = from + j;
    let peak = Math.abs(left[k]);
    if (!(peak <= SAMPLE_BOUND)) {
      left[k] = 0;
      peak = 0;
    }
    const r = Math.abs(right[k]);
    if (r <= SAMPLE_BOUND) {
      if (r > peak) peak = r;
    } else right[k] = 0;
    if (peak > ceiling) {
      into[j] = ceiling / peak;
      loud = true;
    } else into[j] = 1;
  }
  for (; j < into.length; j++) into[j] = 1;
  return loud;
}

function anyNeeds(
  into: Float32Array,
  channels: Float32Array[],
  from: number,
  frames: number,
  ceiling: number,
): boolean {
  const end = Math.min(into.length, frames - from);
  let loud = false;
  let j = 0;
  for (; j < end; j++) {
    const k = from + j;
    let peak = 0;
    for (const channel of channels) {
      const v = Math.abs(channel[k]);
      if (v <= SAMPLE_BOUND) {
        if (v > peak) peak = v;
      } else channel[k] = 0;
    }
    if (peak > ceiling) {
      into[j] = ceiling / peak;
      loud = true;
    } else into[j] = 1;
  }
  for (; j < into.length; j++) into[j] = 1;
  return loud;
}
