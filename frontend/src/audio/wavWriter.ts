/**
 * The last steps of the export, fed block by block: each block of the summed mix is limited once
 * the block after it (its look-ahead) has come, then dithered and encoded straight into the WAV
 * file's bytes. The same file as `encodeWav` after `applyLimiter` on the whole mix, with the same
 * dither seed. It runs on a worker thread where there is one, on the page's thread otherwise.
 */
import { ditherState } from './dither';
import { limitBlock, limiterStream, type LimiterStream } from './limiter';
import { encodeInto, wavFile } from './wav';

export interface WavWriter {
  readonly file: Uint8Array<ArrayBuffer>;
  readonly limiter: LimiterStream;
  readonly dither: Uint32Array;
  /** The block that waits for its look-ahead, and the frame it starts at. */
  held: Float32Array[] | null;
  at: number;
  /** Milliseconds spent limiting and encoding. */
  limit: number;
  encode: number;
}

/** A writer of the stereo WAV file of `frames` frames at `rate`, with the given dither seed. */
export function wavWriter(frames: number, rate: number, seed: number): WavWriter {
  return {
    file: wavFile(frames, 2, rate),
    limiter: limiterStream(rate),
    dither: ditherState(seed),
    held: null,
    at: 0,
    limit: 0,
    encode: 0,
  };
}

/**
 * Takes the next block of the mix (both channels), or null after the last one, and writes the
 * block held before it. Answers that block, which is then free to be used again, or null.
 */
export function writeBlock(writer: WavWriter, block: Float32Array[] | null): Float32Array[] | null {
  const done = writer.held;
  writer.held = block;
  if (!done) return null;
  const start = performance.now();
  limitBlock(writer.limiter, done, block);
  const limited = performance.now();
  encodeInto(writer.file, done, writer.at, writer.dither);
  writer.limit += limited - start;
  writer.encode += performance.now() - limited;
  writer.at += done[0].length;
  return done;
}

/** Messages to a writer on a worker thread. */
export type WriterRequest =
  | { kind: 'start'; frames: number; rate: number; seed: number }
  | { kind: 'block'; block: Float32Array[] }
  | { kind: 'end' };

/** Its answers: that it has started, a block free to be used again, the whole file, or a failure. */
export type WriterAnswer =
  | { kind: 'ready' }
  | { kind: 'free'; block: Float32Array[] }
  | { kind: 'done'; file: Uint8Array<ArrayBuffer>; limit: number; encode: number }
  | { kind: 'failed'; message: string };
