import { afterEach, describe, expect, test, vi } from 'vitest';
import { DEFAULT_TRANSITION, TRACK_COLORS } from '../mix/model';
import {
  addFiles,
  addMusic,
  addSources,
  DECODING_STATUS,
  decodeSources,
  decodesAtOnce,
  fileInputChanged,
  fromPaths,
  hostDropAction,
  NO_AUDIO_STATUS,
  pageDragLeave,
  pageDragOver,
  pageDrop,
  toArrayBuffer,
  trackNameOf,
  type AudioSource,
} from './importer';
import { fakeApp, fakeAudioBytes, settle, song, UNDECODABLE, type FakeApp } from './testing/fakes';

/** A source whose bytes the fake decoder reads as a song of `seconds`, or refuses. */
function source(name: string, seconds: number | 'bad' = 30, path?: string): AudioSource {
  return {
    name,
    ...(path ? { path } : {}),
    data: async () => (seconds === 'bad' ? UNDECODABLE : fakeAudioBytes(seconds)),
  };
}

/** Every value `busy` took, in order, while the test ran. */
function watchBusy(app: FakeApp): boolean[] {
  const seen: boolean[] = [app.store.get().busy];
  app.store.subscribe(() => {
    const busy = app.store.get().busy;
    if (seen[seen.length - 1] !== busy) seen.push(busy);
  });
  return seen;
}

