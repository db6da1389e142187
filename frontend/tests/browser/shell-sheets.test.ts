import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { openBrowserPage, startShell } from './shell-fake-host';

type Kit = typeof import('../../src/shell/index');
type SheetWindow = { load(p: string): Promise<Kit>; answers: unknown[]; kit: Kit };

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

/** A started kit, reachable in the page as window.kit, with answers collected in window.answers. */
async function sheetPage(): Promise<Page> {
  const page = await openBrowserPage(h);
  await startShell(page);
  await page.evaluate(async () => {
    const w = window as unknown as SheetWindow;
    w.kit = await w.load('/src/shell/index.ts');
    w.answers = [];
  });
  return page;
}

const answers = (page: Page) => page.evaluate(() => (window as unknown as SheetWindow).answers);
const openSheets = (page: Page) => page.evaluate(() => document.querySelectorAll('.crvs-overlay').length);
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? el.dataset.k ?? el.dataset.i ?? el.className : null;
  });

test('one Escape closes every open sheet with null, and no element of the page sees it', async () => {
  const page = await sheetPage();
  await page.evaluate(() => {
    const w = window as unknown as SheetWindow & { seen: string[] };
    w.seen = [];
    const input = document.createElement('input');
    input.id = 'field';
    document.body.appendChild(input);
    input.addEventListener('keydown', (e) => w.seen.push('input ' + e.key));
    window.addEventListener('keydown', (e) => w.seen.push('window ' + e.key));
    document.body.addEventListener('keydown', (e) => w.seen.push('body ' + e.key), true);
    const { kit } = w;
    kit.confirm('First?').then((a) => w.answers.push(['confirm', a]));
    kit.choose('Second?', [{ id: 'x', label: 'X', kind: 'primary' }]).then((a) => w.answers.push(['choose', a]));
    kit.prompt('Third?', 'text').then((a) => w.answers.push(['prompt', a]));
    kit.openSheet('<p>Plain</p>', { onClose: (r) => w.answers.push(['sheet', r]) });
  });
  await page.focus('#field');
  expect(await openSheets(page)).toBe(4);
  await page.keyboard.press('Escape');
  expect(await openSheets(page)).toBe(0);
  expect(await answers(page)).toEqual(
    expect.arrayContaining([
      ['confirm', false],
      ['choose', null],
      ['prompt', null],
      ['sheet', null],
    ]),
  );
  expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual([]);
  // With no sheet open, Escape reaches the page again.
  await page.keyboard.press('Escape');
  expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toContain('window Escape');
  await page.close();
});

test('a click on the dimmed overlay leaves the sheet open; the sheet is a modal dialog', async () => {
  const page = await sheetPage();
  await page.evaluate(() => void (window as unknown as SheetWindow).kit.confirm('Stay?'));
  await page.mouse.click(5, 5);
  expect(await openSheets(page)).toBe(1);
  const sheet = await page.evaluate(() => {
    const el = document.querySelector('.crvs-overlay > .crvs-sheet')!;
    return [el.getAttribute('role'), el.getAttribute('aria-modal'), document.body.lastElementChild?.className];
  });
  expect(sheet).toEqual(['dialog', 'true', 'crvs-overlay']);
  await page.close();
});

test.each([
  ['the accepting button', '[data-k="yes"]', true],
  ['the refusing button', '[data-k="no"]', false],
])('confirm answers %s', async (_name, selector, expected) => {
  const page = await sheetPage();
  await page.evaluate(() => {
    const w = window as unknown as SheetWindow;
    w.kit.confirm('Really?', { ok: 'Delete', cancel: 'Keep' }).then((a) => w.answers.push(a));
  });
  await page.click(selector);
  await page.waitForFunction(() => (window as unknown as SheetWindow).answers.length === 1);
  expect(await answers(page)).toEqual([expected]);
  expect(await openSheets(page)).toBe(0);
  await page.close();
});

