// The export's encoder on a thread of its own: it makes the WAV file, encodes each limited block
// of the mix straight into it, gives the block back, and hands the file over, transferred, at the
// end. The file's fresh memory is first touched here rather than on the page. Asked for a blob,
// it encodes into one piece of memory used again and again and makes a blob of each piece as it
// fills, so that the platform takes the bytes into its blob storage while the mix still renders,
// and the whole file is never held here.
import { WAV_HEADER_BYTES, wavFile, wavHeader } from './wav';
import { encodeNext, encodeStage, type EncodeStage, type EncoderAnswer, type EncoderRequest } from './wavWriter';

interface WorkerScope {
  postMessage(message: EncoderAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<EncoderRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: EncoderAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

/** Frames a blob piece holds: 8 MB of samples. */
const PIECE_FRAMES = 1 << 21;

interface Writing {
  /** The whole file, or the piece being filled (a header's room, then the samples). */
  file: Uint8Array<ArrayBuffer>;
  encoding: EncodeStage;
  /** Frames in `file` so far. */
  at: number;
  /** The blob's pieces made so far, when a blob is asked for. */
  pieces: Blob[] | null;
}

let writing: Writing | null = null;

/** Makes a blob piece of the samples in the piece being filled, and starts it again. */
function cutPiece(w: Writing): void {
  if (!w.pieces || w.at === 0) return;
  w.pieces.push(new Blob([w.file.subarray(WAV_HEADER_BYTES, WAV_HEADER_BYTES + w.at * 4)]));
  w.at = 0;
}

function started(): NonNullable<typeof writing> {
  if (!writing) throw new Error('The export writer was not started.');
  return writing;
}

scope.onmessage = ({ data: request }) => {
  try {
    if (request.kind === 'start') {
      const encoding = encodeStage(request.seed);
      writing = request.blob
        ? {
            file: new Uint8Array(WAV_HEADER_BYTES + PIECE_FRAMES * 4),
            encoding,
            at: 0,
            pieces: [new Blob([wavHeader(request.frames, 2, request.rate)])],
          }
        : { file: wavFile(request.frames, 2, request.rate), encoding, at: 0, pieces: null };
    }
    if (request.kind === 'block') {
      const w = started();
      const { block } = request;
      if (w.pieces && w.at + block[0].length > PIECE_FRAMES) cutPiece(w);
      encodeNext(w.encoding, block, w.file, w.at);
      w.at += block[0].length;
      answer({ kind: 'encoded', block }, block.map((channel) => channel.buffer));
    }
    if (request.kind === 'end') {
      const w = started();
      if (w.pieces) {
        cutPiece(w);
        answer({ kind: 'done', file: new Blob(w.pieces, { type: 'audio/wav' }), encode: w.encoding.ms });
      } else {
        answer({ kind: 'done', file: w.file, encode: w.encoding.ms }, [w.file.buffer]);
      }
      writing = null;
    }
  } catch (error) {
    answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};
answer({ kind: 'ready' });
