// The export's limiter on a thread of its own: each block of the mix comes in transferred and
// goes back the same way, limited, once the block after it (its look-ahead) has come. The page
// encodes it into the file.
import { limitNext, limitStage, type LimitStage, type LimiterAnswer, type LimiterRequest } from './wavWriter';

interface WorkerScope {
  postMessage(message: LimiterAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<LimiterRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: LimiterAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

let limiting: LimitStage | null = null;

function limit(block: Float32Array[] | null): void {
  if (!limiting) throw new Error('The export writer was not started.');
  const limited = limitNext(limiting, block);
  if (limited) answer({ kind: 'limited', block: limited }, limited.map((channel) => channel.buffer));
}

scope.onmessage = ({ data: request }) => {
  try {
    if (request.kind === 'start') limiting = limitStage(request.rate);
    if (request.kind === 'block') limit(request.block);
    if (request.kind === 'end') {
      limit(null);
      answer({ kind: 'done', limit: limiting!.ms });
    }
  } catch (error) {
    answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};
answer({ kind: 'ready' });
