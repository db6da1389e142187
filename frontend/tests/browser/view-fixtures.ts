import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';

/** Where screenshots go: git-ignored, kept for a person to look at. */
export const ARTIFACTS = resolve(import.meta.dirname, '../../../artifacts');

export interface SongSpec {
  file: string;
  seconds: number;
  rate: number;
  bpm: number;
}

/** A mono 16-bit PCM WAV: a soft tone with a click on every beat, so it sounds like a song. */
export function songWav({ seconds, rate, bpm }: SongSpec): Buffer {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 2);
  const beat = Math.round((60 / bpm) * rate);
  for (let i = 0; i < frames; i++) {
    const sinceBeat = i % beat;
    const click = sinceBeat < rate * 0.03 ? Math.exp(-sinceBeat / (rate * 0.006)) : 0;
    const tone = 0.2 * Math.sin((2 * Math.PI * 220 * i) / rate);
    const v = Math.max(-1, Math.min(1, tone + 0.7 * click));
    data.writeInt16LE(Math.round(v * 32767), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8, 'ascii');
  head.write('fmt ', 12, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

export interface SongFolder {
  paths: string[];
  dispose(): void;
}

export function writeSongs(specs: readonly SongSpec[]): SongFolder {
  const dir = mkdtempSync(join(tmpdir(), 'tavrel-view-'));
  const paths = specs.map((spec) => {
    const path = join(dir, spec.file);
    writeFileSync(path, songWav(spec));
    return path;
  });
  return { paths, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

export interface WavFacts {
  format: number;
  channels: number;
  rate: number;
  bits: number;
  frames: number;
}

/** Reads a RIFF/WAVE file's format and length, walking its chunks. */
export function readWav(bytes: Buffer): WavFacts {
  if (bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE') {
    throw new Error('not a RIFF/WAVE file');
  }
  if (bytes.readUInt32LE(4) !== bytes.length - 8) throw new Error('RIFF length does not match the file');
  let at = 12;
  let fmt: Omit<WavFacts, 'frames'> | null = null;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      fmt = {
        format: bytes.readUInt16LE(at + 8),
        channels: bytes.readUInt16LE(at + 10),
        rate: bytes.readUInt32LE(at + 12),
        bits: bytes.readUInt16LE(at + 22),
      };
    } else if (id === 'data') {
      if (!fmt) throw new Error('data before fmt');
      if (at + 8 + size > bytes.length) throw new Error('data chunk runs past the file');
      return { ...fmt, frames: size / ((fmt.channels * fmt.bits) / 8) };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

/** How many of the workspace's panels stand side by side: their tops level with the first shown. */
export async function workspaceColumns(page: Page): Promise<number> {
  return page.$$eval('.workspace > *', (els) => {
    const tops = els.filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.getBoundingClientRect().top);
    return tops.filter((top) => Math.abs(top - tops[0]) < 1).length;
  });
}

/**
 * Holds the answers of every call of one audio method until released, so a test can look at the
 * window while the work is under way. Installed in the page; `window[count]` counts the calls.
 */
async function installGate(
  page: Page,
  gate: { owner: 'BaseAudioContext' | 'OfflineAudioContext'; method: string; hold: string; release: string; count: string },
): Promise<void> {
  await page.evaluate(({ owner, method, hold, release, count }) => {
    const w = window as unknown as Record<string, unknown>;
    const proto = (w[owner] as { prototype: Record<string, (...args: unknown[]) => Promise<unknown>> }).prototype;
    const original = proto[method];
    let held: Promise<void> | null = null;
    let open = () => {};
    w[count] = 0;
    proto[method] = function (this: unknown, ...args: unknown[]) {
      w[count] = (w[count] as number) + 1;
      const answer = original.apply(this, args);
      const waiting = held;
      return waiting ? waiting.then(() => answer) : answer;
    };
    w[hold] = () => {
      held = new Promise<void>((resolve) => (open = resolve));
    };
    w[release] = () => {
      held = null;
      open();
    };
  }, gate);
}

/** Decodes: `holdDecoding()` and `releaseDecoding()` in the page. */
export function installDecodeGate(page: Page): Promise<void> {
  return installGate(page, {
    owner: 'BaseAudioContext',
    method: 'decodeAudioData',
    hold: 'holdDecoding',
    release: 'releaseDecoding',
    count: 'decodesStarted',
  });
}

/** Offline renders: `holdRendering()` and `releaseRendering()`, and `rendersStarted` in the page. */
export function installRenderGate(page: Page): Promise<void> {
  return installGate(page, {
    owner: 'OfflineAudioContext',
    method: 'startRendering',
    hold: 'holdRendering',
    release: 'releaseRendering',
    count: 'rendersStarted',
  });
}

/**
 * Stops the audio clock of every context the page makes from now on (until `thawAudioClock`), so
 * the playhead rests exactly where a play started.
 */
export async function freezeAudioClock(page: Page, at = 5): Promise<void> {
  await page.evaluate((at) => {
    const w = window as unknown as { frozenClock?: number; clockPatched?: boolean };
    w.frozenClock = at;
    if (w.clockPatched) return;
    w.clockPatched = true;
    const real = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime')!;
    Object.defineProperty(BaseAudioContext.prototype, 'currentTime', {
      configurable: true,
      get(this: BaseAudioContext) {
        return this instanceof AudioContext && w.frozenClock !== undefined ? w.frozenClock : real.get!.call(this);
      },
    });
  }, at);
}

export async function thawAudioClock(page: Page): Promise<void> {
  await page.evaluate(() => {
    (window as unknown as { frozenClock?: number }).frozenClock = undefined;
  });
}

/** Lets the page paint twice, so a display-frame callback has run. */
export function nextFrames(page: Page): Promise<void> {
  return page.evaluate(
    () => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))),
  );
}
