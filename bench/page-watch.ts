// Page scripts (bodies of async functions) that watch the page's own thread while the user waits
// on it: its longest stretch without a turn for a 5 ms timer, the view's changes to the document,
// and the export's marks on the performance timeline, as wall-clock times that can be
// set beside the benchmark's own.

/** Starts watching; answers 0. */
export const WATCH_START = `
  globalThis.benchWatch?.stop();
  const watch = { longest: 0, mutations: 0, since: performance.now() };
  let last = performance.now();
  const ticker = setInterval(() => {
    const now = performance.now();
    watch.longest = Math.max(watch.longest, now - last);
    last = now;
  }, 5);
  const observer = new MutationObserver((records) => (watch.mutations += records.length));
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  watch.stop = () => {
    clearInterval(ticker);
    observer.disconnect();
  };
  globalThis.benchWatch = watch;
  performance.clearMarks();
  return 0;`;

/** Stops watching and answers what was seen, as `Watched`. */
export const WATCH_END = `
  const watch = globalThis.benchWatch;
  watch.stop();
  const marks = {};
  for (const m of performance.getEntriesByType('mark')) {
    marks[m.name] = { at: performance.timeOrigin + m.startTime, detail: m.detail ?? null };
  }
  return {
    longestTask: watch.longest,
    mutations: watch.mutations,
    seconds: (performance.now() - watch.since) / 1000,
    marks,
  };`;

export interface Watched {
  /** The longest stretch in which the page's thread could not run a 5 ms timer, in ms. */
  longestTask: number;
  /** Records of changes to the document: the view's renders that reached it. */
  mutations: number;
  seconds: number;
  /** Marks by name, at wall-clock milliseconds (comparable with `wallNow`). */
  marks: Record<string, { at: number; detail: unknown } | undefined>;
}

/** Wall-clock milliseconds on the benchmark's side, for setting beside the page's marks. */
export const wallNow = (): number => performance.timeOrigin + performance.now();

/** Environment that makes WebKit's script engine log each collection of its heaps to standard error. */
export const GC_LOG_ENV = { JSC_logGC: 'basic' };

export interface GcFigures {
  collections: number;
  /** The whole of the pauses, and the longest, in ms. */
  pause: number;
  longest: number;
}

const COLLECTION_END = /^\[GC<(0x[0-9a-f]+)>: .*p=([\d.]+)ms \(max [\d.]+\), cycle [\d.]+ms END\]/gm;
const HEAP = /^\[GC<(0x[0-9a-f]+)>/gm;

/** The heaps named in a stretch of the engine's collection log. */
export function gcHeaps(log: string): Set<string> {
  return new Set([...log.matchAll(HEAP)].map((m) => m[1]));
}

/** Collections ended in a stretch of the log, on the heaps that `keep` takes. */
export function gcFigures(log: string, keep: (heap: string) => boolean = () => true): GcFigures {
  const figures: GcFigures = { collections: 0, pause: 0, longest: 0 };
  for (const [, heap, pause] of log.matchAll(COLLECTION_END)) {
    if (!keep(heap)) continue;
    figures.collections++;
    figures.pause += Number(pause);
    figures.longest = Math.max(figures.longest, Number(pause));
  }
  return figures;
}
