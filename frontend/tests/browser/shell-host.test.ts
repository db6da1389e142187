import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { calls, emit, openHostPage, startShell, type FakeHostConfig, type RecordedCall } from './shell-fake-host';

type Kit = typeof import('../../src/shell/index');
type KitWindow = { load(p: string): Promise<Kit>; CRVS?: unknown };

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

const STORED = (json: string): FakeHostConfig => ({ answers: { settings_get: { value: json } } });
const settingsWrites = (list: RecordedCall[]) =>
  list.filter((c) => c.command === 'settings_set').map((c) => (c.args as { json: string }).json);

test('start-up reads, corrects and writes the settings twice, then asks for the info and sends the recent list as stored', async () => {
  const recent = '["/m/B.tavrel","/m/A.tavrel","/m/B.tavrel"]';
  const page = await openHostPage(h, STORED(`{"theme":2.7,"zoom":1.333,"recent":${recent},"mine":{"a":1}}`));
  await startShell(page);
  const list = await calls(page);
  expect(list.map((c) => c.command)).toEqual([
    'settings_get',
    'settings_set',
    'set_zoom',
    'settings_set',
    'app_info',
    'set_recents',
  ]);
  expect(settingsWrites(list)).toEqual([
    `{"theme":2,"zoom":1.333,"recent":${recent},"lastExportDir":"","lastProjectDir":"","mine":{"a":1}}`,
    `{"theme":2,"zoom":1.33,"recent":${recent},"lastExportDir":"","lastProjectDir":"","mine":{"a":1}}`,
  ]);
  expect(list[2].args).toEqual({ factor: 1.33 });
  expect(list[5].args).toEqual({ paths: JSON.parse(recent) });
  const state = await page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    cssZoom: document.documentElement.style.getPropertyValue('zoom'),
    icon: document.documentElement.style.getPropertyValue('--app-icon'),
    published: (window as unknown as KitWindow).CRVS !== undefined,
    toast: document.querySelector('.crvs-toast'),
  }));
  expect(state.theme).toBe('2');
  expect(state.cssZoom).toBe('');
  expect(state.icon).toMatch(/^url\("http:\/\/127\.0\.0\.1:\d+\/tests\/browser\/app-icon\.png"\)$/);
  expect(state.published).toBe(true);
  expect(state.toast).toBeNull();
  await page.close();
});

test.each([
  ['a text that is not JSON', 'not json'],
  ['an empty text', ''],
  ['a failing read', null],
])('%s gives the defaults, written back at once', async (_name, stored) => {
  const config: FakeHostConfig =
    stored === null ? { answers: { settings_get: { error: 'Could not read settings' } } } : STORED(stored);
  const page = await openHostPage(h, config);
  await startShell(page);
  const defaults = '{"theme":0,"zoom":1,"recent":[],"lastExportDir":"","lastProjectDir":""}';
  expect(settingsWrites(await calls(page))).toEqual([defaults, defaults]);
  await page.close();
});

test('the host information is merged over the fallback, and a failure keeps the fallback', async () => {
  const readAbout = (page: import('playwright-core').Page) =>
    page.evaluate(async () => {
      const kit = await (window as unknown as KitWindow).load('/src/shell/index.ts');
      kit.openAbout();
      const about = document.querySelector('.crvs-about')!;
      return {
        heading: about.querySelector('h2')!.textContent,
        version: about.querySelector('.crvs-about-ver')!.textContent,
        info: kit.shell.info,
      };
    });

  const failing = await openHostPage(h, { answers: { app_info: { error: 'no info' } } });
  await startShell(failing);
  expect(await readAbout(failing)).toMatchObject({
    heading: 'CRVS Tavrel',
    version: 'Version 1.0.0 (build 1)',
    info: { name: 'CRVS Tavrel', short: 'Tavrel' },
  });
  await failing.close();

  const answering = await openHostPage(h, {
    answers: {
      app_info: {
        value: { name: 'CRVS <Tavrel>', short: 'Tavrel', version: '1.1.0', build: '3', site: 'https://x.example' },
      },
    },
  });
  await startShell(answering);
  expect(await readAbout(answering)).toMatchObject({
    heading: 'CRVS <Tavrel>',
    version: 'Version 1.1.0 (build 3)',
    info: { site: 'https://x.example' },
  });
  await answering.close();
});

