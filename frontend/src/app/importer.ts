import { freeNow } from '../audio/memory';
import { endsBeforeItsSamples } from '../audio/chunks';
import {
  AUDIO_FILE_PATTERN,
  DEFAULT_TRANSITION,
  TRACK_COLORS,
  baseName,
  type Track,
  type Transition,
} from '../mix/model';
import { computeWaveform, estimateBpm } from './analysis';
import type { AppContext } from './context';
import { timed, timedSync } from './timing';

/** One file to import: read through the host by path, or a browser file. */
export interface AudioSource {
  name: string;
  path?: string;
  /** Called once, when the source's turn to be decoded comes. */
  data: () => Promise<ArrayBuffer>;
}

export interface DecodeResult {
  added: Track[];
  failed: string[];
}

export const DECODING_RATE = 44100;
export const VERY_SHORT_SECONDS = 8;
export const PROJECT_FILE_PATTERN = /\.tavrel$/i;

export const NO_AUDIO_STATUS = 'Please choose MP3, WAV, M4A, AAC, OGG, FLAC or AIFF audio files.';
export const DECODING_STATUS = 'Decoding audio files locally…';

/** The song's name: the file name without its last extension (live.set.flac gives live.set). */
export function trackNameOf(fileName: string): string {
  return fileName.replace(/\.[^.]+$/, '');
}

function randomId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // Pages served from a scheme the web view does not count as secure lack randomUUID.
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The bridge may hand bytes over as a buffer, a view or a plain list of numbers. */
export function toArrayBuffer(bytes: unknown): ArrayBuffer {
  if (bytes instanceof ArrayBuffer) return bytes;
  if (ArrayBuffer.isView(bytes)) {
    if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer) {
      return bytes.buffer;
    }
    const view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return view.slice().buffer;
  }
  if (Array.isArray(bytes)) return Uint8Array.from(bytes as number[]).buffer;
  throw new TypeError('No file data received.');
}

/** Files decoded at once: one per core, but never more, so that few files' bytes are held at a time. */
export const MAX_DECODES_AT_ONCE = 8;

export function decodesAtOnce(sources: number, cores: number): number {
  return Math.max(1, Math.min(sources, MAX_DECODES_AT_ONCE, Math.floor(cores) || 1));
}

/**
 * How long a decode may take before it counts as failed: half a minute (a web view's first decode
 * loads its media plugins, which takes seconds on a busy machine), and half a minute more per
 * megabyte, which a compressed song needs on a machine loaded many times over. A decoder that never answers, as the web view's does for some truncated files, would
 * otherwise hold the batch for ever.
 */
export function decodePatienceMs(byteLength: number): number {
  return 30_000 + (byteLength / 1_000_000) * 30_000;
}

/** A decoding context: offline, since decoding needs no audio device and each has its own decoder. */
type Decoder = BaseAudioContext & { close?: () => Promise<void> };

function openDecoder(ctx: AppContext): Decoder {
  try {
    return ctx.platform.createOfflineAudioContext({ numberOfChannels: 2, length: 1, sampleRate: DECODING_RATE });
  } catch {
    return ctx.platform.createAudioContext();
  }
}

async function closeDecoder(decoder: Decoder): Promise<void> {
  try {
    await decoder.close?.();
  } catch {
    // A context that will not close holds nothing we still need.
  }
}

/** A song's audio with what its row shows, computed as soon as it decodes. */
interface Decoded {
  buffer: AudioBuffer;
  waveform: number[];
  bpm: number;
}

class DecoderSilent extends Error {
  constructor() {
    super('The decoder did not answer.');
  }
}

