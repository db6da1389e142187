/**
 * The project file: a small JSON text naming the songs by absolute path, one transition per join,
 * the master level and the selected join. Writing gives one exact text; reading accepts anything
 * and never throws past `parseProject`, whose refusals become the open's status line.
 */
import config from '../../../app.config.json';
import { DEFAULT_TRANSITION, type Transition } from '../mix/model';
import { TRANSITION_PRESETS } from '../mix/presets';

export const PROJECT_APP: string = config.productName;
export const PROJECT_MAKER = `Corvessa — ${config.site}`;
export const PROJECT_FORMAT = 1;
export const NOT_A_PROJECT = 'not a Tavrel project';

const DEFAULT_MASTER = 0.9;

/** A song as the file stores it. */
export interface ProjectSong {
  name: string;
  path: string;
}

/** What a save writes: the mix as it stood when the save began. */
export interface ProjectContent {
  songs: readonly ProjectSong[];
  transitions: readonly Transition[];
  master: number;
  selectedTransition: number;
}

/**
 * The file's text: two-space indentation, members in their fixed order, numbers in their shortest
 * form, `[]` for an empty list and no final line break. `savedAt` is the page's default date text.
 */
export function writeProject(content: ProjectContent, savedAt: Date = new Date()): string {
  const joins = Math.max(0, content.songs.length - 1);
  const document = {
    app: PROJECT_APP,
    maker: PROJECT_MAKER,
    format: PROJECT_FORMAT,
    savedAt: String(savedAt),
    tracks: content.songs.map((song) => ({ name: song.name, path: song.path })),
    transitions: content.transitions
      .slice(0, joins)
      .map((t) => ({ preset: t.preset, seconds: t.seconds, intensity: t.intensity })),
    settings: { master: content.master, selectedTransition: content.selectedTransition },
  };
  return JSON.stringify(document, null, 2);
}

/** A song entry found in a file: a `path` text, and the stored name used only to report it missing. */
export interface ProjectEntry {
  name: string;
  path: string;
}

/** A file that passed the check; the rest of its content is read by the restore functions. */
export interface ParsedProject {
  entries: ProjectEntry[];
  /** The stored `transitions` member as it stands (any JSON value, or undefined). */
  transitions: unknown;
  /** The stored `settings` member as it stands. */
  settings: unknown;
}

type Bytes = ArrayBuffer | ArrayBufferView | readonly number[];

/** UTF-8 text of the file's bytes: malformed sequences become U+FFFD and a leading BOM is dropped. */
export function decodeProjectText(bytes: Bytes): string {
  let view: Uint8Array;
  if (bytes instanceof ArrayBuffer) view = new Uint8Array(bytes);
  else if (ArrayBuffer.isView(bytes)) view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  else if (Array.isArray(bytes)) view = Uint8Array.from(bytes);
  else throw new TypeError('the file gave no bytes');
  // The decoder drops one leading byte-order mark by itself (and only one).
  return new TextDecoder('utf-8').decode(view);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A member the object holds itself; inherited names (`constructor`, `__proto__`) never count. */
function own(value: unknown, key: string): unknown {
  return isRecord(value) && Object.prototype.hasOwnProperty.call(value, key) ? value[key] : undefined;
}

/**
 * Parses and checks a project text. Throws the parser's `SyntaxError` for text that is not JSON,
 * and an `Error` "not a Tavrel project" for JSON that is not this application's project.
 */
export function parseProject(text: string): ParsedProject {
  const value: unknown = JSON.parse(text);
  const tracks = own(value, 'tracks');
  if (own(value, 'app') !== PROJECT_APP || !Array.isArray(tracks)) throw new Error(NOT_A_PROJECT);
  const entries: ProjectEntry[] = [];
  for (const element of tracks) {
    const path = own(element, 'path');
    if (typeof path !== 'string') continue;
    const name = own(element, 'name');
    entries.push({ name: typeof name === 'string' ? name : path.slice(path.lastIndexOf('/') + 1), path });
  }
  return { entries, transitions: own(value, 'transitions'), settings: own(value, 'settings') };
}

/** A number, or the number a numeric text spells; undefined for anything else. */
export function readNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isNaN(value) ? undefined : value;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isNaN(n) ? undefined : n;
  }
  return undefined;
}

/** A stored overlap or intensity: its finite number, else the default (also for 0). */
function storedAmount(value: unknown, fallback: number): number {
  const n = readNumber(value);
  return n === undefined || n === 0 || !Number.isFinite(n) ? fallback : n;
}

/** A stored preset that names no entry of the table would break every reader of it: use the first. */
function storedPreset(value: number): number {
  return Number.isInteger(value) && value >= 0 && value < TRANSITION_PRESETS.length ? value : 0;
}

/**
 * One transition per join. When any song was missing or failed, every join is the default; else
 * join i takes the file's element i, overlap and intensity taken as stored (no range check).
 */
export function restoreTransitions(stored: unknown, joins: number, allLoaded: boolean): Transition[] {
  const list = Array.isArray(stored) && allLoaded ? stored : [];
  const result: Transition[] = [];
  for (let i = 0; i < joins; i++) {
    const element: unknown = list[i];
    const preset = own(element, 'preset');
    if (typeof preset !== 'number') {
      result.push({ ...DEFAULT_TRANSITION });
      continue;
    }
    result.push({
      preset: storedPreset(preset),
      seconds: storedAmount(own(element, 'seconds'), DEFAULT_TRANSITION.seconds),
      intensity: storedAmount(own(element, 'intensity'), DEFAULT_TRANSITION.intensity),
    });
  }
  return result;
}

/** The stored master level, 0.9 when absent or not a number, held to 0–1. */
export function restoreMaster(settings: unknown): number {
  const n = readNumber(own(settings, 'master'));
  return Math.min(1, Math.max(0, n ?? DEFAULT_MASTER));
}

/**
 * The stored selected join: its integer part (a fraction would index no join), then at most the
 * last join and at least 0.
 */
export function restoreSelectedTransition(settings: unknown, joins: number): number {
  const n = readNumber(own(settings, 'selectedTransition'));
  const whole = n === undefined ? 0 : Math.trunc(n);
  return Math.max(0, Math.min(whole, joins - 1));
}