test('host events: theme, zoom, recent-clear, About and Help', async () => {
  const page = await openHostPage(h, STORED('{"recent":["/a.tavrel"]}'));
  await startShell(page);
  const toastText = () => page.evaluate(() => document.querySelector('.crvs-toast')?.textContent ?? null);
  const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  const last = async (command: string) => (await calls(page)).filter((c) => c.command === command).at(-1);

  for (const [payload, index, name] of [
    [9, '5', 'Graphite Gray'],
    ['2', '2', 'Rose Gold'],
    ['not a number', '0', 'Gunmetal Blue'],
  ] as const) {
    await emit(page, 'crvs://theme', payload);
    expect(await theme()).toBe(index);
    expect(await toastText()).toBe('Theme: ' + name);
    expect((await last('settings_set'))!.args).toEqual({ json: expect.stringContaining(`"theme":${index}`) });
  }

  for (const [payload, factor, text] of [
    ['zoom-in', 1.1, 'Zoom 110%'],
    ['zoom-in', 1.25, 'Zoom 125%'],
    ['zoom-out', 1.1, 'Zoom 110%'],
    ['zoom-reset', 1, 'Zoom 100%'],
    ['zoom-reset', 1, 'Zoom 100%'],
  ] as const) {
    const before = (await calls(page)).length;
    await emit(page, 'crvs://menu', payload);
    const added = (await calls(page)).slice(before);
    expect(added.map((c) => c.command)).toEqual(['set_zoom', 'settings_set']);
    expect(added[0].args).toEqual({ factor });
    expect(await toastText()).toBe(text);
  }

  const before = (await calls(page)).length;
  await emit(page, 'crvs://menu', 'save');
  expect((await calls(page)).length).toBe(before);

  await emit(page, 'crvs://recent-clear', null);
  const cleared = (await calls(page)).slice(before);
  expect(cleared.map((c) => c.command)).toEqual(['settings_set', 'set_recents']);
  expect(cleared[1].args).toEqual({ paths: [] });

  await emit(page, 'crvs://help', null);
  await emit(page, 'crvs://help', null);
  await emit(page, 'crvs://about', null);
  await emit(page, 'crvs://about', null);
  const sheets = await page.evaluate(() => ({
    help: document.querySelectorAll('.crvs-help').length,
    about: document.querySelectorAll('.crvs-about').length,
    helpTitle: document.querySelector('.crvs-sheet.wide .crvs-sheet-title')?.textContent,
    helpBody: document.querySelector('.crvs-help h4')?.textContent,
  }));
  expect(sheets).toEqual({ help: 1, about: 2, helpTitle: 'CRVS Tavrel Help', helpBody: 'Guide' });
  await page.close();
});

test('a failed subscription is written to the console once and start-up goes on', async () => {
  const page = await openHostPage(h, { failListen: ['crvs://help'] });
  const messages: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') messages.push(m.text());
  });
  await startShell(page);
  expect(messages).toHaveLength(1);
  expect(messages[0]).toContain('CRVS menu events unavailable');
  expect((await calls(page)).at(-1)!.command).toBe('set_recents');
  await page.close();
});

test('the recent list moves a path to the front and mirrors it to the host after the settings', async () => {
  const page = await openHostPage(h);
  await startShell(page);
  const before = (await calls(page)).length;
  await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    shell.addRecent('/x/One.tavrel');
    shell.addRecent('/x/Two.tavrel');
    shell.addRecent('/x/One.tavrel');
  });
  const added = (await calls(page)).slice(before);
  expect(added.map((c) => c.command)).toEqual([
    'settings_set',
    'set_recents',
    'settings_set',
    'set_recents',
    'settings_set',
    'set_recents',
  ]);
  expect(added[5].args).toEqual({ paths: ['/x/One.tavrel', '/x/Two.tavrel'] });
  expect(added[4].args).toEqual({ json: expect.stringContaining('"recent":["/x/One.tavrel","/x/Two.tavrel"]') });
  await page.close();
});

