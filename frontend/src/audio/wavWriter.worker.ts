// The export's last stages on threads of their own, all started from this one script: the
// limiter takes the mix's blocks from the page and deals each limited block out, in turn, to one
// of the encoders. The first encoder encodes its blocks straight into the file, copies in the
// others' encoded blocks, and hands the file over, transferred, at the end, so the file's fresh
// memory is first touched there rather than on the page. Every encoder gives each block back to
// the page. With one encoder a blob can be asked for: it then writes into one piece of memory
// used again and again and makes a blob of each piece as it fills, so that the platform takes the
// bytes into its blob storage while the mix still renders, and the whole file is never held here.
import { ditherJump, jumpAhead } from './dither';
import { WAV_HEADER_BYTES, wavFile, wavHeader } from './wav';
import {
  encodeNext,
  encodeStage,
  limitNext,
  limitStage,
  type EncodedBlock,
  type LimitedBlock,
  type LimitStage,
  type WriterAnswer,
  type WriterRequest,
} from './wavWriter';

interface WorkerScope {
  postMessage(message: WriterAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<WriterRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: WriterAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);
const failed = (error: unknown) =>
  answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
const buffers = (block: Float32Array[]) => block.map((channel) => channel.buffer);
/** Runs a message's work, answering the page with any failure. */
const guarded =
  <T>(work: (data: T) => void) =>
  ({ data }: MessageEvent<T>) => {
    try {
      work(data);
    } catch (error) {
      failed(error);
    }
  };

/** Frames a blob piece holds: 8 MB of samples. */
const PIECE_FRAMES = 1 << 21;

function encoder(request: Extract<WriterRequest, { kind: 'encode' }>): void {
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

  const first = request.first;
  if (first) {
    // An encoder after the first: its blocks go to the first one, which sends the memory back.
    const spare: Uint8Array<ArrayBuffer>[] = [];
    first.onmessage = guarded((data: EncodedBlock) => {
      if (data.kind === 'encoded') spare.push(data.bytes);
    });
    request.port.onmessage = guarded((data: LimitedBlock) => {
      if (data.kind === 'block') {
        const frames = data.block[0].length; // read before the block goes back
        const bytes = spare.pop() ?? wavFile(blockFrames, 2, rate);
        const at = encodeBlock(data.block, bytes, 0);
        first.postMessage({ kind: 'encoded', at, frames, bytes } satisfies EncodedBlock, [bytes.buffer]);
      } else {
        first.postMessage({ kind: 'end', encode: encoding.ms } satisfies EncodedBlock);
      }
    });
    return;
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
  // The ends still to come: the limiter's and each other encoder's.
  let ends = 1 + (request.others?.length ?? 0);
  let limit = 0;
  let slowest = encoding.ms;
  const finish = () => {
    if (--ends > 0) return;
    const encode = Math.max(slowest, encoding.ms);
    if (pieces) {
      cutPiece();
      answer({ kind: 'done', file: new Blob(pieces, { type: 'audio/wav' }), frames: framesIn, limit, encode });
    } else {
      answer({ kind: 'done', file, frames: framesIn, limit, encode }, [file.buffer]);
    }
  };
  for (const other of request.others ?? []) {
    other.onmessage = guarded((data: EncodedBlock) => {
      if (data.kind === 'encoded') {
        const samples = data.bytes.subarray(WAV_HEADER_BYTES, WAV_HEADER_BYTES + data.frames * 4);
        file.set(samples, WAV_HEADER_BYTES + data.at * 4);
        framesIn += data.frames;
        other.postMessage(data, [data.bytes.buffer]);
      } else {
        slowest = Math.max(slowest, data.encode);
        finish();
      }
    });
  }
  request.port.onmessage = guarded((data: LimitedBlock) => {
    if (data.kind === 'block') {
      const frames = data.block[0].length; // read before the block goes back
      if (pieces) {
        if (inPiece + frames > PIECE_FRAMES) cutPiece();
        encodeBlock(data.block, file, inPiece);
        inPiece += frames;
      } else encodeBlock(data.block, file, next * blockFrames);
      framesIn += frames;
    } else {
      limit = data.limit;
      finish();
    }
  });
}

let limiting: { stage: LimitStage; ports: MessagePort[]; dealt: number } | null = null;

function limited(): NonNullable<typeof limiting> {
  if (!limiting) throw new Error('The export writer was not started.');
  return limiting;
}

/** Passes the block before `block`, once limited, on to the encoder whose turn it is. */
function limitAndPass(block: Float32Array[] | null): void {
  const state = limited();
  const done = limitNext(state.stage, block);
  if (!done) return;
  const port = state.ports[state.dealt++ % state.ports.length];
  port.postMessage({ kind: 'block', block: done } satisfies LimitedBlock, buffers(done));
}

scope.onmessage = guarded((request: WriterRequest) => {
  if (request.kind === 'encode') encoder(request);
  else if (request.kind === 'limit') limiting = { stage: limitStage(request.rate), ports: request.ports, dealt: 0 };
  else if (request.kind === 'block') limitAndPass(request.block);
  else if (request.kind === 'end') {
    limitAndPass(null);
    const { stage, ports } = limited();
    for (const port of ports) port.postMessage({ kind: 'end', limit: stage.ms } satisfies LimitedBlock);
    limiting = null;
  }
});
answer({ kind: 'ready' });
