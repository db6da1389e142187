// The export's limiter and encoder on a thread of their own: blocks come in transferred, go back
// the same way once written, and the finished file is handed over without a copy.
import { wavWriter, writeBlock, type WavWriter, type WriterAnswer, type WriterRequest } from './wavWriter';

interface WorkerScope {
  postMessage(message: WriterAnswer, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<WriterRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const answer = (message: WriterAnswer, transfer: Transferable[] = []) => scope.postMessage(message, transfer);
let writer: WavWriter | null = null;

scope.onmessage = ({ data }: MessageEvent<WriterRequest>) => {
  try {
    if (data.kind === 'start') {
      writer = wavWriter(data.frames, data.rate, data.seed);
    } else if (writer && data.kind === 'block') {
      const free = writeBlock(writer, data.block);
      if (free) answer({ kind: 'free', block: free }, free.map((channel) => channel.buffer));
    } else if (writer && data.kind === 'end') {
      writeBlock(writer, null);
      const { file, limit, encode } = writer;
      writer = null;
      answer({ kind: 'done', file, limit, encode }, [file.buffer]);
    }
  } catch (error) {
    writer = null;
    answer({ kind: 'failed', message: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};

answer({ kind: 'ready' });
