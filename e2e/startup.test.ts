// Start-up, the window, the settings file and quitting, against the real executable.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APP, App, BUILD_DIR, run, startDisplay, tempHome, waitFor, type Display, SLOW_MS } from './harness';

// The settings folder on Linux: XDG_CONFIG_HOME, else HOME/.config.
const SETTINGS = '.config/Corvessa/Tavrel/settings.json';

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(() => display?.stop());

describe('the desktop application', () => {
  it('opens its window with the page, writes the default settings, and quits with status 0 on Ctrl+Q', async () => {
    const home = tempHome();
    const app = new App(display, { home: home.path });
    try {
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      const settingsPath = join(home.path, SETTINGS);
      const settings = await waitFor('the settings file', () => existsSync(settingsPath) && JSON.parse(readFileSync(settingsPath, 'utf8')));
      expect(settings).toEqual({ theme: 0, zoom: 1, recent: [], lastExportDir: '', lastProjectDir: '' });

      const id = await app.window();
      const geometry = run(display, 'xdotool', ['getwindowgeometry', id]);
      expect(geometry).toMatch(/Geometry: 1450x900/);

      // Kept in the build folder for a look: build/e2e-window.png.
      const shot = join(BUILD_DIR, 'e2e-window.png');
      // The page has painted once its white headings show; before that only the backdrop does.
      await waitFor('the painted page', async () => {
        await app.screenshot(shot);
        const page = ['-crop', '1450x840+0+60', '+repage'];
        return Number(run(display, 'convert', [shot, ...page, '-format', '%[fx:maxima.g]', 'info:'])) > 0.9;
      }, 60_000);
      expect(run(display, 'identify', ['-format', '%wx%h', shot])).toBe('1450x900');

      await app.key('ctrl+q');
      expect(await app.exited).toBe(0);
    } finally {
      await app.stop();
      home.remove();
    }
  });

  it.each([
    ['Ctrl+W', (app: App) => app.key('ctrl+w')],
    // Up from the top of File wraps to its last item.
    ['File > Quit', (app: App) => app.chooseFromMenu(['Up', 'Return'], 'the exit', async () => app.proc.exitCode !== null)],
    ["the window's close button", (app: App) => app.requestClose()],
    ['SIGTERM', async (app: App) => void app.proc.kill('SIGTERM')],
  ])('ends with status 0 on %s when there is nothing to save', async (_, request) => {
    const home = tempHome();
    const app = new App(display, { home: home.path });
    try {
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      await request(app);
      expect(await app.exited).toBe(0);
    } finally {
      await app.stop();
      home.remove();
    }
  });

  it('says why it cannot start, and ends with a failure status', async () => {
    const home = tempHome();
    try {
      const out = spawnSync(APP, [], { env: { PATH: process.env.PATH, HOME: home.path }, encoding: 'utf8', timeout: 60_000 });
      expect(out.status).not.toBe(0);
      expect(out.stderr).toMatch(/^Failed to launch CRVS Tavrel: cannot open display/m);
    } finally {
      home.remove();
    }
  });

  it('ignores its command line and keeps its minimum size of 960 x 640', async () => {
    const home = tempHome();
    const app = new App(display, { home: home.path, args: ['--help', '--version', '/no/such/file.tavrel'] });
    try {
      await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
      const id = await app.window();
      const hints = run(display, 'xprop', ['-id', id, 'WM_NORMAL_HINTS']);
      expect(hints).toMatch(/program specified minimum size: 960 by 640/);
    } finally {
      await app.stop();
      home.remove();
    }
  });
});
