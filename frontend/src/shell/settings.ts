/** The user's settings record and the pure rules for its stored text, themes, zoom and recent list. */

export interface Settings {
  theme: number;
  zoom: number;
  recent: string[];
  lastExportDir: string;
  lastProjectDir: string;
  /** Members of other pages built on the kit, kept and written back unchanged. */
  [key: string]: unknown;
}

export const SETTINGS_STORAGE_KEY = 'crvs-tavrel-settings';

export const THEMES: readonly string[] = Object.freeze([
  'Gunmetal Blue',
  'Anodized Red',
  'Rose Gold',
  'Lavender Violet',
  'Black Chrome',
  'Graphite Gray',
]);

export const ZOOM_STEPS: readonly number[] = Object.freeze([0.85, 1, 1.1, 1.25, 1.5, 1.75, 2]);

export const MIN_ZOOM = 0.85;
export const MAX_ZOOM = 2;
export const RECENT_LIMIT = 10;

const KNOWN_KEYS = ['theme', 'zoom', 'recent', 'lastExportDir', 'lastProjectDir'] as const;

export function defaultSettings(): Settings {
  return { theme: 0, zoom: 1, recent: [], lastExportDir: '', lastProjectDir: '' };
}

/** A number, or a text that holds one; anything else is NaN. */
export function readNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** The top-level member names of a JSON object text in the order written (object keys that look
 * like integers would otherwise come first). Null when the text is not a JSON object. */
export function objectKeyOrder(text: string): string[] | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const keys: string[] = [];
  let depth = 0;
  let expectKey = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      if (depth === 1 && expectKey) {
        const key = JSON.parse(text.slice(i, j + 1)) as string;
        if (!keys.includes(key)) keys.push(key);
        expectKey = false;
      }
      i = j;
    } else if (c === '{' || c === '[') {
      depth++;
      if (depth === 1) expectKey = true;
    } else if (c === '}' || c === ']') {
      depth--;
    } else if (c === ',' && depth === 1) {
      expectKey = true;
    }
  }
  return keys;
}

function setMember(record: Settings, key: string, value: unknown): void {
  // defineProperty keeps a stored "__proto__" member an ordinary member.
  Object.defineProperty(record, key, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * The stored text merged over `current`: known members replaced, other members added in their
 * stored order. A text that is not a JSON object leaves `current` as it was.
 */
export function mergeStoredSettings(current: Settings, text: string): Settings {
  const source = text.trim() === '' ? '{}' : text;
  const order = objectKeyOrder(source);
  if (!order) return current;
  const parsed = JSON.parse(source) as Record<string, unknown>;
  const next = { ...current } as Settings;
  for (const key of order) setMember(next, key, parsed[key]);
  return next;
}

/**
 * Theme and zoom out of range are reset (not clamped); members of the wrong type are made usable.
 * A list of texts stays as stored: only adding a path cuts it and drops that path's duplicate.
 */
export function validateSettings(record: Settings): Settings {
  const next = { ...record } as Settings;
  const theme = readNumber(next.theme);
  if (!(theme >= 0 && theme < THEMES.length)) next.theme = 0;
  const zoom = readNumber(next.zoom);
  if (!(zoom >= MIN_ZOOM && zoom <= MAX_ZOOM)) next.zoom = 1;
  // The application reads these as a list of paths and as folder texts.
  if (!Array.isArray(next.recent)) next.recent = [];
  else if (!next.recent.every((p) => typeof p === 'string')) next.recent = next.recent.filter((p) => typeof p === 'string');
  if (typeof next.lastExportDir !== 'string') next.lastExportDir = '';
  if (typeof next.lastProjectDir !== 'string') next.lastProjectDir = '';
  return next;
}

/** Reading the stored text: merge, then validate; any failure keeps `current`. */
export function parseSettings(current: Settings, text: unknown): Settings {
  if (typeof text !== 'string') return validateSettings(current);
  return validateSettings(mergeStoredSettings(current, text));
}

/**
 * Compact JSON: the five known members first, then the others in `order` (the stored text's
 * order), then any added since.
 */
export function serializeSettings(record: Settings, order: readonly string[] = []): string {
  const known: readonly string[] = KNOWN_KEYS;
  const others = [...order, ...Object.keys(record)].filter((k) => !known.includes(k) && Object.hasOwn(record, k));
  const keys = [...known, ...new Set(others)];
  const parts: string[] = [];
  for (const key of keys) {
    const value = JSON.stringify(record[key]);
    if (value !== undefined) parts.push(JSON.stringify(key) + ':' + value);
  }
  return '{' + parts.join(',') + '}';
}

/** The theme index for any value: its integer part clamped to the table, 0 for a non-number. */
export function themeIndex(value: unknown): number {
  const n = readNumber(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(THEMES.length - 1, Math.max(0, Math.trunc(n))) || 0;
}

/** A zoom factor rounded to two decimals (halves upward), then clamped; 1 for a non-number. */
export function zoomFactor(value: unknown): number {
  const n = readNumber(value);
  if (Number.isNaN(n)) return 1;
  const rounded = Math.round(n * 100) / 100;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, rounded));
}

/** The next step of the zoom ladder above (direction > 0) or below the current zoom. */
export function zoomStep(current: number, direction: number): number {
  if (direction > 0) return ZOOM_STEPS.find((z) => z > current + 0.001) ?? MAX_ZOOM;
  const below = ZOOM_STEPS.filter((z) => z < current - 0.001);
  return below.length ? below[below.length - 1] : MIN_ZOOM;
}

export function zoomLabel(zoom: number): string {
  return 'Zoom ' + Math.round(zoom * 100) + '%';
}

export function themeLabel(index: number): string {
  return 'Theme: ' + THEMES[index];
}

/** The path moved to the front of the list, without duplicates, cut to ten. */
export function withRecent(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}
