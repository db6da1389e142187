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
  const patterns = bitPatterns(ceiling);
  const stereo = channelCount === 2 && patterns ? stereoViews(channels[0], channels[1], block) : null;
  const fillNeeds = (into: Float32Array, from: number): boolean =>
    stereo && patterns
      ? stereoNeeds(into, stereo, from, frames, ceiling, patterns)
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
          gain = nextGain(gain, ahead[j], need[j], attack, release);
          if (gain < lowest) lowest = gain;
          if (gain !== 1) {
            const k = base + j;
            left[k] *= gain;
            right[k] *= gain;
          }
        }
      } else {
        for (let j = 0; j < count; j++) {
          gain = nextGain(gain, ahead[j], need[j], attack, release);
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

/** The two channels and a block of peaks, each also seen as the integers of its bit patterns. */
interface StereoViews {
  left: Float32Array;
  right: Float32Array;
  leftBits: Int32Array;
  rightBits: Int32Array;
  peaks: Float32Array;
  peakBits: Int32Array;
}

function stereoViews(left: Float32Array, right: Float32Array, block: number): StereoViews {
  const peaks = new Float32Array(block);
  return {
    left,
    right,
    leftBits: new Int32Array(left.buffer, left.byteOffset, left.length),
    rightBits: new Int32Array(right.buffer, right.byteOffset, right.length),
    peaks,
    peakBits: new Int32Array(peaks.buffer),
  };
}

function stereoNeeds(
  into: Float32Array,
  views: StereoViews,
  from: number,
  frames: number,
  ceiling: number,
  patterns: BitPatterns,
): boolean {
  const end = Math.min(into.length, frames - from);
  // Magnitudes compared as the integers of their bit patterns, which order positive floats as
  // their values do: no branch on the data, whose sign and size change at random. A peak at or
  // below the ceiling becomes the ceiling's own float, whose quotient is then at least 1.
  const { left, right, leftBits, rightBits, peaks, peakBits } = views;
  const { bound, floor, one } = patterns;
  let broken = 0;
  for (let j = 0; j < end; j++) {
    const k = from + j;
    let a = leftBits[k] & 0x7fffffff;
    let b = rightBits[k] & 0x7fffffff;
    const overA = bound - a;
    const overB = bound - b;
    broken |= overA | overB;
    a &= ~(overA >> 31);
    b &= ~(overB >> 31);
    const d = a - b;
    const m = a - (d & (d >> 31));
    const e = m - floor;
    peakBits[j] = floor + (e & ~(e >> 31));
  }
  // ceiling / ceiling's float is 1 or a hair above; the integer minimum with 1.0's pattern takes
  // it back to 1, and leaves every quotient below 1 as it is.
  for (let j = 0; j < end; j++) into[j] = ceiling / peaks[j];
  const intoBits = new Int32Array(into.buffer, into.byteOffset, into.length);
  let below = 0;
  for (let j = 0; j < end; j++) {
    const d = intoBits[j] - one;
    const clamped = d & (d >> 31);
    intoBits[j] = one + clamped;
    below |= clamped;
  }
  const loud = below < 0;
  for (let j = end; j < into.length; j++) into[j] = 1;
  if (broken < 0) {
    for (let j = 0; j < end; j++) {
      const k = from + j;
      if (!(Math.abs(left[k]) <= SAMPLE_BOUND)) left[k] = 0;
      if (!(Math.abs(right[k]) <= SAMPLE_BOUND)) right[k] = 0;
    }
  }
  return loud;
}

interface BitPatterns {
  /** The sample bound's. */
  bound: number;
  /** The largest float's at or below the ceiling. */
  floor: number;
  /** 1.0's. */
  one: number;
}

const bitsOf = (x: number): number => new Int32Array(Float32Array.of(x).buffer)[0];

/** The patterns for the branch-free stereo needs, or null for a ceiling they cannot serve. */
function bitPatterns(ceiling: number): BitPatterns | null {
  if (!(ceiling > 0 && ceiling < SAMPLE_BOUND)) return null;
  const floor = bitsOf(ceiling) - (Math.fround(ceiling) > ceiling ? 1 : 0);
  return { bound: bitsOf(SAMPLE_BOUND), floor, one: bitsOf(1) };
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

/** The running state of `limitBlock`: the settings and the gain carried from block to block. */
export interface LimiterStream {
  readonly ceiling: number;
  readonly lookahead: number;
  readonly release: number;
  gain: number;
  lowest: number;
  /**
   * Needs of a block and the look-ahead after it, and their minima within each run of W + 1
   * frames from the right and from the left; grown as blocks need.
   */
  need: Float32Array;
  suffix: Float32Array;
  prefix: Float32Array;
  /** Peaks of a block, for the branch-free stereo needs. */
  peaks: Float32Array;
}

export function limiterStream(sampleRate: number, ceiling: number = LIMITER_CEILING): LimiterStream {
  const lookahead = lookaheadFrames(sampleRate);
  return {
    ceiling,
    lookahead,
    release: releaseCoefficient(sampleRate),
    gain: 1,
    lowest: 1,
    need: new Float32Array(0),
    suffix: new Float32Array(0),
    prefix: new Float32Array(0),
    peaks: new Float32Array(0),
  };
}

/**
 * Limits one block of a signal that arrives block by block, in place, as `applyLimiter` limits
 * the signal whole: the same gain for every frame and the same samples. `next` is the block that
 * follows (its first W frames are the look-ahead; broken samples there are set to 0 already), or
 * null after the last block. Every block but the last must hold at least W frames.
 */
export function limitBlock(stream: LimiterStream, block: readonly Float32Array[], next: readonly Float32Array[] | null): void {
  const count = block[0]?.length ?? 0;
  if (count === 0) return;
  const { ceiling, lookahead: w, release } = stream;
  const extra = next ? Math.min(w, next[0].length) : 0;
  if (next && count < w) throw new RangeError('A block before the last is shorter than the look-ahead.');
  const total = count + extra;
  // Whole runs of W + 1 frames, and one more, so that every window k … k + W lies in two of them.
  const run = w + 1;
  const padded = (Math.ceil(total / run) + 1) * run;
  if (stream.need.length < padded) {
    stream.need = new Float32Array(padded);
    stream.suffix = new Float32Array(padded);
    stream.prefix = new Float32Array(padded);
  }
  if (stream.peaks.length < count) stream.peaks = new Float32Array(Math.max(count, w));
  const need = stream.need;
  const patterns = block.length === 2 ? bitPatterns(ceiling) : null;
  const fill = (into: Float32Array, channels: readonly Float32Array[], frames: number): boolean => {
    if (!patterns) return anyNeeds(into, channels as Float32Array[], 0, frames, ceiling);
    const [left, right] = channels;
    const views: StereoViews = {
      left,
      right,
      leftBits: new Int32Array(left.buffer, left.byteOffset, frames),
      rightBits: new Int32Array(right.buffer, right.byteOffset, frames),
      peaks: stream.peaks,
      peakBits: new Int32Array(stream.peaks.buffer),
    };
    return stereoNeeds(into, views, 0, frames, ceiling, patterns);
  };
  let loud = fill(need.subarray(0, count), block, count);
  if (extra > 0) loud = fill(need.subarray(count, total), next as Float32Array[], extra) || loud;

  let gain = stream.gain;
  let lowest = stream.lowest;
  if (!loud) {
    // Every window minimum is 1: the gain only recovers, and once at 1 the samples stay as they are.
    if (gain === 1) return;
    for (let k = 0; k < count && gain !== 1; k++) {
      gain = 1 + (gain - 1) * release;
      if (gain < lowest) lowest = gain;
      scaleFrame(block, k, gain);
    }
  } else {
    // The smallest need over frames k … k + W is the smaller of the suffix minimum at k of k's
    // run and the prefix minimum at k + W of the next run (van Herk / Gil-Werman, as in
    // `applyLimiter`). Frames past the end need nothing. A run's suffix minimum at its start is
    // the run's own minimum: where it and the next run's are 1, nothing is limited there, and
    // loud music still has many such runs between its peaks.
    need.fill(1, total, padded);
    const { suffix, prefix } = stream;
    for (let start = 0; start < padded; start += run) {
      let m = 1;
      for (let j = start + run - 1; j >= start; j--) {
        const v = need[j];
        if (v < m) m = v;
        suffix[j] = m;
      }
    }
    const attack = 1 / w;
    const [left, right] = block;
    const stereo = block.length === 2;
    for (let start = 0; start < count; start += run) {
      const end = Math.min(start + run, count);
      const next = start + run;
      if (suffix[start] === 1 && suffix[next] === 1) {
        // Every window minimum here is 1: the gain only recovers, as below with a target of 1.
        for (let k = start; k < end && gain !== 1; k++) {
          gain = 1 + (gain - 1) * release;
          if (gain < lowest) lowest = gain;
          scaleFrame(block, k, gain);
        }
        continue;
      }
      // The window of the run's first frame is the run itself.
      prefix[next - 1] = suffix[start];
      let m = 1;
      for (let j = next; j < next + run; j++) {
        const v = need[j];
        if (v < m) m = v;
        prefix[j] = m;
      }
      for (let k = start; k < end; k++) {
        const a = suffix[k];
        const b = prefix[k + w];
        gain = nextGain(gain, a < b ? a : b, need[k], attack, release);
        if (gain < lowest) lowest = gain;
        if (gain !== 1) {
          if (stereo) {
            left[k] *= gain;
            right[k] *= gain;
          } else scaleFrame(block, k, gain);
        }
      }
    }
  }
  stream.gain = gain;
  stream.lowest = lowest;
}

/**
 * A frame's gain after `gain`: toward a lower `target` it falls by at most `attack`, toward a
 * higher one it recovers by the release, and it never stays above the frame's own need.
 */
function nextGain(gain: number, target: number, own: number, attack: number, release: number): number {
  let next: number;
  if (target < gain) {
    const stepped = gain - attack;
    next = stepped > target ? stepped : target;
  } else {
    next = target + (gain - target) * release;
  }
  return next > own ? own : next;
}

function scaleFrame(channels: readonly Float32Array[], k: number, gain: number): void {
  for (let c = 0; c < channels.length; c++) channels[c][k] *= gain;
}
