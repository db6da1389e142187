import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { writeBadInputs, type BadInput } from './bad-audio';
import { openHarness, type Harness } from './harness';

/** A stereo 16-bit WAV of 120 BPM clicks (30 ms bursts of 1 kHz every 0.5 s) over a quiet tone. */
function clickWav(seconds: number, rate: number): Buffer {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 4);
  const period = rate / 2;
  for (let i = 0; i < frames; i++) {
    const inBeat = i % period;
    const click = inBeat < (rate * 3) / 100 ? 0.9 * Math.sin((2 * Math.PI * 1000 * inBeat) / rate) : 0;
    const value = click + 0.02 * Math.sin((2 * Math.PI * 440 * i) / rate);
    const s = Math.max(-32768, Math.min(32767, Math.round(value * 32767)));
    data.writeInt16LE(s, i * 4);
    data.writeInt16LE(s, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

interface FilePayload {
  name: string;
  base64: string;
}

interface SongSummary {
  name: string;
  path: string | null;
  duration: number;
  rate: number;
  channels: number;
  bpm: number;
  bars: number;
  loudestBar: number;
  color: string;
}

let h: Harness;
let folder: string;
const files: Record<string, FilePayload> = {};
let badInputs: BadInput[] = [];

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'tavrel-import-'));
  const wav = join(folder, 'click.wav');
  writeFileSync(wav, clickWav(10, 44100));
  writeFileSync(join(folder, 'click48.wav'), clickWav(10, 48000));
  const ffmpeg = (out: string, ...codec: string[]) =>
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', wav, ...codec, join(folder, out)]);
  ffmpeg('click.flac');
  ffmpeg('click.ogg', '-c:a', 'libvorbis', '-q:a', '5');
  ffmpeg('click.mp3', '-c:a', 'libmp3lame', '-b:a', '192k');
  writeFileSync(join(folder, 'broken.mp3'), Buffer.from('ID3 this is not audio at all'.repeat(40)));
  writeFileSync(join(folder, 'long.wav'), clickWav(60, 44100));
  badInputs = writeBadInputs(folder);
  for (const name of ['click.wav', 'click48.wav', 'click.flac', 'click.ogg', 'click.mp3', 'broken.mp3', 'long.wav']) {
    files[name] = { name, base64: readFileSync(join(folder, name)).toString('base64') };
  }
  for (const { name } of badInputs) files[name] = { name, base64: readFileSync(join(folder, name)).toString('base64') };
  h = await openHarness();
});

