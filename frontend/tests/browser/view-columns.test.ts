import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { ZOOM_STEPS } from '../../src/shell/settings';
import { openHarness, type Harness } from './harness';
import { nextFrames, workspaceColumns, writeSongs, type SongFolder } from './view-fixtures';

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
.workspace > * { min-width: 0 !important; min-height: 0 !important; }`;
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

type KitWindow = { CRVS: { setZoom(zoom: number, announce: boolean): void; setTheme(theme: number, announce: boolean): void } };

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
  // As painted: the columns' heights follow their content within the frame that lays it out.
  await nextFrames(page);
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

/** Starts checking every painted frame: in the three-column layout, the columns' heights as painted
 *  against the heights the grid gives them for the same content. Mismatches are kept. */
const watchFrames = (grid: string) =>
  page.evaluate((rules) => {
    const w = window as unknown as { frameCheck: { on: boolean; frames: number; wrong: string[] } };
    const check = (w.frameCheck = { on: true, frames: 0, wrong: [] as string[] });
    const heights = () =>
      ['.workspace', '.side', '.main', '.right'].map((s) => document.querySelector(s)!.getBoundingClientRect().height).join(' ');
    // What changed after a frame was painted and before it is read is not what the frame showed:
    // such a frame is not read (the columns' own height, set before the paint, does not count).
    let changed = false;
    let size = '';
    const windowSize = () => `${innerWidth} ${innerHeight} ${document.documentElement.style.zoom}`;
    new MutationObserver((records) => {
      if (records.some((r) => !(r.type === 'attributes' && (r.target as Element).classList.contains('workspace')))) changed = true;
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const afterPaint = () => {
      if (!check.on) return;
      const workspace = document.querySelector('.workspace')!;
      if (!changed && size === windowSize() && getComputedStyle(workspace).display === 'flex') {
        check.frames++;
        const painted = heights();
        const style = document.head.appendChild(document.createElement('style'));
        style.textContent = rules;
        const wanted = heights();
        style.remove();
        if (painted !== wanted) check.wrong.push(`${painted} against ${wanted}`);
      }
      nextPaint();
    };
    // A message posted from a display-frame callback arrives once that frame is painted.
    const nextPaint = () =>
      requestAnimationFrame(() => {
        changed = false;
        size = windowSize();
        const channel = new MessageChannel();
        channel.port1.onmessage = afterPaint;
        channel.port2.postMessage(0);
      });
    nextPaint();
  }, grid);

const framesSeen = () =>
  page.evaluate(() => {
    const { frameCheck } = window as unknown as { frameCheck: { on: boolean; frames: number; wrong: string[] } };
    frameCheck.on = false;
    return { frames: frameCheck.frames, wrong: frameCheck.wrong };
  });

describe('the columns take the height the grid stretches them to in every painted frame', () => {
  let errors: string[] = [];
  beforeAll(async () => {
    await page.reload();
    await page.waitForSelector('.shell', { timeout: 100_000 });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.evaluate(() => addEventListener('error', (e) => (window as unknown as { seen: string[] }).seen.push(e.message)));
    await page.evaluate(() => ((window as unknown as { seen: string[] }).seen = []));
  });
  afterEach(async () => {
    errors = errors.concat(await page.evaluate(() => (window as unknown as { seen: string[] }).seen.splice(0)));
    expect(errors).toEqual([]);
    await page.evaluate(() => (window as unknown as KitWindow).CRVS.setZoom(1, false));
  });

  const through = async (what: string, change: () => Promise<void>) => {
    await watchFrames(GRID);
    await change();
    await nextFrames(page);
    await nextFrames(page);
    const seen = await framesSeen();
    expect(seen.wrong, what).toEqual([]);
    if ((await workspaceColumns(page)) === 3) expect(seen.frames).toBeGreaterThan(0);
  };

  test('as songs come, a join with a long name is chosen, the lab changes tab and songs go', async () => {
    await page.setViewportSize({ width: 1450, height: 900 });
    await through('two songs', async () => {
      await page.setInputFiles('input[type=file]', songs.paths.slice(0, 2));
      await page.waitForFunction(() => document.querySelectorAll('.track').length === 2);
    });
    await through('twelve songs', async () => {
      await page.setInputFiles('input[type=file]', songs.paths.slice(2));
      await page.waitForFunction(() => document.querySelectorAll('.track').length === 12);
    });
    for (const join of [1, 0, 1]) await through(`join ${join}`, () => page.locator('.join').nth(join).click());
    for (const tab of [2, 1, 0]) await through(`tab ${tab}`, () => page.locator('.tabs button').nth(tab).click());
    for (let left = 11; left >= 1; left--) {
      await through(`${left} songs left`, async () => {
        await page.locator('.track-actions button[title="Remove track"]').first().click();
        await page.waitForFunction((n) => document.querySelectorAll('.track').length === n, left);
      });
    }
  });

  test.each([
    [1450, 600],
    [1450, 2400],
    [1000, 900],
    [1920, 900],
    [1181, 1200],
  ])('as the window becomes %d by %d px, across the narrow layouts too', async (width, height) => {
    await through('resize', () => page.setViewportSize({ width, height }));
  });

  test('as the theme changes, without laying the columns out again', async () => {
    await page.setViewportSize({ width: 1450, height: 900 });
    // The new size's layout comes first.
    await nextFrames(page);
    type Counted = { heightSets: number };
    await page.evaluate(() => {
      const w = window as unknown as Counted;
      w.heightSets = 0;
      const workspace = document.querySelector('.workspace')!;
      new MutationObserver((records) => (w.heightSets += records.length)).observe(workspace, { attributeFilter: ['style'] });
    });
    for (const theme of [1, 2, 3, 4, 5, 0]) {
      await through(`theme ${theme}`, () => page.evaluate((t) => (window as unknown as KitWindow).CRVS.setTheme(t, false), theme));
      expect(await page.evaluate(() => (window as unknown as Counted).heightSets), `theme ${theme}`).toBe(0);
    }
  });

  test.each(ZOOM_STEPS.filter((zoom) => 1920 / zoom > 1180))('as the zoom steps to %d', async (zoom) => {
    await page.setViewportSize({ width: 1920, height: 900 });
    await through('zoom', () => page.evaluate((z) => (window as unknown as KitWindow).CRVS.setZoom(z, false), zoom));
  });
});
