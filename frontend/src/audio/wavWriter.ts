/**
 * The last steps of the export, fed block by block, in two stages: the limiter takes each block
 * of the summed mix once the block after it (its look-ahead) has come, and the encoder dithers
 * and encodes each limited block into its place in the WAV file. Block after block, they make the
 * file that `encodeWav` makes after `applyLimiter` on the whole mix, with the same dither seed.
 */
import { ditherState } from './dither';
import { limitBlock, limiterStream, type LimiterStream } from './limiter';
import { encodeInto } from './wav';

export interface LimitStage {
  readonly limiter: LimiterStream;
  /** The block that waits for its look-ahead. */
  held: Float32Array[] | null;
  /** Milliseconds spent limiting. */
  ms: number;
}

export function limitStage(rate: number): LimitStage {
  return { limiter: limiterStream(rate), held: null, ms: 0 };
}

/**
 * Takes the next block of the mix (both channels), or null after the last one, and answers the
 * block before it, limited in place, or null when there is none.
 */
export function limitNext(stage: LimitStage, block: Float32Array[] | null): Float32Array[] | null {
  const done = stage.held;
  stage.held = block;
  if (!done) return null;
  const start = performance.now();
  limitBlock(stage.limiter, done, block);
  stage.ms += performance.now() - start;
  return done;
}

export interface EncodeStage {
  readonly dither: Uint32Array;
  /** Milliseconds spent encoding. */
  ms: number;
}

/** The encoder, with the given dither seed. */
export function encodeStage(seed: number): EncodeStage {
  return { dither: ditherState(seed), ms: 0 };
}

/** Encodes the next limited block (both channels) into `file` (from `wavFile`) from frame `at` on. */
export function encodeNext(stage: EncodeStage, block: Float32Array[], file: Uint8Array, at: number): void {
  const start = performance.now();
  encodeInto(file, block, at, stage.dither);
  stage.ms += performance.now() - start;
}

/**
 * Messages to the export's worker threads. The limiter's thread takes the mix's blocks from the
 * page and deals the limited blocks out in turn, through `ports`, to the encoders' threads. Each
 * encoder takes every `count`-th block from block `index` on, with the dither state moved ahead
 * to it, so that the numbers are those of one encoder for the whole mix; every block but the
 * last holds `blockFrames` frames. The first encoder makes the file (its bytes, or, with one
 * encoder, a blob built piece by piece), and the others send it their encoded blocks through
 * `first`, whose other ends it has as `others`. Every encoder gives each block back to the page.
 */
export type WriterRequest =
  | { kind: 'limit'; rate: number; ports: MessagePort[] }
  | {
      kind: 'encode';
      frames: number;
      rate: number;
      seed: number;
      blob: boolean;
      index: number;
      count: number;
      blockFrames: number;
      port: MessagePort;
      first?: MessagePort;
      others?: MessagePort[];
    }
  | { kind: 'block'; block: Float32Array[] }
  | { kind: 'end' };

/** From the limiter's thread to an encoder's: a limited block, or the end with the limiter's milliseconds. */
export type LimitedBlock = { kind: 'block'; block: Float32Array[] } | { kind: 'end'; limit: number };

/**
 * Between an encoder and the first one: a block's samples encoded into the room of a WAV file of
 * one block (from `wavFile`), for the first to copy into the file at frame `at`, and sent back
 * to be used again; or the end of that encoder's blocks, with its milliseconds spent encoding.
 */
export type EncodedBlock =
  | { kind: 'encoded'; at: number; frames: number; bytes: Uint8Array<ArrayBuffer> }
  | { kind: 'end'; encode: number };

/**
 * The threads' answers to the page: that a thread has started, a block encoded (free to be used
 * again), the end with the whole file, the frames in it and both stages' milliseconds, or a failure.
 */
export type WriterAnswer =
  | { kind: 'ready' }
  | { kind: 'encoded'; block: Float32Array[] }
  | { kind: 'done'; file: Uint8Array<ArrayBuffer> | Blob; frames: number; limit: number; encode: number }
  | { kind: 'failed'; message: string };
