import { layoutMix, type Track, type Transition } from '../mix/model';
import { randomSeed } from './dither';
import { buildMixGraph } from './graph';
import { applyLimiter } from './limiter';
import { PART_FRAMES, planParts, releasePart, renderPart, type MixPart } from './parts';
import { wavFile } from './wav';
import { encodeNext, encodeStage, limitNext, limitStage, type WriterAnswer, type WriterRequest } from './wavWriter';
import WriterWorker from './wavWriter.worker?worker&inline';

/**
 * Renders the whole mix offline at the first song's rate, in stereo, with every treatment, then
 * holds its peaks at the limiter's ceiling. Resolves to the rendered and limited buffer.
 */
export async function renderMix(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
): Promise<AudioBuffer> {
  if (songs.length === 0) throw new Error('There are no songs to render.');
  const { rate, frames } = mixFrames(songs, transitions);
  const context = new OfflineAudioContext(2, frames, rate);
  buildMixGraph(context, songs, transitions, master);
  const buffer = await context.startRendering();
  applyLimiter(buffer);
  return buffer;
}

/** The mix's rate (the first song's) and its length in frames, as `renderMix` renders it. */
export function mixFrames(songs: readonly Track[], transitions: readonly Transition[]): { rate: number; frames: number } {
  const rate = songs[0].buffer.sampleRate;
  const slots = layoutMix(songs, transitions);
  return { rate, frames: Math.ceil(slots[slots.length - 1].end * rate) + 1 };
}

export interface RenderWavOptions {
  /** The dither generator's seed; a fresh one by default. */
  seed?: number;
  /** How many parts render at once; the machine's core count, up to `PARTS_AT_ONCE`, by default. */
  workers?: number;
  /** Where pieces of a song are cut (see `planParts`). */
  partFrames?: number;
  /** How far, in pieces, a part may start ahead of the blocks written; two more than `workers` by default. */
  horizonParts?: number;
  /** Called with each phase's milliseconds on the page's thread as the render ends. */
  onTimes?: (times: RenderWavTimes) => void;
  /** Renders one part; tests slow some down so that parts finish out of order. */
  renderPart?: typeof renderPart;
  /** Where the encoder runs: a worker thread where the platform gives one, by default. */
  writer?: 'worker' | 'page';
  /**
   * What the file comes as: its bytes (by default), or a blob of type "audio/wav", built piece by
   * piece as the mix is encoded, so that its bytes go into the platform's blob storage while the
   * rest still renders and are never all held in the page.
   */
  output?: 'bytes' | 'blob';
}

export interface RenderWavTimes {
  /** Graph building, turntable synthesis included. */
  build: number;
  /** Adding the parts into the mix. */
  sum: number;
  /** Limiting and encoding, each on a worker thread of its own where there are workers, beside the rendering. */
  limit: number;
  encode: number;
  /** Whether the encoder ran on a worker (or else on the page). */
  worker: boolean;
  /** The whole, from the call to the file. */
  total: number;
  parts: number;
  workers: number;
}

/**
 * Parts that render at once by default, beside the encoder's thread and the page: the rendering
 * bounds the export in Chromium, and one more was 1.10× faster there, with the same memory in
 * WebKit; more only add fresh memory touched in parallel and parts held for their turn.
 */
const PARTS_AT_ONCE = 4;
/** Frames that the limiter and encoder take at a time: a few milliseconds of work. */
const MIX_BLOCK = 1 << 16;
/** The page's thread gives way to painting and input after this much work in one go. */
const TASK_BUDGET_MS = 12;

/**
 * The WAV file that `encodeWav(renderMix(…))` makes, made faster and in less memory: the mix's
 * parts render in several offline contexts at once, and each block of their sum goes to the
 * limiter as soon as every part that sounds there is in, then to an encoder, which writes it into
 * the file's bytes; limiter and encoders run on worker threads, beside the page. No copy of the
 * whole mix as floats is ever held. The page's thread gives way between pieces of work.
 */
