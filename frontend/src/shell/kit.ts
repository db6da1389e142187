import { openAbout } from './about';
import {
  appInfo,
  errorText,
  hostBridge,
  inApp,
  invokeHost,
  updateAppInfo,
  type AppInfo,
  type InvokeArgs,
  type InvokeOptions,
} from './bridge';
import { writeFile, type FileData } from './files';
import { openHelp, setHelpBody } from './help';
import { openLink } from './links';
import {
  defaultSettings,
  objectKeyOrder,
  parseSettings,
  serializeSettings,
  SETTINGS_STORAGE_KEY,
  themeIndex,
  themeLabel,
  THEMES,
  withRecent,
  zoomFactor,
  zoomLabel,
  zoomStep,
  ZOOM_STEPS,
  type Settings,
} from './settings';
import { choose, confirm, prompt } from './sheets';
import { toast } from './toast';
import { prepareZoomFonts, type ZoomFonts } from './zoom-fonts';

export { THEMES, ZOOM_STEPS, writeFile };

/** The one object through which the application reaches the host and the kit. */
export interface ShellApi {
  readonly info: Readonly<AppInfo>;
  readonly inApp: boolean;
  openAbout(): void;
  openHelp(): void;
  openLink(address: string): Promise<void>;
  confirm: typeof confirm;
  prompt: typeof prompt;
  toast: typeof toast;
  choose: typeof choose;
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): void;
  readonly settings: Settings;
  saveSettings(): void;
  setTheme(index: unknown, announce?: boolean): void;
  setZoom(factor: unknown, announce?: boolean): void;
  readonly THEMES: readonly string[];
  addRecent(path: string): void;
  clearRecent(): void;
  writeFile(data: FileData, path: string): Promise<string>;
}

export interface ShellOptions {
  /** The HTML body of the Help sheet. */
  help?: string;
  /** AppInfo members merged over the kit's defaults. */
  fallbackInfo?: Partial<AppInfo>;
}

declare global {
  interface Window {
    CRVS?: ShellApi;
  }
}

// The live record: callers keep references to it, so loading fills it in place.
const settings: Settings = defaultSettings();
// Member order of the stored text, kept for members whose names look like integers.
let storedOrder: string[] = [];

const ignore = () => {};

function root(): HTMLElement {
  return document.documentElement;
}

/** Reads the stored settings into the live record; any failure leaves it as it was. */
export async function loadSettings(): Promise<Settings> {
  let text: unknown = null;
  try {
    if (inApp) text = await invokeHost('settings_get');
    else text = localStorage.getItem(SETTINGS_STORAGE_KEY) ?? '{}';
  } catch {
    text = null;
  }
  const next = parseSettings(settings, text);
  if (typeof text === 'string') storedOrder = objectKeyOrder(text.trim() === '' ? '{}' : text) ?? storedOrder;
  for (const key of Object.keys(next)) {
    Object.defineProperty(settings, key, { value: next[key], enumerable: true, writable: true, configurable: true });
  }
  return settings;
}

/** Writes the whole record; the write is not awaited and a failure is ignored. */
export function saveSettings(): void {
  const text = serializeSettings(settings, storedOrder);
  if (inApp) {
    invokeHost('settings_set', { json: text }).catch(ignore);
    return;
  }
  try {
    localStorage.setItem(SETTINGS_STORAGE_KEY, text);
  } catch {
    // A full or blocked storage only loses this write.
  }
}

export function setTheme(index: unknown, announce = true): void {
  settings.theme = themeIndex(index);
  root().setAttribute('data-theme', String(settings.theme));
  saveSettings();
  if (announce) toast(themeLabel(settings.theme));
}

let zoomFonts: ZoomFonts | null = null;

export function setZoom(factor: unknown, announce = true): void {
  settings.zoom = zoomFactor(factor);
  if (inApp) invokeHost('set_zoom', { factor: settings.zoom }).catch(ignore);
  else {
    root().style.setProperty('zoom', String(settings.zoom));
    root().style.setProperty('--zoom', String(settings.zoom));
  }
  saveSettings();
  if (announce) toast(zoomLabel(settings.zoom));
  zoomFonts?.zoomed(settings.zoom);
}

