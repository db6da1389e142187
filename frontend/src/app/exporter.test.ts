import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Track, Transition } from '../mix/model';
import { platform } from '../shell/platform';
import {
  defaultExportName,
  exportedStatus,
  exportMix,
  RENDERING_STATUS,
  TOO_LONG_MESSAGE,
  type ExportAudio,
} from './exporter';
import { addSources } from './importer';
import { fakeApp, fakeAudioBytes, FakeSource, settle, song, type FakeApp } from './testing/fakes';


const DAY = new Date(2026, 2, 7, 15, 30);
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(DAY);
});
afterEach(() => vi.useRealTimers());

const join: Transition = { preset: 0, seconds: 6, intensity: 0.7 };

interface Rendered {
  songs: Track[];
  transitions: Transition[];
  master: number;
}

function recordingAudio(fail?: unknown): ExportAudio & { rendered: Rendered[]; bytes: Uint8Array<ArrayBuffer> } {
  const rendered: Rendered[] = [];
  const bytes = new Uint8Array(44);
  return {
    rendered,
    bytes,
    async renderWav(songs, transitions, master) {
      rendered.push({ songs, transitions, master });
      if (fail) throw fail;
      return bytes;
    },
  };
}

function mix(state: Partial<Parameters<typeof fakeApp>[0]> = {}, inApp = true): FakeApp {
  return fakeApp({ songs: [song('A', 100), song('B', 100)], transitions: [join], master: 0.7, ...state }, inApp);
}

describe('default names', () => {
  test.each([
    { path: '/Users/x/Sets/Friday Set.tavrel', name: 'Friday Set - 2026-03-07.wav' },
    { path: '/Users/x/Sets/Loud.TAVREL', name: 'Loud - 2026-03-07.wav' },
    { path: '', name: 'CRVS-Tavrel-2026-03-07.wav' },
  ])('a project at $path suggests $name', ({ path, name }) => {
    expect(defaultExportName(path)).toBe(name);
  });

  test.each([
    { written: '/Users/x/Music/Set.wav', status: 'Exported “Set.wav” to Music.' },
    { written: 'Downloads/Set.wav', status: 'Exported “Set.wav” to Downloads.' },
    { written: '/Set.wav', status: `Exported “Set.wav” to ${platform.yourComputer}.` },
  ])('a file written at $written', ({ written, status }) => {
    expect(exportedStatus(written)).toBe(status);
  });
});

describe('exportMix in the host', () => {
  test('asks where, renders the mix as it began, writes, remembers the folder and reveals', async () => {
    const app = mix({ projectPath: '/Users/x/Sets/Friday Set.tavrel' });
    app.shell.settings.lastExportDir = '/Users/x/Earlier';
    app.shell.answers.pick_save = '/Users/x/Exports/Friday.wav';
    const audio = recordingAudio();
    const statuses: string[] = [];
    app.store.subscribe(() => statuses.push(app.store.get().status));
    const song0 = app.store.get().songs;
    await exportMix(app, audio);
    expect(app.shell.calls.map((c) => [c.command, c.args])).toEqual([
      ['pick_save', { kind: 'wav', name: 'Friday Set - 2026-03-07.wav', dir: '/Users/x/Earlier' }],
      ['reveal', { path: '/Users/x/Exports/Friday.wav' }],
    ]);
    expect(audio.rendered).toEqual([{ songs: song0, transitions: [join], master: 0.7 }]);
    // The host is handed the rendered bytes themselves, not a copy.
    expect(app.shell.written).toHaveLength(1);
    expect(app.shell.written[0].data).toBe(audio.bytes);
    expect(app.shell.written[0].path).toBe('/Users/x/Exports/Friday.wav');
    expect(app.shell.settings.lastExportDir).toBe('/Users/x/Exports');
    expect(app.shell.saves).toBe(1);
    expect(statuses).toContain(RENDERING_STATUS);
    expect(app.store.get()).toMatchObject({ busy: false, status: 'Exported “Friday.wav” to Exports.' });
  });

  test.each<{ stored: unknown }>([{ stored: '' }, { stored: 42 }, { stored: { path: '/x' } }])(
    'with a last folder of $stored the panel starts in its default folder',
    async ({ stored }) => {
      const app = mix();
      app.shell.settings.lastExportDir = stored as string;
      app.shell.answers.pick_save = '/Users/x/a.wav';
      await exportMix(app, recordingAudio());
      expect(app.shell.calls[0].args).toEqual({ kind: 'wav', name: 'CRVS-Tavrel-2026-03-07.wav', dir: null });
      expect(app.store.get().status).toBe('Exported “a.wav” to x.');
    },
  );

  test('the path the host answers is the one reported and remembered', async () => {
    const app = mix();
    app.shell.answers.pick_save = '/Users/x/Out/chosen.wav';
    app.shell.writeAnswer = async () => '/Users/x/Other/written.wav';
    await exportMix(app, recordingAudio());
    expect(app.shell.settings.lastExportDir).toBe('/Users/x/Other');
    expect(app.store.get().status).toBe('Exported “written.wav” to Other.');
  });

  test('edits made while rendering do not reach the file', async () => {
    const app = mix();
    app.shell.answers.pick_save = '/x/a.wav';
    const audio = recordingAudio();
    const rendered = audio.renderWav;
    audio.renderWav = async (songs, transitions, master, forDownload) => {
      app.store.update(() => ({ master: 0.1, songs: [] }));
      return rendered(songs, transitions, master, forDownload);
    };
    await exportMix(app, audio);
    expect(audio.rendered[0].master).toBe(0.7);
    expect(audio.rendered[0].songs).toHaveLength(2);
  });

  test('a cancelled panel stops a running preview and changes nothing else', async () => {
    const app = mix();
    const source = new FakeSource();
    source.start();
    app.preview.sources = [source as unknown as AudioScheduledSourceNode];
    app.store.update(() => ({ playing: true }));
    app.shell.answers.pick_save = null;
    const before = { ...app.store.get(), playing: false };
    await exportMix(app, recordingAudio());
    expect(source.stopped).toBe(true);
    expect(app.store.get()).toEqual(before);
    expect(app.shell.written).toEqual([]);
  });

  test('a failing panel ends the export without a status text', async () => {
    const app = mix();
    app.shell.answers.pick_save = new Error('panel failed');
    const audio = recordingAudio();
    await exportMix(app, audio);
    expect(app.store.get()).toMatchObject({ busy: false, status: 'Drop tracks to begin your session' });
    expect(audio.rendered).toEqual([]);
  });

  test.each([
    {
      what: 'the host cannot write the file',
      setup: (app: FakeApp) => {
        app.shell.writeAnswer = () => Promise.reject('Could not save /x/a.wav: Permission denied (os error 13)');
      },
      fail: undefined,
      status: 'Export failed: Could not save /x/a.wav: Permission denied (os error 13)',
    },
    {
      what: 'rendering fails',
      setup: () => undefined,
      fail: new RangeError('Array buffer allocation failed'),
      status: 'Export failed: RangeError: Array buffer allocation failed',
    },
  ])('when $what: the failure text, busy cleared, folder kept, nothing revealed', async ({ setup, fail, status }) => {
    const app = mix();
    app.shell.settings.lastExportDir = '/old';
    app.shell.answers.pick_save = '/x/a.wav';
    setup(app);
    await exportMix(app, recordingAudio(fail));
    expect(app.store.get()).toMatchObject({ busy: false, status });
    expect(app.shell.settings.lastExportDir).toBe('/old');
    expect(app.shell.calls.map((c) => c.command)).toEqual(['pick_save']);
  });

  test('failing settings and reveal still count as done', async () => {
    const app = mix();
    app.shell.answers.pick_save = '/x/a.wav';
    app.shell.answers.reveal = new Error('no file manager');
    app.shell.saveSettings = () => {
      throw new Error('disk full');
    };
    await exportMix(app, recordingAudio());
    expect(app.store.get().status).toBe('Exported “a.wav” to x.');
  });
});

