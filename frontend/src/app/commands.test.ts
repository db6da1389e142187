import { describe, expect, test, vi } from 'vitest';
import * as documents from '../project/documents';
import { APP_EVENTS, buildCommands, subscribeHostEvents, type AppCommands, type DocumentOps } from './commands';
import { fakeApp, fakeAudioBytes, settle, song, type FakeApp } from './testing/fakes';


type Call = [string, ...unknown[]];

/** Document operations that record their calls and wait until released. */
function recordingDocuments() {
  const calls: Call[] = [];
  const pending: (() => void)[] = [];
  const wait = () => new Promise<void>((resolve) => pending.push(resolve));
  const docs: DocumentOps = {
    newMix: async () => {
      calls.push(['newMix']);
      await wait();
    },
    openProject: async (_ctx, path) => {
      calls.push(['openProject', path]);
      await wait();
    },
    saveProject: async (_ctx, saveAs) => {
      calls.push(['saveProject', saveAs]);
      await wait();
      return true;
    },
    quitRequest: async () => {
      calls.push(['quitRequest']);
      await wait();
    },
  };
  return { docs, calls, release: () => pending.splice(0).forEach((go) => go()) };
}

function wired(inApp = true) {
  const app = fakeApp({}, inApp);
  const documents = recordingDocuments();
  const commands = { current: buildCommands(app, documents.docs) };
  subscribeHostEvents(app, commands);
  return { app, commands, ...documents };
}

describe('subscriptions', () => {
  test('six host events, in order, inside the host', () => {
    const { app } = wired();
    expect(app.shell.listened.map((l) => l.event)).toEqual([
      'crvs://menu',
      'crvs://open-path',
      'crvs://quit-request',
      'drag-enter',
      'drag-leave',
      'drag-drop',
    ]);
    expect(APP_EVENTS).toHaveLength(6);
  });

  test('outside the host nothing is subscribed', () => {
    expect(wired(false).app.shell.listened).toEqual([]);
  });
});

describe('menu, recent and quit events', () => {
  test.each<{ payload: unknown; call: Call | null }>([
    { payload: 'new', call: ['newMix'] },
    { payload: 'open', call: ['openProject', undefined] },
    { payload: 'save', call: ['saveProject', false] },
    { payload: 'saveas', call: ['saveProject', true] },
    { payload: 'zoom-in', call: null },
    { payload: 'zoom-reset', call: null },
    { payload: 42, call: null },
  ])('"crvs://menu" with $payload', ({ payload, call }) => {
    const { app, calls } = wired();
    const before = app.store.get();
    app.shell.emit('crvs://menu', payload);
    expect(calls).toEqual(call ? [call] : []);
    expect(app.store.get()).toBe(before);
  });

  test('"export" and "add" reach the export and the import', async () => {
    const { app } = wired();
    app.store.update(() => ({ songs: [song('A', 30)] }));
    app.shell.answers.pick_save = null;
    app.shell.answers.pick_audio = [];
    app.shell.emit('crvs://menu', 'export');
    app.shell.emit('crvs://menu', 'add');
    await settle();
    expect(app.shell.calls.map((c) => c.command)).toEqual(['pick_save', 'pick_audio']);
  });

  test('an Open Recent choice opens its path, a quit request asks to quit', () => {
    const { app, calls } = wired();
    app.shell.emit('crvs://open-path', '/Users/x/Sets/A.tavrel');
    app.shell.emit('crvs://open-path', null);
    app.shell.emit('crvs://quit-request');
    expect(calls).toEqual([['openProject', '/Users/x/Sets/A.tavrel'], ['quitRequest']]);
  });

  test('a second event is handled at once while the first still waits, with the state of its moment', async () => {
    const { app, calls, release } = wired();
    app.shell.emit('crvs://menu', 'save');
    app.shell.emit('crvs://quit-request');
    expect(calls).toEqual([['saveProject', false], ['quitRequest']]);
    app.store.update(() => ({ songs: [song('late', 30)] }));
    app.shell.answers.pick_save = null;
    app.shell.emit('crvs://menu', 'export');
    await settle();
    // The export saw the song added while the save still waited.
    expect(app.shell.calls.map((c) => c.command)).toEqual(['pick_save']);
    release();
  });

  test('handlers reach the commands of the latest render', () => {
    const { app, commands, calls } = wired();
    const later: Call[] = [];
    commands.current = { ...commands.current, newMix: async () => void later.push(['newer']) } as AppCommands;
    app.shell.emit('crvs://menu', 'new');
    expect(calls).toEqual([]);
    expect(later).toEqual([['newer']]);
  });
});

