import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { openBrowserPage, startShell } from './shell-fake-host';

type Kit = typeof import('../../src/shell/index');
type KitWindow = { load(p: string): Promise<Kit> };

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

const stored = (page: Page) => page.evaluate(() => localStorage.getItem('crvs-tavrel-settings'));

async function pageWithStored(text: string | null): Promise<Page> {
  const page = await openBrowserPage(h);
  await page.evaluate((t) => {
    localStorage.clear();
    if (t !== null) localStorage.setItem('crvs-tavrel-settings', t);
  }, text);
  return page;
}

test.each([
  [
    'out-of-range values reset and unknown keys kept after the known ones',
    '{"extra":[1],"theme":7,"zoom":3,"recent":["/a.tavrel"]}',
    '{"theme":0,"zoom":1,"recent":["/a.tavrel"],"lastExportDir":"","lastProjectDir":"","extra":[1]}',
    '0',
    '1',
  ],
  [
    'a numeric text kept by the load and written as its number',
    '{"theme":"4","zoom":"1.333"}',
    '{"theme":4,"zoom":1.33,"recent":[],"lastExportDir":"","lastProjectDir":""}',
    '4',
    '1.33',
  ],
  ['nothing stored', null, '{"theme":0,"zoom":1,"recent":[],"lastExportDir":"","lastProjectDir":""}', '0', '1'],
  ['a damaged text', '{"theme":', '{"theme":0,"zoom":1,"recent":[],"lastExportDir":"","lastProjectDir":""}', '0', '1'],
])('in a browser, %s', async (_name, text, written, theme, zoom) => {
  const page = await pageWithStored(text);
  await startShell(page);
  expect(await stored(page)).toBe(written);
  const root = await page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    zoom: document.documentElement.style.getPropertyValue('zoom'),
    inApp: (window as unknown as { CRVS: { inApp: boolean } }).CRVS.inApp,
  }));
  expect(root).toEqual({ theme, zoom, inApp: false });
  await page.close();
});

test('in a browser the zoom keys step the zoom, prevent the browser action and let other keys pass', async () => {
  const page = await pageWithStored(null);
  await startShell(page);
  await page.evaluate(() => {
    const w = window as unknown as { prevented: string[] };
    w.prevented = [];
    window.addEventListener('keydown', (e) => {
      if (e.defaultPrevented) w.prevented.push(e.key);
    });
  });
  const look = () =>
    page.evaluate(() => ({
      zoom: document.documentElement.style.getPropertyValue('zoom'),
      toast: document.querySelector('.crvs-toast')?.textContent ?? null,
    }));
  for (const [keys, zoom, toast] of [
    ['Control+Equal', '1.1', 'Zoom 110%'],
    ['Control+Shift+Equal', '1.25', 'Zoom 125%'],
    ['Meta+Equal', '1.5', 'Zoom 150%'],
    ['Control+Minus', '1.25', 'Zoom 125%'],
    ['Control+Digit0', '1', 'Zoom 100%'],
    ['Control+Minus', '0.85', 'Zoom 85%'],
    ['Control+Minus', '0.85', 'Zoom 85%'],
  ] as const) {
    await page.keyboard.press(keys);
    expect(await look()).toEqual({ zoom, toast });
    expect(await stored(page)).toContain(`"zoom":${zoom}`);
  }
  await page.keyboard.press('Equal');
  await page.keyboard.press('Control+KeyK');
  expect((await look()).zoom).toBe('0.85');
  expect(await page.evaluate(() => (window as unknown as { prevented: string[] }).prevented)).toEqual([
    '=',
    '+',
    '=',
    '-',
    '0',
    '-',
    '-',
  ]);
  await page.close();
});

test('in a browser invoke fails at once and listen does nothing', async () => {
  const page = await pageWithStored(null);
  await startShell(page);
  const result = await page.evaluate(async () => {
    const { shell, inApp } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    let handled = false;
    shell.listen('crvs://menu', () => (handled = true));
    let failure = '';
    await shell.invoke('settings_get').catch((err: Error) => (failure = err.message));
    return { inApp, handled, failure, toast: document.querySelector('.crvs-toast') };
  });
  expect(result.inApp).toBe(false);
  expect(result.handled).toBe(false);
  expect(result.failure).not.toBe('');
  expect(result.toast).toBeNull();
  await page.close();
});

test('in a browser writeFile downloads under the last path segment and answers the path', async () => {
  const page = await pageWithStored(null);
  await startShell(page);
  const [download, answer] = await Promise.all([
    page.waitForEvent('download'),
    page.evaluate(async () => {
      const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
      return shell.writeFile(new Blob(['RIFF'], { type: 'audio/wav' }), '/Users/me/Sets/Friday Mix.wav');
    }),
  ]);
  expect(answer).toBe('/Users/me/Sets/Friday Mix.wav');
  expect(download.suggestedFilename()).toBe('Friday Mix.wav');
  await page.close();
});

test('in a browser a link opens a new tab and never a toast', async () => {
  const page = await pageWithStored(null);
  await startShell(page);
  const target = h.url + '/tests/browser/blank.html';
  const [tab] = await Promise.all([
    h.context.waitForEvent('page'),
    page.evaluate(async (url) => {
      const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
      await shell.openLink(url);
    }, target),
  ]);
  await tab.waitForLoadState();
  expect(tab.url()).toBe(target);
  expect(await tab.evaluate(() => window.opener)).toBeNull();
  expect(await page.evaluate(() => document.querySelector('.crvs-toast'))).toBeNull();
  await tab.close();
  await page.close();
});

test('in a browser About shows the fallback over the kit defaults', async () => {
  const page = await pageWithStored(null);
  await startShell(page);
  const about = await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    shell.openAbout();
    return {
      heading: document.querySelector('.crvs-about h2')?.textContent,
      version: document.querySelector('.crvs-about-ver')?.textContent,
      site: document.querySelector('.crvs-about [data-k="site"]')?.textContent,
      info: shell.info,
    };
  });
  expect(about).toMatchObject({ heading: 'CRVS Tavrel', version: 'Version 1.0.0 (build 1)' });
  expect(about.site).toBe(about.info.site);
  await page.close();
});
