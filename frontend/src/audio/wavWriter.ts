/**
 * The last steps of the export, fed block by block, in two stages that may run on two threads:
 * the limiter takes each block of the summed mix once the block after it (its look-ahead) has
 * come, and the encoder dithers and encodes each limited block straight into the WAV file's bytes.
 * The same file as `encodeWav` after `applyLimiter` on the whole mix, with the same dither seed.
 */
import { ditherState } from './dither';
import { limitBlock, limiterStream, type LimiterStream } from './limiter';
import { encodeInto, wavFile } from './wav';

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
  readonly file: Uint8Array<ArrayBuffer>;
  readonly dither: Uint32Array;
  /** The frame the next block starts at. */
  at: number;
  /** Milliseconds spent encoding. */
  ms: number;
}

/** The encoder of the stereo WAV file of `frames` frames at `rate`, with the given dither seed. */
export function encodeStage(frames: number, rate: number, seed: number): EncodeStage {
  return { file: wavFile(frames, 2, rate), dither: ditherState(seed), at: 0, ms: 0 };
}

/** Encodes the next limited block into the file. */
export function encodeNext(stage: EncodeStage, block: Float32Array[]): void {
  const start = performance.now();
  encodeInto(stage.file, block, stage.at, stage.dither);
  stage.at += block[0].length;
  stage.ms += performance.now() - start;
}

/**
 * Messages to a stage on a worker thread. The limiter sends its blocks and the end on to the
 * encoder through `port`; the encoder answers the page.
 */
export type StageRequest =
  | { kind: 'limit'; rate: number; port: MessagePort }
  | { kind: 'encode'; frames: number; rate: number; seed: number; port: MessagePort }
  | { kind: 'block'; block: Float32Array[] }
  | { kind: 'end'; /** The limiter's milliseconds, as it passes the end on. */ limit?: number };

/**
 * A stage's answers to the page: that it has started, a block free to be used again, the whole
 * file with each stage's milliseconds, or a failure.
 */
export type StageAnswer =
  | { kind: 'ready' }
  | { kind: 'free'; block: Float32Array[] }
  | { kind: 'done'; file: Uint8Array<ArrayBuffer>; limit: number; encode: number }
  | { kind: 'failed'; message: string };
