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
 * Messages to the encoder on its worker thread: the file to make (its bytes, or a blob built
 * piece by piece), the mix's next limited block, and the end.
 */
export type EncoderRequest =
  | { kind: 'start'; frames: number; rate: number; seed: number; blob: boolean }
  | { kind: 'block'; block: Float32Array[] }
  | { kind: 'end' };

/**
 * The encoder's answers to the page: that it has started, a block encoded (free to be used
 * again), the end with the whole file and its milliseconds, or a failure.
 */
export type EncoderAnswer =
  | { kind: 'ready' }
  | { kind: 'encoded'; block: Float32Array[] }
  | { kind: 'done'; file: Uint8Array<ArrayBuffer> | Blob; encode: number }
  | { kind: 'failed'; message: string };
