// The export's encoder on a thread of its own: it makes the WAV file, encodes each limited block
// of the mix straight into it, gives the block back, and hands the file over, transferred, at the
// end. The file's fresh memory is first touched here rather than on the page.
import { wavFile } from './wav';
import { encodeNext, encodeStage, type EncodeStage, type EncoderAnswer, type EncoderRequest } from './wavWriter';

interface WorkerScope {
  postMessage(message: EncoderAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<EncoderRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: EncoderAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

let writing: { file: Uint8Array<ArrayBuffer>; encoding: EncodeStage; at: number } | null = null;

function started(): NonNullable<typeof writing> {
  if (!writing) throw new Error('The export writer was not started.');
  return writing;
}

scope.onmessage = ({ data: request }) => {
  try {
    if (request.kind === 'start') {
      writing = { file: wavFile(request.frames, 2, request.rate), encoding: encodeStage(request.seed), at: 0 };
    }
    if (request.kind === 'block') {
      const w = started();
      const { block } = request;
      encodeNext(w.encoding, block, w.file, w.at);
      w.at += block[0].length;
      answer({ kind: 'encoded', block }, block.map((channel) => channel.buffer));
    }
    if (request.kind === 'end') {
      const w = started();
      answer({ kind: 'done', file: w.file, encode: w.encoding.ms }, [w.file.buffer]);
      writing = null;
    }
  } catch (error) {
    answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};
answer({ kind: 'ready' });
