import { describe, expect, it, vi } from 'vitest';
import { derive, type MixState } from '../app/state';
import { buildMixSnapshot, EMPTY_SNAPSHOT, type Transition } from '../mix/model';
import {
  applyWindowTitle,
  askToSaveChanges,
  newMix,
  openProject,
  quitRequest,
  resetMix,
  saveProject,
  windowTitle,
} from './documents';
import { deferred, fakeContext, fakeServices, fakeTrack, settle, type FakeOptions } from './fake-context';

// The live preview's audio is never reached here: every test hands in its own stop.
vi.mock('../app/preview', () => ({ stopPlayback: () => undefined }));

const T = (preset: number, seconds: number, intensity: number): Transition => ({ preset, seconds, intensity });
const DEFAULT = T(0, 6, 0.7);

/** A mix of songs at these paths; saved (unedited) unless told otherwise. */
function mixState(paths: Array<string | undefined>, extra: Partial<MixState> = {}, saved = true): Partial<MixState> {
  const songs = paths.map((p, i) => fakeTrack(p, 180, i));
  const transitions = songs.slice(1).map((_, i) => T(i + 1, 4, 0.5));
  const state = { songs, transitions, master: 0.8, selectedTransition: 0, ...extra };
  return {
    ...state,
    savedSnapshot: saved ? buildMixSnapshot(state.songs, state.transitions, state.master) : EMPTY_SNAPSHOT,
  };
}

const TWO = ['/Users/ana/Music/a.mp3', '/Users/ana/Music/b.flac'];

function setup(options: FakeOptions, songs: Record<string, number | 'fail'> = {}) {
  const fake = fakeContext(options);
  return { ...fake, services: fakeServices(songs), state: () => fake.ctx.store.get() };
}