export function stepZoom(direction: number): void {
  setZoom(zoomStep(zoomFactor(settings.zoom), direction), true);
}

function recentList(): string[] {
  return Array.isArray(settings.recent) ? settings.recent : [];
}

/** Mirrors the recent list to the host's Open Recent menu. */
export function pushRecents(): void {
  if (inApp) invokeHost('set_recents', { paths: recentList() }).catch(ignore);
}

export function addRecent(path: string): void {
  settings.recent = withRecent(recentList(), path);
  saveSettings();
  pushRecents();
}

export function clearRecent(): void {
  settings.recent = [];
  saveSettings();
  pushRecents();
}

function invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown> {
  if (!inApp) return Promise.reject(new Error(`"${command}" needs the desktop application.`));
  return invokeHost(command, args, options);
}

function subscribe(event: string, handler: (payload: unknown) => void): Promise<unknown> {
  const bridge = hostBridge();
  if (!bridge || typeof bridge.listen !== 'function') return Promise.reject(new Error('No host events.'));
  return Promise.resolve().then(() => bridge.listen(event, (e) => handler(e?.payload)));
}

function listen(event: string, handler: (payload: unknown) => void): void {
  if (inApp) subscribe(event, handler).catch(ignore);
}

export const shell: ShellApi = {
  get info() {
    return appInfo();
  },
  inApp,
  openAbout: () => void openAbout(),
  openHelp: () => void openHelp(),
  openLink,
  confirm,
  prompt,
  toast,
  choose,
  invoke,
  listen,
  get settings() {
    return settings;
  },
  saveSettings,
  setTheme,
  setZoom,
  THEMES,
  addRecent,
  clearRecent,
  writeFile,
};

function onMenu(payload: unknown): void {
  if (payload === 'zoom-in') stepZoom(1);
  else if (payload === 'zoom-out') stepZoom(-1);
  else if (payload === 'zoom-reset') setZoom(1, true);
}

async function subscribeHostEvents(): Promise<void> {
  try {
    await Promise.all([
      subscribe('crvs://about', () => openAbout()),
      subscribe('crvs://help', () => openHelp()),
      subscribe('crvs://theme', (payload) => setTheme(payload, true)),
      subscribe('crvs://recent-clear', () => clearRecent()),
      subscribe('crvs://menu', onMenu),
    ]);
  } catch (err) {
    console.error('CRVS menu events unavailable', errorText(err));
  }
}

function onZoomKey(event: KeyboardEvent): void {
  if (!(event.metaKey || event.ctrlKey)) return;
  if (event.key === '=' || event.key === '+') stepZoom(1);
  else if (event.key === '-') stepZoom(-1);
  else if (event.key === '0') setZoom(1, true);
  else return;
  event.preventDefault();
}

let started: Promise<ShellApi> | null = null;

async function start(options: ShellOptions): Promise<ShellApi> {
  setHelpBody(options.help ?? '');
  updateAppInfo(options.fallbackInfo ?? {});
  const icon = new URL('./app-icon.png', location.href).href;
  root().style.setProperty('--app-icon', `url("${icon.replace(/["\\]/g, '\\$&')}")`);
  await loadSettings();
  setTheme(settings.theme, false);
  setZoom(settings.zoom, false);
  zoomFonts = prepareZoomFonts(settings.zoom, ZOOM_STEPS);
  if (inApp) {
    try {
      updateAppInfo(await invokeHost('app_info'));
    } catch {
      // The fallback information stays.
    }
    await subscribeHostEvents();
    pushRecents();
  } else {
    document.addEventListener('keydown', onZoomKey);
  }
  window.CRVS = shell;
  return shell;
}

/** Starts the kit once; later calls answer the same start. */
export function initShell(options: ShellOptions = {}): Promise<ShellApi> {
  started ??= start(options);
  return started;
}
