import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PRESET_CATEGORIES, TRANSITION_PRESETS, presetCategory } from '../../src/mix/presets';
import { detectMac, platformWords, type PlatformWords } from '../../src/shell/platform';
import { openHarness, type Harness } from './harness';
import {
  ARTIFACTS,
  freezeAudioClock,
  installDecodeGate,
  installRenderGate,
  nextFrames,
  thawAudioClock,
  readWav,
  writeSongs,
  type SongFolder,
} from './view-fixtures';

// One user session, step by step: each test continues from the window the one before left.
const LONG_NAME = 'Cloudburst Sunrise Extended Club Rework featuring Everyone We Know';
const SONGS = [
  { file: 'Opening Groove.wav', seconds: 9, rate: 44100, bpm: 120 },
  { file: 'Night Drive.wav', seconds: 225.4, rate: 11025, bpm: 128 },
  { file: `${LONG_NAME}.wav`, seconds: 20.5, rate: 44100, bpm: 124 },
  { file: 'Encore.wav', seconds: 10, rate: 44100, bpm: 110 },
];
// Default 6 s overlaps, none shortened: 9 + 225.4 + 20.5 − 12.
const MIX_LENGTH = 242.9;

let harness: Harness;
let page: Page;
let songs: SongFolder;
/** The page's own platform words: Ctrl+ shortcuts on Linux, ⌘ on a Mac. */
let words: PlatformWords;

const texts = (selector: string) =>
  page.$$eval(selector, (els) => els.map((el) => el.textContent ?? ''));
const text = (selector: string) => page.$eval(selector, (el) => el.textContent ?? '');
const disabled = (selector: string) => page.$eval(selector, (el) => (el as HTMLButtonElement).disabled);
const seekValue = () => page.$eval('.seek', (el) => Number((el as HTMLInputElement).value));
const button = (label: string) => page.locator('button', { hasText: label });
const tab = (name: string) => page.locator('.tabs button', { hasText: new RegExp(`^${name}$`) });
const shot = (name: string) => page.screenshot({ path: join(ARTIFACTS, name) });

beforeAll(async () => {
  songs = writeSongs(SONGS);
  harness = await openHarness('/');
  page = harness.page;
  // The dev server transforms the page's modules on first load; a loaded 2-core machine is slow.
  await page.waitForSelector('.shell', { timeout: 100_000 });
  const nav = await page.evaluate(() => ({ platform: navigator.platform, userAgent: navigator.userAgent }));
  words = platformWords(detectMac(nav));
});

afterAll(async () => {
  await harness?.close();
  songs?.dispose();
});