test('confirm: title, texts, order of buttons, danger face, and the focus on the accepting button', async () => {
  const page = await sheetPage();
  const markup = await page.evaluate(() => {
    const { kit } = window as unknown as SheetWindow;
    void kit.confirm('Erase <all> "songs"?', { ok: 'Erase', cancel: 'Keep', danger: true });
    const sheet = document.querySelector('.crvs-sheet')!;
    return {
      title: sheet.querySelector('.crvs-sheet-title')!.textContent,
      gem: sheet.querySelector('.crvs-sheet-title > .crvs-gem:first-child') !== null,
      message: sheet.querySelector('.crvs-msg')!.textContent,
      injected: sheet.querySelector('all') !== null,
      buttons: [...sheet.querySelectorAll('.crvs-actions .crvs-btn')].map((b) => [b.getAttribute('data-k'), b.className, b.textContent]),
    };
  });
  expect(markup).toEqual({
    title: 'CRVS Tavrel',
    gem: true,
    message: 'Erase <all> "songs"?',
    injected: false,
    buttons: [
      ['no', 'crvs-btn', 'Keep'],
      ['yes', 'crvs-btn danger', 'Erase'],
    ],
  });
  await page.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset.k === 'yes');
  expect(await focused(page)).toBe('yes');
  await page.close();
});

test.each([
  ['Enter in an emptied field answers the empty text', async (p: Page) => {
    await p.fill('.crvs-input', '');
    await p.press('.crvs-input', 'Enter');
  }, ''],
  ['the accepting button answers the field', async (p: Page) => {
    await p.fill('.crvs-input', 'New name');
    await p.click('[data-k="yes"]');
  }, 'New name'],
  ['Cancel answers null', async (p: Page) => p.click('[data-k="no"]'), null],
])('prompt: %s', async (_name, act, expected) => {
  const page = await sheetPage();
  await page.evaluate(() => {
    const w = window as unknown as SheetWindow;
    w.kit.prompt('Name <it>', 'Old "name"', { ok: 'Rename', title: 'Rename' }).then((a) => w.answers.push(a));
  });
  await page.waitForFunction(() => document.activeElement?.classList.contains('crvs-input'));
  const field = await page.evaluate(() => {
    const input = document.querySelector<HTMLInputElement>('.crvs-input')!;
    return {
      value: input.value,
      selected: [input.selectionStart, input.selectionEnd],
      label: document.querySelector('label.crvs-msg')!.firstChild!.textContent,
      cancel: document.querySelector('[data-k="no"]')!.textContent,
      ok: document.querySelector('[data-k="yes"]')!.textContent,
    };
  });
  expect(field).toEqual({ value: 'Old "name"', selected: [0, 10], label: 'Name <it>', cancel: 'Cancel', ok: 'Rename' });
  await act(page);
  await page.waitForFunction(() => (window as unknown as SheetWindow).answers.length === 1);
  expect(await answers(page)).toEqual([expected]);
  await page.close();
});

test('choose: buttons in order with their kinds and positions, the first primary focused, the pressed id answered', async () => {
  const page = await sheetPage();
  await page.evaluate(() => {
    const w = window as unknown as SheetWindow;
    w.kit
      .choose('Save changes to “Mix”?', [
        { id: 'cancel', label: 'Cancel' },
        { id: 'discard', label: "Don't Save", kind: 'danger' },
        { id: 'save', label: 'Save…', kind: 'primary' },
      ])
      .then((a) => w.answers.push(a));
  });
  const buttons = await page.evaluate(() =>
    [...document.querySelectorAll('.crvs-actions .crvs-btn')].map((b) => [b.getAttribute('data-i'), b.className, b.textContent]),
  );
  expect(buttons).toEqual([
    ['0', 'crvs-btn', 'Cancel'],
    ['1', 'crvs-btn danger', "Don't Save"],
    ['2', 'crvs-btn primary', 'Save…'],
  ]);
  await page.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset.i === '2');
  await page.click('[data-i="1"]');
  await page.waitForFunction(() => (window as unknown as SheetWindow).answers.length === 1);
  expect(await answers(page)).toEqual(['discard']);
  await page.close();
});