describe('saveProject', () => {
  it('refuses a mix without songs with its status line', async () => {
    const f = setup({});
    expect(await saveProject(f.ctx, false, f.services)).toBe(false);
    expect(f.state().status).toBe('Add some songs first, then save the mix.');
    expect(f.calls).toEqual([]);
  });

  it('refuses songs added in a browser with a toast', async () => {
    const f = setup({ state: mixState([TWO[0], undefined], {}, false), inApp: false });
    const before = f.state();
    expect(await saveProject(f.ctx, false, f.services)).toBe(false);
    expect(f.toasts).toEqual([
      'Songs added in a browser preview have no file location, so this mix cannot be saved as a project.',
    ]);
    expect(f.state()).toBe(before);
    expect(f.calls).toEqual([]);
  });

  it.each([
    ['untitled, no last folder', '', '', false, { name: 'My Tavrel 2026-03-07.tavrel', dir: null }],
    ['untitled, a last folder', '', '/Users/ana/Mixes', false, { name: 'My Tavrel 2026-03-07.tavrel', dir: '/Users/ana/Mixes' }],
    ['titled, save as', '/Users/ana/Sets/Friday Set.TAVREL', '/elsewhere', true, { name: 'Friday Set.tavrel', dir: '/Users/ana/Sets' }],
  ])('asks for a place when %s', async (_, projectPath, lastProjectDir, saveAs, panel) => {
    const f = setup({
      state: mixState(TWO, { projectPath }),
      settings: { lastProjectDir },
      host: { pick_save: () => '/Users/ana/Chosen/Party.tavrel' },
    });
    expect(await saveProject(f.ctx, saveAs, f.services)).toBe(true);
    expect(f.calls).toEqual([{ command: 'pick_save', args: { kind: 'project', ...panel } }]);
    expect(f.writes.map((w) => [w.path, w.type])).toEqual([['/Users/ana/Chosen/Party.tavrel', 'application/json']]);
    expect(f.state().projectPath).toBe('/Users/ana/Chosen/Party.tavrel');
    expect(f.state().status).toBe('Saved mix project “Party.tavrel”.');
    expect(f.ctx.shell.settings.lastProjectDir).toBe('/Users/ana/Chosen');
    expect(f.recents).toEqual(['/Users/ana/Chosen/Party.tavrel']);
    expect(derive(f.state()).edited).toBe(false);
    expect(derive(f.state()).projectTitle).toBe('Party');
  });

  it('writes a titled mix at once, without a panel, as the project text', async () => {
    const f = setup({ state: mixState(TWO, { projectPath: '/m/Set.tavrel', master: 0.85, selectedTransition: 0 }, false) });
    expect(await saveProject(f.ctx, false, f.services)).toBe(true);
    expect(f.calls).toEqual([]);
    const text = await f.writes[0].text;
    const written = JSON.parse(text);
    expect(written).toMatchObject({
      app: 'CRVS Tavrel',
      format: 1,
      savedAt: String(new Date(2026, 2, 7, 9, 5, 3)),
      tracks: [
        { name: 'a', path: TWO[0] },
        { name: 'b', path: TWO[1] },
      ],
      transitions: [T(1, 4, 0.5)],
      settings: { master: 0.85, selectedTransition: 0 },
    });
    expect(text.startsWith('{\n  "app": "CRVS Tavrel",\n  "maker": ')).toBe(true);
    expect(derive(f.state()).edited).toBe(false);
  });

  it.each([
    ['the panel is cancelled', { pick_save: () => null }],
    ['the panel answers an empty path', { pick_save: () => '' }],
    ['the panel fails', {}],
  ])('changes nothing when %s', async (_, host) => {
    const f = setup({ state: mixState(TWO, {}, false), host });
    const before = f.state();
    expect(await saveProject(f.ctx, false, f.services)).toBe(false);
    expect(f.state()).toBe(before);
    expect(f.writes).toEqual([]);
    expect(f.recents).toEqual([]);
  });

  it('reports a write failure with the host text and keeps the document state', async () => {
    const error = 'Could not save /m/Set.tavrel: Permission denied (os error 13)';
    const f = setup({ state: mixState(TWO, { projectPath: '/m/Set.tavrel' }, false), writeFile: () => Promise.reject(error) });
    const before = f.state();
    expect(await saveProject(f.ctx, false, f.services)).toBe(false);
    expect(f.state()).toEqual({ ...before, status: `Could not save the mix: ${error}` });
    expect(f.ctx.shell.settings.lastProjectDir).toBe('');
    expect(f.recents).toEqual([]);
  });

  it('records the path it chose, not the one the host answers', async () => {
    const f = setup({
      state: mixState(TWO, {}, false),
      host: { pick_save: () => '/m/Chosen.tavrel' },
      writeFile: () => Promise.resolve('/private/m/Chosen.tavrel'),
    });
    await saveProject(f.ctx, false, f.services);
    expect(f.state().projectPath).toBe('/m/Chosen.tavrel');
    expect(f.recents).toEqual(['/m/Chosen.tavrel']);
  });

  it('records the snapshot of the mix it wrote when the mix changed while the panel was open', async () => {
    const panel = deferred<string | null>();
    const f = setup({ state: mixState(TWO, {}, false), host: { pick_save: () => panel.promise } });
    const saving = saveProject(f.ctx, false, f.services);
    await settle();
    f.ctx.store.update(() => ({ transitions: [T(9, 12, 1)], master: 0.3 }));
    const changed = f.state();
    panel.resolve('/m/Set.tavrel');
    expect(await saving).toBe(true);

    const written = JSON.parse(await f.writes[0].text);
    expect(written.transitions).toEqual([T(1, 4, 0.5)]);
    expect(written.settings.master).toBe(0.8);
    expect(f.state().transitions).toBe(changed.transitions);
    expect(derive(f.state()).edited).toBe(true);
    // Setting the values back to what was written makes the mix unedited.
    f.ctx.store.update(() => ({ transitions: [T(1, 4, 0.5)], master: 0.8 }));
    expect(derive(f.state()).edited).toBe(false);
  });
});

