/**
 * Spans of the page's own work (reading, decoding and analysing songs, the steps of an open, the
 * view's renders), kept as the platform's performance measures so that a trace or a benchmark can
 * read them back. A platform without measures simply keeps nothing.
 */
export const SPAN_PREFIX = 'tavrel:';

/** Measures kept at most; older ones go, so that a long session holds no growing list. */
const KEPT = 2000;

let kept = 0;

export function recordSpan(name: string, start: number, end = performance.now(), detail?: unknown): void {
  try {
    if (++kept > KEPT) {
      performance.clearMeasures();
      kept = 1;
    }
    performance.measure(SPAN_PREFIX + name, { start, end, detail });
  } catch {
    // Timing is only ever read back; nothing depends on it.
  }
}

/** Runs `work` and records its span, also when it fails. */
export async function timed<T>(name: string, work: () => Promise<T>, detail?: unknown): Promise<T> {
  const start = performance.now();
  try {
    return await work();
  } finally {
    recordSpan(name, start, performance.now(), detail);
  }
}

export function timedSync<T>(name: string, work: () => T, detail?: unknown): T {
  const start = performance.now();
  try {
    return work();
  } finally {
    recordSpan(name, start, performance.now(), detail);
  }
}