describe('file drags over the window', () => {
  test('enter and leave set and clear the drag look', () => {
    const { app } = wired();
    app.shell.emit('drag-enter', { paths: [] });
    expect(app.store.get().dragOver).toBe(true);
    app.shell.emit('drag-leave');
    expect(app.store.get().dragOver).toBe(false);
  });

  test('a drop with a project file opens it through the open operation and adds no audio', async () => {
    const { app, calls } = wired();
    app.shell.emit('drag-enter');
    app.shell.emit('drag-drop', { paths: ['/m/a.mp3', '/p/Set.TAVREL'] });
    await settle();
    expect(app.store.get().dragOver).toBe(false);
    expect(calls).toEqual([['openProject', '/p/Set.TAVREL']]);
    expect(app.shell.calls).toEqual([]);
  });

  test('a drop of audio paths imports them through the host', async () => {
    const { app } = wired();
    app.shell.answers.read_file = () => fakeAudioBytes(30);
    app.shell.emit('drag-drop', { paths: ['/m/a.mp3', '/m/cover.jpg', '/m/b.FLAC'] });
    await vi.waitFor(() => expect(app.store.get().songs).toHaveLength(2));
    expect(app.store.get().songs.map((s) => s.path)).toEqual(['/m/a.mp3', '/m/b.FLAC']);
  });

  test.each([undefined, null, {}, { paths: [] }])('a drop of %j only clears the drag look', (payload) => {
    const { app, calls } = wired();
    app.shell.emit('drag-enter');
    const statusBefore = app.store.get().status;
    app.shell.emit('drag-drop', payload);
    expect(app.store.get()).toMatchObject({ dragOver: false, status: statusBefore, busy: false });
    expect(calls).toEqual([]);
  });
});

describe('the command record', () => {
  test('its members reach the operations with the context', async () => {
    const app: FakeApp = fakeApp();
    const { docs, calls, release } = recordingDocuments();
    const commands = buildCommands(app, docs);
    expect(Object.keys(commands)).toEqual([
      'newMix',
      'openProject',
      'saveProject',
      'exportMix',
      'addMusic',
      'quitRequest',
      'addSources',
      'fromPaths',
    ]);
    void commands.saveProject();
    void commands.openProject('/p/x.tavrel');
    expect(calls).toEqual([
      ['saveProject', false],
      ['openProject', '/p/x.tavrel'],
    ]);
    expect(commands.fromPaths(['/m/a.mp3']).map((s) => s.name)).toEqual(['a.mp3']);
    release();
  });
});

describe('with the real document operations', () => {
  test('an Open Recent choice on an edited mix asks first; Cancel keeps the mix and opens nothing', async () => {
    const app = fakeApp({ songs: [song('A', 60)] });
    const commands = { current: buildCommands(app, documents) };
    subscribeHostEvents(app, commands);
    const before = app.store.get();
    app.shell.chooseAnswer = async () => 'cancel';
    app.shell.emit('crvs://open-path', '/Users/x/Sets/Other.tavrel');
    await settle();
    expect(app.shell.chooser.map((c) => c.message)).toEqual([
      'Do you want to save the changes to “Untitled Mix” before you open another mix?',
    ]);
    expect(app.shell.calls).toEqual([]);
    expect(app.store.get()).toBe(before);
  });

  test('a quit request with no songs quits without a question', async () => {
    const app = fakeApp({ master: 0.4 });
    subscribeHostEvents(app, { current: buildCommands(app, documents) });
    app.shell.emit('crvs://quit-request');
    await settle();
    expect(app.shell.chooser).toEqual([]);
    expect(app.shell.calls.map((c) => c.command)).toEqual(['quit_app']);
  });
});
