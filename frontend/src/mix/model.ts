/**
 * The mix document in memory: songs in running order, one transition per join, the master level.
 * Everything here is a pure value function; the lists are never changed in place, so a preview,
 * render or save that began with older lists keeps working on them.
 */

/** One loaded song. Made once at import and never changed afterwards. */
export interface Track {
  /** Random UUID, new at every load; the key of the song's row. */
  id: string;
  /** The file's name without its last extension. */
  name: string;
  /** Absolute path when the song came through the host; absent for browser-read files. */
  path?: string;
  buffer: AudioBuffer;
  /** Decoded length in seconds. */
  duration: number;
  /** 110 peak levels for the overview, each at least 0.045. */
  waveform: number[];
  /** Estimated tempo, 75 to 165. */
  bpm: number;
  /** One of `TRACK_COLORS`. */
  color: string;
}

/** The treatment of one join. Keys always stand in the order preset, seconds, intensity. */
export interface Transition {
  /** Index into the preset table, 0 to 49. */
  preset: number;
  /** Nominal overlap in seconds. */
  seconds: number;
  /** Effect intensity, 0.1 to 1. */
  intensity: number;
}

/** A song's place on the mix timeline, in seconds from the start of the mix. */
export interface TrackSlot {
  start: number;
  /** How long its beginning sounds together with the end of the song before it. */
  overlap: number;
  /** `start` + the song's duration. */
  end: number;
}

/** Text that captures everything that counts as a change of the mix; compare by equality. */
export type MixSnapshot = string;

export const DEFAULT_TRANSITION: Readonly<Transition> = Object.freeze({
  preset: 0,
  seconds: 6,
  intensity: 0.7,
});

/** The overlap assumed at a join whose transition entry is missing. */
const DEFAULT_SECONDS = DEFAULT_TRANSITION.seconds;

/** No join may take more than this share of either of its two songs. */
const MAX_OVERLAP_SHARE = 0.7;

export const AUDIO_FILE_PATTERN = /\.(mp3|wav|m4a|aac|ogg|flac|aif|aiff)$/i;

export const TRACK_COLORS: readonly string[] = Object.freeze([
  '#ff8538',
  '#4bddcc',
  '#b9a0ff',
  '#ffc968',
  '#76b8ff',
  '#f789ac',
]);

const DEFAULT_MASTER = 0.9;

/**
 * Lays the songs out on one timeline. Each song starts `overlap` seconds before the previous one
 * ends; the overlap is the join's seconds, bounded by 70 % of either neighbour's length. A
 * negative `seconds` (only possible from a stored project) leaves a gap instead.
 */
export function layoutMix(
  songs: readonly Track[],
  transitions: readonly Transition[],
): TrackSlot[] {
  const slots: TrackSlot[] = new Array(songs.length);
  let cursor = 0;
  for (let i = 0; i < songs.length; i++) {
    const duration = songs[i].duration;
    let overlap = 0;
    if (i > 0) {
      const seconds = transitions[i - 1]?.seconds ?? DEFAULT_SECONDS;
      overlap = Math.min(
        seconds,
        MAX_OVERLAP_SHARE * songs[i - 1].duration,
        MAX_OVERLAP_SHARE * duration,
      );
    }
    cursor -= overlap;
    const start = cursor;
    cursor += duration;
    slots[i] = { start, overlap, end: cursor };
  }
  return slots;
}

/**
 * The snapshot text: songs by path (or name when they have none), the transitions of the joins
 * that exist, and the master level. The selected join, colours and audio do not count.
 */
export function buildMixSnapshot(
  songs: readonly Track[],
  transitions: readonly Transition[],
  master: number,
): MixSnapshot {
  const joins = Math.max(0, songs.length - 1);
  return JSON.stringify({
    t: songs.map((song) => song.path || song.name),
    j: transitions.slice(0, joins).map(({ preset, seconds, intensity }) => ({
      preset,
      seconds,
      intensity,
    })),
    m: master,
  });
}

export const EMPTY_SNAPSHOT: MixSnapshot = buildMixSnapshot([], [], DEFAULT_MASTER);

/**
 * The transition the lab shows: the selected entry, held to the last one, or a fresh copy of
 * the default values when there is no join.
 */
export function currentTransition(
  transitions: readonly Transition[],
  selectedTransition: number,
): Transition {
  if (transitions.length === 0) return { ...DEFAULT_TRANSITION };
  const index = Math.max(0, Math.min(selectedTransition, transitions.length - 1));
  return transitions[index] ?? transitions[0];
}

const twoDigits = (n: number): string => String(n).padStart(2, '0');

/** The local calendar date as YYYY-MM-DD. */
export function todayStamp(date: Date = new Date()): string {
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${year}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** The text after the last "/", or the whole path when nothing follows it. */
export function baseName(path: string): string {
  const last = path.slice(path.lastIndexOf('/') + 1);
  return last || path;
}

/** The text before the last "/"; empty when there is no "/" or only a leading one. */
export function dirName(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash > 0 ? path.slice(0, slash) : '';
}

/** Minutes (not carried into hours) and two-digit seconds, fractions dropped: 3:07, 61:40. */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${twoDigits(whole % 60)}`;
}