describe('the length limit', () => {
  // Two songs of d seconds with a 6 s join last 2d − 6 seconds.
  test.each([
    { length: 6600, refused: false },
    { length: 6600.01, refused: true },
  ])('a mix of $length s: refused $refused', async ({ length, refused }) => {
    const d = (length + 6) / 2;
    const app = mix({ songs: [song('A', d), song('B', d)] });
    app.shell.answers.pick_save = '/x/long.wav';
    const audio = recordingAudio();
    await exportMix(app, audio);
    expect(audio.rendered).toHaveLength(refused ? 0 : 1);
    expect(app.store.get().status).toBe(
      refused ? `Export failed: Error: ${TOO_LONG_MESSAGE}` : 'Exported “long.wav” to x.',
    );
  });
});

describe('when nothing happens at all', () => {
  test.each([
    { what: 'no songs', state: { songs: [], transitions: [] } },
    { what: 'busy', state: { busy: true } },
  ])('$what: the preview is not even stopped', async ({ state }) => {
    const app = mix(state);
    const source = new FakeSource();
    source.start();
    app.preview.sources = [source as unknown as AudioScheduledSourceNode];
    const before = app.store.get();
    await exportMix(app, recordingAudio());
    expect(source.stopped).toBe(false);
    expect(app.store.get()).toBe(before);
    expect(app.shell.calls).toEqual([]);
  });
});

describe('one render at a time', () => {
  test('an import that ends during the render leaves the export refused until the render is done', async () => {
    const app = mix({}, false);
    const audio = recordingAudio();
    const gates: (() => void)[] = [];
    const render = audio.renderWav;
    audio.renderWav = async (...args) => {
      const rendered = render(...args);
      await new Promise<void>((resolve) => gates.push(resolve));
      return rendered;
    };
    const first = exportMix(app, audio);
    await settle();
    expect(app.store.get()).toMatchObject({ busy: true, rendering: true });

    await addSources(app, [{ name: 'c.mp3', data: async () => fakeAudioBytes(30) }]);
    expect(app.store.get()).toMatchObject({ busy: false, rendering: true });
    expect(app.store.get().songs).toHaveLength(3);
    void exportMix(app, audio);
    await settle();
    expect(audio.rendered).toHaveLength(1);

    gates[0]();
    await first;
    expect(app.store.get()).toMatchObject({ busy: false, rendering: false });
    const second = exportMix(app, audio);
    await settle();
    expect(audio.rendered).toHaveLength(2);
    gates[1]();
    await second;
  });
});

describe('exportMix outside the host', () => {
  test('downloads under the default name and touches no settings', async () => {
    const app = mix({}, false);
    await exportMix(app, recordingAudio());
    expect(app.shell.calls).toEqual([]);
    expect(app.shell.written.map((w) => [(w.data as Blob).type, w.path])).toEqual([
      ['audio/wav', 'Downloads/CRVS-Tavrel-2026-03-07.wav'],
    ]);
    expect(app.shell.saves).toBe(0);
    expect(app.store.get().status).toBe('Exported “CRVS-Tavrel-2026-03-07.wav” to Downloads.');
  });
});
