import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';
import { songWav } from './view-fixtures';

let harness: Harness;
let page: Page;

beforeAll(async () => {
  harness = await openHarness('/');
  page = harness.page;
  await page.waitForSelector('.shell');
});

afterAll(async () => {
  await harness?.close();
});

/** Fires one drag event of the page at `selector`, carrying the named files. */
async function drag(type: string, selector: string, files: { name: string; base64: string }[] = []) {
  await page.evaluate(
    ({ type, selector, files }) => {
      const data = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
        data.items.add(new File([bytes], f.name));
      }
      const target = document.querySelector(selector)!;
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    },
    { type, selector, files },
  );
}

const dropClass = () => page.$eval('.drop', (el) => el.className);

describe('dropping files on the page', () => {
  test('dragging over the empty window turns the drop zone aqua, and leaving turns it back', async () => {
    await drag('dragover', '.hero');
    expect(await dropClass()).toBe('drop drag');
    expect(await page.$eval('.drop', (el) => getComputedStyle(el).borderTopColor)).toBe('rgb(143, 227, 255)');
    await drag('dragleave', '.hero');
    expect(await dropClass()).toBe('drop');
  });

  test('a long status text wraps inside the main column, breaking inside words', async () => {
    const name = `${'Unbroken'.repeat(40)}.wav`;
    await drag('drop', '.drop', [{ name, base64: Buffer.from('not really audio').toString('base64') }]);
    await page.waitForFunction(() => document.querySelector('.status')?.textContent?.startsWith('Could not decode'));
    const fit = await page.evaluate(() => {
      const status = document.querySelector('.status')!.getBoundingClientRect();
      const main = document.querySelector('.main')!.getBoundingClientRect();
      // 16 px of padding around lines of 11.5 px × 1.5.
      return { inside: status.right <= main.right, lines: Math.round((status.height - 16) / (11.5 * 1.5)) };
    });
    expect(fit.inside).toBe(true);
    expect(fit.lines).toBeGreaterThan(1);
  });

  test('a drop adds the audio files among those dropped and passes over the rest', async () => {
    const song = songWav({ file: 'x', seconds: 12, rate: 44100, bpm: 120 }).toString('base64');
    await drag('dragover', '.drop');
    await drag('drop', '.drop', [
      { name: 'Dropped Song.wav', base64: song },
      { name: 'notes.txt', base64: Buffer.from('not audio').toString('base64') },
    ]);
    await page.waitForSelector('.track');
    expect(await page.$$eval('.track-name', (els) => els.map((el) => el.textContent))).toEqual(['Dropped Song']);
    expect(await page.$$('.drop')).toHaveLength(0);
    // One song: no join bar, neither move button, and the lab still asks for two songs.
    expect(await page.$$('.join')).toHaveLength(0);
    expect(await page.$$eval('.track-actions button', (els) => els.map((b) => (b as HTMLButtonElement).disabled))).toEqual([
      true,
      true,
      false,
    ]);
    expect(await page.$eval('.no-join h3', (el) => el.textContent)).toBe('Add two songs');
  });

  test('once songs are listed, a drag over the window changes nothing in the look', async () => {
    const before = await page.$eval('.main', (el) => el.innerHTML);
    await drag('dragover', '.track');
    expect(await page.$eval('.main', (el) => el.innerHTML)).toBe(before);
    await drag('dragleave', '.track');
  });

  test('the first song marks the hero line, and removing the last song takes the mark away', async () => {
    const hero = () => page.$eval('.hero .eyebrow', (el) => el.textContent);
    expect(await hero()).toBe('THE MIXING DECK / UNTITLED MIX •');
    await page.click('button[title="Remove track"]');
    expect(await hero()).toBe('THE MIXING DECK / UNTITLED MIX');
    expect(await page.isVisible('.drop')).toBe(true);
  });
});
