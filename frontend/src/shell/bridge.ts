import config from '../../../app.config.json';

/** Request options of a host call: raw-byte commands carry their named values as headers. */
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** Arguments of a host call: named values sent as JSON, or the raw bytes of the request body. */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

/** What the desktop host installs on the page before its script runs. */
export interface HostBridge {
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<unknown>;
}

/** The application information that About, Help and the sheets' default titles show. */
export interface AppInfo {
  name: string;
  short: string;
  version: string;
  build: string;
  site: string;
}

declare global {
  interface Window {
    hostBridge?: HostBridge;
  }
}

function findBridge(): HostBridge | null {
  const candidate = (globalThis as { hostBridge?: unknown }).hostBridge as Partial<HostBridge> | undefined;
  return candidate && typeof candidate.invoke === 'function' ? (candidate as HostBridge) : null;
}

// Read once: the host installs its bridge before any script runs, so it never appears later.
const bridge = findBridge();

/** True inside the desktop host; fixed for the life of the page. */
export const inApp: boolean = bridge !== null;

/** The bridge found at start, for the kit's own subscriptions. */
export function hostBridge(): HostBridge | null {
  return bridge;
}

/** Calls a host command; the answer is its decoded result, a failure the host's error text. */
export function invokeHost(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown> {
  if (!bridge) return Promise.reject(new Error('The desktop host is not available.'));
  try {
    return Promise.resolve(bridge.invoke(command, args, options));
  } catch (err) {
    return Promise.reject(err);
  }
}

/** The readable text of a failure: host errors are plain strings, page errors carry a message. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** Text made safe for element content and double-quoted attributes. */
export function escapeHtml(value: unknown): string {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/** The maker's web address, shown as the link text of About and Help. */
export const MAKER_SITE: string = config.site;

export const DEFAULT_APP_INFO: Readonly<AppInfo> = Object.freeze({
  name: 'CRVS App',
  short: 'App',
  version: '1.0.0',
  build: '1',
  site: config.site,
});

const APP_INFO_KEYS = ['name', 'short', 'version', 'build', 'site'] as const;

/** The given members over the current ones; anything that is not a text member is ignored. */
export function mergeAppInfo(current: Readonly<AppInfo>, update: unknown): AppInfo {
  const next: AppInfo = { ...current };
  if (update && typeof update === 'object') {
    const source = update as Record<string, unknown>;
    for (const key of APP_INFO_KEYS) {
      const value = source[key];
      if (typeof value === 'string') next[key] = value;
      else if (typeof value === 'number') next[key] = String(value);
    }
  }
  return next;
}

let info: Readonly<AppInfo> = DEFAULT_APP_INFO;

/** The current record; each merge replaces it as a whole, so fetch it anew when needed. */
export function appInfo(): Readonly<AppInfo> {
  return info;
}

export function updateAppInfo(update: unknown): Readonly<AppInfo> {
  info = Object.freeze(mergeAppInfo(info, update));
  return info;
}