describe('the main window in a browser', () => {
  test('an empty window shows the drop zone, zero totals and the write controls off', async () => {
    expect(await page.isVisible('.drop')).toBe(true);
    expect(await text('.hero .eyebrow')).toBe('THE MIXING DECK / UNTITLED MIX');
    expect(await texts('.statline strong')).toEqual(['0', '0', '0:00', 'WAV · 44.1kHz']);
    expect(await text('.transport-top strong')).toBe('0:00 / 0:00');
    expect(await page.getAttribute('.seek', 'max')).toBe('0.1');
    expect(await texts('.top-right button')).toEqual([' OPEN', ' SAVE', ' ADD MUSIC', ' EXPORT MIX']);
    // The tooltips speak the platform's keys, as Help and the menus do.
    expect(await page.$$eval('.top-right button[title]', (els) => els.map((b) => (b as HTMLElement).title))).toEqual([
      `Open a saved mix (${words.shortcut('O')})`,
      `Save this mix as a project (${words.shortcut('S')})`,
    ]);
    expect(await page.$$eval('.top-right button', (els) => els.map((b) => (b as HTMLButtonElement).disabled))).toEqual([
      false,
      true,
      false,
      true,
    ]);
    expect(await disabled('.play-btn')).toBe(true);
    expect(await text('.no-join h3')).toBe('Add two songs');
    expect(await text('.status')).toBe('Drop tracks to begin your session');
    expect(await page.$eval('.brand-icon', (img) => (img as HTMLImageElement).naturalWidth)).toBe(512);
    await shot('view-empty-1450x900.png');
  });

  test('three songs through the file input give numbered rows, join bars and the lab', async () => {
    await page.setInputFiles('input[type=file]', songs.paths.slice(0, 3));
    await page.waitForFunction(() => document.querySelectorAll('.track').length === 3);

    expect(await texts('.track-number')).toEqual(['01', '02', '03']);
    expect(await texts('.track-name')).toEqual(['Opening Groove', 'Night Drive', LONG_NAME]);
    const meta = await texts('.track-meta');
    expect(meta[0]).toMatch(/^0:09•~\d+ BPM•44\.1 kHz$/);
    // Decoded at 44.1 kHz whatever the file's own rate.
    expect(meta[1]).toMatch(/^3:45•~\d+ BPM•44\.1 kHz$/);
    expect(await page.$$eval('.waveform', (els) => els.map((w) => w.children.length))).toEqual([110, 110, 110]);

    expect(await texts('.join-left')).toEqual(['TRANSITION 01', 'TRANSITION 02']);
    expect(await texts('.join strong')).toEqual([TRANSITION_PRESETS[0], TRANSITION_PRESETS[0]]);
    expect(await texts('.join > span:last-child')).toEqual(['6s EDIT →', '6s EDIT →']);
    expect(await page.$$eval('.join', (els) => els.map((el) => el.classList.contains('join-active')))).toEqual([
      true,
      false,
    ]);

    expect(await text('.hero .eyebrow')).toBe('THE MIXING DECK / UNTITLED MIX •');
    expect(await texts('.statline strong')).toEqual(['3', '2', '4:02', 'WAV · 44.1kHz']);
    expect(await text('.transport-top strong')).toBe('0:00 / 4:02');
    expect(Number(await page.getAttribute('.seek', 'max'))).toBeCloseTo(MIX_LENGTH, 6);
    expect(await text('.selected-join > span')).toBe('EDITING TRANSITION');
    expect(await text('.selected-join strong')).toBe('01 of 02');
    expect(await text('.selected-join p')).toBe('Opening Groove → Night Drive');
    expect(await texts('.control-label b')).toEqual(['6.0s', '70%']);
    expect(await disabled('.play-btn')).toBe(false);
    expect(await page.$$eval('.track-actions', (rows) =>
      rows.map((row) => Array.from(row.querySelectorAll('button'), (b) => b.disabled)),
    )).toEqual([
      [true, false, false],
      [false, false, false],
      [false, true, false],
    ]);
  });

  test('a long song name is cut with an ellipsis and keeps its full text as the tooltip', async () => {
    const name = page.locator('.track-name').nth(2);
    expect(await name.getAttribute('title')).toBe(LONG_NAME);
    const cut = await name.evaluate((el) => ({
      overflow: getComputedStyle(el).textOverflow,
      clipped: el.scrollWidth > el.clientWidth,
      width: el.getBoundingClientRect().width,
    }));
    expect(cut).toEqual({ overflow: 'ellipsis', clipped: true, width: 160 });
  });

  test('a join bar selects its join in the lab', async () => {
    await page.locator('.join').nth(1).click();
    expect(await text('.selected-join strong')).toBe('02 of 02');
    expect(await text('.selected-join p')).toBe(`Night Drive → ${LONG_NAME}`);
    expect(await page.$$eval('.join', (els) => els.map((el) => el.classList.contains('join-active')))).toEqual([
      false,
      true,
    ]);
    await shot('view-three-songs-1450x900.png');
  });

  test.each([
    [1450, 420],
    [900, 280],
  ])('at %d px the preset list is %d px high and scrolls inside itself', async (width, height) => {
    await page.setViewportSize({ width, height: 900 });
    const list = await page.$eval('.presets', (el) => ({
      height: el.getBoundingClientRect().height,
      scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto',
    }));
    expect(list).toEqual({ height, scrolls: true });
    const footer = await page.$eval('.right-footer', (el) => el.getBoundingClientRect().bottom);
    const lab = await page.$eval('.right', (el) => el.getBoundingClientRect().bottom);
    expect(footer).toBeLessThanOrEqual(lab);
    await page.setViewportSize({ width: 1450, height: 900 });
  });

  test('tabs filter the presets and keep their choice from join to join', async () => {
    expect(await texts('.tabs button')).toEqual([...PRESET_CATEGORIES]);
    expect(await page.$$('.preset')).toHaveLength(TRANSITION_PRESETS.length);
    expect(await text('.preset-active .preset-name')).toBe(TRANSITION_PRESETS[0]);
    expect(await page.$$('.preset-active svg')).toHaveLength(1);

    const scratch = TRANSITION_PRESETS.filter((_, i) => presetCategory(i) === 'Scratch');
    await tab('Scratch').click();
    expect(await text('.tab-on')).toBe('Scratch');
    expect(await texts('.preset-name')).toEqual(scratch);
    expect(await page.$$('.preset-active')).toHaveLength(0);

    const pick = TRANSITION_PRESETS.indexOf(scratch[1]);
    await page.locator('.preset', { hasText: scratch[1] }).click();
    expect(await text('.preset-active .preset-name')).toBe(scratch[1]);
    expect(await text('.preset-active .preset-index')).toBe(String(pick + 1).padStart(2, '0'));
    expect(await texts('.join strong')).toEqual([TRANSITION_PRESETS[0], scratch[1]]);

    // The active preset keeps its selection look under the pointer.
    await page.hover('.preset-active');
    expect(await page.$eval('.preset-active', (el) => getComputedStyle(el).backgroundImage)).toContain(
      'rgb(58, 33, 72)',
    );

    await page.locator('.join').nth(0).click();
    expect(await text('.tab-on')).toBe('Scratch');
    expect(await page.$$('.preset-active')).toHaveLength(0);
    await tab('All').click();
    expect(await text('.preset-active .preset-name')).toBe(TRANSITION_PRESETS[0]);
  });

  test('the lab sliders edit the selected join and Reset transition restores it', async () => {
    await page.locator('.join').nth(0).click();
    await page.locator('.control input').nth(0).fill('8.5');
    await page.locator('.control input').nth(1).fill('0.45');
    expect(await texts('.control-label b')).toEqual(['8.5s', '45%']);
    expect(await texts('.join > span:last-child')).toEqual(['8.5s EDIT →', '6s EDIT →']);
    await page.locator('.preset').nth(7).click();

    await button('Reset transition').click();
    expect(await texts('.control-label b')).toEqual(['6.0s', '70%']);
    expect(await texts('.join > span:last-child')).toEqual(['6s EDIT →', '6s EDIT →']);
    expect(await text('.preset-active .preset-name')).toBe(TRANSITION_PRESETS[0]);
  });

  // The audio clock stands still from here on, so the playhead rests where each play began.
  test.each([
    // Join 01 at 8 s is bounded to 6.3 s (70 % of the first song), so it begins at 2.7: preview at 0.
    { label: '01', join: 0, overlaps: ['8', '6'], from: 0 },
    // Both joins at 6 s: the third song starts at 222.4, so its join's preview starts at 219.4.
    { label: '02', join: 1, overlaps: ['6', '6'], from: 219.4 },
  ])('Preview join on join $label starts three seconds before its overlap, never before 0', async ({ join, overlaps, from }) => {
    await freezeAudioClock(page);
    await page.fill('.seek', '50');
    for (const [i, seconds] of overlaps.entries()) {
      await page.locator('.join').nth(i).click();
      await page.locator('.control input').nth(0).fill(seconds);
    }
    await page.locator('.join').nth(join).click();
    await button('Preview join').click();
    await page.waitForSelector('.play-btn svg.lucide-pause');
    await nextFrames(page);
    expect(await seekValue()).toBeCloseTo(from, 6);
    await page.click('.play-btn');
    await page.waitForSelector('.play-btn svg.lucide-play');
  });

  test('seeking while paused only moves the readout, and play then starts there', async () => {
    await page.locator('.join').nth(0).click();
    await button('Reset transition').click();
    await page.click('.stop-btn');
    expect(await text('.transport-top strong')).toBe('0:00 / 4:02');

    await page.fill('.seek', '100');
    expect(await text('.transport-top strong')).toBe('1:40 / 4:02');
    expect(await page.$$('.play-btn svg.lucide-play')).toHaveLength(1);

    await page.click('.play-btn');
    await page.waitForSelector('.play-btn svg.lucide-pause');
    await nextFrames(page);
    expect(await seekValue()).toBe(100);
    await page.click('.play-btn');
    await page.waitForSelector('.play-btn svg.lucide-play');
    expect(await text('.transport-top strong')).toBe('1:40 / 4:02');
    await thawAudioClock(page);
  });

  test('the master slider sets the level and shows it as a percentage', async () => {
    await page.fill('.master input', '0.57');
    expect(await text('.master span')).toBe('57%');
  });

  test('while an import is under way only Save, Export and Play are off', async () => {
    await installDecodeGate(page);
    await page.evaluate(() => (window as unknown as { holdDecoding(): void }).holdDecoding());
    await page.setInputFiles('input[type=file]', [songs.paths[3]]);
    await page.waitForFunction(() => document.querySelector('.status')?.textContent?.endsWith('…'));

    expect(await text('.top-right .primary')).toBe(' PROCESSING…');
    const off = await page.$$eval('button, input:not([type=file])', (els) =>
      els
        .filter((el) => (el as HTMLButtonElement).disabled)
        .map((el) => el.getAttribute('title') ?? el.className),
    );
    // The first row cannot move up and the last cannot move down, busy or not.
    expect(off.sort()).toEqual(['Move down', 'Move up', `Save this mix as a project (${words.shortcut('S')})`, 'play-btn', 'primary'].sort());

    await page.evaluate(() => (window as unknown as { releaseDecoding(): void }).releaseDecoding());
    await page.waitForFunction(() => document.querySelectorAll('.track').length === 4);
    expect(await text('.top-right .primary')).toBe(' EXPORT MIX');
    expect(await disabled('.play-btn')).toBe(false);

    await page.locator('.track').nth(3).locator('button[title="Remove track"]').click();
    expect(await page.$$('.track')).toHaveLength(3);
    expect(await texts('.statline strong')).toEqual(['3', '2', '4:02', 'WAV · 44.1kHz']);
  });

  test('EXPORT MIX stays off through an import that ends during its render, then downloads the WAV', async () => {
    type Gates = { holdRendering(): void; releaseRendering(): void; rendersStarted: number; statuses: string[] };
    type Decoding = { holdDecoding(): void; releaseDecoding(): void };
    await installRenderGate(page);
    await page.evaluate(() => {
      const w = window as unknown as Gates;
      w.holdRendering();
      // Every status line shown from here on: each export begins with its own "Rendering…".
      w.statuses = [];
      const line = document.querySelector('.status')!;
      new MutationObserver(() => w.statuses.push(line.textContent ?? '')).observe(line, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    const download = page.waitForEvent('download', { timeout: 110_000 });
    await page.click('.top-right .primary');
    await page.waitForFunction(() => (window as unknown as Gates).rendersStarted > 0);

    await page.evaluate(() => (window as unknown as Decoding).holdDecoding());
    await page.setInputFiles('input[type=file]', [songs.paths[3]]);
    await page.waitForFunction(() => document.querySelector('.status')?.textContent?.startsWith('Decoding'));
    await page.evaluate(() => (window as unknown as Decoding).releaseDecoding());
    await page.waitForFunction(() => document.querySelectorAll('.track').length === 4);
    expect(await text('.top-right .primary')).toBe(' PROCESSING…');
    expect(await disabled('.top-right .primary')).toBe(true);
    // A click now would be a second render beside the first.
    await page.click('.top-right .primary', { force: true });

    await page.evaluate(() => (window as unknown as Gates).releaseRendering());
    const file = await download;
    await page.waitForFunction(() => !(document.querySelector('.top-right .primary') as HTMLButtonElement).disabled);
    expect(await text('.top-right .primary')).toBe(' EXPORT MIX');
    const statuses = await page.evaluate(() => (window as unknown as Gates).statuses);
    expect(statuses.filter((line) => line.endsWith('Rendering your mix to stereo WAV…'))).toHaveLength(1);
    expect(file.suggestedFilename()).toMatch(/^CRVS-Tavrel-.+\.wav$/);
    const wav = readWav(readFileSync(await file.path()));
    expect({ ...wav, frames: undefined }).toEqual({ format: 1, channels: 2, rate: 44100, bits: 16, frames: undefined });
    expect(Math.abs(wav.frames - MIX_LENGTH * 44100)).toBeLessThanOrEqual(1);
  });

  test('the window at 900 × 800 has two columns with the lab below the arranger', async () => {
    await page.setViewportSize({ width: 900, height: 800 });
    const [main, right] = await Promise.all([
      page.$eval('.main', (el) => el.getBoundingClientRect().toJSON()),
      page.$eval('.right', (el) => el.getBoundingClientRect().toJSON()),
    ]);
    expect(right.top).toBeGreaterThanOrEqual(main.bottom);
    expect(right.left).toBeCloseTo(main.left, 0);
    await shot('view-three-songs-900x800.png');
    await page.setViewportSize({ width: 1450, height: 900 });
  });
});
