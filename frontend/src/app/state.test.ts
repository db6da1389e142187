import { describe, expect, test } from 'vitest';
import {
  createStore,
  derive,
  INITIAL_STATE,
  initialState,
  projectTitleOf,
  RESTARTED_STATUS,
  viewReader,
  type MixState,
} from './state';
import { song } from './testing/fakes';

describe('derived values', () => {
  test('at start: an empty, untitled, unedited mix', () => {
    expect(derive(INITIAL_STATE)).toMatchObject({
      timeline: [],
      mixLength: 0,
      currentTransition: { preset: 0, seconds: 6, intensity: 0.7 },
      edited: false,
      projectTitle: 'Untitled Mix',
    });
    expect(INITIAL_STATE).toMatchObject({
      master: 0.9,
      status: 'Drop tracks to begin your session',
      presetTab: 'All',
    });
  });

  test.each([
    ['', 'Untitled Mix'],
    ['/Users/x/Sets/Set A.tavrel', 'Set A'],
    ['/Users/x/Sets/LOUD.TAVREL', 'LOUD'],
    ['/Users/x/Sets/Set A.final.tavrel', 'Set A.final'],
    ['/Users/x/Sets/set.tavrel.bak', 'set.tavrel.bak'],
  ])('the title of %j is %j', (path, title) => {
    expect(projectTitleOf(path)).toBe(title);
  });

  test('a selection past the last join shows the last join', () => {
    const transitions = [0, 1, 2].map((preset) => ({ preset, seconds: 6, intensity: 0.7 }));
    const songs = [song('a', 60), song('b', 60), song('c', 60), song('d', 60)];
    const d = derive({ ...INITIAL_STATE, songs, transitions, selectedTransition: 5 });
    expect(d.currentTransition).toBe(transitions[2]);
    expect(d.mixLength).toBe(240 - 18);
  });

  test('neither the preset tab nor the selected join makes the mix edited', () => {
    const state: MixState = { ...INITIAL_STATE, presetTab: 'Scratch', selectedTransition: 3, playhead: 40 };
    const d = derive(state);
    expect(d.edited).toBe(false);
  });
});

describe('the store', () => {
  test('reads the values as they are now and applies each change to them', () => {
    const store = createStore();
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.get().playhead));
    store.update(() => ({ playhead: 3 }));
    store.update((now) => ({ playhead: now.playhead + 2 }));
    expect(store.get().playhead).toBe(5);
    expect(seen).toEqual([3, 5]);
  });

  test('a change that alters nothing keeps the same state and wakes nobody', () => {
    const store = createStore();
    let woken = 0;
    store.subscribe(() => woken++);
    const before = store.get();
    store.update(() => ({ playing: false, busy: false }));
    store.update(() => ({}));
    expect(store.get()).toBe(before);
    expect(woken).toBe(0);
  });

  test('an unsubscribed watcher is not woken', () => {
    const store = createStore();
    let woken = 0;
    const stop = store.subscribe(() => woken++);
    stop();
    store.update(() => ({ playhead: 1 }));
    expect(woken).toBe(0);
  });
});

describe("the view's reading of the store", () => {
  test.each<[string, Partial<MixState>, boolean]>([
    ['the playhead alone', { playhead: 12.5 }, false],
    ['the playhead and the playing flag', { playhead: 0, playing: true }, true],
    ['the selected join', { selectedTransition: 2 }, true],
    ['the status line', { status: 'Saved' }, true],
  ])('a change of %s gives the view a new state: %j', (_, change, renewed) => {
    const store = createStore();
    const read = viewReader(store);
    const before = read();
    store.update(() => change);
    expect(read() !== before).toBe(renewed);
    if (renewed) expect(read()).toMatchObject(change);
  });
});

describe('the state a page starts with', () => {
  test.each([
    ['', INITIAL_STATE.status],
    ['?restarted', RESTARTED_STATUS],
    ['?x=1&restarted', RESTARTED_STATUS],
    ['?restart', INITIAL_STATE.status],
    ['?x=restarted', INITIAL_STATE.status],
  ])('address query %j gives the status %j', (search, status) => {
    expect(initialState(search)).toEqual({ ...INITIAL_STATE, status });
  });
});
