/**
 * Recording stand-ins for the application context, used by the document tests and the fuzz run:
 * a shell whose host commands answer from a table, a chooser that answers from a script, and
 * decoding that turns known paths into songs without any audio work.
 */
import type { AppContext, AppSettings, ChooserButton } from '../app/context';
import { fromPaths } from '../app/importer';
import { createStore, INITIAL_STATE, type MixState } from '../app/state';
import { baseName, TRACK_COLORS, type Track } from '../mix/model';
import type { DocumentServices } from './documents';

export interface HostCall {
  command: string;
  args: unknown;
}

export interface ChooseCall {
  message: string;
  buttons: readonly ChooserButton[];
  options: unknown;
}

export interface WrittenFile {
  path: string;
  type: string;
  text: Promise<string>;
}

export type HostAnswer = (args: unknown) => unknown;

export interface FakeOptions {
  inApp?: boolean;
  /** Host commands by name; a missing command rejects like the host's own error text. */
  host?: Record<string, HostAnswer>;
  /** Answers the chooser in order; when the script runs out, the sheet stays open. */
  answers?: Array<string | null | Promise<string | null>>;
  /** What `writeFile` does; by default it answers the path. */
  writeFile?: (path: string) => Promise<string>;
  state?: Partial<MixState>;
  settings?: Partial<AppSettings>;
}

export interface Fake {
  ctx: AppContext;
  calls: HostCall[];
  chooses: ChooseCall[];
  toasts: string[];
  recents: string[];
  writes: WrittenFile[];
  /** Commands issued, in order, without their arguments. */
  commands(): string[];
}

export function fakeTrack(path: string | undefined, duration = 180, index = 0): Track {
  const fileName = path ? baseName(path) : `browser-${index}.mp3`;
  return {
    id: `id-${index}-${fileName}`,
    name: fileName.replace(/\.[^.]+$/, ''),
    ...(path !== undefined ? { path } : {}),
    buffer: {} as AudioBuffer,
    duration,
    waveform: [],
    bpm: 120,
    color: TRACK_COLORS[index % TRACK_COLORS.length],
  };
}

export function fakeContext(options: FakeOptions = {}): Fake {
  const calls: HostCall[] = [];
  const chooses: ChooseCall[] = [];
  const toasts: string[] = [];
  const recents: string[] = [];
  const writes: WrittenFile[] = [];
  const answers = [...(options.answers ?? [])];
  const host = options.host ?? {};
  const settings: AppSettings = {
    theme: 0,
    zoom: 1,
    recent: [],
    lastExportDir: '',
    lastProjectDir: '',
    ...options.settings,
  };
  const ctx: AppContext = {
    store: createStore({ ...INITIAL_STATE, ...options.state }),
    shell: {
      inApp: options.inApp ?? true,
      invoke(command, args) {
        calls.push({ command, args });
        const answer = host[command];
        if (!answer) return Promise.reject(`Unknown command ${command}`);
        try {
          return Promise.resolve(answer(args));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      listen() {},
      toast: (text) => void toasts.push(text),
      choose(message, buttons, chooseOptions) {
        chooses.push({ message, buttons, options: chooseOptions });
        return answers.length ? Promise.resolve(answers.shift() as string | null) : new Promise(() => {});
      },
      settings,
      saveSettings() {},
      addRecent: (path) => void recents.push(path),
      writeFile(data, path) {
        const blob = data instanceof Blob ? data : new Blob([data as BlobPart]);
        writes.push({ path, type: blob.type, text: blob.text() });
        return options.writeFile ? options.writeFile(path) : Promise.resolve(path);
      },
    },
    preview: { context: null, sources: [], origin: 0, frame: null, pending: null },
    fileInput: { current: null },
    platform: {
      createAudioContext: () => {
        throw new Error('no audio in these tests');
      },
      createOfflineAudioContext: () => {
        throw new Error('no audio in these tests');
      },
      cores: 2,
      requestFrame: () => 0,
      cancelFrame: () => {},
      afterPaint: (callback) => callback(),
    },
  };
  return { ctx, calls, chooses, toasts, recents, writes, commands: () => calls.map((c) => c.command) };
}

export interface FakeServices extends DocumentServices {
  stops: number;
  /** The colour start and paths of every decoding batch. */
  batches: Array<{ colorStart: number; paths: string[] }>;
}

/**
 * Decoding by table: a path with a duration becomes a song, a path marked "fail" fails, any other
 * path fails too. `now` is fixed so names and `savedAt` are known.
 */
export function fakeServices(songs: Record<string, number | 'fail'> = {}, now = new Date(2026, 2, 7, 9, 5, 3)): FakeServices {
  const services: FakeServices = {
    stops: 0,
    batches: [],
    async decodeSources(_ctx, sources, colorStart) {
      services.batches.push({ colorStart, paths: sources.map((s) => s.path ?? s.name) });
      const added: Track[] = [];
      const failed: string[] = [];
      for (const source of sources) {
        await Promise.resolve();
        const duration = source.path !== undefined ? songs[source.path] : undefined;
        if (typeof duration === 'number') added.push(fakeTrack(source.path, duration, colorStart + added.length));
        else failed.push(source.name);
      }
      return { added, failed };
    },
    fromPaths,
    stopPlayback() {
      services.stops += 1;
    },
    now: () => now,
  };
  return services;
}

/** A promise with its settle functions, to hold an operation at one of its waits. */
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending continuation run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
