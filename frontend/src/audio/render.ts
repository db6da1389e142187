import { layoutMix, type Track, type Transition } from '../mix/model';
import { ditherState, randomSeed } from './dither';
import { buildMixGraph } from './graph';
import { applyLimiter, limitBlock, limiterStream } from './limiter';
import { PART_FRAMES, planParts, renderPart, type MixPart } from './parts';
import { encodeInto, wavFile } from './wav';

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
  /** How many parts render at once; the machine's core count by default. */
  workers?: number;
  /** Where pieces of a song are cut (see `planParts`). */
  partFrames?: number;
  /** Called with each phase's milliseconds on the page's thread as the render ends. */
  onTimes?: (times: RenderWavTimes) => void;
  /** Renders one part; tests slow some down so that parts finish out of order. */
  renderPart?: typeof renderPart;
}

export interface RenderWavTimes {
  /** Graph building, turntable synthesis included. */
  build: number;
  /** Adding the parts into the mix. */
  sum: number;
  limit: number;
  encode: number;
  /** The whole, from the call to the file. */
  total: number;
  parts: number;
  workers: number;
}

/** Frames that the limiter and encoder take at a time: a few milliseconds of work. */
const MIX_BLOCK = 1 << 16;
/** The page's thread gives way to painting and input after this much work in one go. */
const TASK_BUDGET_MS = 12;

/**
 * The WAV file that `encodeWav(renderMix(…))` makes, made faster and in less memory: the mix's
 * parts render in several offline contexts at once, their sum is limited and encoded block by
 * block as soon as every part that sounds there is in, straight into the file's bytes. No copy
 * of the whole mix as floats is ever held. The page's thread gives way between blocks.
 */
export async function renderMixWav(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
  options: RenderWavOptions = {},
): Promise<Uint8Array<ArrayBuffer>> {
  if (songs.length === 0) throw new Error('There are no songs to render.');
  const began = performance.now();
  const { rate, frames } = mixFrames(songs, transitions);
  const slots = layoutMix(songs, transitions);
  const file = wavFile(frames, 2, rate);
  const parts = planParts(transitions, slots, rate, frames, options.partFrames);
  const workers = Math.max(1, Math.floor(options.workers ?? globalThis.navigator?.hardwareConcurrency ?? 4));
  const times: RenderWavTimes = { build: 0, sum: 0, limit: 0, encode: 0, total: 0, parts: parts.length, workers };

  // Each block of the mix waits for the parts that sound in it.
  const blockCount = Math.ceil(frames / MIX_BLOCK);
  const waiting = new Int32Array(blockCount);
  for (const part of parts) {
    for (let b = Math.floor(part.keep / MIX_BLOCK); b * MIX_BLOCK < part.end; b++) waiting[b]++;
  }
  // Written blocks are cleared and used again: fresh memory is slow to touch for the first time.
  const blocks = new Map<number, Float32Array[]>();
  const spare: Float32Array[][] = [];
  const blockAt = (b: number): Float32Array[] => {
    let block = blocks.get(b);
    if (!block) {
      const length = Math.min(MIX_BLOCK, frames - b * MIX_BLOCK);
      const reused = length === MIX_BLOCK ? spare.pop() : undefined;
      block = reused ?? [new Float32Array(length), new Float32Array(length)];
      blocks.set(b, block);
    }
    return block;
  };
  const release = (b: number) => {
    const block = blocks.get(b);
    blocks.delete(b);
    if (block && block[0].length === MIX_BLOCK) {
      for (const channel of block) channel.fill(0);
      spare.push(block);
    }
  };

  const limiter = limiterStream(rate);
  const dither = ditherState(options.seed ?? randomSeed());
  let done = 0; // blocks limited and encoded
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

  // Limits and encodes every block whose parts are all in and whose look-ahead is too.
  const flush = async () => {
    while (done < blockCount && waiting[done] === 0 && (done + 1 === blockCount || waiting[done + 1] === 0)) {
      const block = blockAt(done);
      const next = done + 1 < blockCount ? blockAt(done + 1) : null;
      const start = performance.now();
      limitBlock(limiter, block, next);
      const limited = performance.now();
      times.limit += limited - start;
      encodeInto(file, block, done * MIX_BLOCK, dither);
      times.encode += performance.now() - limited;
      release(done);
      done++;
      await giveWay();
    }
  };

  // Parts start in order of their place in the mix, a few at a time, and never too far ahead of
  // the blocks already written, so that the blocks held in between stay few.
  const horizon = (workers + 2) * (options.partFrames ?? PART_FRAMES);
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
  while (nextPart < parts.length || running.size > 0) {
    while (
      nextPart < parts.length &&
      running.size < workers &&
      (running.size === 0 || parts[nextPart].keep < done * MIX_BLOCK + horizon)
    ) {
      launch(nextPart++);
      await giveWay();
    }
    if (running.size > 0) await Promise.race(running);
    if (failure !== null) throw failure;
    for (let next = finished.get(added); next; next = finished.get(added)) {
      finished.delete(added);
      add(parts[added++], next);
      await giveWay();
    }
    await flush();
  }
  await flush();
  if (done < blockCount) throw new Error('The mix was not rendered to its end.');
  times.total = performance.now() - began;
  options.onTimes?.(times);
  return file;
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
