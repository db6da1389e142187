import type { MixStore } from './state';

/** A button of the shell's chooser sheet. */
export interface ChooserButton {
  id: string;
  label: string;
  kind?: string;
}

/** The user's settings record as the shell kit keeps it. */
export interface AppSettings {
  theme: number;
  zoom: number;
  recent: string[];
  lastExportDir: string;
  lastProjectDir: string;
  [other: string]: unknown;
}

/**
 * The part of the shell kit that the application's operations use. The kit's `ShellApi` fits it;
 * tests hand in recording fakes.
 */
export interface AppShell {
  readonly inApp: boolean;
  invoke(command: string, args?: unknown, options?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): void;
  toast(text: string): void;
  choose(
    message: string,
    buttons: readonly ChooserButton[],
    options?: { title?: string },
  ): Promise<string | null>;
  readonly settings: AppSettings;
  saveSettings(): void;
  addRecent(path: string): void;
  writeFile(data: Blob | ArrayBuffer | Uint8Array, path: string): Promise<string>;
}

/** The live preview's references: they outlive renders and never cause one. */
export interface PreviewRefs {
  context: AudioContext | null;
  sources: AudioScheduledSourceNode[];
  /** Context time of position 0 on the mix timeline. */
  origin: number;
  /** Pending display-frame request, or null. */
  frame: number | null;
  /** The play asked for and not yet built, or null. */
  pending: object | null;
}

/** Platform facilities the operations reach through the context, so tests can stand in for them. */
export interface AppPlatform {
  /** A new real-time audio context; throws when the platform refuses the options. */
  createAudioContext(options?: AudioContextOptions): AudioContext;
  /** A new offline audio context; throws when the platform refuses the options. */
  createOfflineAudioContext(options: OfflineAudioContextOptions): OfflineAudioContext;
  /** How many threads the machine runs at once, as the page sees it. */
  readonly cores: number;
  requestFrame(callback: () => void): number;
  cancelFrame(id: number): void;
  /** Runs the callback once the next display frame is painted. */
  afterPaint(callback: () => void): void;
}

/** The one object every application operation takes first. */
export interface AppContext {
  store: MixStore;
  shell: AppShell;
  preview: PreviewRefs;
  fileInput: { current: HTMLInputElement | null };
  platform: AppPlatform;
}

export function createPreviewRefs(): PreviewRefs {
  return { context: null, sources: [], origin: 0, frame: null, pending: null };
}

export const BROWSER_PLATFORM: AppPlatform = {
  createAudioContext: (options) => new AudioContext(options),
  createOfflineAudioContext: (options) => new OfflineAudioContext(options),
  get cores() {
    return globalThis.navigator?.hardwareConcurrency || 1;
  },
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (id) => cancelAnimationFrame(id),
  // A task queued from a display-frame callback runs after that frame's paint.
  afterPaint: (callback) => requestAnimationFrame(() => setTimeout(callback, 0)),
};

/** A failure's text for the status line: the host's own string, else "Kind: message". */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (error && typeof error === 'object' && 'message' in error) {
    const named = error as { name?: unknown; message?: unknown };
    return `${String(named.name ?? 'Error')}: ${String(named.message)}`;
  }
  return String(error);
}
