// The window's look in its standard states, against screenshots kept beside this test: an
// empty window, three songs with a join selected, every theme, a small window, and twelve songs
// in a window just wide enough for three columns and in a wide one, in every theme. Only
// anti-aliasing noise may differ: at most 0.5 % of the pixels, none by more than 16 levels.
// TAVREL_LOOK_WRITE=1 writes the screenshots instead of comparing (only when the look is meant to change).
import { existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, run, startDisplay, tempHome, type Display } from './harness';
import { captureSteady, difference, EDGE_NOISE, NOISY_PIXELS, parkPointer, readPicture, writePicture } from './look';
import { dropSongsScript } from './songs';

const FIXTURES = join(__dirname, 'look');
const WRITE = process.env.TAVREL_LOOK_WRITE === '1';

let display: Display;
let home: ReturnType<typeof tempHome>;
let app: App;

beforeAll(async () => {
  display = await startDisplay();
  home = tempHome();
  app = new App(display, { home: home.path, probe: true });
  await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
  parkPointer(app);
});
afterAll(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

async function matches(name: string): Promise<void> {
  // Two frames after the change, so that the page has taken it before the pixels are watched.
  await app.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0');
  const now = await captureSteady(app);
  const path = join(FIXTURES, `${name}.png`);
  if (WRITE) {
    mkdirSync(FIXTURES, { recursive: true });
    writePicture(now, path);
    return;
  }
  expect(existsSync(path), `${path} is missing`).toBe(true);
  const { share, maxLevels, loudPixels } = difference(readPicture(path), now);
  if (share > 0.005 || loudPixels > NOISY_PIXELS) {
    // Kept for a look at what changed.
    writePicture(now, join(tmpdir(), `tavrel-look-${name}.png`));
  }
  expect(share, `share of differing pixels in ${name}`).toBeLessThanOrEqual(0.005);
  expect(loudPixels, `pixels over ${EDGE_NOISE} levels in ${name} (largest ${maxLevels})`).toBeLessThanOrEqual(NOISY_PIXELS);
}

const setTheme = (index: number) =>
  app.evaluate(`document.documentElement.setAttribute('data-theme', '${index}'); return 0`);

describe('the look of the window', () => {
  it('is unchanged with an empty mix', async () => {
    await matches('empty');
  });

  it('is unchanged with three songs and the second join selected', async () => {
    expect(await app.evaluate<number>(dropSongsScript(3, 20), 120_000)).toBe(3);
    await app.evaluate("document.querySelectorAll('.join')[1].click(); return 0");
    await matches('three-songs');
  });

  it.each([1, 2, 3, 4, 5])('is unchanged in theme %i', async (theme) => {
    await setTheme(theme);
    await matches(`theme-${theme}`);
    await setTheme(0);
  });

  it('is unchanged in a window asked to be 900 × 800 (held at its least width, 960)', async () => {
    run(display, 'xdotool', ['windowsize', '--sync', await app.window(), '900', '800']);
    await matches('small-window');
  });

  it('is unchanged with twelve songs and the second join selected in a window 1181 × 900', async () => {
    await app.evaluate(`
      for (let row; (row = document.querySelector('[title="Remove track"]')); ) {
        row.click();
        await new Promise((r) => requestAnimationFrame(r));
      }
      return 0`);
    expect(await app.evaluate<number>(dropSongsScript(12, 20), 120_000)).toBe(12);
    await app.evaluate("document.querySelectorAll('.join')[1].click(); return 0");
    run(display, 'xdotool', ['windowsize', '--sync', await app.window(), '1181', '900']);
    await matches('twelve-songs-1181');
  });

  it.each([0, 1, 2, 3, 4, 5])('is unchanged with twelve songs in a window 1440 × 900 in theme %i', async (theme) => {
    run(display, 'xdotool', ['windowsize', '--sync', await app.window(), '1440', '900']);
    await setTheme(theme);
    await matches(`twelve-songs-1440-theme-${theme}`);
    await setTheme(0);
  });
});
