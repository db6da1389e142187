// The export's last stages on threads of their own, all started from this one script: the
// limiter limits the mix's blocks from the page and hands them back, and the page deals them
// out, in turn, to the encoders. The first encoder encodes its blocks straight into the file,
// copies in the others' encoded blocks, and hands the file over, transferred, at the end, so the
// file's fresh memory is first touched there rather than on the page. Every encoder gives each
// block back to the page. Asked for a blob, the first encoder fills one piece of memory again and
// again, in the mix's order, and makes a blob of each piece as it fills, so that the platform
// takes the bytes into its blob storage while the mix still renders, and the whole file is never
// held here.
import { ditherJump, jumpAhead } from './dither';
import { WAV_HEADER_BYTES, wavFile, wavHeader } from './wav';
import { encodeNext, encodeStage, limitNext, limitStage, type LimitStage, type WriterAnswer, type WriterRequest } from './wavWriter';

interface WorkerScope {
  postMessage(message: WriterAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<WriterRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: WriterAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);
const buffers = (block: Float32Array[]) => block.map((channel) => channel.buffer);

/** Frames a blob piece holds: 8 MB of samples. */
const PIECE_FRAMES = 1 << 21;

type Handler = (request: WriterRequest) => void;

/** The encoder `request.index` of `request.count`: what it does with each message. */
function encoder(request: Extract<WriterRequest, { kind: 'encode' }>): Handler {
  const { index, count, blockFrames, rate } = request;
  const encoding = encodeStage(request.seed);
  // Past the blocks of the encoders before this one, and after each block past the others'.
  if (index > 0) jumpAhead(ditherJump(4 * blockFrames * index), encoding.dither);
  const skip = count > 1 ? ditherJump(4 * blockFrames * (count - 1)) : null;
  let next = index; // the mix's block that this encoder takes next
  /** Encodes the next of this encoder's blocks into `into` from frame `at`; answers the block's first frame in the mix. */
  const encodeBlock = (block: Float32Array[], into: Uint8Array, at: number): number => {
    encodeNext(encoding, block, into, at);
    if (skip) jumpAhead(skip, encoding.dither);
    const from = next * blockFrames;
    next += count;
    answer({ kind: 'encoded', block }, buffers(block));
    return from;
  };
  const spare: Uint8Array<ArrayBuffer>[] = [];

  if (index > 0) {
    // An encoder after the first: its blocks go to the first one, whose copy sends the memory back.
    return (data) => {
      if (data.kind === 'block') {
        const frames = data.block[0].length; // read before the block goes back
        const bytes = spare.pop() ?? wavFile(blockFrames, 2, rate);
        const at = encodeBlock(data.block, bytes, 0);
        answer({ kind: 'encoded-block', from: index, at, frames, bytes }, [bytes.buffer]);
      } else if (data.kind === 'free') {
        spare.push(data.bytes);
      } else if (data.kind === 'end') {
        answer({ kind: 'encoder-end', encode: encoding.ms });
      }
    };
  }

  // The whole file, or, for a blob, the piece being filled (a header's room, then the samples).
  const file = request.blob ? new Uint8Array(WAV_HEADER_BYTES + PIECE_FRAMES * 4) : wavFile(request.frames, 2, rate);
  const pieces: Blob[] | null = request.blob ? [new Blob([wavHeader(request.frames, 2, rate)])] : null;
  let inPiece = 0; // frames in the piece being filled
  const cutPiece = () => {
    if (!pieces || inPiece === 0) return;
    pieces.push(new Blob([file.subarray(WAV_HEADER_BYTES, WAV_HEADER_BYTES + inPiece * 4)]));
    inPiece = 0;
  };
  let framesIn = 0;
  // A blob's pieces are made in the mix's order: encoded blocks wait here for the ones before them.
  const waiting = new Map<number, { samples: Uint8Array; done: () => void }>();
  let nextBlock = 0;
  /** Puts a block's encoded samples into the file, then gives their memory back with `done`. */
  const place = (block: number, samples: Uint8Array, done: () => void) => {
    if (!pieces) {
      file.set(samples, WAV_HEADER_BYTES + block * blockFrames * 4);
      framesIn += samples.length / 4;
      return done();
    }
    waiting.set(block, { samples, done });
    for (let ready = waiting.get(nextBlock); ready; ready = waiting.get(nextBlock)) {
      waiting.delete(nextBlock++);
      const frames = ready.samples.length / 4;
      if (inPiece + frames > PIECE_FRAMES) cutPiece();
      file.set(ready.samples, WAV_HEADER_BYTES + inPiece * 4);
      inPiece += frames;
      framesIn += frames;
      ready.done();
    }
  };
  const samplesOf = (bytes: Uint8Array, frames: number) => bytes.subarray(WAV_HEADER_BYTES, WAV_HEADER_BYTES + frames * 4);
  // The ends still to come: this encoder's own and each other encoder's.
  let ends = count;
  let slowest = 0;
  const finish = () => {
    if (--ends > 0) return;
    const encode = Math.max(slowest, encoding.ms);
    if (pieces) {
      cutPiece();
      answer({ kind: 'done', file: new Blob(pieces, { type: 'audio/wav' }), frames: framesIn, encode });
    } else {
      answer({ kind: 'done', file, frames: framesIn, encode }, [file.buffer]);
    }
  };
  return (data) => {
    if (data.kind === 'block') {
      const frames = data.block[0].length; // read before the block goes back
      if (pieces) {
        const bytes = spare.pop() ?? wavFile(blockFrames, 2, rate);
        const at = encodeBlock(data.block, bytes, 0);
        place(at / blockFrames, samplesOf(bytes, frames), () => spare.push(bytes));
      } else {
        encodeBlock(data.block, file, next * blockFrames);
        framesIn += frames;
      }
    } else if (data.kind === 'encoded-block') {
      const { from, bytes } = data;
      place(data.at / blockFrames, samplesOf(bytes, data.frames), () => answer({ kind: 'free', to: from, bytes }, [bytes.buffer]));
    } else if (data.kind === 'other-end') {
      slowest = Math.max(slowest, data.encode);
      finish();
    } else if (data.kind === 'end') {
      finish();
    }
  };
}

/** The limiter: each block limited once the block after it (its look-ahead) has come. */
function limiter(stage: LimitStage): Handler {
  const pass = (block: Float32Array[] | null) => {
    const done = limitNext(stage, block);
    if (done) answer({ kind: 'limited', block: done }, buffers(done));
  };
  return (data) => {
    if (data.kind === 'block') pass(data.block);
    else if (data.kind === 'end') {
      pass(null);
      answer({ kind: 'limited-end', limit: stage.ms });
    }
  };
}

let handle: Handler | null = null;

scope.onmessage = ({ data: request }) => {
  try {
    if (request.kind === 'encode') handle = encoder(request);
    else if (request.kind === 'limit') handle = limiter(limitStage(request.rate));
    else if (!handle) throw new Error('The export writer was not started.');
    else handle(request);
  } catch (error) {
    answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};
answer({ kind: 'ready' });