async function decodeWithin(decoder: Decoder, bytes: ArrayBuffer, movable: boolean): Promise<AudioBuffer> {
  // Measured before decoding, which may take the bytes away.
  const patience = decodePatienceMs(bytes.byteLength);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new DecoderSilent()), patience);
  });
  try {
    const decoding = decoder.decodeAudioData(bytes);
    // The web view keeps the bytes it decoded from until a full collection; once the decoder has
    // answered (even after the wait) they are only garbage. A silent one may still be reading them.
    if (movable) {
      void decoding.then(
        () => freeNow(bytes),
        () => freeNow(bytes),
      );
    }
    return await Promise.race([decoding, late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * How long a decode may go unanswered before a second one is started beside it from fresh bytes:
 * the web view's decoder now and then stalls for good (a pipeline that never leaves its preroll),
 * and waiting out the whole patience for a song that decodes in seconds held the batch for many
 * minutes. The first is still taken if it answers first, so a decoder that is only slow on a busy
 * machine loses nothing but the spare work.
 */
export function decodeHedgeMs(byteLength: number): number {
  return 20_000 + (byteLength / 1_000_000) * 1_000;
}

/** Reads, decodes and analyses one source; throws when it cannot. */
async function decodeSource(ctx: AppContext, source: AudioSource): Promise<Decoded> {
  const detail = { name: source.name };
  const bytes = await readBytes(source, detail);
  const buffer = await timed('decode', () => decodeHedged(ctx, source, bytes, detail), { ...detail, bytes: bytes.byteLength });
  if (!buffer.length) throw new Error('The file holds no audio.');
  return timedSync('analysis', () => {
    const samples = buffer.getChannelData(0);
    return { buffer, waveform: computeWaveform(samples), bpm: estimateBpm(samples, buffer.sampleRate) };
  }, detail);
}

async function readBytes(source: AudioSource, detail: { name: string }): Promise<ArrayBuffer> {
  const bytes = await timed('read', () => source.data(), detail);
  if (!bytes.byteLength) throw new Error('The file is empty.');
  if (endsBeforeItsSamples(bytes)) throw new Error('The file holds no audio.');
  return bytes;
}

const STALLED = Symbol('stalled');

/** The first answer of a decode, or of a second one started once the first has stalled. */
async function decodeHedged(ctx: AppContext, source: AudioSource, bytes: ArrayBuffer, detail: { name: string }): Promise<AudioBuffer> {
  // Measured before decoding, which may take the bytes away.
  const hedge = decodeHedgeMs(bytes.byteLength);
  const first = decodeInOwnContext(ctx, source, bytes);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stalled = new Promise<typeof STALLED>((resolve) => {
    timer = setTimeout(() => resolve(STALLED), hedge);
  });
  try {
    const answer = await Promise.race([first, stalled]);
    if (answer !== STALLED) return answer;
  } finally {
    clearTimeout(timer);
  }
  const second = readBytes(source, detail).then((again) => decodeInOwnContext(ctx, source, again));
  return Promise.any([first, second]);
}

async function decodeInOwnContext(ctx: AppContext, source: AudioSource, bytes: ArrayBuffer): Promise<AudioBuffer> {
  const decoder = openDecoder(ctx);
  try {
    // The host's bridge hands over bytes that the engine has pinned: moving them out would copy the
    // whole file on the page's thread (a second and more for twelve songs) and free nothing.
    return await decodeWithin(decoder, bytes, source.path === undefined);
  } finally {
    await closeDecoder(decoder);
  }
}

export function buildTrack(source: AudioSource, decoded: Decoded, color: string): Track {
  return {
    id: randomId(),
    name: trackNameOf(source.name),
    ...(source.path !== undefined ? { path: source.path } : {}),
    buffer: decoded.buffer,
    duration: decoded.buffer.duration,
    waveform: decoded.waveform,
    bpm: decoded.bpm,
    color,
  };
}

/**
 * Decodes a batch several files at once, each file's bytes requested only when a decoder is free
 * for it; the songs come back in source order, whichever finished first.
 */
export async function decodeSources(
  ctx: AppContext,
  sources: readonly AudioSource[],
  colorStart: number,
): Promise<DecodeResult> {
  const decoded: (Decoded | null)[] = [];
  let next = 0;
  const decodeNext = async (): Promise<void> => {
    while (next < sources.length) {
      const index = next++;
      decoded[index] = await decodeSource(ctx, sources[index]).catch(() => null);
    }
  };
  const width = decodesAtOnce(sources.length, ctx.platform.cores);
  await Promise.all(Array.from({ length: width }, decodeNext));

  const added: Track[] = [];
  const failed: string[] = [];
  sources.forEach((source, index) => {
    const song = decoded[index];
    if (!song) {
      failed.push(source.name);
      return;
    }
    const color = TRACK_COLORS[(colorStart + added.length) % TRACK_COLORS.length];
    added.push(buildTrack(source, song, color));
  });
  return { added, failed };
}

/** Sources read through the host; nothing is read until a source's turn comes. */
export function fromPaths(ctx: AppContext, paths: readonly string[]): AudioSource[] {
  return paths.map((path) => ({
    name: baseName(path),
    path,
    data: async () => toArrayBuffer(await ctx.shell.invoke('read_file', { path })),
  }));
}

export function importStatus(added: readonly Track[], failed: readonly string[]): string {
  if (!added.length) return `Could not decode ${failed.join(', ')}`;
  let text = `${added.length} track(s) loaded. Select a transition between songs.`;
  const short = added.filter((t) => t.duration < VERY_SHORT_SECONDS).map((t) => t.name);
  if (short.length) {
    text += ` Note: ${short.join(', ')} is very short, so its overlap is shortened to fit.`;
  }
  if (failed.length) text += ` Could not decode: ${failed.join(', ')}.`;
  return text;
}

function defaultTransitions(count: number): Transition[] {
  return Array.from({ length: Math.max(0, count) }, () => ({ ...DEFAULT_TRANSITION }));
}

/** Filters by audio name, decodes, appends to the mix as it stands when decoding ends, reports. */
export async function addSources(ctx: AppContext, sources: readonly AudioSource[]): Promise<void> {
  const { store } = ctx;
  const kept = sources.filter((s) => AUDIO_FILE_PATTERN.test(s.name));
  if (!kept.length) {
    store.update(() => ({ status: NO_AUDIO_STATUS }));
    return;
  }
  store.update(() => ({ busy: true, status: DECODING_STATUS }));
  try {
    const { added, failed } = await timed('add decode', () => decodeSources(ctx, kept, store.get().songs.length));
    store.update((now) => {
      if (!added.length) return { status: importStatus(added, failed) };
      const joins = now.songs.length ? added.length : added.length - 1;
      return {
        songs: [...now.songs, ...added],
        transitions: [...now.transitions, ...defaultTransitions(joins)],
        status: importStatus(added, failed),
      };
    });
  } finally {
    store.update(() => ({ busy: false }));
  }
}

/** Browser files into the import. */
export function addFiles(ctx: AppContext, files: ArrayLike<File>): Promise<void> {
  const sources: AudioSource[] = Array.from(files, (file) => ({
    name: file.name,
    data: () => file.arrayBuffer(),
  }));
  return addSources(ctx, sources);
}

/** The Add Music command: the host's open panel, or the page's own file input. */
export async function addMusic(ctx: AppContext): Promise<void> {
  if (!ctx.shell.inApp) {
    ctx.fileInput.current?.click();
    return;
  }
  let answer: unknown;
  try {
    answer = await ctx.shell.invoke('pick_audio');
  } catch {
    return;
  }
  if (!Array.isArray(answer)) return;
  const paths = answer.filter((p): p is string => typeof p === 'string' && p !== '');
  if (paths.length) await addSources(ctx, fromPaths(ctx, paths));
}

/** What a host drop asks for: the first project file wins, else the paths are imported. */
export type DropAction =
  | { kind: 'open'; path: string }
  | { kind: 'add'; paths: string[] }
  | { kind: 'none' };

export function hostDropAction(payload: unknown): DropAction {
  const raw = payload && typeof payload === 'object' ? (payload as { paths?: unknown }).paths : undefined;
  const paths = Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
  const project = paths.find((p) => PROJECT_FILE_PATTERN.test(p));
  if (project !== undefined) return { kind: 'open', path: project };
  return paths.length ? { kind: 'add', paths } : { kind: 'none' };
}

/** The page's own drag handlers, used when no host delivers drags (a plain browser). */
export interface DragEventLike {
  preventDefault(): void;
  dataTransfer?: { files?: ArrayLike<File> } | null;
}

export function pageDragOver(ctx: AppContext, event: DragEventLike): void {
  event.preventDefault();
  if (!ctx.store.get().dragOver) ctx.store.update(() => ({ dragOver: true }));
}

export function pageDragLeave(ctx: AppContext): void {
  ctx.store.update(() => ({ dragOver: false }));
}

export function pageDrop(ctx: AppContext, event: DragEventLike): Promise<void> {
  event.preventDefault();
  ctx.store.update(() => ({ dragOver: false }));
  const files = event.dataTransfer?.files;
  return addFiles(ctx, files ? Array.from(files) : []);
}

/** The hidden file input's change: import what was chosen, then empty it so a repeat counts. */
export function fileInputChanged(ctx: AppContext, input: HTMLInputElement): Promise<void> {
  const files = input.files ? Array.from(input.files) : [];
  input.value = '';
  return files.length ? addFiles(ctx, files) : Promise.resolve();
}