describe('askToSaveChanges', () => {
  const edited = () => mixState(TWO, { projectPath: '/m/Friday.tavrel' }, false);

  it.each([
    ['not edited', mixState(TWO)],
    ['no songs, master moved', { master: 0.4 }],
  ])('answers true without a question when %s', async (_, state) => {
    const f = setup({ state });
    expect(await askToSaveChanges(f.ctx, 'quit', f.services)).toBe(true);
    expect(f.chooses).toEqual([]);
  });

  it('asks with the title, the verb and the three buttons', async () => {
    const f = setup({ state: edited(), answers: ['discard'] });
    await askToSaveChanges(f.ctx, 'open another mix', f.services);
    expect(f.chooses).toEqual([
      {
        message: 'Do you want to save the changes to “Friday” before you open another mix?',
        buttons: [
          { id: 'cancel', label: 'Cancel' },
          { id: 'discard', label: "Don't Save", kind: 'danger' },
          { id: 'save', label: 'Save…', kind: 'primary' },
        ],
        options: undefined,
      },
    ]);
  });

  it.each([
    ['discard', {}, true, 0],
    ['cancel', {}, false, 0],
    [null, {}, false, 0],
    ['save', {}, true, 1],
    ['save', { writeFile: () => Promise.reject('disk full') }, false, 1],
  ])('answer %j gives %s', async (answer, more, goOn, writes) => {
    const f = setup({ state: edited(), answers: [answer], ...more });
    expect(await askToSaveChanges(f.ctx, 'quit', f.services)).toBe(goOn);
    expect(f.writes).toHaveLength(writes);
  });

  it('"Save…" on an untitled mix goes on only once the panel has given a place', async () => {
    const f = setup({ state: mixState(TWO, {}, false), answers: ['save', 'save'], host: { pick_save: () => null } });
    expect(await askToSaveChanges(f.ctx, 'quit', f.services)).toBe(false);
    f.ctx.shell.invoke = async () => '/m/New.tavrel';
    expect(await askToSaveChanges(f.ctx, 'quit', f.services)).toBe(true);
    expect(f.state().projectPath).toBe('/m/New.tavrel');
  });
});

describe('newMix and resetMix', () => {
  it('empties the mix after "Don\'t Save" and keeps tab and busy flag', async () => {
    const f = setup({
      state: mixState(TWO, { projectPath: '/m/Set.tavrel', presetTab: 'Echo', busy: true, playhead: 50, selectedTransition: 0 }, false),
      answers: ['discard'],
    });
    await newMix(f.ctx, f.services);
    expect(f.chooses[0].message).toBe('Do you want to save the changes to “Set” before you start a new mix?');
    expect(f.services.stops).toBe(1);
    expect(f.state()).toMatchObject({
      songs: [],
      transitions: [],
      selectedTransition: 0,
      playhead: 0,
      master: 0.9,
      projectPath: '',
      savedSnapshot: EMPTY_SNAPSHOT,
      presetTab: 'Echo',
      busy: true,
      status: 'New mix. Add music to begin.',
    });
    expect(derive(f.state())).toMatchObject({ edited: false, projectTitle: 'Untitled Mix' });
  });

  it.each([['cancel'], [null]])('keeps the mix when the question answers %j', async (answer) => {
    const f = setup({ state: mixState(TWO, {}, false), answers: [answer] });
    const before = f.state();
    await newMix(f.ctx, f.services);
    expect(f.state()).toBe(before);
    expect(f.services.stops).toBe(0);
  });

  it('resetMix leaves the status line alone', () => {
    const f = setup({ state: mixState(TWO, { status: 'Exported “x.wav”' }) });
    resetMix(f.ctx, f.services);
    expect(f.state().status).toBe('Exported “x.wav”');
    expect(f.state().songs).toEqual([]);
  });
});

/** A host whose files hold these texts; every other read fails as the host does. */
function filesHost(files: Record<string, string>, present: readonly string[]) {
  return {
    read_file: (args: unknown) => {
      const path = (args as { path: string }).path;
      if (!(path in files)) throw `Could not open ${path}: No such file or directory (os error 2)`;
      return new TextEncoder().encode(files[path]).buffer;
    },
    file_exists: (args: unknown) => present.includes((args as { path: string }).path),
  };
}

