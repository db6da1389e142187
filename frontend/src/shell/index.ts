/**
 * The shell kit as the application uses it.
 *
 * `shell` is the one `ShellApi` object: host commands (`invoke`), host events (`listen`), the live
 * `settings` record with `saveSettings`, themes, zoom, the recent list, `writeFile`, and the
 * sheets and toast. It exists from the first import; `initShell` starts it (settings, theme,
 * zoom, application information, host events) and publishes it as the page's global `CRVS`.
 * The application reaches it through this import, not through the global.
 */
export {
  shell,
  shell as CRVS,
  initShell,
  loadSettings,
  saveSettings,
  setTheme,
  setZoom,
  stepZoom,
  addRecent,
  clearRecent,
  pushRecents,
  THEMES,
  ZOOM_STEPS,
  writeFile,
  type ShellApi,
  type ShellOptions,
} from './kit';
export {
  inApp,
  invokeHost,
  hostBridge,
  escapeHtml,
  errorText,
  appInfo,
  type AppInfo,
  type HostBridge,
  type InvokeArgs,
  type InvokeOptions,
} from './bridge';
export { type Settings, defaultSettings, SETTINGS_STORAGE_KEY } from './settings';
export { openSheet, confirm, prompt, choose, type SheetHandle, type ChooserButton } from './sheets';
export { toast } from './toast';
export { openLink } from './links';
export { openAbout } from './about';
export { openHelp, HELP_HTML } from './help';
export { encodePathHeader, type FileData } from './files';
export {
  platform,
  IS_MAC,
  MOD_KEY,
  FILE_MANAGER,
  YOUR_COMPUTER,
  shortcut,
  platformText,
  type PlatformWords,
} from './platform';
