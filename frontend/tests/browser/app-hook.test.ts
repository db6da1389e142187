import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { songWav } from './view-fixtures';

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
  const wav = songWav({ file: 'a.wav', seconds: 4, rate: 44100, bpm: 120 }).toString('base64');
  await h.page.evaluate(async (wav) => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const { mountHook } = (await load('/tests/browser/app-hook-fixture.ts')) as typeof import('./app-hook-fixture');
    const listened: { event: string; handler: (payload: unknown) => void }[] = [];
    const invoked: { command: string; args: unknown }[] = [];
    const shell = {
      inApp: true,
      settings: { theme: 0, zoom: 1, recent: [], lastExportDir: '', lastProjectDir: '' },
      async invoke(command: string, args: unknown) {
        invoked.push({ command, args });
        return null;
      },
      listen(event: string, handler: (payload: unknown) => void) {
        listened.push({ event, handler });
      },
      toast() {},
      choose: async () => null,
      saveSettings() {},
      addRecent() {},
      writeFile: async (_data: unknown, path: string) => path,
    };
    const probe = mountHook(shell as never);
    const emit = (event: string, payload?: unknown) => {
      for (const l of listened) if (l.event === event) l.handler(payload);
    };
    const file = new File([Uint8Array.from(atob(wav), (c) => c.charCodeAt(0))], 'Night Drive.wav');
    Object.assign(window, { probe, listened, invoked, emit, file });
  }, wav);
});
afterAll(async () => {
  await h?.close();
});

/** Generous, for a loaded machine: the page decodes and renders on its own time. */
const WAIT = { timeout: 30_000 };
const probe = () => h.page.locator('#probe');

test('the host events are subscribed once, in order, even under strict mode', async () => {
  await expect.poll(() => probe().count(), WAIT).toBe(1);
  const events = await h.page.evaluate(() =>
    (window as unknown as { listened: { event: string }[] }).listened.map((l) => l.event),
  );
  expect(events).toEqual([
    'crvs://menu',
    'crvs://open-path',
    'crvs://quit-request',
    'drag-enter',
    'drag-leave',
    'drag-drop',
  ]);
});

test('host events render at once and reach the operations of the latest state', async () => {
  await h.page.evaluate(() => (window as unknown as { emit: (e: string) => void }).emit('drag-enter'));
  await expect.poll(() => probe().getAttribute('data-drag'), WAIT).toBe('true');
  await h.page.evaluate(() => (window as unknown as { emit: (e: string) => void }).emit('drag-leave'));
  await expect.poll(() => probe().getAttribute('data-drag'), WAIT).toBe('false');
  await h.page.evaluate(() =>
    (window as unknown as { emit: (e: string, p: string) => void }).emit('crvs://menu', 'save'),
  );
  await expect.poll(() => probe().textContent(), WAIT).toBe('Add some songs first, then save the mix.');
});

test('the window title follows the document, and an import shows in the next render', async () => {
  const titles = () =>
    h.page.evaluate(() =>
      (window as unknown as { invoked: { command: string; args: { title: string } }[] }).invoked
        .filter((c) => c.command === 'set_title')
        .map((c) => c.args.title),
    );
  await expect.poll(titles, WAIT).toContain('CRVS Tavrel — Untitled Mix');
  await h.page.evaluate(() => {
    const w = window as unknown as { probe: { model: { addFiles(f: File[]): void } }; file: File };
    w.probe.model.addFiles([w.file]);
  });
  await expect.poll(() => probe().getAttribute('data-songs'), WAIT).toBe('1');
  expect(await probe().textContent()).toBe(
    '1 track(s) loaded. Select a transition between songs. Note: Night Drive is very short, so its overlap is shortened to fit.',
  );
  await expect.poll(titles, WAIT).toContain('CRVS Tavrel — Untitled Mix (edited)');
});

test('a playhead frame renders only what shows the playhead, not the whole view', async () => {
  const counts = await h.page.evaluate(async () => {
    type Probe = { renders: number; model: { setPlayhead(p: number): void; setDragOver(on: boolean): void; playheadSource: { get(): number } } };
    const probe = (window as unknown as { probe: Probe }).probe;
    // React renders a store change in a microtask; a task later it has rendered or never will.
    const settled = () => new Promise((done) => setTimeout(done, 0));
    const start = probe.renders;
    probe.model.setPlayhead(12.5);
    await settled();
    const afterPlayhead = probe.renders;
    probe.model.setDragOver(true);
    await settled();
    probe.model.setDragOver(false);
    await settled();
    return { playhead: afterPlayhead - start, drag: probe.renders - afterPlayhead, shown: probe.model.playheadSource.get() };
  });
  expect(counts).toMatchObject({ playhead: 0, shown: 12.5 });
  expect(counts.drag).toBeGreaterThan(0);
});