const project = (tracks: unknown[], transitions: unknown, settings: unknown) =>
  JSON.stringify({ app: 'CRVS Tavrel', maker: 'x', format: 1, savedAt: 'x', tracks, transitions, settings });

const SONGS = ['/s/one.mp3', '/s/two.flac', '/s/three.wav', '/s/four.ogg'];
const TRACKS = SONGS.map((path) => ({ name: path.slice(3).replace(/\..*/, '').toUpperCase(), path }));
const DURATIONS = Object.fromEntries(SONGS.map((p) => [p, 200]));

describe('openProject', () => {
  const stored = [T(3, 8, 0.4), T(24, 0, 1), T(12, 2.5, 0.9)];

  it('loads a complete project unedited, with stored seconds of 0 read as 6', async () => {
    const tracks = TRACKS.slice(0, 3);
    const f = setup(
      { host: filesHost({ '/p/Set.tavrel': project(tracks, stored, { master: 0.55, selectedTransition: 2 }) }, SONGS), state: { playhead: 40 } },
      DURATIONS,
    );
    await openProject(f.ctx, '/p/Set.tavrel', f.services);
    const s = f.state();
    expect(s.songs.map((t) => [t.name, t.path])).toEqual([
      ['one', '/s/one.mp3'],
      ['two', '/s/two.flac'],
      ['three', '/s/three.wav'],
    ]);
    expect(s.transitions).toEqual([T(3, 8, 0.4), T(24, 6, 1)]);
    expect(s).toMatchObject({ master: 0.55, selectedTransition: 1, playhead: 0, projectPath: '/p/Set.tavrel', busy: false });
    expect(s.status).toBe('Opened “Set.tavrel” · 3 song(s).');
    expect(derive(s)).toMatchObject({ edited: false, projectTitle: 'Set' });
    expect(f.ctx.shell.settings.lastProjectDir).toBe('/p');
    expect(f.recents).toEqual(['/p/Set.tavrel']);
    expect(f.services.batches).toEqual([{ colorStart: 0, paths: SONGS.slice(0, 3) }]);
    expect(f.services.stops).toBe(1);
  });

  it('loads what it finds, with default joins, edited, naming the missing and the failed', async () => {
    const f = setup(
      { host: filesHost({ '/p/Set.tavrel': project(TRACKS, stored, { master: 0.9 }) }, [SONGS[0], SONGS[2], SONGS[3]]) },
      { ...DURATIONS, '/s/four.ogg': 'fail' },
    );
    await openProject(f.ctx, '/p/Set.tavrel', f.services);
    const s = f.state();
    expect(s.songs.map((t) => t.name)).toEqual(['one', 'three']);
    expect(s.transitions).toEqual([DEFAULT]);
    expect(s.savedSnapshot).toBe(EMPTY_SNAPSHOT);
    expect(derive(s).edited).toBe(true);
    expect(s.status).toBe('Opened “Set.tavrel” · 2 song(s). Missing or unreadable (moved or deleted?): TWO, four.ogg.');
  });

  it('loads three of four songs when one is missing and names it by its stored name', async () => {
    const f = setup({ host: filesHost({ '/p/Set.tavrel': project(TRACKS, stored, {}) }, [SONGS[0], SONGS[1], SONGS[3]]) }, DURATIONS);
    await openProject(f.ctx, '/p/Set.tavrel', f.services);
    expect(f.state().songs).toHaveLength(3);
    expect(f.state().transitions).toEqual([DEFAULT, DEFAULT]);
    expect(f.state().status.endsWith(' Missing or unreadable (moved or deleted?): THREE.')).toBe(true);
  });

  it.each([
    [{ selectedTransition: 7 }, 2],
    [{ selectedTransition: -2 }, 0],
    [{ selectedTransition: 1.7 }, 1],
    [{ selectedTransition: '2.5' }, 2],
    [{ selectedTransition: 0.99 }, 0],
  ])('selects a join that four songs have for %j', async (settings, selected) => {
    const f = setup({ host: filesHost({ '/p/S.tavrel': project(TRACKS, [], settings) }, SONGS) }, DURATIONS);
    await openProject(f.ctx, '/p/S.tavrel', f.services);
    expect(f.state().selectedTransition).toBe(selected);
    expect(Number.isInteger(f.state().selectedTransition)).toBe(true);
  });

  it.each([
    [{ master: 1.5 }, 1],
    [{}, 0.9],
    [null, 0.9],
  ])('reads the master level of %j as %d', async (settings, master) => {
    const f = setup({ host: filesHost({ '/p/S.tavrel': project(TRACKS.slice(0, 1), [], settings) }, SONGS) }, DURATIONS);
    await openProject(f.ctx, '/p/S.tavrel', f.services);
    expect(f.state().master).toBe(master);
  });

  const READ_ERROR = 'Could not open /p/Gone.tavrel: No such file or directory (os error 2)';
  it.each([
    ['a file that has gone', '/p/Gone.tavrel', `Could not open “Gone.tavrel”: ${READ_ERROR}`],
    ['a file of another app', '/p/Other.tavrel', 'Could not open “Other.tavrel”: not a Tavrel project'],
    ['tracks that are not a list', '/p/Flat.tavrel', 'Could not open “Flat.tavrel”: not a Tavrel project'],
    ['a truncated file', '/p/Cut.tavrel', /^Could not open “Cut\.tavrel”: SyntaxError: .+/],
    ['bytes that are not text', '/p/Noise.tavrel', /^Could not open “Noise\.tavrel”: SyntaxError: .+/],
  ])('refuses %s and leaves the mix, the document and the preview as they were', async (_, path, status) => {
    const files = {
      '/p/Other.tavrel': JSON.stringify({ app: 'CRVS Tavrel ', tracks: [] }),
      '/p/Flat.tavrel': JSON.stringify({ app: 'CRVS Tavrel', tracks: 'a.mp3' }),
      '/p/Cut.tavrel': project(TRACKS, stored, {}).slice(0, 60),
      '/p/Noise.tavrel': '\u0000\u00ff\u0001',
    };
    const f = setup({ host: filesHost(files, SONGS), state: mixState(TWO, { projectPath: '/m/Mine.tavrel', playing: true }) }, DURATIONS);
    const before = f.state();
    await openProject(f.ctx, path, f.services);
    expect(f.state().status).toMatch(status);
    expect({ ...f.state(), status: before.status }).toEqual(before);
    expect(f.services.stops).toBe(0);
    expect(f.recents).toEqual([]);
    expect(f.commands()).toEqual(['read_file']);
  });

  it('asks the host about every song at once before any answer comes', async () => {
    const answers = SONGS.map(() => deferred<boolean>());
    const f = setup(
      {
        host: {
          ...filesHost({ '/p/S.tavrel': project(TRACKS, [], {}) }, []),
          file_exists: (args) => answers[SONGS.indexOf((args as { path: string }).path)].promise,
        },
      },
      DURATIONS,
    );
    const opening = openProject(f.ctx, '/p/S.tavrel', f.services);
    await settle();
    expect(f.commands()).toEqual(['read_file', 'file_exists', 'file_exists', 'file_exists', 'file_exists']);
    expect(f.state()).toMatchObject({ busy: true, status: 'Opening “S.tavrel”…' });
    answers.forEach((a) => a.resolve(true));
    await opening;
    expect(f.state()).toMatchObject({ busy: false, status: 'Opened “S.tavrel” · 4 song(s).' });
  });

  it('asks the host about every stored path, one not starting with "/" too, and counts a failed check as missing', async () => {
    const tracks = [{ name: 'rel', path: 'Music/rel.mp3' }, { name: 'ONE', path: SONGS[0] }, { name: 'err', path: '/s/err.mp3' }];
    const f = setup(
      {
        host: {
          ...filesHost({ '/p/S.tavrel': project(tracks, [], {}) }, [SONGS[0]]),
          file_exists: (args) => {
            if ((args as { path: string }).path === '/s/err.mp3') throw 'bad arguments';
            return true;
          },
        },
      },
      { ...DURATIONS, 'Music/rel.mp3': 100 },
    );
    await openProject(f.ctx, '/p/S.tavrel', f.services);
    expect(f.calls.filter((c) => c.command === 'file_exists').map((c) => c.args)).toEqual([
      { path: 'Music/rel.mp3' },
      { path: SONGS[0] },
      { path: '/s/err.mp3' },
    ]);
    expect(f.state().songs.map((t) => t.name)).toEqual(['rel', 'one']);
    expect(f.state().status).toBe('Opened “S.tavrel” · 2 song(s). Missing or unreadable (moved or deleted?): err.');
  });

  it.each([
    ['the panel is cancelled', { pick_project: () => null }],
    ['the panel answers an empty path', { pick_project: () => '' }],
    ['there is no host to ask', {}],
  ])('ends without a word or a change when %s', async (_, host) => {
    const f = setup({ host, state: mixState(TWO) });
    const before = f.state();
    await openProject(f.ctx, undefined, f.services);
    expect(f.state()).toBe(before);
    expect(f.commands()).toEqual(['pick_project']);
  });

  it('opens the project the panel chose', async () => {
    const f = setup({ host: { ...filesHost({ '/p/S.tavrel': project(TRACKS.slice(0, 1), [], {}) }, SONGS), pick_project: () => '/p/S.tavrel' } }, DURATIONS);
    await openProject(f.ctx, undefined, f.services);
    expect(f.state().projectPath).toBe('/p/S.tavrel');
  });

  it('does not open when the question is cancelled', async () => {
    const f = setup({ host: filesHost({ '/p/S.tavrel': project(TRACKS, [], {}) }, SONGS), state: mixState(TWO, {}, false), answers: ['cancel'] }, DURATIONS);
    await openProject(f.ctx, '/p/S.tavrel', f.services);
    expect(f.chooses[0].message).toBe('Do you want to save the changes to “Untitled Mix” before you open another mix?');
    expect(f.calls).toEqual([]);
  });

  it('replaces a mix that an import grew while the project was being read', async () => {
    const checked = deferred<boolean>();
    const f = setup(
      {
        host: {
          ...filesHost({ '/p/S.tavrel': project(TRACKS.slice(0, 2), [T(5, 3, 0.5)], {}) }, SONGS),
          file_exists: () => checked.promise,
        },
      },
      DURATIONS,
    );
    const opening = openProject(f.ctx, '/p/S.tavrel', f.services);
    await settle();
    f.ctx.store.update((now) => ({ songs: [...now.songs, fakeTrack('/x/late.mp3')] }));
    checked.resolve(true);
    await opening;
    expect(f.state().songs.map((t) => t.name)).toEqual(['one', 'two']);
    expect(f.state().transitions).toEqual([T(5, 3, 0.5)]);
  });
});