describe('addSources', () => {
  test('appends songs with one default transition per new join, batch after batch', async () => {
    const app = fakeApp();
    await addSources(app, [source('a.mp3'), source('b.wav'), source('c.flac')]);
    let s = app.store.get();
    expect(s.songs.map((t) => t.name)).toEqual(['a', 'b', 'c']);
    expect(s.transitions).toEqual([DEFAULT_TRANSITION, DEFAULT_TRANSITION]);
    expect(s.transitions[0]).not.toBe(s.transitions[1]);
    expect(s.status).toBe('3 track(s) loaded. Select a transition between songs.');

    await addSources(app, [source('d.ogg'), source('e.m4a')]);
    s = app.store.get();
    expect(s.songs).toHaveLength(5);
    expect(s.transitions).toHaveLength(4);
    expect(s.status).toBe('2 track(s) loaded. Select a transition between songs.');
  });

  test('two batches that overlap into an empty mix end with five songs and four transitions', async () => {
    const app = fakeApp();
    const gates: (() => void)[] = [];
    app.platform.decodeGate = () => new Promise<void>((resolve) => gates.push(resolve));
    const first = addSources(app, [source('a.mp3'), source('b.mp3'), source('c.mp3')]);
    const second = addSources(app, [source('d.mp3'), source('e.mp3')]);
    // Let the second batch finish first, then the first.
    for (let round = 0; round < 10; round++) {
      await settle();
      const open = gates.splice(0);
      open.reverse().forEach((go) => go());
    }
    await Promise.all([first, second]);
    const s = app.store.get();
    expect(s.songs).toHaveLength(5);
    expect(s.transitions).toHaveLength(4);
    expect(s.busy).toBe(false);
  });

  test('a batch appended after the mix was emptied counts joins at the moment of appending', async () => {
    const app = fakeApp({ songs: [song('x', 60), song('y', 60)], transitions: [{ ...DEFAULT_TRANSITION }] });
    let release!: () => void;
    app.platform.decodeGate = () => new Promise<void>((resolve) => (release = resolve));
    const batch = addSources(app, [source('a.mp3')]);
    await settle();
    app.store.update(() => ({ songs: [], transitions: [] }));
    release();
    await batch;
    expect(app.store.get().songs).toHaveLength(1);
    expect(app.store.get().transitions).toEqual([]);
  });

  test('a failed file is named at the end and uses up no colour', async () => {
    const five = Array.from({ length: 5 }, (_, i) => song(`s${i}`, 60));
    const app = fakeApp({ songs: five, transitions: five.slice(1).map(() => ({ ...DEFAULT_TRANSITION })) });
    await addSources(app, [source('one.mp3'), source('broken.mp3', 'bad'), source('two.mp3')]);
    const s = app.store.get();
    expect(s.songs.slice(5).map((t) => [t.name, t.color])).toEqual([
      ['one', TRACK_COLORS[5]],
      ['two', TRACK_COLORS[0]],
    ]);
    expect(s.transitions).toHaveLength(6);
    expect(s.status).toBe(
      '2 track(s) loaded. Select a transition between songs. Could not decode: broken.mp3.',
    );
  });

  test('when nothing decodes, the names follow with no final period and nothing is appended', async () => {
    const app = fakeApp();
    const busy = watchBusy(app);
    await addSources(app, [source('a.mp3', 'bad'), source('b.wav', 'bad')]);
    expect(app.store.get().status).toBe('Could not decode a.mp3, b.wav');
    expect(app.store.get().songs).toEqual([]);
    expect(busy).toEqual([false, true, false]);
  });

  test('names that are not audio only change the status, and busy is never set', async () => {
    const app = fakeApp();
    const busy = watchBusy(app);
    await addSources(app, [source('notes.txt'), source('mix.tavrel'), source('mp3')]);
    expect(app.store.get().status).toBe(NO_AUDIO_STATUS);
    expect(busy).toEqual([false]);
    expect(app.platform.offline).toHaveLength(0);
  });

  test.each(['LOUD.MP3', 'Mixed.Flac', 'x.AIF', 'y.aiff', 'z.Aac', 'w.WAV'])('%s passes the audio filter', async (name) => {
    const app = fakeApp();
    await addSources(app, [source(name)]);
    expect(app.store.get().songs).toHaveLength(1);
  });

  test.each([
    { lengths: [8, 30], note: '' },
    { lengths: [7.99, 30], note: ' Note: s0 is very short, so its overlap is shortened to fit.' },
    { lengths: [3, 30, 1], note: ' Note: s0, s2 is very short, so its overlap is shortened to fit.' },
  ])('songs of $lengths s: the very-short note', async ({ lengths, note }) => {
    const app = fakeApp();
    await addSources(app, lengths.map((seconds, i) => source(`s${i}.wav`, seconds)));
    expect(app.store.get().status).toBe(
      `${lengths.length} track(s) loaded. Select a transition between songs.${note}`,
    );
  });

  test('busy is on while decoding and the status says so; join, playhead and path stay', async () => {
    // None of these is at its reset value, so an import that reset them would show.
    const app = fakeApp({
      songs: [song('A', 30), song('B', 30), song('C', 30)],
      transitions: [{ ...DEFAULT_TRANSITION }, { ...DEFAULT_TRANSITION }],
      selectedTransition: 1,
      playhead: 12,
      projectPath: '/p/set.tavrel',
    });
    let release!: () => void;
    app.platform.decodeGate = () => new Promise<void>((resolve) => (release = resolve));
    const batch = addSources(app, [source('a.mp3')]);
    await settle();
    expect(app.store.get()).toMatchObject({ busy: true, status: DECODING_STATUS });
    release();
    await batch;
    expect(app.store.get()).toMatchObject({ busy: false, selectedTransition: 1, playhead: 12, projectPath: '/p/set.tavrel' });
    expect(app.store.get().songs).toHaveLength(4);
  });
});

