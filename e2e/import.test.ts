// Songs into the desktop application as a drop delivers them: the host's event, read_file for
// every path and the web view's own decoder. No file may keep a batch waiting.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { writeBadInputs, type BadInput } from '../frontend/tests/browser/bad-audio';
import { App, startDisplay, tempHome, waitFor, type Display } from './harness';

let display: Display;
let home: ReturnType<typeof tempHome>;
let media: string;
let app: App;
let badInputs: BadInput[];

const FORMATS = ['wav', 'mp3', 'm4a', 'aac', 'ogg', 'flac', 'aiff'];

beforeAll(async () => {
  display = await startDisplay();
  home = tempHome();
  media = mkdtempSync(join(tmpdir(), 'crvs-e2e-import-'));
  badInputs = writeBadInputs(media);
  FORMATS.forEach((ext, i) => {
    const rate = i % 2 ? '48000' : '44100';
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${300 + 50 * i}:duration=2`, '-ac', '2', '-ar', rate, join(media, `tone ${ext}.${ext}`)]);
  });
  app = new App(display, { home: home.path, probe: true });
  await app.painted(120_000);
});
afterAll(async () => {
  await app?.stop();
  home?.remove();
  if (media) rmSync(media, { recursive: true, force: true });
  await display?.stop();
});

interface Shown {
  status: string;
  rows: string[];
  exportLabel: string;
}

const shown = () =>
  app.evaluate<Shown>(`return {
    status: document.querySelector('.status').textContent.trim(),
    rows: [...document.querySelectorAll('.track-name')].map((row) => row.textContent),
    exportLabel: document.querySelector('.top-right .primary').textContent.trim(),
  };`);

/** Drops `names` on the window and waits until the page shows the batch's outcome. */
async function drop(names: string[], ended: (now: Shown, before: Shown) => boolean): Promise<Shown> {
  const before = await shown();
  await app.emit('drag-drop', { paths: names.map((name) => join(media, name)) });
  return waitFor(`the outcome of ${names.join(', ')}`, async () => {
    const now = await shown();
    return ended(now, before) && now.exportLabel === 'EXPORT MIX' && now;
  }, 90_000);
}

describe('importing in the web view', () => {
  it('ends every bad input as a song or as the failure text, one drop each', async () => {
    for (const input of badInputs) {
      const failedText = `Could not decode ${input.name}`;
      const now = await drop(
        [input.name],
        (now, before) => now.status === failedText || (now.rows.length === before.rows.length + 1 && now.status.startsWith('1 track(s) loaded.')),
      );
      const outcome = now.status === failedText ? 'failed' : 'song';
      expect({ name: input.name, outcome }).toEqual({ name: input.name, outcome: input.outcome === 'either' ? outcome : input.outcome });
    }
  });

  it('keeps the chosen order and names the failures when bad files sit among good ones', async () => {
    const before = (await shown()).rows.length;
    const now = await drop(['tone mp3.mp3', 'empty.mp3', 'tone flac.flac', 'cut-header.wav', 'tone wav.wav'], (now) =>
      now.status.startsWith('3 track(s) loaded.'),
    );
    expect(now.status).toBe('3 track(s) loaded. Select a transition between songs. Note: tone mp3, tone flac, tone wav is very short, so its overlap is shortened to fit. Could not decode: empty.mp3, cut-header.wav.');
    expect(now.rows.slice(before)).toEqual(['tone mp3', 'tone flac', 'tone wav']);
  });

  it('decodes all seven formats read through the bridge in one batch, in order, with their waveforms', async () => {
    const before = (await shown()).rows.length;
    const now = await drop(FORMATS.map((ext) => `tone ${ext}.${ext}`), (now) => now.status.startsWith('7 track(s) loaded.'));
    expect(now.rows.slice(before)).toEqual(FORMATS.map((ext) => `tone ${ext}`));
    const bars = await app.evaluate<number[]>(`return [...document.querySelectorAll('.waveform')].slice(${before}).map((w) => w.children.length)`);
    expect(bars).toEqual(FORMATS.map(() => 110));
  });
});
