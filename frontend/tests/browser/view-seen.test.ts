import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

// A readout that follows a value beside the answer to a click: in view it shows the new value in the
// frame that paints the click, out of view one frame later, and never an old value in view.
let harness: Harness;
let page: Page;

beforeAll(async () => {
  harness = await openHarness();
  page = harness.page;
});

afterAll(async () => {
  await harness?.close();
});

/** Shows `value` at `top`, then reads the readout in the rendering of that frame and of the next
 *  (each frame's callbacks run in the order they were asked for, so these run after the readout's). */
const change = (value: string, top: number, scroll = 0) =>
  page.evaluate(
    async ([value, top, scroll]) => {
      type Probe = import('./view-seen-fixture').SeenProbe;
      type Loader = (path: string) => Promise<{ mountSeen(): Probe }>;
      const w = window as unknown as { seen?: Probe; load: Loader };
      w.seen ??= (await w.load('/tests/browser/view-seen-fixture.ts')).mountSeen();
      w.seen.show(value, top);
      const read = () => document.getElementById('readout')!.textContent;
      const now = read();
      // A scroll that comes before the frame's callbacks, as a wheel event would.
      if (scroll) window.scrollTo(0, scroll);
      const frame = await new Promise<string | null>((r) => requestAnimationFrame(() => r(read())));
      const next = await new Promise<string | null>((r) => requestAnimationFrame(() => r(read())));
      return { now, frame, next };
    },
    [value, top, scroll] as const,
  );

test.each([
  ['in view', 100, 0, '1:00'],
  ['below the window', 3000, 0, '0:00'],
  ['scrolled into view before the frame', 3000, 2800, '1:00'],
])('a readout %s', async (_, top, scroll, inFrame) => {
  await page.evaluate(() => window.scrollTo(0, 0));
  await change('0:00', top);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const { now, frame, next } = await change('1:00', top, scroll);
  expect(now).toBe('0:00');
  expect(frame).toBe(inFrame);
  expect(next).toBe('1:00');
});
