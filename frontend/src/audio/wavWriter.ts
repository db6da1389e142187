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
 * Messages to the export's worker threads, which all pass through the page: with channels
 * between the workers, WebKit's processes held a tenth of the file more at the export's peak. The
 * limiter's thread takes the mix's blocks and answers each one limited, and the page deals them
 * out in turn to the encoders' threads. Each encoder takes every `count`-th block from block
 * `index` on, with the dither state moved ahead to it, so that the numbers are those of one
 * encoder for the whole mix; every block but the last holds `blockFrames` frames. The first
 * encoder makes the file (its bytes, or a blob built piece by piece), and takes in the others'
 * encoded blocks, whose memory goes back to them.
 */
export type WriterRequest =
  | { kind: 'limit'; rate: number }
  | { kind: 'encode'; frames: number; rate: number; seed: number; blob: boolean; index: number; count: number; blockFrames: number }
  | { kind: 'block'; block: Float32Array[] }
  | EncodedBlock
  | { kind: 'free'; bytes: Uint8Array<ArrayBuffer> }
  | { kind: 'end' }
  | { kind: 'other-end'; encode: number };

/**
 * A block's samples encoded by an encoder after the first, into the room of a WAV file of one
 * block (from `wavFile`), for the first to copy into the file at frame `at`.
 */
export interface EncodedBlock {
  kind: 'encoded-block';
  from: number;
  at: number;
  frames: number;
  bytes: Uint8Array<ArrayBuffer>;
}

/**
 * The threads' answers to the page: that a thread has started; a block limited (from the
 * limiter, in the mix's order), the limiter's end with its milliseconds; a block encoded (free to
 * be used again), one encoded for the first encoder, memory of such a block free again for the
 * encoder `to`, an encoder's end with its milliseconds; the end with the whole file and the frames
 * in it; or a failure.
 */
export type WriterAnswer =
  | { kind: 'ready' }
  | { kind: 'limited'; block: Float32Array[] }
  | { kind: 'limited-end'; limit: number }
  | { kind: 'encoded'; block: Float32Array[] }
  | EncodedBlock
  | { kind: 'free'; to: number; bytes: Uint8Array<ArrayBuffer> }
  | { kind: 'encoder-end'; encode: number }
  | { kind: 'done'; file: Uint8Array<ArrayBuffer> | Blob; frames: number; encode: number }
  | { kind: 'failed'; message: string };
