import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { openBrowserPage } from './shell-fake-host';

type Fonts = typeof import('../../src/shell/zoom-fonts');
type Loaded = { load(p: string): Promise<Fonts>; samples: string[]; recorder?: MutationObserver; running: { settled(): Promise<void>; zoomed(z: number): void; stop(): void } };

let h: Harness;
let page: Page;
beforeAll(async () => {
  h = await openHarness();
  page = await openBrowserPage(h);
  await page.evaluate(() => {
    document.getElementById('root')!.innerHTML = `
      <p style="font: 13px serif">Ab <b>Cd</b></p>
      <p style="font: italic 20px monospace">  </p>
      <p style="font: 13px serif">bA</p>`;
  });
});
afterAll(async () => {
  await h?.close();
});

/** Starts the preparation at `zoom` and records each sample's font and size as laid out. */
const start = (zoom: number) =>
  page.evaluate(async (z) => {
    const w = window as unknown as Loaded;
    const { prepareZoomFonts } = await w.load('/src/shell/zoom-fonts.ts');
    w.samples = [];
    w.recorder?.disconnect();
    w.recorder = new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n instanceof HTMLSpanElement && n.closest('[aria-hidden]')) {
            queueMicrotask(() => {
              const s = getComputedStyle(n);
              w.samples.push(`${n.textContent} ${s.fontFamily} ${s.fontWeight} ${(parseFloat(s.fontSize) * n.currentCSSZoom).toFixed(2)}`);
            });
          }
    });
    w.recorder.observe(document.body, { childList: true, subtree: true });
    w.running = prepareZoomFonts(z, [0.85, 1, 1.1, 1.25], 10);
    await w.running.settled();
    return w.samples.splice(0).sort();
  }, zoom);

test("the fonts of the page's text, once each with its characters, whitespace left out", async () => {
  const uses = await page.evaluate(async () => {
    const { fontsInUse } = await (window as unknown as Loaded).load('/src/shell/zoom-fonts.ts');
    return fontsInUse(document.getElementById('root')!);
  });
  expect(uses).toEqual([
    { font: 'normal 400 13px serif', text: ' Ab' },
    { font: 'normal 700 13px serif', text: 'Cd' },
  ]);
});

test('finds each font at the sizes of the steps either side, then leaves the page as it was', async () => {
  const before = await page.evaluate(() => document.body.innerHTML);
  expect(await start(1)).toEqual([' Ab serif 400 11.05', ' Ab serif 400 14.30', 'Cd serif 700 11.05', 'Cd serif 700 14.30'].sort());
  expect(await page.evaluate(() => document.body.innerHTML)).toBe(before);
  await page.evaluate(() => (window as unknown as Loaded).running.stop());
});

test('a change of the page starts no search; the next zoom finds its new neighbours with the fonts that came', async () => {
  await start(1);
  const next = await page.evaluate(async () => {
    const w = window as unknown as Loaded;
    document.getElementById('root')!.insertAdjacentHTML('beforeend', '<i style="font: 16px serif">Ef</i>');
    await new Promise((r) => setTimeout(r, 50));
    await w.running.settled();
    const added = w.samples.splice(0).sort();
    // As the kit zooms a plain browser's page.
    document.documentElement.style.zoom = '1.1';
    w.running.zoomed(1.1);
    await new Promise((r) => setTimeout(r, 0));
    await w.running.settled();
    const zoomed = w.samples.splice(0).sort();
    w.running.stop();
    document.getElementById('root')!.querySelector('i')!.remove();
    document.documentElement.style.zoom = '';
    return { zoomed, added };
  });
  expect(next.added).toEqual([]);
  // At 1.1 the steps either side are 1 and 1.25, the new font among the others.
  expect(next.zoomed).toEqual(
    [' Ab serif 400 13.00', ' Ab serif 400 16.25', 'Cd serif 700 13.00', 'Cd serif 700 16.25', 'Ef serif 400 16.00', 'Ef serif 400 20.00'].sort(),
  );
});