test('choose without a primary button leaves the focus, and an entry whose id is not text answers null', async () => {
  const page = await sheetPage();
  await page.evaluate(() => {
    const w = window as unknown as SheetWindow;
    const input = document.createElement('input');
    input.id = 'before';
    document.body.appendChild(input);
    input.focus();
    const entries = [
      { id: 7, label: 'Seven <b>' },
      { id: 'ok', label: 'OK', kind: 'wide" data-k="yes' },
    ] as unknown as { id: string; label: string }[];
    w.kit.choose('Pick', entries, { title: '<i>Title</i>' }).then((a) => w.answers.push(a));
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  expect(await page.evaluate(() => document.activeElement?.id)).toBe('before');
  // Caller texts stay text, and a kind cannot add attributes.
  expect(
    await page.evaluate(() => ({
      title: document.querySelector('.crvs-sheet-title')!.textContent,
      label: document.querySelector('[data-i="0"]')!.textContent,
      bold: document.querySelector('.crvs-actions b'),
      yes: document.querySelector('[data-k="yes"]'),
    })),
  ).toEqual({ title: '<i>Title</i>', label: 'Seven <b>', bold: null, yes: null });
  await page.click('[data-i="0"]');
  await page.waitForFunction(() => (window as unknown as SheetWindow).answers.length === 1);
  expect(await answers(page)).toEqual([null]);
  await page.close();
});

test('Help is one sheet at a time with the given body and the site link; About opens again on top', async () => {
  const page = await sheetPage();
  const state = await page.evaluate(() => {
    const { kit } = window as unknown as SheetWindow;
    kit.openHelp();
    kit.openHelp();
    kit.openAbout();
    kit.openAbout();
    const help = document.querySelector('.crvs-help')!;
    return {
      helps: document.querySelectorAll('.crvs-help').length,
      abouts: document.querySelectorAll('.crvs-about').length,
      wide: help.closest('.crvs-sheet')!.classList.contains('wide'),
      title: help.closest('.crvs-sheet')!.querySelector('.crvs-sheet-title')!.textContent,
      firstHeading: help.querySelector('h4')!.textContent,
      closing: (({ tagName, className, textContent, children }) => ({
        tagName,
        className,
        textContent,
        only: Array.from(children, (c) => `${c.tagName} ${(c as HTMLElement).dataset.k}`),
      }))(help.lastElementChild as HTMLElement),
      done: help.closest('.crvs-sheet')!.querySelector('[data-k="ok"]')!.textContent,
      focusInside: help.closest('.crvs-sheet')!.contains(document.activeElement),
    };
  });
  expect(state).toMatchObject({
    helps: 1,
    abouts: 2,
    wide: true,
    title: 'CRVS Tavrel Help',
    firstHeading: 'Guide',
    done: 'Done',
    focusInside: false,
  });
  // The closing paragraph is the site link alone: no lead-in, no small print.
  expect(state.closing).toEqual({ tagName: 'P', className: '', textContent: expect.stringMatching(/^https:\/\/\S+$/), only: ['A site'] });
  // Close both Abouts, then Help with Done.
  await page.click('.crvs-overlay:last-child [data-k="ok"]');
  await page.click('.crvs-overlay:last-child [data-k="ok"]');
  await page.click('.crvs-help ~ .crvs-actions [data-k="ok"]');
  expect(await openSheets(page)).toBe(0);
  expect(await page.evaluate(() => (window as unknown as SheetWindow).kit.openHelp() !== null)).toBe(true);
  await page.close();
});

test('the toast: one element, replaced text, hidden 4.2 s after the newest call', async () => {
  const page = await openBrowserPage(h);
  // Paused, so only runFor moves time.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await startShell(page);
  const look = () =>
    page.evaluate(() => {
      const all = document.querySelectorAll('.crvs-toast');
      return { count: all.length, text: all[0]?.textContent, shown: all[0]?.classList.contains('show') };
    });
  await page.evaluate(async () => {
    const { toast } = await (window as unknown as SheetWindow).load('/src/shell/index.ts');
    toast('<b>First</b>');
  });
  await page.clock.runFor(1000);
  await page.evaluate(async () => {
    const { toast } = await (window as unknown as SheetWindow).load('/src/shell/index.ts');
    toast('Second');
  });
  expect(await look()).toEqual({ count: 1, text: 'Second', shown: true });
  await page.clock.runFor(4199);
  expect((await look()).shown).toBe(true);
  await page.clock.runFor(2);
  expect(await look()).toEqual({ count: 1, text: 'Second', shown: false });
  await page.close();
});
