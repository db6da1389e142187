import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

test('an export renders the real mix, encodes a 16-bit stereo WAV and writes it', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const exporter = (await load('/src/app/exporter.ts')) as typeof import('../../src/app/exporter');
    const state = (await load('/src/app/state.ts')) as typeof import('../../src/app/state');
    const context = (await load('/src/app/context.ts')) as typeof import('../../src/app/context');
    const rate = 44100;
    const song = (name: string, seconds: number) => {
      const buffer = new AudioBuffer({ length: rate * seconds, sampleRate: rate, numberOfChannels: 1 });
      const data = buffer.getChannelData(0);
      for (let i = 0; i < data.length; i++) data[i] = 0.5 * Math.sin((2 * Math.PI * 330 * i) / rate);
      return { id: name, name, path: `/m/${name}.wav`, buffer, duration: seconds, waveform: [], bpm: 120, color: '#ff8538' };
    };
    const written: { path: string; bytes: Uint8Array }[] = [];
    const calls: string[] = [];
    const settings = { theme: 0, zoom: 1, recent: [], lastExportDir: '', lastProjectDir: '' };
    const shell = {
      inApp: true,
      settings,
      async invoke(command: string) {
        calls.push(command);
        return command === 'pick_save' ? '/home/me/Mixes/Set.wav' : null;
      },
      saveSettings() {},
      async writeFile(data: Uint8Array | Blob, path: string) {
        // The host is handed the encoded bytes themselves, not a copy in a Blob.
        if (!(data instanceof Uint8Array)) throw new Error('the host was handed a Blob');
        written.push({ path, bytes: data });
        return path;
      },
    };
    const store = state.createStore({
      ...state.INITIAL_STATE,
      songs: [song('a', 3), song('b', 3)],
      transitions: [{ preset: 19, seconds: 1, intensity: 0.7 }],
    });
    const ctx = {
      store,
      shell: shell as never,
      preview: context.createPreviewRefs(),
      fileInput: { current: null },
      platform: context.BROWSER_PLATFORM,
    };
    await exporter.exportMix(ctx);
    const file = written[0];
    if (!file) throw new Error(`no file written: ${store.get().status}`);
    const view = new DataView(file.bytes.buffer);
    const text = (at: number) => String.fromCharCode(...file.bytes.slice(at, at + 4));
    return {
      status: store.get().status,
      busy: store.get().busy,
      calls,
      lastExportDir: settings.lastExportDir,
      path: file.path,
      riff: text(0),
      wave: text(8),
      channels: view.getUint16(22, true),
      rate: view.getUint32(24, true),
      bits: view.getUint16(34, true),
      dataBytes: view.getUint32(40, true),
    };
  });
  expect(result).toMatchObject({
    status: 'Exported “Set.wav” to Mixes.',
    busy: false,
    calls: ['pick_save', 'reveal'],
    lastExportDir: '/home/me/Mixes',
    path: '/home/me/Mixes/Set.wav',
    riff: 'RIFF',
    wave: 'WAVE',
    channels: 2,
    rate: 44100,
    bits: 16,
  });
  // Two 3 s songs overlapping by 1 s: 5 s and one closing frame, stereo 16-bit.
  expect(result.dataBytes).toBe((5 * 44100 + 1) * 4);
});