describe('openProject through the real decoding step', () => {
  it('names songs by their paths, colours them from 0 and names failures with their extension', async () => {
    const files: Record<string, string> = {
      '/p/Real.tavrel': project(
        [
          { name: 'stored name', path: '/s/First Song.mp3' },
          { name: 'x', path: '/s/bad.flac' },
          { name: 'y', path: '/s/live.set.wav' },
        ],
        [T(2, 3, 0.5)],
        { master: 0.7 },
      ),
      '/s/First Song.mp3': 'audio 10',
      '/s/bad.flac': 'garbage',
      '/s/live.set.wav': 'audio 4',
    };
    const f = fakeContext({ host: filesHost(files, Object.keys(files)) });
    const rates: unknown[] = [];
    f.ctx.platform.createOfflineAudioContext = (options) => {
      rates.push(options.sampleRate);
      return {
        async decodeAudioData(bytes: ArrayBuffer) {
          const text = new TextDecoder().decode(bytes);
          if (!text.startsWith('audio ')) throw new DOMException('Unable to decode audio data', 'EncodingError');
          const seconds = Number(text.slice(6));
          const samples = new Float32Array(seconds * 100);
          return { duration: seconds, sampleRate: 100, numberOfChannels: 1, length: samples.length, getChannelData: () => samples };
        },
      } as unknown as OfflineAudioContext;
    };
    await openProject(f.ctx, '/p/Real.tavrel');
    const s = f.ctx.store.get();
    expect(rates).toEqual([44100, 44100, 44100]);
    expect(s.songs.map((t) => [t.name, t.path, t.color, t.duration])).toEqual([
      ['First Song', '/s/First Song.mp3', '#ff8538', 10],
      ['live.set', '/s/live.set.wav', '#4bddcc', 4],
    ]);
    expect(s.transitions).toEqual([DEFAULT]);
    expect(s.status).toBe('Opened “Real.tavrel” · 2 song(s). Missing or unreadable (moved or deleted?): bad.flac.');
    expect(derive(s).edited).toBe(true);
  });
});

