/**
 * Recording stand-ins for the platform and the shell kit, so the application's operations run
 * in Node exactly as they would in the page.
 */
import type { Track } from '../../mix/model';
import type { AppContext, AppPlatform, AppSettings, AppShell, ChooserButton } from '../context';
import { createPreviewRefs } from '../context';
import { createStore, INITIAL_STATE, type MixState, type ObservableStore } from '../state';

export type ParamEvent =
  | { type: 'setValueAtTime'; value: number; time: number }
  | { type: 'linearRampToValueAtTime'; value: number; time: number }
  | { type: 'setValueCurveAtTime'; curve: Float32Array; time: number; duration: number };

export class FakeParam {
  events: ParamEvent[] = [];
  constructor(public value: number) {}
  setValueAtTime(value: number, time: number) {
    this.events.push({ type: 'setValueAtTime', value, time });
    return this;
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push({ type: 'linearRampToValueAtTime', value, time });
    return this;
  }
  setValueCurveAtTime(curve: Float32Array, time: number, duration: number) {
    this.events.push({ type: 'setValueCurveAtTime', curve, time, duration });
    return this;
  }
}

export class FakeNode {
  outputs: unknown[] = [];
  constructor(public kind: string) {}
  connect<T>(node: T): T {
    this.outputs.push(node);
    return node;
  }
}

export class FakeGain extends FakeNode {
  gain: FakeParam;
  constructor(value = 1) {
    super('gain');
    this.gain = new FakeParam(value);
  }
}

export class FakeSource extends FakeNode {
  buffer: unknown = null;
  started: { when: number; offset: number } | null = null;
  stopped = false;
  constructor(kind = 'source') {
    super(kind);
  }
  start(when = 0, offset = 0) {
    this.started = { when, offset };
  }
  stop() {
    if (!this.started) throw new Error('InvalidStateError: not started');
    this.stopped = true;
  }
}

/** A decoded-audio stand-in: silent unless samples are given. */
export function fakeBuffer(seconds: number, sampleRate = 1000, samples?: Float32Array): AudioBuffer {
  const length = Math.round(seconds * sampleRate);
  const data = samples ?? new Float32Array(length);
  return {
    duration: seconds,
    sampleRate,
    length,
    numberOfChannels: 1,
    getChannelData: () => data,
  } as unknown as AudioBuffer;
}

/** Bytes that the fake decoder reads: a song of the given length, or bytes it refuses. */
export function fakeAudioBytes(seconds: number, sampleRate = 1000): ArrayBuffer {
  return new TextEncoder().encode(JSON.stringify({ seconds, sampleRate })).buffer as ArrayBuffer;
}
export const UNDECODABLE = new TextEncoder().encode('garbage').buffer as ArrayBuffer;

/** A context that only decodes, as an offline context does for the importer. */
export class FakeDecodingContext {
  decoded = 0;
  closed?: boolean;
  /** Each decode waits for this, so tests can interleave batches and hold decodes back. */
  decodeGate: (bytes: ArrayBuffer) => Promise<void> = async () => undefined;
  constructor(public options?: AudioContextOptions | OfflineAudioContextOptions) {}
  get sampleRate() {
    return this.options?.sampleRate ?? 48000;
  }
  async decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer> {
    await this.decodeGate(bytes);
    if (this.closed) throw new Error('InvalidStateError: context closed');
    let described: { seconds: number; sampleRate: number };
    try {
      described = JSON.parse(new TextDecoder().decode(bytes));
    } catch {
      throw new DOMException('Unable to decode audio data', 'EncodingError');
    }
    this.decoded++;
    return fakeBuffer(described.seconds, described.sampleRate);
  }
}

export class FakeAudioContext extends FakeDecodingContext {
  /** The clock's reading; each read moves it on by `tick` afterwards, as a running clock does. */
  time = 0;
  tick = 0;
  get currentTime(): number {
    const now = this.time;
    this.time += this.tick;
    return now;
  }
  set currentTime(value: number) {
    this.time = value;
  }
  closed = false;
  gains: FakeGain[] = [];
  sources: FakeSource[] = [];
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
  createDynamicsCompressor() {
    return new FakeNode('compressor');
  }
  async close() {
    this.closed = true;
  }
}

export interface FakePlatform extends AppPlatform {
  /** The real-time contexts made, in order. */
  contexts: FakeAudioContext[];
  /** The offline contexts made, in order. */
  offline: FakeDecodingContext[];
  cores: number;
  /** The clock reading of each new context. */
  clock: number;
  /** How far each new context's clock moves on every read (0: it stands still). */
  tick: number;
  /** Options with which context creation throws (to take the fallback path). */
  refuse?: (options?: AudioContextOptions) => boolean;
  frames: Map<number, () => void>;
  /** Runs the pending frame callbacks once. */
  runFrames(): void;
  /** Keeps what waits for a paint until runPaints (else it runs at once). */
  holdPaints: boolean;
  paints: (() => void)[];
  runPaints(): void;
  decodeGate: (bytes: ArrayBuffer) => Promise<void>;
}

