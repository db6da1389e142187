import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { ZOOM_STEPS } from '../../src/shell/settings';
import { openHarness, type Harness } from './harness';
import { workspaceColumns, writeSongs, type SongFolder } from './view-fixtures';

// The workspace's three columns against the grid that describes them: 220px, minmax(430px, 1fr)
// and 350px, 10px apart, stretched to the tallest. Every box in the window must be where that grid
// puts it, at every width above 1180 CSS pixels and at every zoom step.
const LONG = 'An Uncommonly Long Song Name That Would Widen A Column Sized By Its Content';
const SONGS = Array.from({ length: 12 }, (_, i) => ({
  file: `${i === 1 ? LONG : `Song ${i + 1}`}.wav`,
  seconds: 8,
  rate: 8000,
  bpm: 96 + 4 * i,
}));
const GRID = `.workspace { display: grid !important; grid-template-columns: 220px minmax(430px, 1fr) 350px !important; gap: 10px !important; align-items: stretch !important; }
.workspace > * { min-width: 0 !important; }`;
const BOXES = '.workspace, .side, .main, .right, .hero, .track, .join, .transport, .status, .side-bottom, .selected-join, .presets, .right-footer, .drop, .no-join';

let harness: Harness;
let page: Page;
let songs: SongFolder;

beforeAll(async () => {
  songs = writeSongs(SONGS);
  harness = await openHarness('/');
  page = harness.page;
  await page.waitForSelector('.shell', { timeout: 100_000 });
});

afterAll(async () => {
  await harness?.close();
  songs?.dispose();
});

type KitWindow = { CRVS: { setZoom(zoom: number, announce: boolean): void } };

const boxes = () =>
  page.$$eval(BOXES, (els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return `${el.className.split(' ')[0]} ${r.left} ${r.top} ${r.width} ${r.height}`;
    }),
  );

/** The boxes as the page lays them out, and as the grid lays them out. */
async function bothLayouts(width: number, zoom: number): Promise<[string[], string[]]> {
  await page.setViewportSize({ width, height: 900 });
  await page.evaluate((z) => (window as unknown as KitWindow).CRVS.setZoom(z, false), zoom);
  expect(await workspaceColumns(page)).toBe(3);
  const own = await boxes();
  await page.evaluate((rules) => {
    const style = document.createElement('style');
    style.id = 'grid';
    style.textContent = rules;
    document.head.append(style);
  }, GRID);
  const grid = await boxes();
  await page.$eval('#grid', (el) => el.remove());
  return [own, grid];
}

const WIDTHS = [1181, 1300, 1440, 1920];
const CASES = WIDTHS.flatMap((width) => ZOOM_STEPS.filter((zoom) => width / zoom > 1180).map((zoom) => [width, zoom]));

describe('the workspace lays out its three columns as the grid does', () => {
  afterEach(async () => {
    await page.evaluate(() => (window as unknown as KitWindow).CRVS.setZoom(1, false));
  });

  test.each(CASES)('with no songs, a %d px window at zoom %d', async (width, zoom) => {
    const [own, grid] = await bothLayouts(width, zoom);
    expect(own).toEqual(grid);
  });

  test.each(CASES)('with two songs, a %d px window at zoom %d', async (width, zoom) => {
    if ((await page.$$('.track')).length === 0) {
      await page.setInputFiles('input[type=file]', songs.paths.slice(0, 2));
      await page.waitForFunction(() => document.querySelectorAll('.track').length === 2);
    }
    const [own, grid] = await bothLayouts(width, zoom);
    expect(own).toEqual(grid);
  });

  test.each(CASES)('with twelve songs and a long name in the lab, a %d px window at zoom %d', async (width, zoom) => {
    if ((await page.$$('.track')).length === 2) {
      await page.setInputFiles('input[type=file]', songs.paths.slice(2));
      await page.waitForFunction(() => document.querySelectorAll('.track').length === 12);
      await page.locator('.join').nth(1).click();
    }
    const [own, grid] = await bothLayouts(width, zoom);
    expect(own).toEqual(grid);
  });
});
