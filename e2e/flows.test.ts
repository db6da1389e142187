// A user's road through the desktop application: songs through the native panel, the quit
// question, preview, saving, export, Open Recent after a restart, and files dropped on the window.
// The page's state is read through the probe build; everything else goes through X.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, XHELPER, choosePath, run, startDisplay, tempHome, waitFor, type Display, SLOW_MS } from './harness';

let display: Display;
let media: string;

beforeAll(async () => {
  display = await startDisplay();
  media = mkdtempSync(join(tmpdir(), 'crvs-e2e-media-'));
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(media, 'Alpha.wav'), 'synth', '8', 'sine', '440', 'vol', '0.4']);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(media, 'Beta.wav'), 'synth', '8', 'sine', '660', 'vol', '0.4']);
});
afterAll(async () => {
  await display?.stop();
  rmSync(media, { recursive: true, force: true });
});

const pageText = (app: App) => app.evaluate<string>('return document.body.innerText');
const loadedTracks = async (app: App) => Number(/Loaded tracks\s+(\d+)/.exec(await pageText(app))?.[1] ?? NaN);
const sheetText = (app: App) =>
  app.evaluate<string | null>("const s = document.querySelector('.crvs-sheet'); return s ? s.innerText : null");

/** A probe round trip through the host's main loop, and the process still there after it. */
async function stillRunning(app: App) {
  expect(await app.evaluate('return typeof hostBridge')).toBe('object');
  expect(app.proc.exitCode).toBeNull();
}

async function waitForTracks(app: App, count: number) {
  await waitFor(`${count} loaded tracks`, async () => (await loadedTracks(app)) === count, SLOW_MS);
}

async function addThroughPanel(app: App, path: string) {
  await app.key('ctrl+shift+a');
  await choosePath(display, 'Add Music', path);
}