export function fakePlatform(): FakePlatform {
  let next = 1;
  const platform: FakePlatform = {
    contexts: [],
    offline: [],
    cores: 4,
    clock: 0,
    tick: 0,
    frames: new Map(),
    holdPaints: false,
    paints: [],
    decodeGate: async () => undefined,
    createAudioContext(options) {
      if (platform.refuse?.(options)) throw new DOMException('refused', 'NotSupportedError');
      const c = new FakeAudioContext(options);
      c.decodeGate = (bytes) => platform.decodeGate(bytes);
      c.currentTime = platform.clock;
      c.tick = platform.tick;
      platform.contexts.push(c);
      return c as unknown as AudioContext;
    },
    createOfflineAudioContext(options) {
      if (platform.refuse?.(options)) throw new DOMException('refused', 'NotSupportedError');
      const c = new FakeDecodingContext(options);
      c.decodeGate = (bytes) => platform.decodeGate(bytes);
      platform.offline.push(c);
      return c as unknown as OfflineAudioContext;
    },
    requestFrame(callback) {
      const id = next++;
      platform.frames.set(id, callback);
      return id;
    },
    cancelFrame(id) {
      platform.frames.delete(id);
    },
    afterPaint(callback) {
      if (platform.holdPaints) platform.paints.push(callback);
      else callback();
    },
    runPaints() {
      for (const callback of platform.paints.splice(0)) callback();
    },
    runFrames() {
      const pending = [...platform.frames.entries()];
      platform.frames.clear();
      for (const [, callback] of pending) callback();
    },
  };
  return platform;
}

export interface ShellCall {
  command: string;
  args?: unknown;
  options?: unknown;
}

export interface FakeShell extends AppShell {
  inApp: boolean;
  calls: ShellCall[];
  /** Answers per host command; a function answers from the arguments, an Error rejects. */
  answers: Record<string, unknown>;
  listened: { event: string; handler: (payload: unknown) => void }[];
  toasts: string[];
  chooser: { message: string; buttons: readonly ChooserButton[] }[];
  chooseAnswer: () => Promise<string | null>;
  written: { data: unknown; path: string }[];
  writeAnswer: (path: string) => Promise<string>;
  saves: number;
  recents: string[];
  settings: AppSettings;
  /** Fires a subscribed host event. */
  emit(event: string, payload?: unknown): void;
}

export function fakeShell(inApp = true): FakeShell {
  const shell: FakeShell = {
    inApp,
    calls: [],
    answers: {},
    listened: [],
    toasts: [],
    chooser: [],
    chooseAnswer: async () => null,
    written: [],
    writeAnswer: async (path) => path,
    saves: 0,
    recents: [],
    settings: { theme: 0, zoom: 1, recent: [], lastExportDir: '', lastProjectDir: '' },
    async invoke(command, args, options) {
      shell.calls.push({ command, args, options });
      if (!shell.inApp) throw new Error('No host bridge');
      const answer = shell.answers[command];
      const value = typeof answer === 'function' ? await answer(args) : answer;
      if (value instanceof Error) throw value;
      return value ?? null;
    },
    listen(event, handler) {
      shell.listened.push({ event, handler });
    },
    toast(text) {
      shell.toasts.push(text);
    },
    choose(message, buttons) {
      shell.chooser.push({ message, buttons });
      return shell.chooseAnswer();
    },
    saveSettings() {
      shell.saves++;
    },
    addRecent(path) {
      shell.recents.unshift(path);
    },
    writeFile(data, path) {
      shell.written.push({ data, path });
      return shell.writeAnswer(path);
    },
    emit(event, payload) {
      for (const l of shell.listened) if (l.event === event) l.handler(payload);
    },
  };
  return shell;
}

export interface FakeApp extends AppContext {
  store: ObservableStore;
  shell: FakeShell;
  platform: FakePlatform;
}

export function fakeApp(state: Partial<MixState> = {}, inApp = true): FakeApp {
  return {
    store: createStore({ ...INITIAL_STATE, ...state }),
    shell: fakeShell(inApp),
    preview: createPreviewRefs(),
    fileInput: { current: null },
    platform: fakePlatform(),
  };
}

let made = 0;
/** A song as the importer would have made it, silent, of the given length. */
export function song(name: string, seconds: number, extra: Partial<Track> = {}): Track {
  made++;
  return {
    id: `id-${made}`,
    name,
    path: `/music/${name}.mp3`,
    buffer: fakeBuffer(seconds),
    duration: seconds,
    waveform: new Array(110).fill(0.045),
    bpm: 75,
    color: '#ff8538',
    ...extra,
  };
}

/** Lets every pending promise continuation run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
