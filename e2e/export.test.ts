// An export in the desktop application: two 30-second songs, one stereo and one mono, long
// enough to be rendered in several pieces each, exported through the panel. The file must hold
// the whole mix with no seam, gap or overshoot where the pieces meet.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { App, choosePath, startDisplay, tempHome, waitFor, type Display } from './harness';

let display: Display;
let media: string;

beforeAll(async () => {
  display = await startDisplay();
  media = mkdtempSync(join(tmpdir(), 'crvs-e2e-export-'));
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(media, 'Low.wav'), 'synth', '30', 'sine', '440', 'vol', '0.4']);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '16', join(media, 'High.wav'), 'synth', '30', 'sine', '550', 'vol', '0.4']);
});
afterAll(async () => {
  await display?.stop();
  rmSync(media, { recursive: true, force: true });
});

const pageText = (app: App) => app.evaluate<string>('return document.body.innerText');

test('a two-song mix exports whole, without seams, at or below the ceiling', async () => {
  const home = tempHome();
  const exported = join(media, 'Pieces.wav');
  const app = new App(display, { home: home.path, probe: true });
  try {
    await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
    for (const [name, count] of [['Low.wav', 1], ['High.wav', 2]] as const) {
      await app.key('ctrl+shift+a');
      await choosePath(display, 'Add Music', join(media, name));
      await waitFor(`${count} loaded tracks`, async () => /Loaded tracks\s+(\d+)/.exec(await pageText(app))?.[1] === String(count), 60_000);
    }
    await app.key('ctrl+e');
    await choosePath(display, 'Export Mix', exported, true);
    await waitFor('the export to finish', async () => (await pageText(app)).includes('Exported “Pieces.wav”'), 120_000);
    expect(existsSync(exported)).toBe(true);

    // 30 + 30 s less the 6-second join, plus the closing frame.
    const frames = Math.ceil(54 * 44_100) + 1;
    expect(statSync(exported).size).toBe(44 + frames * 4);
    const bytes = readFileSync(exported);
    expect(bytes.toString('latin1', 0, 4)).toBe('RIFF');
    expect(bytes.readUInt32LE(40)).toBe(frames * 4);
    const samples = new Int16Array(bytes.buffer, bytes.byteOffset + 44, frames * 2);

    let loudest = 0;
    let steepest = 0;
    for (let i = 0; i < samples.length; i++) {
      loudest = Math.max(loudest, Math.abs(samples[i]));
      if (i >= 2) steepest = Math.max(steepest, Math.abs(samples[i] - samples[i - 2]));
    }
    // The ceiling (0.891) and the dither's step on top of it.
    expect(loudest).toBeLessThanOrEqual(Math.round(0.891 * 32768) + 1);
    expect(loudest).toBeGreaterThan(0.35 * 32768);
    // Two sines of 0.4 change by at most 0.4 × 2π × (440 + 550) / 44,100 a frame: about 1,850
    // steps. A piece out of place, missing or doubled jumps by thousands.
    expect(steepest).toBeLessThan(2_000);
    // Every tenth of a second of both channels sounds: no gap anywhere.
    const window = 4410;
    let quietest = Infinity;
    for (let c = 0; c < 2; c++) {
      for (let from = 0; from + window <= frames; from += window) {
        let sum = 0;
        for (let k = from; k < from + window; k++) sum += samples[2 * k + c] ** 2;
        quietest = Math.min(quietest, Math.sqrt(sum / window) / 32768);
      }
    }
    expect(quietest).toBeGreaterThan(0.15);
  } finally {
    await app.stop();
    home.remove();
  }
});
