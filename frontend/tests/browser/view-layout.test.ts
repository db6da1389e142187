import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { ZOOM_STEPS } from '../../src/shell/settings';
import { openHarness, type Harness } from './harness';
import { workspaceColumns } from './view-fixtures';

let harness: Harness;
let page: Page;

beforeAll(async () => {
  harness = await openHarness('/');
  page = harness.page;
  // The dev server transforms the page's modules on first load; a loaded 2-core machine is slow.
  await page.waitForSelector('.shell', { timeout: 100_000 });
});

afterAll(async () => {
  await harness?.close();
});

type KitWindow = { CRVS: { setZoom(zoom: number, announce: boolean): void; openHelp(): void } };

const shown = (selector: string) => page.$eval(selector, (el) => getComputedStyle(el).display !== 'none');

describe('the window layout follows the width in CSS pixels', () => {
  test.each([
    [1450, 3],
    [1181, 3],
    [1180, 2],
    [731, 2],
    [730, 1],
    [600, 1],
  ])('at %d px the workspace has %d column(s)', async (width, columns) => {
    await page.setViewportSize({ width, height: 900 });
    expect(await workspaceColumns(page)).toBe(columns);
  });

  test.each([
    // width, side panel, LOCAL AUDIO ENGINE chip, hero badge
    [1181, true, true, true],
    [1180, true, false, true],
    [731, true, false, true],
    [730, false, false, false],
  ])('at %d px: side panel %s, engine chip %s, hero badge %s', async (width, side, local, badge) => {
    await page.setViewportSize({ width, height: 900 });
    expect([await shown('.side'), await shown('.local'), await shown('.hero-badge')]).toEqual([side, local, badge]);
  });

  test('only the selected side row has a border, so the rows without one are 2 px shorter', async () => {
    await page.setViewportSize({ width: 1450, height: 900 });
    const rows = await page.$$eval('.side-link', (els) =>
      els.map((el) => [getComputedStyle(el).borderTopWidth, el.getBoundingClientRect().height] as const),
    );
    const selected = rows[0][1];
    expect(rows).toEqual([
      ['1px', selected],
      ['0px', selected - 2],
      ['0px', selected - 2],
    ]);
  });

  test('in two columns the side panel spans both rows and the lab sits under the arranger', async () => {
    await page.setViewportSize({ width: 1000, height: 900 });
    const box = (selector: string) => page.$eval(selector, (el) => el.getBoundingClientRect().toJSON());
    const [side, main, right] = [await box('.side'), await box('.main'), await box('.right')];
    expect(side.width).toBeCloseTo(190, 0);
    expect(side.top).toBeCloseTo(main.top, 0);
    expect(side.bottom).toBeCloseTo(right.bottom, 0);
    expect(right.top).toBeGreaterThan(main.bottom);
    expect(right.left).toBeCloseTo(main.left, 0);
  });

  test('in one column the header buttons form their own row below the brand', async () => {
    await page.setViewportSize({ width: 700, height: 900 });
    const brand = await page.$eval('.brand', (el) => el.getBoundingClientRect().toJSON());
    const buttons = await page.$eval('.top-right', (el) => el.getBoundingClientRect().toJSON());
    expect(buttons.top).toBeGreaterThanOrEqual(brand.bottom);
  });

  test.each([
    ['OPEN', false, 'brightness(1.15)'],
    ['SAVE', true, 'none'],
  ])('under the pointer %s (disabled: %s) takes the filter %s', async (label, off, filter) => {
    await page.setViewportSize({ width: 1450, height: 900 });
    const target = page.locator('.top-right button', { hasText: label });
    expect(await target.isDisabled()).toBe(off);
    await target.hover({ force: true });
    // Finish the hover's transition at once, so the end state is what is read.
    const settled = await target.evaluate((el) => {
      for (const motion of el.getAnimations()) motion.finish();
      return getComputedStyle(el).filter;
    });
    expect(settled).toBe(filter);
    await page.mouse.move(0, 0);
  });

  test.each([
    [null, 'none'],
    ['0', 'none'],
    ['4', 'grayscale(1) contrast(1.22) brightness(0.92)'],
  ])('with data-theme %s the whole window takes the filter %s', async (theme, filter) => {
    await page.evaluate((theme) => {
      if (theme === null) document.documentElement.removeAttribute('data-theme');
      else document.documentElement.setAttribute('data-theme', theme);
    }, theme);
    expect(await page.$eval('.shell', (el) => getComputedStyle(el).filter)).toBe(filter);
  });
});

