import { inflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { openBrowserPage, startShell } from './shell-fake-host';

type Kit = typeof import('../../src/shell/index');
type KitWindow = { load(p: string): Promise<Kit> };

let h: Harness;
let page: Page;
beforeAll(async () => {
  h = await openHarness();
  page = await openBrowserPage(h);
  await startShell(page);
  // A window's content, a sheet over it with a primary button, and a toast.
  await page.evaluate(async () => {
    const kit = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    const shell = document.createElement('div');
    shell.className = 'shell';
    shell.innerHTML =
      '<button class="gel primary" id="blue">Blue</button> <button class="gel" id="live">Live</button> ' +
      '<button class="gel" id="off" disabled>Off</button> <button class="gel primary" id="off-blue" disabled>Off</button>';
    shell.style.cssText = 'padding:40px;height:300px';
    document.body.prepend(shell);
    void kit.confirm('Styled?');
    kit.toast('Styled toast');
  });
});
afterAll(async () => {
  await h?.close();
});

function finishTransitions(p: Page): Promise<void> {
  return p.evaluate(() => {
    for (const a of document.getAnimations()) a.finish();
  });
}

function setTheme(p: Page, index: number | null): Promise<void> {
  return p.evaluate((i) => {
    if (i === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', String(i));
    for (const a of document.getAnimations()) a.finish();
  }, index);
}

/** The colour of one screen pixel, read from a 1 × 1 PNG screenshot (every PNG row filter leaves a
 * lone first-row pixel as it is). */
async function pixel(p: Page, x: number, y: number): Promise<[number, number, number]> {
  const png = await p.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const chunks: Buffer[] = [];
  let colourType = 0;
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IHDR') colourType = png[at + 8 + 9];
    if (type === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  if (colourType !== 2 && colourType !== 6) throw new Error('unexpected PNG colour type ' + colourType);
  return [raw[1], raw[2], raw[3]];
}

async function centre(p: Page, selector: string): Promise<[number, number]> {
  const box = (await p.locator(selector).first().boundingBox())!;
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
}

const FILTERS: [number | null, string][] = [
  [null, 'none'],
  [0, 'none'],
  [1, 'hue-rotate(48deg) saturate(1.2)'],
  [2, 'sepia(0.55) hue-rotate(-28deg) saturate(1.55) brightness(1.06)'],
  [3, 'hue-rotate(-48deg) saturate(0.9) brightness(1.06)'],
  [4, 'grayscale(1) contrast(1.22) brightness(0.92)'],
  [5, 'grayscale(0.92) brightness(1.2) contrast(0.95)'],
];

test.each(FILTERS)('theme %s filters the window, the sheet layer and the toast alike, not the body', async (theme, filter) => {
  await setTheme(page, theme);
  const looks = await page.evaluate(() => {
    const filterOf = (s: string) => getComputedStyle(document.querySelector(s)!).filter;
    return {
      shell: filterOf('.shell'),
      overlay: filterOf('.crvs-overlay'),
      toast: filterOf('.crvs-toast'),
      body: getComputedStyle(document.body).filter,
      bodyImage: getComputedStyle(document.body).backgroundImage,
      bodyAttachment: getComputedStyle(document.body).backgroundAttachment,
    };
  });
  expect([looks.shell, looks.overlay, looks.toast, looks.body]).toEqual([filter, filter, filter, 'none']);
  if (theme !== null && theme > 0) {
    expect(looks.bodyImage).toMatch(/^radial-gradient\(.*linear-gradient\(/);
    expect(looks.bodyAttachment).not.toContain('fixed');
  }
});

test('the filters reach the pixels: under Black Chrome the window, the sheet and its gem turn grey', async () => {
  // Points off the labels: the left end of each blue button's face, and the gem's centre.
  const points = async () => {
    const spots: [number, number][] = [];
    for (const selector of ['#blue', '.crvs-sheet [data-k="yes"]']) {
      const box = (await page.locator(selector).boundingBox())!;
      spots.push([Math.round(box.x + 8), Math.round(box.y + box.height / 2)]);
    }
    spots.push(await centre(page, '.crvs-gem'));
    return spots;
  };
  const chroma = async () => {
    const out: number[] = [];
    for (const [x, y] of await points()) {
      const rgb = await pixel(page, x, y);
      out.push(Math.max(...rgb) - Math.min(...rgb));
    }
    return out;
  };
  await setTheme(page, 0);
  for (const c of await chroma()) expect(c).toBeGreaterThan(50);
  await setTheme(page, 4);
  for (const c of await chroma()) expect(c).toBeLessThan(12);
  await setTheme(page, null);
});

test('the toast shows above the open sheet and lets the click through to the overlay', async () => {
  await page.evaluate(async () => {
    const kit = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    kit.toast('Above the sheet');
    for (const a of document.getAnimations()) a.finish();
  });
  const [x, y] = await centre(page, '.crvs-toast');
  const state = await page.evaluate(
    ([px, py]) => {
      const toast = document.querySelector('.crvs-toast')!;
      const overlay = document.querySelector('.crvs-overlay')!;
      return {
        toastZ: Number(getComputedStyle(toast).zIndex),
        overlayZ: Number(getComputedStyle(overlay).zIndex),
        opacity: getComputedStyle(toast).opacity,
        hit: document.elementFromPoint(px, py)?.className,
      };
    },
    [x, y],
  );
  expect(state.toastZ).toBeGreaterThan(state.overlayZ);
  expect(state.opacity).toBe('1');
  expect(state.hit).toBe('crvs-overlay');
  // What shows at the toast's centre is the toast's own face, not the dimmed overlay.
  const [r, g, b] = await pixel(page, x - 60, y);
  expect(r + g + b).toBeGreaterThan(3 * 0x1b);
});

test('a disabled gel button neither brightens under the pointer nor moves when pressed; an enabled one does both', async () => {
  const probe = async (selector: string) => {
    const [x, y] = await centre(page, selector);
    await page.mouse.move(x, y);
    await finishTransitions(page);
    const hovered = await page.evaluate((s) => getComputedStyle(document.querySelector(s)!).filter, selector);
    await page.mouse.down();
    await finishTransitions(page);
    const pressed = await page.evaluate((s) => {
      const style = getComputedStyle(document.querySelector(s)!);
      return { filter: style.filter, transform: style.transform };
    }, selector);
    await page.mouse.up();
    await page.mouse.move(0, 0);
    return { hovered, pressed };
  };
  // Nothing covers the buttons for this check.
  await page.evaluate(() => document.querySelectorAll('.crvs-overlay').forEach((o) => ((o as HTMLElement).style.display = 'none')));
  expect(await probe('#live')).toEqual({
    hovered: 'brightness(1.14)',
    pressed: { filter: 'brightness(0.95)', transform: 'matrix(1, 0, 0, 1, 0, 1)' },
  });
  for (const selector of ['#off', '#off-blue']) {
    expect(await probe(selector)).toEqual({ hovered: 'none', pressed: { filter: 'none', transform: 'none' } });
    const off = await page.evaluate((s) => {
      const style = getComputedStyle(document.querySelector(s)!);
      return { opacity: style.opacity, cursor: style.cursor };
    }, selector);
    expect(off).toEqual({ opacity: '0.4', cursor: 'not-allowed' });
  }
  await page.evaluate(() => document.querySelectorAll('.crvs-overlay').forEach((o) => ((o as HTMLElement).style.display = '')));
});

test('a tall sheet scrolls inside itself, and a narrow window gives the sheet the overlay inner width', async () => {
  const tab = await openBrowserPage(h);
  await startShell(tab);
  await tab.setViewportSize({ width: 320, height: 500 });
  const size = await tab.evaluate(async () => {
    const kit = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    const sheet = kit.openSheet('<p style="height:2000px">Long</p>').el;
    return {
      height: sheet.getBoundingClientRect().height,
      width: sheet.getBoundingClientRect().width,
      scrolls: sheet.scrollHeight > sheet.clientHeight && getComputedStyle(sheet).overflowY === 'auto',
    };
  });
  expect(size.height).toBeLessThanOrEqual(0.88 * 500 + 0.5);
  expect(size.width).toBe(320 - 40);
  expect(size.scrolls).toBe(true);
  await tab.close();
});
