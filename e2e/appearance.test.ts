// The window follows the desktop's light or dark preference: the menu bar takes the theme's own
// background with the theme's text on it, readable in both, and changes when the desktop does;
// the page keeps its look whichever the desktop prefers.
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, run, startDisplay, tempHome, waitFor, type Display } from './harness';
import { captureSteady, difference, EDGE_NOISE, NOISY_PIXELS, parkPointer, readPicture, type Picture } from './look';

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(() => display?.stop());

/** GNOME's colour-scheme setting as GSettings' keyfile backend reads it from the temp HOME. */
function setGnomeScheme(home: string, scheme: string): void {
  const dir = join(home, '.config', 'glib-2.0', 'settings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'keyfile'), `[org/gnome/desktop/interface]\ncolor-scheme='${scheme}'\n`);
}

const luminance = (rgb: Buffer, i: number) => {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(rgb[i]) + 0.7152 * lin(rgb[i + 1]) + 0.0722 * lin(rgb[i + 2]);
};
const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

interface MenuBarLook {
  /** Luminance of the bar's commonest colour, 0–1. */
  background: number;
  /** Contrast of the bar's most distant pixel (its text) against that colour, 1–21. */
  text: number;
}

/** The native menu bar: the window's rows above the web view. */
async function menuBar(app: App, name: string): Promise<MenuBarLook> {
  const path = join(tmpdir(), `tavrel-menu-bar-${name}-${app.proc.pid}.png`);
  await app.screenshot(path);
  const whole = readPicture(path);
  const rows = whole.height - (await app.evaluate<number>('return innerHeight'));
  expect(rows, 'the menu bar has a height').toBeGreaterThan(10);
  const bar: Picture = { width: whole.width, height: rows, rgb: whole.rgb.subarray(0, whole.width * rows * 3) };
  const counts = new Map<number, number>();
  let common = 0;
  for (let i = 0; i < bar.rgb.length; i += 3) {
    const key = (bar.rgb[i] << 16) | (bar.rgb[i + 1] << 8) | bar.rgb[i + 2];
    const n = (counts.get(key) ?? 0) + 1;
    counts.set(key, n);
    if (n > (counts.get(common) ?? 0)) common = key;
  }
  const background = luminance(Buffer.from([common >> 16, (common >> 8) & 255, common & 255]), 0);
  let text = 1;
  for (let i = 0; i < bar.rgb.length; i += 3) text = Math.max(text, contrast(background, luminance(bar.rgb, i)));
  return { background, text };
}

const dark = (look: MenuBarLook) => look.background < 0.1;
const light = (look: MenuBarLook) => look.background > 0.6;

/** Waits until the bar shows the scheme asked for, then holds its text to a readable contrast. */
async function expectReadable(app: App, name: string, scheme: 'light' | 'dark'): Promise<void> {
  let last: MenuBarLook | undefined;
  await waitFor(`a ${scheme} menu bar`, async () => {
    last = await menuBar(app, name);
    return (scheme === 'dark' ? dark : light)(last);
  }).catch((err) => {
    throw new Error(`${err}; last seen ${JSON.stringify(last)}`);
  });
  expect(last!.text, `contrast of the menu bar's text in ${name}`).toBeGreaterThanOrEqual(7);
}

const FIXTURE = join(__dirname, 'look', 'empty.png');

/** The page as the look fixtures hold it: the web view tells it the desktop's preference, and it draws its own colours. */
async function expectPageUnchanged(app: App): Promise<void> {
  const { share, loudPixels } = difference(readPicture(FIXTURE), await captureSteady(app));
  expect(share, 'share of differing pixels against the empty look').toBeLessThanOrEqual(0.005);
  expect(loudPixels, `pixels over ${EDGE_NOISE} levels against the empty look`).toBeLessThanOrEqual(NOISY_PIXELS);
}

async function launch(home: string, env: NodeJS.ProcessEnv): Promise<App> {
  const app = new App(display, { home, probe: true, env: { GSETTINGS_BACKEND: 'keyfile', ...env } });
  await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
  parkPointer(app);
  await expectPageUnchanged(app);
  // Focused, as a window that is used: unfocused, themes dim the menu bar on purpose.
  run(display, 'xdotool', ['windowfocus', '--sync', await app.window()]);
  return app;
}

describe('the menu bar and the page on a light and a dark desktop', () => {
  it.each([
    { name: 'gnome-default', scheme: 'default', env: {}, expected: 'light' as const },
    { name: 'gnome-prefer-light', scheme: 'prefer-light', env: {}, expected: 'light' as const },
    { name: 'gnome-prefer-dark', scheme: 'prefer-dark', env: {}, expected: 'dark' as const },
    { name: 'gtk-theme-dark', scheme: 'default', env: { GTK_THEME: 'Adwaita:dark' }, expected: 'dark' as const },
  ])('$name: a $expected menu bar with readable text, and the page unchanged', async ({ name, scheme, env, expected }) => {
    const home = tempHome();
    setGnomeScheme(home.path, scheme);
    const app = await launch(home.path, env);
    try {
      await expectReadable(app, name, expected);
    } finally {
      await app.stop();
      home.remove();
    }
  });

  it('follows the desktop when it turns dark and light again while the window is open', async () => {
    const home = tempHome();
    setGnomeScheme(home.path, 'default');
    const app = await launch(home.path, {});
    try {
      await expectReadable(app, 'before', 'light');
      setGnomeScheme(home.path, 'prefer-dark');
      await expectReadable(app, 'turned-dark', 'dark');
      await expectPageUnchanged(app);
      setGnomeScheme(home.path, 'prefer-light');
      await expectReadable(app, 'turned-light', 'light');
    } finally {
      await app.stop();
      home.remove();
    }
  });
});
