// The export's writer on a thread of its own: each block of the mix comes in transferred, is
// limited once its look-ahead has come, encoded, and goes back to the page with its samples,
// which the page copies into the file. One thread for both stages: a second worker cost more
// memory than it saved time.
import {
  encodeNext,
  encodeStage,
  limitNext,
  limitStage,
  type EncodeStage,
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

let stages: { limiting: LimitStage; encoding: EncodeStage } | null = null;
// Arrays of samples the page has copied into the file and given back.
const spare: Int16Array<ArrayBuffer>[] = [];

function write(block: Float32Array[] | null): void {
  if (!stages) throw new Error('The export writer was not started.');
  const limited = limitNext(stages.limiting, block);
  if (!limited) return;
  const size = limited[0].length * limited.length;
  let steps = spare.pop();
  if (!steps || steps.length !== size) steps = new Int16Array(size);
  encodeNext(stages.encoding, limited, steps);
  answer({ kind: 'encoded', block: limited, steps }, [...limited.map((channel) => channel.buffer), steps.buffer]);
}

scope.onmessage = ({ data: request }) => {
  try {
    if (request.kind === 'start') stages = { limiting: limitStage(request.rate), encoding: encodeStage(request.seed) };
    if (request.kind === 'block') write(request.block);
    if (request.kind === 'steps') spare.push(request.steps);
    if (request.kind === 'end') {
      write(null);
      answer({ kind: 'done', limit: stages!.limiting.ms, encode: stages!.encoding.ms });
    }
  } catch (error) {
    answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};
answer({ kind: 'ready' });