export function renderMixWav(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
  options?: RenderWavOptions & { output?: 'bytes' },
): Promise<Uint8Array<ArrayBuffer>>;
export function renderMixWav(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
  options: RenderWavOptions & { output: 'blob' },
): Promise<Blob>;
export async function renderMixWav(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
  options: RenderWavOptions = {},
): Promise<Uint8Array<ArrayBuffer> | Blob> {
  if (songs.length === 0) throw new Error('There are no songs to render.');
  const began = performance.now();
  const { rate, frames } = mixFrames(songs, transitions);
  const slots = layoutMix(songs, transitions);
  const parts = planParts(transitions, slots, rate, frames, options.partFrames);
  const cores = globalThis.navigator?.hardwareConcurrency ?? PARTS_AT_ONCE;
  const workers = Math.max(1, Math.floor(options.workers ?? Math.min(cores, PARTS_AT_ONCE)));
  const times: RenderWavTimes = { build: 0, sum: 0, limit: 0, encode: 0, total: 0, parts: parts.length, workers, worker: false };
  const writer = await openWriter(frames, rate, options.seed ?? randomSeed(), options.writer ?? 'worker', options.output === 'blob');
  times.worker = writer.worker;

  // Each block of the mix waits for the parts that sound in it.
  const blockCount = Math.ceil(frames / MIX_BLOCK);
  const waiting = new Int32Array(blockCount);
  for (const part of parts) {
    for (let b = Math.floor(part.keep / MIX_BLOCK); b * MIX_BLOCK < part.end; b++) waiting[b]++;
  }
  const blocks = new Map<number, Float32Array[]>();
  const spare: Float32Array[][] = [];
  const blockAt = (b: number): Float32Array[] => {
    let block = blocks.get(b);
    if (!block) {
      const length = Math.min(MIX_BLOCK, frames - b * MIX_BLOCK);
      const reused = length === MIX_BLOCK ? spare.pop() : undefined;
      if (reused) for (const channel of reused) channel.fill(0);
      block = reused ?? [new Float32Array(length), new Float32Array(length)];
      blocks.set(b, block);
    }
    return block;
  };
  // Written blocks come back from the writer, to be cleared and used again: fresh memory is
  // slow to touch for the first time.
  writer.onFree = (block) => {
    if (block[0].length === MIX_BLOCK) spare.push(block);
    written++;
  };
  let done = 0; // blocks handed to the writer
  let written = 0; // blocks the writer has finished with
  let since = performance.now();
  const giveWay = async () => {
    if (performance.now() - since < TASK_BUDGET_MS) return;
    await nextTask();
    since = performance.now();
  };

  const add = (part: MixPart, rendered: AudioBuffer) => {
    const start = performance.now();
    for (let c = 0; c < 2; c++) {
      const data = rendered.getChannelData(c);
      for (let b = Math.floor(part.keep / MIX_BLOCK); b * MIX_BLOCK < part.end; b++) {
        const base = b * MIX_BLOCK;
        const into = blockAt(b)[c];
        const lo = Math.max(part.keep, base);
        const hi = Math.min(part.end, base + into.length);
        for (let k = lo; k < hi; k++) into[k - base] += data[k - part.from];
        if (c === 1) waiting[b]--;
      }
    }
    times.sum += performance.now() - start;
  };

  // Hands over every block whose parts are all in.
  const flush = async () => {
    while (done < blockCount && waiting[done] === 0) {
      const block = blockAt(done);
      blocks.delete(done++);
      writer.write(block);
      await giveWay();
    }
  };

  // Parts start in order of their place in the mix, a few at a time, and never too far ahead of
  // the blocks already written, so that the blocks held in between stay few.
  const horizon = (options.horizonParts ?? workers + 2) * (options.partFrames ?? PART_FRAMES);
  // Parts are added in their order, whatever order they finish in: floating-point sums depend on
  // their order, and the same mix and seed must give the same file every time.
  const finished = new Map<number, AudioBuffer>();
  let added = 0;
  const running = new Set<Promise<void>>();
  let nextPart = 0;
  let failure: unknown = null;
  const render = options.renderPart ?? renderPart;
  const launch = (index: number) => {
    // A part with a turntable sound makes it in slices first, giving way between them.
    let start = performance.now();
    const pause = async () => {
      times.build += performance.now() - start;
      await giveWay();
      start = performance.now();
    };
    const rendering = render(songs, transitions, slots, master, parts[index], rate, pause);
    times.build += performance.now() - start;
    const job: Promise<void> = rendering.then(
      (rendered) => {
        running.delete(job);
        finished.set(index, rendered);
      },
      (error: unknown) => {
        running.delete(job);
        failure ??= error;
      },
    );
    running.add(job);
  };
  // A part may finish while the page gives way in the middle of summing or flushing; it waits in
  // `finished` for the next round even when nothing is left running.
  while (nextPart < parts.length || running.size > 0 || finished.size > 0) {
    while (
      nextPart < parts.length &&
      running.size < workers &&
      (running.size === 0 || parts[nextPart].keep < written * MIX_BLOCK + horizon)
    ) {
      launch(nextPart++);
      await giveWay();
    }
    if (running.size > 0) await Promise.race(running);
    if (failure !== null) break;
    for (let next = finished.get(added); next; next = finished.get(added)) {
      finished.delete(added);
      add(parts[added++], next);
      releasePart(next);
      await giveWay();
    }
    await flush();
  }
  if (failure === null && done < blockCount) failure = new Error('The mix was not rendered to its end.');
  if (failure !== null) {
    writer.close();
    throw failure;
  }
  const { file, limit, encode } = await writer.end();
  times.limit = limit;
  times.encode = encode;
  times.total = performance.now() - began;
  options.onTimes?.(times);
  return file;
}

