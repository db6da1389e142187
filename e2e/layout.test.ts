// The window's breakpoints in the web view with scrollbars that take width (GTK's overlay scrolling
// off, as a desktop may set it): they follow the window's width in CSS pixels, scrollbar included.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, run, SLOW_MS, startDisplay, tempHome, waitFor, type Display } from './harness';
import { dropSongsScript } from './songs';

let display: Display;
let home: ReturnType<typeof tempHome>;
let app: App;

beforeAll(async () => {
  display = await startDisplay();
  home = tempHome();
  const gtk = join(home.path, '.config', 'gtk-3.0');
  mkdirSync(gtk, { recursive: true });
  writeFileSync(join(gtk, 'settings.ini'), '[Settings]\ngtk-overlay-scrolling=false\n');
  app = new App(display, { home: home.path, probe: true });
  await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
  // Twelve songs make the page taller than the window, so that it scrolls.
  expect(await app.evaluate<number>(dropSongsScript(12, 20), SLOW_MS)).toBe(12);
});
afterAll(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

/** The window at `width` pixels and the page at `zoom`, once the page has laid out at both. */
async function layout(width: number, zoom: number): Promise<{ columns: number; scrollbar: number; clear: number }> {
  run(display, 'xdotool', ['windowsize', '--sync', await app.window(), String(width), '800']);
  await app.evaluate(`CRVS.setZoom(${zoom}, false); return 0`);
  return waitFor(`the page at ${width} px and zoom ${zoom}`, async () => {
    const seen = await app.evaluate<{ width: number; scrollbar: number; clear: number; columns: number }>(`
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const tops = [...document.querySelectorAll('.workspace > *')]
        .filter((el) => getComputedStyle(el).display !== 'none')
        .map((el) => el.getBoundingClientRect().top);
      return {
        width: innerWidth * ${zoom},
        scrollbar: innerWidth - document.documentElement.clientWidth,
        clear: document.documentElement.clientWidth - document.querySelector('.shell').getBoundingClientRect().right,
        // The panels standing side by side.
        columns: tops.filter((top) => Math.abs(top - tops[0]) < 1).length,
      };`);
    return Math.abs(seen.width - width) <= 1 ? seen : undefined;
  });
}

describe('the window layout in the web view, with scrollbars that take width', () => {
  it.each([
    [1181, 1, 3],
    [1180, 1, 2],
    [1300, 1.1, 3],
    [1297, 1.1, 2],
    [1450, 1.1, 3],
    [1450, 1.25, 2],
    [1450, 2, 1],
    [960, 1.25, 2],
    [960, 1.5, 1],
  ])('a %d px window at zoom %d whose page scrolls has %d column(s)', async (width, zoom, columns) => {
    const seen = await layout(width, zoom);
    expect(seen.scrollbar).toBeGreaterThan(0);
    // The page keeps to the width beside the scrollbar (which the web view gives in whole pixels).
    expect(Math.abs(seen.clear)).toBeLessThanOrEqual(1);
    expect(seen.columns).toBe(columns);
  });
});
