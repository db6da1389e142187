/**
 * Finds the page's fonts at the zoom steps next to the current one while the page is idle, so that
 * a zoom finds them ready: the first zoom to a step otherwise spends a third of a second before its
 * first frame looking up each of the page's fonts at its new size. Nothing shows: one font at a
 * time is laid out in a hidden box, zoomed as the page would be, and the box goes once all are
 * done. Each zoom looks at the page as it is then. Changes of the page alone start no search:
 * with no idle callbacks in this web view, a search after the songs came ran into the export that
 * followed and held its page's thread for 100 ms at a time.
 */

/** A font the page's text uses and the characters it shows in it. */
export interface FontUse {
  font: string;
  text: string;
}

/** The fonts of the text under `root`, each with the characters its text holds. */
export function fontsInUse(root: Element): FontUse[] {
  const uses = new Map<string, Set<string>>();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node as Text).data;
    const parent = node.parentElement;
    if (!parent || !text.trim()) continue;
    const s = getComputedStyle(parent);
    const font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    let chars = uses.get(font);
    if (!chars) uses.set(font, (chars = new Set()));
    for (const ch of text) chars.add(ch);
  }
  return [...uses].map(([font, chars]) => ({ font, text: [...chars].sort().join('') }));
}

/** The zoom steps either side of `zoom`. */
export function neighbourSteps(zoom: number, steps: readonly number[]): number[] {
  const below = steps.filter((z) => z < zoom);
  const above = steps.filter((z) => z > zoom);
  return [below[below.length - 1], above[0]].filter((z): z is number => z !== undefined);
}

const IDLE_STEP_MS = 50;
const IDLE_LATE_MS = 5;

const whenIdle = (work: () => void): (() => void) => {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(work, { timeout: 2000 });
    return () => cancelIdleCallback(id);
  }
  // This web view has none: a timer that fires on time is the nearest sign of a quiet page, and
  // one that fires late (an export or an import at work) waits again.
  let id: ReturnType<typeof setTimeout>;
  const wait = () => {
    const due = performance.now() + IDLE_STEP_MS;
    id = setTimeout(() => (performance.now() - due > IDLE_LATE_MS ? wait() : work()), IDLE_STEP_MS);
  };
  wait();
  return () => clearTimeout(id);
};

export interface ZoomFonts {
  /** The page's zoom is now `zoom`: its neighbours' fonts are found next. */
  zoomed(zoom: number): void;
  /** Answers once nothing is left to find (for tests). */
  settled(): Promise<void>;
  stop(): void;
}

/** Starts finding fonts for the zoom steps next to `zoom`, `quietMs` after the start or a zoom. */
export function prepareZoomFonts(zoom: number, steps: readonly number[], quietMs = 1000): ZoomFonts {
  let current = zoom;
  /**
   * The fonts already found at each step. A font once found is not looked at again for new
   * characters.
   */
  const found = new Set<string>();
  let box: HTMLElement | null = null;
  let pending: (() => void) | null = null;
  let waiters: (() => void)[] = [];

  const cancel = () => {
    pending?.();
    pending = null;
    box?.remove();
    box = null;
  };
  const finish = () => {
    cancel();
    for (const done of waiters.splice(0)) done();
  };
  const pass = () => {
    const uses = fontsInUse(document.body);
    const work = neighbourSteps(current, steps).flatMap((step) =>
      uses
        .map((use) => ({ step, use, key: `${step} ${use.font}` }))
        .filter((item) => !found.has(item.key)),
    );
    const holders = new Map<number, HTMLElement>();
    const one = () => {
      const item = work.shift();
      if (!item) return finish();
      if (!box) {
        box = document.createElement('div');
        box.setAttribute('aria-hidden', 'true');
        box.style.cssText =
          'position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;visibility:hidden;contain:strict;pointer-events:none';
        document.body.appendChild(box);
      }
      let holder = holders.get(item.step);
      if (!holder) {
        // Inside the page's own zoom, the ratio makes the step's sizes.
        holder = box.appendChild(document.createElement('div'));
        holder.style.zoom = String(item.step / current);
        holders.set(item.step, holder);
      }
      const sample = holder.appendChild(document.createElement('span'));
      sample.style.font = item.use.font;
      sample.textContent = item.use.text;
      // Laying the sample out looks its font up at that size.
      sample.getBoundingClientRect();
      found.add(item.key);
      pending = whenIdle(one);
    };
    pending = whenIdle(one);
  };
  function schedule() {
    cancel();
    const id = setTimeout(pass, quietMs);
    pending = () => clearTimeout(id);
  }
  schedule();
  return {
    zoomed(zoom: number) {
      current = zoom;
      schedule();
    },
    settled: () => (pending ? new Promise<void>((done) => waiters.push(done)) : Promise.resolve()),
    stop() {
      cancel();
      waiters = [];
    },
  };
}