describe('decodeSources', () => {
  test('builds tracks in source order, each file through an offline context at 44.1 kHz', async () => {
    const app = fakeApp();
    const { added, failed } = await decodeSources(
      app,
      [source('live.set.flac', 20, '/m/live.set.flac'), source('x.mp3', 'bad'), source('b.mp3', 5)],
      2,
    );
    expect(failed).toEqual(['x.mp3']);
    expect(added.map((t) => [t.name, t.path, t.duration, t.color])).toEqual([
      ['live.set', '/m/live.set.flac', 20, TRACK_COLORS[2]],
      ['b', undefined, 5, TRACK_COLORS[3]],
    ]);
    expect('path' in added[1]).toBe(false);
    expect(added[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(added[0].id).not.toBe(added[1].id);
    expect(added[0].waveform).toEqual(new Array(110).fill(0.045));
    expect(added[0].bpm).toBe(75);
    expect(app.platform.offline.map((c) => c.options?.sampleRate)).toEqual([44100, 44100, 44100]);
    expect(app.platform.contexts).toEqual([]);
  });

  test('falls back to a real-time context at the default rate, and closes it', async () => {
    const app = fakeApp();
    app.platform.refuse = (options) => options?.sampleRate === 44100;
    const { added } = await decodeSources(app, [source('a.mp3')], 0);
    expect(added).toHaveLength(1);
    expect(app.platform.contexts.map((c) => [c.options, c.closed])).toEqual([[undefined, true]]);
  });

  test('with no context at all every source fails instead of throwing', async () => {
    const app = fakeApp();
    app.platform.refuse = () => true;
    expect(await decodeSources(app, [source('a.mp3'), source('b.mp3')], 0)).toEqual({
      added: [],
      failed: ['a.mp3', 'b.mp3'],
    });
  });

  test('songs keep source order when later files finish first; few files are read ahead', async () => {
    const app = fakeApp();
    app.platform.cores = 2;
    let reading = 0;
    let mostHeld = 0;
    const held = new Set<ArrayBuffer>();
    const gates = new Map<ArrayBuffer, () => void>();
    app.platform.decodeGate = (bytes) => new Promise<void>((resolve) => gates.set(bytes, resolve));
    const sources = [40, 3, 7, 5, 9].map((seconds, i): AudioSource => ({
      name: `s${i}.mp3`,
      data: async () => {
        reading++;
        const bytes = fakeAudioBytes(seconds);
        held.add(bytes);
        mostHeld = Math.max(mostHeld, held.size);
        return bytes;
      },
    }));
    const batch = decodeSources(app, sources, 0);
    // The first file is the slowest: everything after it finishes while it still decodes.
    for (let round = 0; round < 10; round++) {
      await settle();
      for (const [bytes, go] of gates) {
        if (new TextDecoder().decode(bytes).includes('"seconds":40') && reading < sources.length) continue;
        gates.delete(bytes);
        held.delete(bytes);
        go();
      }
    }
    const { added, failed } = await batch;
    expect(failed).toEqual([]);
    expect(added.map((t) => [t.name, t.duration, t.color])).toEqual([
      ['s0', 40, TRACK_COLORS[0]],
      ['s1', 3, TRACK_COLORS[1]],
      ['s2', 7, TRACK_COLORS[2]],
      ['s3', 5, TRACK_COLORS[3]],
      ['s4', 9, TRACK_COLORS[4]],
    ]);
    expect(mostHeld).toBe(2);
  });

  test.each([
    { sources: 12, cores: 8, width: 8 },
    { sources: 12, cores: 32, width: 8 },
    { sources: 3, cores: 8, width: 3 },
    { sources: 12, cores: 2, width: 2 },
    { sources: 5, cores: 0, width: 1 },
    { sources: 0, cores: 8, width: 1 },
  ])('$sources files on $cores cores decode $width at once', ({ sources, cores, width }) => {
    expect(decodesAtOnce(sources, cores)).toBe(width);
  });

  test.each([
    { what: 'an empty file', bytes: new ArrayBuffer(0) },
    { what: 'audio of no length', bytes: fakeAudioBytes(0) },
  ])('$what fails without holding up the batch', async ({ bytes }) => {
    const app = fakeApp();
    const result = await decodeSources(app, [source('a.mp3'), { name: 'x.mp3', data: async () => bytes }], 0);
    expect(result.failed).toEqual(['x.mp3']);
    expect(result.added.map((t) => t.name)).toEqual(['a']);
  });

  test('an empty file is not handed to a decoder', async () => {
    const app = fakeApp();
    await decodeSources(app, [{ name: 'x.mp3', data: async () => new ArrayBuffer(0) }], 0);
    expect(app.platform.offline).toEqual([]);
  });
});

describe('a decoder that never answers', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A batch of a good song and a file of `size` bytes whose decode never settles. */
  function hangingBatch(size: number) {
    vi.useFakeTimers();
    const app = fakeApp();
    const stuck = new Uint8Array(size).buffer;
    app.platform.decodeGate = (bytes) => (bytes === stuck ? new Promise<void>(() => {}) : Promise.resolve());
    let done = false;
    const batch = addSources(app, [source('good.mp3'), { name: 'stuck.mp3', data: async () => stuck }]).then(() => {
      done = true;
    });
    return { app, batch, isDone: () => done };
  }

  // A second decode starts beside the silent first (after 20 s, 24 s) and is given its own patience.
  test.each([
    { size: 44, waitsAtLeast: 49_000, endsBy: 51_000 },
    { size: 4_000_000, waitsAtLeast: 173_000, endsBy: 175_000 },
  ])('is given up on a time that grows with the file ($size bytes)', async ({ size, waitsAtLeast, endsBy }) => {
    const { app, batch, isDone } = hangingBatch(size);
    await vi.advanceTimersByTimeAsync(waitsAtLeast);
    expect(isDone()).toBe(false);
    expect(app.store.get()).toMatchObject({ busy: true, status: DECODING_STATUS });
    await vi.advanceTimersByTimeAsync(endsBy - waitsAtLeast);
    await batch;
    expect(app.store.get()).toMatchObject({
      busy: false,
      status: '1 track(s) loaded. Select a transition between songs. Could not decode: stuck.mp3.',
    });
    expect(vi.getTimerCount()).toBe(0);
  });
});

test('a decoder that falls silent once is asked again in a fresh context, and the song joins in its place', async () => {
  vi.useFakeTimers();
  try {
    const app = fakeApp();
    let reads = 0;
    const first = fakeAudioBytes(20);
    app.platform.decodeGate = (bytes) => (bytes === first ? new Promise<void>(() => {}) : Promise.resolve());
    const batch = addSources(app, [
      { name: 'shy.mp3', data: async () => (reads++ === 0 ? first : fakeAudioBytes(20)) },
      source('next.mp3'),
    ]);
    await vi.advanceTimersByTimeAsync(31_000);
    await batch;
    expect(reads).toBe(2);
    expect(app.platform.offline.length).toBe(3);
    expect(app.store.get().songs.map((t) => t.name)).toEqual(['shy', 'next']);
    expect(app.store.get().status).toBe('2 track(s) loaded. Select a transition between songs.');
  } finally {
    vi.useRealTimers();
  }
});

test('a decoder that is only slow is taken when it answers before the second one started beside it', async () => {
  vi.useFakeTimers();
  try {
    const app = fakeApp();
    let reads = 0;
    const slow = fakeAudioBytes(20);
    const stuck = fakeAudioBytes(20);
    app.platform.decodeGate = (bytes) =>
      bytes === slow ? new Promise<void>((done) => setTimeout(done, 25_000)) : bytes === stuck ? new Promise<void>(() => {}) : Promise.resolve();
    let done = false;
    const batch = addSources(app, [{ name: 'slow.mp3', data: async () => (reads++ === 0 ? slow : stuck) }]).then(() => {
      done = true;
    });
    await vi.advanceTimersByTimeAsync(19_000);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(6_500);
    expect(done).toBe(true);
    await batch;
    expect(reads).toBe(2);
    expect(app.store.get().songs.map((t) => t.name)).toEqual(['slow']);
  } finally {
    vi.useRealTimers();
  }
});

test('a browser file\'s bytes are given back once its decoder has answered, kept while it is silent, and bytes from the host left alone', async () => {
  vi.useFakeTimers();
  try {
    const app = fakeApp();
    // Node's array buffers cannot move their contents yet; the web view's can.
    const given: ArrayBuffer[] = [];
    const movable = (bytes: ArrayBuffer) =>
      Object.assign(bytes, {
        transfer: (length: number) => {
          given.push(bytes);
          return new ArrayBuffer(length);
        },
      });
    const good = movable(fakeAudioBytes(20));
    const bad = movable(UNDECODABLE.slice(0));
    const silent = movable(fakeAudioBytes(20));
    const again = movable(fakeAudioBytes(20));
    const fromHost = movable(fakeAudioBytes(20));
    app.platform.decodeGate = (bytes) => (bytes === silent ? new Promise<void>(() => {}) : Promise.resolve());
    let reads = 0;
    const batch = addSources(app, [
      { name: 'good.mp3', data: async () => good },
      { name: 'bad.mp3', data: async () => bad },
      { name: 'shy.mp3', data: async () => (reads++ === 0 ? silent : again) },
      { name: 'host.mp3', path: '/music/host.mp3', data: async () => fromHost },
    ]);
    await vi.advanceTimersByTimeAsync(31_000);
    await batch;
    expect(app.store.get().songs.map((t) => t.name)).toEqual(['good', 'shy', 'host']);
    expect(new Set(given)).toEqual(new Set([good, bad, again]));
  } finally {
    vi.useRealTimers();
  }
});

describe('fromPaths', () => {
  test('reads through the host only when a source is decoded; a read error fails that source', async () => {
    const app = fakeApp();
    app.shell.answers.read_file = (args: { path: string }) =>
      args.path === '/gone/b.mp3'
        ? new Error('Could not open /gone/b.mp3: No such file or directory (os error 2)')
        : new Uint8Array(fakeAudioBytes(12));
    const sources = fromPaths(app, ['/m/a.mp3', '/gone/b.mp3']);
    expect(sources.map((s) => [s.name, s.path])).toEqual([
      ['a.mp3', '/m/a.mp3'],
      ['b.mp3', '/gone/b.mp3'],
    ]);
    expect(app.shell.calls).toEqual([]);
    const { added, failed } = await decodeSources(app, sources, 0);
    expect(app.shell.calls.map((c) => c.args)).toEqual([{ path: '/m/a.mp3' }, { path: '/gone/b.mp3' }]);
    expect(added.map((t) => t.path)).toEqual(['/m/a.mp3']);
    expect(failed).toEqual(['b.mp3']);
  });
});

describe('addMusic', () => {
  test('in the host, the chosen paths are imported', async () => {
    const app = fakeApp();
    app.shell.answers.pick_audio = ['/m/a.mp3', '/m/b.wav'];
    app.shell.answers.read_file = () => fakeAudioBytes(30);
    await addMusic(app);
    expect(app.store.get().songs.map((t) => t.path)).toEqual(['/m/a.mp3', '/m/b.wav']);
  });

  test.each([
    { what: 'a cancelled panel', answer: [] },
    { what: 'a failing panel', answer: new Error('panel failed') },
    { what: 'an answer that is not a list', answer: { paths: ['/m/a.mp3'] } },
  ])('in the host, $what changes nothing', async ({ answer }) => {
    const app = fakeApp();
    app.shell.answers.pick_audio = answer;
    await addMusic(app);
    expect(app.store.get().status).toBe('Drop tracks to begin your session');
    expect(app.store.get().songs).toEqual([]);
  });

  test('outside the host it clicks the hidden file input', async () => {
    const app = fakeApp({}, false);
    let clicks = 0;
    app.fileInput.current = { click: () => clicks++ } as unknown as HTMLInputElement;
    await addMusic(app);
    expect(clicks).toBe(1);
    expect(app.shell.calls).toEqual([]);
  });
});

describe('drops', () => {
  test.each([
    { payload: { paths: ['/m/a.mp3', '/p/Set.TAVREL', '/p/b.tavrel'] }, action: { kind: 'open', path: '/p/Set.TAVREL' } },
    { payload: { paths: ['/m/a.mp3', '/m/notes.txt'] }, action: { kind: 'add', paths: ['/m/a.mp3', '/m/notes.txt'] } },
    { payload: { paths: [] }, action: { kind: 'none' } },
    { payload: {}, action: { kind: 'none' } },
    { payload: null, action: { kind: 'none' } },
    { payload: { paths: 'not a list' }, action: { kind: 'none' } },
    { payload: { paths: [3, '/m/a.wav'] }, action: { kind: 'add', paths: ['/m/a.wav'] } },
  ])('a host drop of $payload', ({ payload, action }) => {
    expect(hostDropAction(payload)).toEqual(action);
  });

  test('the page accepts a drag, shows it, and imports what is dropped', async () => {
    const app = fakeApp({}, false);
    let prevented = 0;
    const preventDefault = () => prevented++;
    pageDragOver(app, { preventDefault });
    expect(app.store.get().dragOver).toBe(true);
    pageDragLeave(app);
    expect(app.store.get().dragOver).toBe(false);
    pageDragOver(app, { preventDefault });
    const files = [
      new File([new Uint8Array(fakeAudioBytes(30))], 'a.mp3'),
      new File(['{}'], 'set.tavrel'),
    ];
    await pageDrop(app, { preventDefault, dataTransfer: { files } });
    expect(prevented).toBe(3);
    const s = app.store.get();
    expect(s.dragOver).toBe(false);
    expect(s.songs.map((t) => [t.name, t.path])).toEqual([['a', undefined]]);
  });

  test('the file input imports its files and is emptied for the next choice', async () => {
    const app = fakeApp({}, false);
    const input = { files: [new File([new Uint8Array(fakeAudioBytes(9))], 'b.wav')], value: 'C:\\fakepath\\b.wav' };
    await fileInputChanged(app, input as unknown as HTMLInputElement);
    expect(input.value).toBe('');
    expect(app.store.get().songs.map((t) => t.name)).toEqual(['b']);
  });

  test('addFiles takes browser files without paths', async () => {
    const app = fakeApp({}, false);
    await addFiles(app, [new File([new Uint8Array(fakeAudioBytes(9))], 'Night Drive.MP3')]);
    expect(app.store.get().songs[0]).toMatchObject({ name: 'Night Drive', duration: 9 });
  });
});

describe('small rules', () => {
  test.each([
    ['a.b.mp3', 'a.b'],
    ['.mp3', ''],
    ['noext', 'noext'],
    ['live.set.flac', 'live.set'],
    ['trailing.', 'trailing.'],
  ])('the song name of %s is %j', (file, name) => {
    expect(trackNameOf(file)).toBe(name);
  });

  test('bytes arrive as a buffer, a view into a larger buffer, or a list of numbers', () => {
    const big = new Uint8Array([9, 1, 2, 3, 9]);
    expect([...new Uint8Array(toArrayBuffer(big.subarray(1, 4)))]).toEqual([1, 2, 3]);
    expect([...new Uint8Array(toArrayBuffer([4, 5]))]).toEqual([4, 5]);
    expect(() => toArrayBuffer(null)).toThrow('No file data received.');
  });
});

/** A file of chunks: its form and type, then chunk headers whose stated sizes run past its end. */
function cutChunkFile(form: string, type: string, littleEndian: boolean, chunks: [string, number][]): ArrayBuffer {
  const bytes = new Uint8Array(12 + 8 * chunks.length);
  const view = new DataView(bytes.buffer);
  bytes.set(new TextEncoder().encode(form + '\0\0\0\0' + type), 0);
  chunks.forEach(([tag, size], i) => {
    bytes.set(new TextEncoder().encode(tag), 12 + 8 * i);
    view.setUint32(16 + 8 * i, size, littleEndian);
  });
  return bytes.buffer;
}

test.each([
  // The web view's decoder reads this one on without end, taking more memory every second.
  { name: 'cut-header.wav', bytes: cutChunkFile('RIFF', 'WAVE', true, [['fmt ', 0], ['LIST', 26]]) },
  // And waits for the rest of this one until the importer gives up on it.
  { name: 'cut-header.aiff', bytes: cutChunkFile('FORM', 'AIFF', false, [['COMM', 18]]) },
])('$name, ending before its samples, is named as failed without going to the decoder', async ({ name, bytes }) => {
  const app = fakeApp();
  const decoded: ArrayBuffer[] = [];
  app.platform.decodeGate = async (given) => {
    decoded.push(given);
  };
  await addSources(app, [source('a.mp3'), { name, data: async () => bytes }, source('b.mp3')]);
  expect(app.store.get().songs.map((t) => t.name)).toEqual(['a', 'b']);
  expect(app.store.get().status).toBe(`2 track(s) loaded. Select a transition between songs. Could not decode: ${name}.`);
  expect(decoded).toHaveLength(2);
  expect(decoded).not.toContain(bytes);
});
