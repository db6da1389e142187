import { ditherState, randomSeed } from './dither';
import type { SampleBuffer } from './samples';

/** Length of the canonical RIFF/WAVE header that precedes the samples. */
export const WAV_HEADER_BYTES = 44;
/** The largest size that the header's 32-bit chunk size field can state. */
const MAX_CHUNK_BYTES = 0xffff_ffff;

/**
 * The 16-bit step of a sample that already carries its dither: limited to −1 … +1, then scaled
 * by 32,768 below zero and 32,767 from zero up, to the nearest integer with halves going up.
 * So −1 is −32,768 and +1 is +32,767.
 */
export function pcm16(v: number): number {
  const x = v < -1 ? -1 : v > 1 ? 1 : v;
  return x < 0 ? Math.round(x * 32768) : Math.round(x * 32767);
}

/** The 44 header bytes for `frames` frames of 16-bit PCM. */
export function wavHeader(
  frames: number,
  channels: number,
  sampleRate: number,
): Uint8Array<ArrayBuffer> {
  const dataBytes = frames * channels * 2;
  if (WAV_HEADER_BYTES - 8 + dataBytes > MAX_CHUNK_BYTES) {
    throw new RangeError('The mix is too long for one WAV file.');
  }
  const header = new Uint8Array(WAV_HEADER_BYTES);
  const view = new DataView(header.buffer);
  const text = (offset: number, value: string) => {
    for (let i = 0; i < value.length; i++) header[offset + i] = value.charCodeAt(i);
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * channels * 2, true);
  view.setUint16(32, channels * 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  return header;
}

/** 2^−47: one 32-bit draw difference as a share of one 16-bit step. */
const DITHER_SCALE = 2 ** -47;

/** Frames encoded at a time into one reused block before they join the blob. */
const BLOCK_FRAMES = 1 << 18;

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * The whole WAV file of the buffer, as a blob of type "audio/wav": the 44-byte header, then frame
 * after frame with the channels interleaved, each sample a signed 16-bit integer after triangular
 * dither of at most one step either way, d = (r1 − r2) / 32,768. Nothing follows the samples.
 *
 * The samples are encoded block by block into one reused array and each block is copied into the
 * blob, so the file exists once in memory rather than as an array and the blob's copy of it.
 * `seed` fixes the dither's generator; without it every call dithers afresh.
 */
export function encodeWav(buffer: SampleBuffer, seed: number = randomSeed()): Blob {
  const frames = buffer.length;
  const channelCount = buffer.numberOfChannels;
  const parts: Blob[] = [new Blob([wavHeader(frames, channelCount, buffer.sampleRate)])];
  const channels: Float32Array[] = [];
  for (let c = 0; c < channelCount; c++) channels.push(buffer.getChannelData(c));
  const state = ditherState(seed);
  const block: Int16Array<ArrayBuffer> = new Int16Array(Math.min(frames, BLOCK_FRAMES) * channelCount);
  for (let from = 0; from < frames; from += BLOCK_FRAMES) {
    const to = Math.min(frames, from + BLOCK_FRAMES);
    const steps = block.subarray(0, (to - from) * channelCount);
    encodeSamples(channels, from, to, steps, state);
    if (!littleEndian) swapBytes(steps);
    parts.push(new Blob([steps]));
  }
  return new Blob(parts, { type: 'audio/wav' });
}

/**
 * The bytes of a whole WAV file of `frames` frames, its header written and its samples still 0,
 * for `encodeInto` to fill block by block.
 */
export function wavFile(frames: number, channels: number, sampleRate: number): Uint8Array<ArrayBuffer> {
  const header = wavHeader(frames, channels, sampleRate);
  const file = new Uint8Array(WAV_HEADER_BYTES + frames * channels * 2);
  file.set(header);
  return file;
}

/**
 * Encodes a block of channels into the samples of `file` (from `wavFile`) from frame `at` on,
 * dithered and quantised as `encodeWav` does. Blocks encoded in order with one `state` give the
 * file that `encodeWav` gives for the whole signal with the seed of that state.
 */
export function encodeInto(file: Uint8Array, channels: readonly Float32Array[], at: number, state: Uint32Array): void {
  const count = channels[0]?.length ?? 0;
  const offset = file.byteOffset + WAV_HEADER_BYTES + at * channels.length * 2;
  const out = new Int16Array(file.buffer, offset, count * channels.length);
  encodeSamples(channels, 0, count, out, state);
  if (!littleEndian) swapBytes(out);
}

/**
 * Dithers and quantises frames from … to − 1 of the channels into `out`, interleaved, in native
 * byte order. `state` is the dither generator's state (see `ditherState`); it is carried on, so
 * that consecutive calls give the same numbers as one call over the whole range.
 */
export function encodeSamples(
  channels: readonly Float32Array[],
  from: number,
  to: number,
  out: Int16Array,
  state: Uint32Array,
): void {
  // xorshift128, the generator of `uniformSource`, written out at each draw. Two draws u1, u2 of
  // 32 bits give r1 − r2 = (u1 − u2) / 2^32 exactly, so d = (u1 − u2) / 2^47.
  let s0 = state[0] | 0;
  let s1 = state[1] | 0;
  let s2 = state[2] | 0;
  let s3 = state[3] | 0;
  const channelCount = channels.length;

  // The same numbers as `pcm16`, without a branch on the sign: audio changes sign at random,
  // and a mispredicted branch per sample costs more than the rest of the work. The scale is
  // 32,768 − 1 for v ≥ 0 (trunc(v + 2) is 2 or 3) and 32,768 for v < 0 (trunc(v + 2) is 1), and
  // floor(y) plus 1 when y − floor(y) ≥ ½ is the nearest integer with halves going up; both
  // subtractions are exact in this range. A NaN sample encodes as 0.
  if (channelCount === 2) {
    const left = channels[0];
    const right = channels[1];
    for (let k = from, index = 0; k < to; k++, index += 2) {
      let t = s0 ^ (s0 << 11);
      s0 = s1;
      s1 = s2;
      s2 = s3;
      s3 = s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8));
      let u1 = s3 >>> 0;
      t = s0 ^ (s0 << 11);
      s0 = s1;
      s1 = s2;
      s2 = s3;
      s3 = s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8));
      let u2 = s3 >>> 0;
      let v = left[k] + (u1 - u2) * DITHER_SCALE;
      v = v < -1 ? -1 : v > 1 ? 1 : v;
      let y = v * (32768 - (~~(v + 2) >>> 1));
      let f = Math.floor(y);
      out[index] = f + (((y - f) * 2) | 0);

      t = s0 ^ (s0 << 11);
      s0 = s1;
      s1 = s2;
      s2 = s3;
      s3 = s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8));
      u1 = s3 >>> 0;
      t = s0 ^ (s0 << 11);
      s0 = s1;
      s1 = s2;
      s2 = s3;
      s3 = s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8));
      u2 = s3 >>> 0;
      v = right[k] + (u1 - u2) * DITHER_SCALE;
      v = v < -1 ? -1 : v > 1 ? 1 : v;
      y = v * (32768 - (~~(v + 2) >>> 1));
      f = Math.floor(y);
      out[index + 1] = f + (((y - f) * 2) | 0);
    }
  } else {
    for (let k = from, index = 0; k < to; k++) {
      for (let c = 0; c < channelCount; c++, index++) {
        let t = s0 ^ (s0 << 11);
        s0 = s1;
        s1 = s2;
        s2 = s3;
        s3 = s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8));
        const u1 = s3 >>> 0;
        t = s0 ^ (s0 << 11);
        s0 = s1;
        s1 = s2;
        s2 = s3;
        s3 = s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8));
        const u2 = s3 >>> 0;
        let v = channels[c][k] + (u1 - u2) * DITHER_SCALE;
        v = v < -1 ? -1 : v > 1 ? 1 : v;
        const y = v * (32768 - (~~(v + 2) >>> 1));
        const f = Math.floor(y);
        out[index] = f + (((y - f) * 2) | 0);
      }
    }
  }
  state[0] = s0;
  state[1] = s1;
  state[2] = s2;
  state[3] = s3;
}

function swapBytes(steps: Int16Array): void {
  const bytes = new Uint8Array(steps.buffer, steps.byteOffset, steps.byteLength);
  for (let i = 0; i < bytes.length; i += 2) {
    const low = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = low;
  }
}