afterAll(async () => {
  await h?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** Imports the files in the page, as browser files or through a stand-in host by path. */
function importInPage(payload: FilePayload[], viaHost: boolean) {
  return h.page.evaluate(
    async ({ payload, viaHost }) => {
      const load = (window as unknown as { load: (p: string) => Promise<Record<string, never>> }).load;
      const importer = (await load('/src/app/importer.ts')) as unknown as typeof import('../../src/app/importer');
      const state = (await load('/src/app/state.ts')) as unknown as typeof import('../../src/app/state');
      const context = (await load('/src/app/context.ts')) as unknown as typeof import('../../src/app/context');
      const bytes = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const byPath = new Map(payload.map((f) => [`/music/${f.name.toUpperCase()}`, bytes(f.base64)]));
      const shell = {
        inApp: viaHost,
        async invoke(command: string, args?: { path?: string }) {
          const found = command === 'read_file' ? byPath.get(args?.path ?? '') : undefined;
          if (!found) throw `Could not open ${args?.path}: No such file or directory (os error 2)`;
          return found;
        },
      } as unknown as import('../../src/app/context').AppShell;
      const store = state.createStore();
      const ctx = {
        store,
        shell,
        preview: context.createPreviewRefs(),
        fileInput: { current: null },
        platform: context.BROWSER_PLATFORM,
      };
      if (viaHost) {
        await importer.addSources(ctx, importer.fromPaths(ctx, [...byPath.keys()]));
      } else {
        await importer.addFiles(ctx, payload.map((f) => new File([bytes(f.base64)], f.name)));
      }
      const s = store.get();
      return {
        status: s.status,
        busy: s.busy,
        joins: s.transitions.length,
        songs: s.songs.map((t) => ({
          name: t.name,
          path: t.path ?? null,
          duration: t.duration,
          rate: t.buffer.sampleRate,
          channels: t.buffer.numberOfChannels,
          bpm: t.bpm,
          bars: t.waveform.length,
          loudestBar: Math.max(...t.waveform),
          color: t.color,
        })) as SongSummary[],
      };
    },
    { payload, viaHost },
  );
}

describe('real decoding in Chromium', () => {
  test('WAV, FLAC, OGG and MP3 decode at 44.1 kHz; a broken file is named', async () => {
    const names = ['click.wav', 'click.flac', 'broken.mp3', 'click.ogg', 'click.mp3', 'click48.wav'];
    const result = await importInPage(names.map((n) => files[n]), false);
    expect(result.songs.map((s) => s.name)).toEqual(['click', 'click', 'click', 'click', 'click48']);
    expect(result.joins).toBe(4);
    expect(result.busy).toBe(false);
    expect(result.status).toBe(
      '5 track(s) loaded. Select a transition between songs. Could not decode: broken.mp3.',
    );
    for (const song of result.songs) {
      expect(song.rate).toBe(44100);
      expect(song.channels).toBe(2);
      expect(song.path).toBeNull();
      expect(song.bars).toBe(110);
      expect(song.loudestBar).toBeGreaterThan(0.3);
      // Lossy encoders pad a little; every file holds ten seconds.
      expect(song.duration).toBeGreaterThan(9.9);
      expect(song.duration).toBeLessThan(10.2);
    }
    // Lossless files keep the clicks exactly where they were.
    expect(result.songs[0].bpm).toBe(118);
    expect(result.songs[1].bpm).toBe(118);
    expect(result.songs[4].bpm).toBe(118);
    expect(result.songs.map((s) => s.color)).toEqual(['#ff8538', '#4bddcc', '#b9a0ff', '#ffc968', '#76b8ff']);
  });

  test('files read through the host by path keep their paths; names in capitals pass the filter', async () => {
    const result = await importInPage([files['click.flac'], files['click.mp3']], true);
    expect(result.songs.map((s) => [s.name, s.path])).toEqual([
      ['CLICK', '/music/CLICK.FLAC'],
      ['CLICK', '/music/CLICK.MP3'],
    ]);
    expect(result.joins).toBe(1);
  });

  test('when nothing decodes the status names the file with no final period', async () => {
    const result = await importInPage([files['broken.mp3']], false);
    expect(result.songs).toEqual([]);
    expect(result.status).toBe('Could not decode broken.mp3');
  });
});

/**
 * Runs batches of browser files through one store at once, in the page. With `holdFirst`, the
 * first file's decoded audio is handed back only after every other file of its batch has
 * decoded, whatever the decoder's speed. Answers the songs, every status text in order, and how
 * many of the files' bytes and decoding contexts are still reachable once the batches are over.
 */
function batchesInPage(batches: FilePayload[][], holdFirst = false) {
  return h.page.evaluate(
    async ({ batches, holdFirst }) => {
      const load = (window as unknown as { load: (p: string) => Promise<Record<string, never>> }).load;
      const importer = (await load('/src/app/importer.ts')) as unknown as typeof import('../../src/app/importer');
      const state = (await load('/src/app/state.ts')) as unknown as typeof import('../../src/app/state');
      const context = (await load('/src/app/context.ts')) as unknown as typeof import('../../src/app/context');
      const bytes = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const kept: WeakRef<object>[] = [];
      const finished: string[] = [];
      let releaseFirst!: () => void;
      const firstMayFinish = new Promise<void>((resolve) => (releaseFirst = resolve));
      let made = 0;
      const platform = {
        ...context.BROWSER_PLATFORM,
        cores: 4,
        createOfflineAudioContext(options: OfflineAudioContextOptions) {
          const decoder = new OfflineAudioContext(options);
          kept.push(new WeakRef(decoder));
          const index = made++;
          const decode = decoder.decodeAudioData.bind(decoder);
          decoder.decodeAudioData = async (data: ArrayBuffer) => {
            const audio = await decode(data);
            if (holdFirst && index === 0) await firstMayFinish;
            finished.push(String(index));
            if (holdFirst && finished.length === made - 1 && index !== 0) releaseFirst();
            return audio;
          };
          return decoder;
        },
      };
      const store = state.createStore();
      const statuses: string[] = [];
      store.subscribe(() => {
        const now = store.get().status;
        if (statuses[statuses.length - 1] !== now) statuses.push(now);
      });
      const ctx = { store, shell: { inApp: false } as never, preview: context.createPreviewRefs(), fileInput: { current: null }, platform };
      const sources = (batch: FilePayload[]) =>
        batch.map((f) => ({
          name: f.name,
          data: async () => {
            const buffer = bytes(f.base64).buffer as ArrayBuffer;
            kept.push(new WeakRef(buffer));
            return buffer;
          },
        }));
      await Promise.all(batches.map((batch) => importer.addSources(ctx, sources(batch))));
      (window as unknown as { kept: WeakRef<object>[] }).kept = kept;
      const s = store.get();
      return {
        statuses,
        finished,
        busy: s.busy,
        joins: s.transitions.length,
        songs: s.songs.map((t) => ({ name: t.name, duration: t.duration, bars: t.waveform.length, bpm: t.bpm })),
      };
    },
    { batches, holdFirst },
  );
}

/** How many of the last batches' bytes and contexts survive a full garbage collection. */
async function stillReachable(): Promise<number> {
  await h.page.requestGC();
  return h.page.evaluate(() => (window as unknown as { kept: WeakRef<object>[] }).kept.filter((r) => r.deref()).length);
}

describe('several files at once in Chromium', () => {
  test('a long WAV that finishes after the short MP3 behind it still comes first', async () => {
    const result = await batchesInPage([[files['long.wav'], files['click.mp3']]], true);
    expect(result.finished).toEqual(['1', '0']);
    expect(result.songs.map((s) => s.name)).toEqual(['long', 'click']);
    expect(result.songs[0].duration).toBeCloseTo(60, 1);
    expect(result.statuses).toEqual([
      'Decoding audio files locally…',
      '2 track(s) loaded. Select a transition between songs.',
    ]);
  });

  test('two overlapping batches end with all their songs and one transition per join', async () => {
    const result = await batchesInPage([
      [files['click.wav'], files['broken.mp3'], files['click.flac']],
      [files['click.ogg'], files['click48.wav']],
    ]);
    expect(result.songs.map((s) => s.name).sort()).toEqual(['click', 'click', 'click', 'click48']);
    expect(result.joins).toBe(3);
    expect(result.busy).toBe(false);
    expect(result.statuses[0]).toBe('Decoding audio files locally…');
    expect(result.statuses.slice(1).sort()).toEqual([
      '2 track(s) loaded. Select a transition between songs.',
      '2 track(s) loaded. Select a transition between songs. Could not decode: broken.mp3.',
    ]);
  });

  test('nothing of a batch stays reachable once it is over but the songs', async () => {
    const names = ['click.wav', 'broken.mp3', 'empty.mp3', 'click.mp3', 'header-only.wav'];
    const result = await batchesInPage([names.map((n) => files[n])]);
    expect(result.songs).toHaveLength(2);
    expect(await stillReachable()).toBe(0);
  });
});

describe('files that cannot be songs in Chromium', () => {
  test('each ends as a song or as the failure text, and the batch ends', async () => {
    const outcomes: Record<string, string> = {};
    for (const input of badInputs) {
      const result = await importInPage([files[input.name]], false);
      expect(result.busy).toBe(false);
      if (result.songs.length === 1) {
        expect(result.status).toMatch(/^1 track\(s\) loaded\. Select a transition between songs\./);
        outcomes[input.name] = 'song';
      } else {
        expect(result.status).toBe(`Could not decode ${input.name}`);
        outcomes[input.name] = 'failed';
      }
    }
    const expected = Object.fromEntries(
      badInputs.map((input) => [input.name, input.outcome === 'either' ? outcomes[input.name] : input.outcome]),
    );
    expect(outcomes).toEqual(expected);
  });

  test('silence and a 0.05 s song become songs with the floor waveform and the slowest tempo', async () => {
    const result = await importInPage([files['silence.mp3'], files['blip.wav']], false);
    expect(result.songs.map((s) => [s.name, s.bars, s.bpm])).toEqual([
      ['silence', 110, 75],
      ['blip', 110, 75],
    ]);
    expect(result.songs[0].loudestBar).toBe(0.045);
    expect(result.status).toContain('Note: silence, blip is very short');
  });
});
