// One stage of the export's writer on a thread of its own: the limiter, or the encoder. Blocks
// come in transferred and go on the same way; the encoder hands each block's samples to the page,
// which copies them into the file.
import {
  encodeNext,
  encodeStage,
  limitNext,
  limitStage,
  type EncodeStage,
  type LimitStage,
  type StageAnswer,
  type StageRequest,
} from './wavWriter';

interface WorkerScope {
  postMessage(message: StageAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<StageRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: StageAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);
const buffers = (block: Float32Array[]) => block.map((channel) => channel.buffer);

function guarded(handle: (request: StageRequest) => void): (event: MessageEvent<StageRequest>) => void {
  return ({ data }) => {
    try {
      handle(data);
    } catch (error) {
      answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
    }
  };
}

function limiter(stage: LimitStage, encoder: MessagePort) {
  const forward = (block: Float32Array[] | null) => {
    const limited = limitNext(stage, block);
    if (limited) encoder.postMessage({ kind: 'block', block: limited } satisfies StageRequest, buffers(limited));
  };
  scope.onmessage = guarded((request) => {
    if (request.kind === 'block') forward(request.block);
    if (request.kind === 'end') {
      forward(null);
      encoder.postMessage({ kind: 'end', limit: stage.ms } satisfies StageRequest);
    }
  });
}

function encoder(stage: EncodeStage, limiter: MessagePort) {
  // Arrays of samples the page has copied into the file and given back.
  const spare: Int16Array<ArrayBuffer>[] = [];
  scope.onmessage = guarded((request) => {
    if (request.kind === 'steps') spare.push(request.steps);
  });
  limiter.onmessage = guarded((request) => {
    if (request.kind === 'block') {
      const { block } = request;
      const size = block[0].length * block.length;
      let steps = spare.pop();
      if (!steps || steps.length !== size) steps = new Int16Array(size);
      encodeNext(stage, block, steps);
      answer({ kind: 'encoded', block, steps }, [...buffers(block), steps.buffer]);
    }
    if (request.kind === 'end') answer({ kind: 'done', limit: request.limit ?? 0, encode: stage.ms });
  });
}

scope.onmessage = guarded((request) => {
  if (request.kind === 'limit') limiter(limitStage(request.rate), request.port);
  if (request.kind === 'encode') encoder(encodeStage(request.seed), request.port);
});
answer({ kind: 'ready' });