test('writeFile sends the raw bytes with the percent-encoded path and answers what the host wrote', async () => {
  const page = await openHostPage(h, { answers: { write_file: { value: '/Users/me/Mix Ü.wav' } } });
  await startShell(page);
  const answer = await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    return shell.writeFile(new Blob([new Uint8Array([0, 1, 254, 255])], { type: 'audio/wav' }), '/Users/me/Mix Ü.wav');
  });
  expect(answer).toBe('/Users/me/Mix Ü.wav');
  const call = (await calls(page)).at(-1)!;
  expect(call).toEqual({
    command: 'write_file',
    args: null,
    bytes: [0, 1, 254, 255],
    headers: { 'x-path': '%2FUsers%2Fme%2FMix%20%C3%9C.wav' },
  });
  await page.close();
});

test('a failed writeFile rejects with the host text', async () => {
  const error = 'Could not save /ro/a.wav: Permission denied (os error 13)';
  const page = await openHostPage(h, { answers: { write_file: { error } } });
  await startShell(page);
  const outcome = await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    try {
      await shell.writeFile(new Blob(['x']), '/ro/a.wav');
      return 'written';
    } catch (err) {
      return err;
    }
  });
  expect(outcome).toBe(error);
  await page.close();
});

test('links go through the host, and a refused link shows the host text as a toast', async () => {
  const page = await openHostPage(h, { answers: { open_link: { error: 'Only Corvessa links can be opened.' } } });
  await startShell(page);
  const toast = await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    await shell.openLink('https://elsewhere.example');
    return document.querySelector('.crvs-toast')?.textContent;
  });
  expect(toast).toBe('Only Corvessa links can be opened.');
  expect((await calls(page)).at(-1)).toMatchObject({ command: 'open_link', args: { url: 'https://elsewhere.example' } });

  // The About link opens the current site and leaves the sheet open.
  await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    shell.openAbout();
  });
  await page.click('.crvs-about [data-k="site"]');
  await page.waitForFunction(() =>
    (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === 'open_link').length === 2,
  );
  const [site, open, url] = await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    return [shell.info.site, document.querySelectorAll('.crvs-about').length, location.href];
  });
  expect((await calls(page)).at(-1)!.args).toEqual({ url: site });
  expect(open).toBe(1);
  expect(url).toContain('/tests/browser/shell.html');
  await page.close();
});

test('invoke passes its arguments straight through, and listen hands each payload to its handler', async () => {
  const page = await openHostPage(h, { answers: { file_exists: { value: true } } });
  await startShell(page);
  const result = await page.evaluate(async () => {
    const { shell } = await (window as unknown as KitWindow).load('/src/shell/index.ts');
    const seen: unknown[] = [];
    shell.listen('crvs://open-path', (payload) => seen.push(payload));
    shell.listen('crvs://menu', (payload) => seen.push(payload));
    await new Promise((r) => setTimeout(r, 0));
    const w = window as unknown as { __emit(e: string, p: unknown): void };
    w.__emit('crvs://open-path', '/a.tavrel');
    w.__emit('crvs://menu', 'save');
    const answer = await shell.invoke('file_exists', { path: '/a.tavrel' }, { headers: { 'x-test': '1' } });
    return { seen, answer };
  });
  expect(result).toEqual({ seen: ['/a.tavrel', 'save'], answer: true });
  expect((await calls(page)).at(-1)).toEqual({
    command: 'file_exists',
    args: { path: '/a.tavrel' },
    bytes: null,
    headers: { 'x-test': '1' },
  });
  await page.close();
});