describe('quitRequest', () => {
  it('quits at once when the mix has no songs, also with the master level moved', async () => {
    const f = setup({ state: { master: 0.3 }, host: { quit_app: () => null } });
    await quitRequest(f.ctx, f.services);
    expect(f.chooses).toEqual([]);
    expect(f.commands()).toEqual(['quit_app']);
  });

  it.each([
    ['discard', ['quit_app']],
    ['cancel', []],
    [null, []],
    ['save', ['pick_save']],
  ])('after %j the host is asked for %j', async (answer, commands) => {
    const f = setup({ state: mixState(TWO, {}, false), answers: [answer], host: { quit_app: () => null, pick_save: () => null } });
    await quitRequest(f.ctx, f.services);
    expect(f.chooses[0].message).toBe('Do you want to save the changes to “Untitled Mix” before you quit?');
    expect(f.commands()).toEqual(commands);
  });

  it('does not wait for the host to answer the quit, and ignores its failure', async () => {
    const f = setup({ host: { quit_app: () => new Promise(() => {}) } });
    await quitRequest(f.ctx, f.services);
    const g = setup({ host: {} });
    await expect(quitRequest(g.ctx, g.services)).resolves.toBeUndefined();
  });

  it('handles a second request at once while the first question waits', async () => {
    const first = deferred<string | null>();
    const f = setup({ state: mixState(TWO, {}, false), answers: [first.promise, 'discard'], host: { quit_app: () => null } });
    const opening = openProject(f.ctx, '/p/S.tavrel', f.services);
    await settle();
    await quitRequest(f.ctx, f.services);
    expect(f.chooses.map((c) => c.message.split(' before you ')[1])).toEqual(['open another mix?', 'quit?']);
    expect(f.commands()).toEqual(['quit_app']);
    first.resolve('cancel');
    await opening;
    expect(f.commands()).toEqual(['quit_app']);
  });
});

describe('window title', () => {
  it.each([
    ['Untitled Mix', false, 'CRVS Tavrel — Untitled Mix'],
    ['Friday Set', true, 'CRVS Tavrel — Friday Set (edited)'],
    ['<b>x</b>', false, 'CRVS Tavrel — <b>x</b>'],
  ])('%s (edited %s) reads %s', (title, edited, text) => {
    expect(windowTitle(title, edited)).toBe(text);
  });

  it('is sent to the host and a failure is ignored', async () => {
    const f = setup({ host: { set_title: () => Promise.reject('no window') } });
    applyWindowTitle(f.ctx, 'Set', true);
    await settle();
    expect(f.calls).toEqual([{ command: 'set_title', args: { title: 'CRVS Tavrel — Set (edited)' } }]);
  });

  it('leaves the page title alone outside the host', () => {
    const f = setup({ inApp: false });
    applyWindowTitle(f.ctx, 'Set', false);
    expect(f.calls).toEqual([]);
  });
});