describe('the desktop application end to end', () => {
  it('adds songs through the panel, guards the quit, previews, saves, exports, and reopens from Open Recent', async () => {
    const home = tempHome();
    const project = join(media, 'Night Set.tavrel');
    const exported = join(media, 'Night Set.wav');
    let app = new App(display, { home: home.path, probe: true });
    try {
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      await addThroughPanel(app, join(media, 'Alpha.wav'));
      await waitForTracks(app, 1);
      await addThroughPanel(app, join(media, 'Beta.wav'));
      await waitForTracks(app, 2);

      // The window's close button with unsaved songs: the window stays and the page asks.
      await app.requestClose();
      await waitFor('the unsaved-changes question', async () => (await sheetText(app))?.includes("Don't Save"));
      // A close the host let through would destroy the window in the same main-loop turn that
      // told the page; a probe answered after the question is up comes from a later turn, so
      // the close handler has returned and kept the window.
      await stillRunning(app);
      await app.key('Escape');
      await waitFor('the question to close', async () => (await sheetText(app)) === null);
      // A quit that the page sent as the question closed reaches the host before this later
      // probe's answer; one the page sent later still would not be caught here.
      await stillRunning(app);

      // An exit request without a code (SIGTERM) is held back and asked about the same way.
      app.proc.kill('SIGTERM');
      await waitFor('the question again', async () => (await sheetText(app))?.includes("Don't Save"));
      await app.key('Escape');
      await waitFor('the question to close', async () => (await sheetText(app)) === null);
      expect(app.proc.exitCode).toBeNull();

      // Preview plays under the autoplay policy, and the playhead moves.
      await app.evaluate("document.querySelector('.play-btn').click(); return 0");
      await waitFor(
        'the playhead to move',
        async () => !(await app.evaluate<string>("return document.querySelector('.transport strong').textContent")).startsWith('0:00'),
        30_000,
      );
      await app.evaluate("document.querySelector('.stop-btn').click(); return 0");

      // Save through the save panel.
      await app.key('ctrl+s');
      await choosePath(display, 'Save Mix Project', project, true);
      await waitFor('the project file', () => existsSync(project));
      const saved = JSON.parse(readFileSync(project, 'utf8'));
      expect(JSON.stringify(saved)).toContain(join(media, 'Alpha.wav'));
      expect(JSON.stringify(saved)).toContain(join(media, 'Beta.wav'));
      await app.waitForTitle('CRVS Tavrel — Night Set');

      // Export through the export panel; the file is a valid 16-bit stereo WAV.
      await app.key('ctrl+e');
      await choosePath(display, 'Export Mix', exported, true);
      await waitFor('the exported mix', () => existsSync(exported) && statSync(exported).size > 44, 120_000);
      await waitFor('the export to finish', async () => (await pageText(app)).includes('Exported'), 120_000);
      const probe = JSON.parse(
        execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', exported], { encoding: 'utf8' }),
      );
      expect(probe.streams[0]).toMatchObject({ codec_name: 'pcm_s16le', channels: 2, sample_rate: '44100' });
      expect(Number(probe.format.duration)).toBeGreaterThan(8);

      await app.key('ctrl+q');
      expect(await app.exited).toBe(0);

      // After a restart the project is in Open Recent and opens with its transitions.
      app = new App(display, { home: home.path, probe: true });
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      // The page hands the host its recent list once it has started (then CRVS is set); a later
      // command is answered after the host has rebuilt the menu from it.
      await waitFor('the page to start', () => app.evaluate<boolean>("return typeof CRVS === 'object'"), SLOW_MS);
      await app.evaluate("await hostBridge.invoke('app_info'); return 0");
      // File > Open Recent > the first entry, by keyboard through the GTK menu bar.
      await app.chooseFromMenu(['Down', 'Down', 'Down', 'Right', 'Return'], 'the reopened project', async () => (await app.title()) === 'CRVS Tavrel — Night Set');
      await waitForTracks(app, 2);
      const reopened = await pageText(app);
      expect(reopened).toMatch(/Transitions\s+1/);
      await app.key('ctrl+q');
      expect(await app.exited).toBe(0);
    } finally {
      await app.stop();
      home.remove();
    }
  });

  it("ends with status 0 and no second question on \"Don't Save\" with an unsaved song", async () => {
    const home = tempHome();
    const app = new App(display, { home: home.path, probe: true });
    try {
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      await addThroughPanel(app, join(media, 'Alpha.wav'));
      await waitForTracks(app, 1);
      await app.requestClose();
      await waitFor('the unsaved-changes question', async () => (await sheetText(app))?.includes("Don't Save"));
      await app.click('.crvs-sheet button.danger');
      // A second question would keep the application open.
      expect(await waitFor('the application to end', () => app.proc.exitCode ?? undefined)).toBe(0);
    } finally {
      await app.stop();
      home.remove();
    }
  });

  it('hands files dropped on the window to the page as paths, and lets go of the pointer and keyboard', async () => {
    const home = tempHome();
    const app = new App(display, { home: home.path, probe: true });
    const source = spawn(XHELPER, ['drag', '1470', '100', join(media, 'Alpha.wav'), join(media, 'Beta.wav')], {
      env: { ...process.env, ...display.env, NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const said: string[] = [];
    createInterface({ input: source.stdout! }).on('line', (l) => said.push(l));
    const heard = (line: string, from: number) => waitFor(`the drag source's "${line}"`, () => said.indexOf(line, from) >= 0);
    const paths = [join(media, 'Alpha.wav'), join(media, 'Beta.wav')];
    const drags = () => app.evaluate<unknown[][]>('return drags');
    // Each step waits for what it causes: X takes the pointer's moves in order, and the drag's
    // source and target answer each other before the next position counts.
    const drag = async (drop: boolean) => {
      const from = said.length;
      run(display, 'xdotool', ['mousemove', '1520', '130', 'mousedown', '1', 'mousemove', '1500', '140']);
      await heard('DRAG-BEGIN', from);
      run(display, 'xdotool', ['mousemove', '900', '450']);
      await waitFor('the drag to enter', async () => (await drags()).length >= 1);
      if (!drop) {
        run(display, 'xdotool', ['mousemove', '1520', '130']);
        await waitFor('the drag to leave', async () => (await drags()).length >= 2);
      }
      run(display, 'xdotool', ['mouseup', '1']);
      await heard('DRAG-FREE', from);
      return said.slice(from, said.indexOf('DRAG-FREE', from) + 1);
    };
    try {
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      await app.evaluate(`globalThis.drags = [];
        for (const name of ['drag-enter', 'drag-leave', 'drag-drop']) await hostBridge.listen(name, (e) => drags.push([name, e.payload]));
        return 0`);
      await heard('READY', 0);

      // Over the window and back out: an enter and a leave, nothing dropped.
      expect(await drag(false)).toEqual(['DRAG-BEGIN', 'DRAG-FAILED no-target', 'DRAG-END', 'DRAG-FREE']);
      expect(await drags()).toEqual([
        ['drag-enter', { paths }],
        ['drag-leave', { paths: [] }],
      ]);
      expect(run(display, XHELPER, ['grabs']).trim()).toBe('pointer free keyboard free');

      await app.evaluate('drags.length = 0; return 0');
      expect(await drag(true)).toEqual(['DRAG-BEGIN', 'DRAG-END', 'DRAG-FREE']);
      await waitFor('the drop', async () => (await drags()).length >= 2);
      expect(await drags()).toEqual([
        ['drag-enter', { paths }],
        ['drag-drop', { paths }],
      ]);
      await waitForTracks(app, 2);
      expect(await pageText(app)).toContain('Alpha');
      // A grab kept after the drop would take the keys meant for the window.
      expect(run(display, XHELPER, ['grabs']).trim()).toBe('pointer free keyboard free');
      // The window still takes a close request and its keys after the drop.
      await app.requestClose();
      await waitFor('the unsaved-changes question', async () => (await sheetText(app))?.includes("Don't Save"));
      await app.key('Escape');
      await waitFor('the question to close', async () => (await sheetText(app)) === null);
      await app.key('ctrl+q');
      await waitFor('the question on Ctrl+Q', async () => (await sheetText(app))?.includes("Don't Save"));

    } finally {
      source.kill();
      await app.stop();
      home.remove();
    }
  });
});