interface Writer {
  readonly worker: boolean;
  /** Takes a block of the mix; it is no longer the caller's. */
  write(block: Float32Array[]): void;
  /** Called with each block the writer has finished with. */
  onFree: (block: Float32Array[]) => void;
  /** Writes the last block and answers the file. */
  end(): Promise<{ file: Uint8Array<ArrayBuffer> | Blob; limit: number; encode: number }>;
  close(): void;
}

/** Encoders that share the mix's blocks: one alone takes about as long as the whole render. */
const ENCODERS = 2;

/**
 * The export's writer: the limiter and the encoders, each on a worker thread of its own, fed with
 * transferred blocks, beside the page, which only renders and sums; the first encoder writes
 * straight into the file that it makes and hands over at the end, so the file's fresh memory is
 * first touched there. All of it runs on the page's thread where no worker starts (a platform
 * without them, or one that refuses the worker's script).
 */
/**
 * A browser that started moments ago holds blobs in memory only, up to 500 MiB, until it has set
 * up its blob storage on disk, and a longer file then ends as a broken blob and a cancelled
 * download. A blob read back through fetch waits for that set-up, so it comes first.
 */
async function readyBlobStorage(): Promise<void> {
  const url = URL.createObjectURL(new Blob([new Uint8Array(1)]));
  try {
    await (await fetch(url)).blob();
  } catch {
    // Only a head start: the export goes on without it.
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function openWriter(frames: number, rate: number, seed: number, where: 'worker' | 'page', blob: boolean): Promise<Writer> {
  if (blob) await readyBlobStorage();
  const started = where === 'worker' ? await Promise.all(Array.from({ length: ENCODERS + 1 }, startWorker)) : [];
  const workers = started.filter((worker): worker is Worker => worker !== null);
  if (where === 'page' || workers.length < started.length) {
    for (const worker of workers) worker.terminate();
    const limiting = limitStage(rate);
    const file = wavFile(frames, 2, rate);
    let at = 0; // frames in the file so far
    const encoding = encodeStage(seed);
    const write = (block: Float32Array[] | null) => {
      const limited = limitNext(limiting, block);
      if (limited) {
        encodeNext(encoding, limited, file, at);
        at += limited[0].length;
        writer.onFree(limited);
      }
    };
    const writer: Writer = {
      worker: false,
      write,
      onFree: () => undefined,
      end: async () => {
        write(null);
        return { file: blob ? new Blob([file], { type: 'audio/wav' }) : file, limit: limiting.ms, encode: encoding.ms };
      },
      close: () => undefined,
    };
    return writer;
  }
  const [limiter, ...encoders] = workers;
  const close = () => {
    for (const worker of workers) worker.terminate();
  };
  let settle: { done: (value: Awaited<ReturnType<Writer['end']>>) => void; fail: (error: Error) => void } | null = null;
  let failure: Error | null = null;
  const fail = (error: Error) => {
    failure ??= error;
    settle?.fail(failure);
  };
  const send = (worker: Worker, request: WriterRequest, transfer: Transferable[] = []) => worker.postMessage(request, transfer);
  const channels = (block: Float32Array[]) => block.map((channel) => channel.buffer);
  const writer: Writer = {
    worker: true,
    write: (block) => send(limiter, { kind: 'block', block }, channels(block)),
    onFree: () => undefined,
    end: () =>
      new Promise<Awaited<ReturnType<Writer['end']>>>((done, failed) => {
        if (failure) return failed(failure);
        settle = { done, fail: failed };
        send(limiter, { kind: 'end' });
      }).finally(close),
    close,
  };
  // Every message between the threads passes here; limited blocks are dealt out in turn.
  let dealt = 0;
  let limit = 0;
  const [first] = encoders;
  const relay = ({ data }: MessageEvent<WriterAnswer>) => {
    if (data.kind === 'limited') send(encoders[dealt++ % encoders.length], { kind: 'block', block: data.block }, channels(data.block));
    else if (data.kind === 'limited-end') {
      limit = data.limit;
      for (const encoder of encoders) send(encoder, { kind: 'end' });
    } else if (data.kind === 'encoded') writer.onFree(data.block);
    else if (data.kind === 'encoded-block') send(first, data, [data.bytes.buffer]);
    else if (data.kind === 'free') send(encoders[data.to], { kind: 'free', bytes: data.bytes }, [data.bytes.buffer]);
    else if (data.kind === 'encoder-end') send(first, { kind: 'other-end', encode: data.encode });
    else if (data.kind === 'done') {
      if (data.frames === frames) settle?.done({ file: data.file, limit, encode: data.encode });
      else fail(new Error('The export writer lost a block.'));
    } else if (data.kind === 'failed') fail(new Error(data.message));
  };
  for (const worker of workers) {
    worker.onmessage = relay;
    worker.onerror = (event) => fail(new Error(event.message || 'The export writer stopped.'));
  }
  const count = encoders.length;
  encoders.forEach((encoder, index) =>
    send(encoder, { kind: 'encode', frames, rate, seed, blob, index, count, blockFrames: MIX_BLOCK }),
  );
  send(limiter, { kind: 'limit', rate });
  return writer;
}

/** A started worker of the writer's script, or null where none can start. */
function startWorker(): Promise<Worker | null> {
  if (typeof Worker === 'undefined') return Promise.resolve(null);
  return new Promise((done) => {
    let worker: Worker;
    try {
      worker = new WriterWorker();
    } catch {
      return done(null);
    }
    worker.onmessage = () => done(worker);
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      done(null);
    };
  });
}

/** Resolves in a task of its own, after whatever painting and input the page has waiting. */
function nextTask(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((done) => setTimeout(done, 0));
  return new Promise((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      done();
    };
    channel.port2.postMessage(null);
  });
}
