/**
 * The platform's own words for keys and places, decided once when the script starts.
 * Texts are written the Mac way; elsewhere they read with Ctrl+ shortcuts and generic places.
 */

interface NavigatorLike {
  platform?: string;
  userAgent?: string;
  userAgentData?: { platform?: string };
}

export function detectMac(nav: NavigatorLike | undefined): boolean {
  if (!nav) return false;
  const named = nav.userAgentData?.platform || nav.platform || nav.userAgent || '';
  return /mac/i.test(named) && !/iphone|ipad|ipod/i.test(named);
}

export interface PlatformWords {
  isMac: boolean;
  /** The command modifier as written before a key: "⌘" or "Ctrl+". */
  modKey: string;
  /** "Finder" or "the file manager" (lower case, for the middle of a sentence). */
  fileManager: string;
  /** "your Mac" or "your computer". */
  yourComputer: string;
  /** A shortcut from "Shift+S" style text with the command key implied: "⇧⌘S" or "Ctrl+Shift+S". */
  shortcut(keys: string): string;
  /** A text written the Mac way, in this platform's words. */
  text(source: string): string;
}

const MAC_SYMBOLS: Record<string, string> = { ctrl: '⌃', control: '⌃', alt: '⌥', option: '⌥', shift: '⇧' };
const PC_NAMES: Record<string, string> = { ctrl: 'Ctrl', control: 'Ctrl', alt: 'Alt', option: 'Alt', shift: 'Shift' };
const MODIFIER_ORDER = ['⌃', '⌥', '⇧'];

function splitKeys(keys: string): { modifiers: string[]; key: string } {
  // The last part is the key itself, so "Shift+-" and "+" keep their key.
  const match = /^((?:[A-Za-z]+\+)*)(.+)$/.exec(keys) ?? ['', '', keys];
  const modifiers = match[1].split('+').filter(Boolean).map((m) => m.toLowerCase());
  return { modifiers, key: match[2] };
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function platformWords(isMac: boolean): PlatformWords {
  const shortcut = (keys: string): string => {
    const { modifiers, key } = splitKeys(keys);
    if (isMac) {
      const symbols = modifiers.map((m) => MAC_SYMBOLS[m] ?? '').filter(Boolean);
      symbols.sort((a, b) => MODIFIER_ORDER.indexOf(a) - MODIFIER_ORDER.indexOf(b));
      return symbols.join('') + '⌘' + key;
    }
    const names = ['Ctrl', ...modifiers.map((m) => PC_NAMES[m] ?? '').filter((n) => n && n !== 'Ctrl')];
    return [...new Set(names)].join('+') + '+' + key;
  };
  const fileManager = isMac ? 'Finder' : 'the file manager';
  const yourComputer = isMac ? 'your Mac' : 'your computer';
  const text = (source: string): string => {
    if (isMac) return source;
    return source
      .replace(/([⌃⌥⇧]*)⌘([^\s)]+)/g, (_all, mods: string, key: string) => {
        const named = [...mods].map((s) => ({ '⌃': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift' })[s as '⌃' | '⌥' | '⇧']);
        return shortcut([...named, key].join('+'));
      })
      .replace(/\bFinder\b/g, (_all, offset: number, whole: string) =>
        /(^|[.!?]\s+)$/.test(whole.slice(0, offset)) ? capitalise(fileManager) : fileManager,
      )
      .replace(/\byour Mac\b/g, yourComputer)
      .replace(/\bYour Mac\b/g, capitalise(yourComputer));
  };
  return { isMac, modKey: isMac ? '⌘' : 'Ctrl+', fileManager, yourComputer, shortcut, text };
}

/** The words of the platform this page runs on. */
export const platform: PlatformWords = platformWords(detectMac(globalThis.navigator as NavigatorLike | undefined));

export const IS_MAC = platform.isMac;
export const MOD_KEY = platform.modKey;
export const FILE_MANAGER = platform.fileManager;
export const YOUR_COMPUTER = platform.yourComputer;
export const shortcut = platform.shortcut;
export const platformText = platform.text;