describe('page zoom in a browser (the kit zooms the root element)', () => {
  const zoomTo = (zoom: number) =>
    page.evaluate((z) => (window as unknown as KitWindow).CRVS.setZoom(z, false), zoom);
  afterEach(async () => {
    await zoomTo(1);
  });

  // The window keeps its size; the zoomed page is width / zoom CSS pixels wide.
  test.each([
    [1450, 1, 3],
    [1450, 1.1, 3],
    [1450, 1.25, 2],
    [1450, 1.75, 2],
    [1450, 2, 1],
    [960, 1, 2],
    [960, 1.25, 2],
    [960, 1.5, 1],
  ])('a %d px window at zoom %d has %d column(s)', async (width, zoom, columns) => {
    await page.setViewportSize({ width, height: 640 });
    await zoomTo(zoom);
    expect(await workspaceColumns(page)).toBe(columns);
  });

  const sizes = [
    [1450, 900],
    [960, 640],
  ] as const;
  test.each(ZOOM_STEPS.flatMap((zoom) => sizes.map(([width, height]) => [zoom, width, height])))(
    'at zoom %d Help stays inside a %d × %d window, its title and Done in reach',
    async (zoom, width, height) => {
      await page.setViewportSize({ width, height });
      await zoomTo(zoom);
      await page.evaluate(() => (window as unknown as KitWindow).CRVS.openHelp());
      // Boxes as the window shows them.
      const [sheet, title] = await page.$$eval('.crvs-sheet, .crvs-sheet-title', (els) =>
        els.map((el) => el.getBoundingClientRect().toJSON() as DOMRect),
      );
      expect(sheet.top).toBeGreaterThanOrEqual(0);
      expect(sheet.bottom).toBeLessThanOrEqual(height);
      expect(sheet.height).toBeLessThanOrEqual(0.88 * height + 0.5);
      expect(title.top).toBeGreaterThanOrEqual(sheet.top);
      // Done sits at the end of the sheet's own scroll; clicking it brings it into view and closes.
      await page.click('.crvs-help ~ .crvs-actions [data-k="ok"]');
      expect(await page.$$('.crvs-overlay')).toHaveLength(0);
    },
  );
});

describe('with scrollbars that take width, as in an ordinary browser on Linux', () => {
  let bars: Harness;
  let barPage: Page;
  beforeAll(async () => {
    bars = await openHarness('/', { scrollbars: true });
    barPage = bars.page;
    await barPage.waitForSelector('.shell', { timeout: 100_000 });
  });
  afterAll(async () => {
    await bars?.close();
  });
  const zoomTo = (zoom: number) =>
    barPage.evaluate((z) => (window as unknown as KitWindow).CRVS.setZoom(z, false), zoom);
  afterEach(async () => {
    await zoomTo(1);
  });

  // The window is short, so that the page scrolls; the breakpoints follow the window, scrollbar included.
  test.each([
    [1181, 1, 3],
    [1180, 1, 2],
    [731, 1, 2],
    [730, 1, 1],
    [1450, 1.1, 3],
    [1450, 1.25, 2],
    [1450, 2, 1],
    [960, 1.25, 2],
    [960, 1.5, 1],
    [1300, 1.1, 3],
    [1297, 1.1, 2],
    [914, 1.25, 2],
    [912, 1.25, 1],
  ])('a %d px window at zoom %d whose page scrolls has %d column(s)', async (width, zoom, columns) => {
    await barPage.setViewportSize({ width, height: 500 });
    await zoomTo(zoom);
    expect(await barPage.evaluate(() => innerWidth - document.documentElement.clientWidth)).toBeGreaterThan(0);
    expect(await workspaceColumns(barPage)).toBe(columns);
  });

  test('the page keeps clear of the scrollbar and does not scroll sideways', async () => {
    await barPage.setViewportSize({ width: 1181, height: 500 });
    await barPage.mouse.move(600, 300);
    await barPage.mouse.wheel(400, 0);
    await barPage.keyboard.press('End');
    // The page scrolls down (smoothly, over a few frames) but never sideways.
    await barPage.waitForFunction(() => scrollY > 0);
    const seen = await barPage.evaluate(() => [
      document.documentElement.clientWidth - document.querySelector('.shell')!.getBoundingClientRect().right,
      scrollX,
    ]);
    expect(seen).toEqual([0, 0]);
  });
});
