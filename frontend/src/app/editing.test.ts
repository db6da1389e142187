import { describe, expect, test } from 'vitest';
import { buildMixSnapshot, type Transition } from '../mix/model';
import { moveTrack, removeTrack, selectTransition, setMaster, updateTransition } from './editing';
import { playFrom, type PreviewAudio } from './preview';
import { derive } from './state';
import { fakeApp, FakeGain, FakeSource, song, type FakeApp } from './testing/fakes';


const t = (preset: number): Transition => ({ preset, seconds: 6, intensity: 0.7 });

const quietAudio: PreviewAudio = {
  createPreviewMaster: () => new FakeGain() as unknown as AudioNode,
  scheduleTurntableEffect: () => new FakeSource() as unknown as AudioScheduledSourceNode,
  makeFadeCurve: () => Float32Array.of(1, 1),
};

/** Three songs A, B, C with joins 10 and 11, saved, and a preview playing at 12 s. */
function playingMix(): FakeApp {
  const songs = [song('A', 60), song('B', 60), song('C', 60)];
  const transitions = [t(10), t(11)];
  const app = fakeApp({
    songs,
    transitions,
    selectedTransition: 1,
    playhead: 12,
    savedSnapshot: buildMixSnapshot(songs, transitions, 0.9),
  });
  playFrom(app, 12, quietAudio);
  return app;
}

const names = (app: FakeApp) => app.store.get().songs.map((s) => s.name);
const presets = (app: FakeApp) => app.store.get().transitions.map((x) => x.preset);

describe('removeTrack', () => {
  test.each([
    { index: 0, songs: ['B', 'C'], joins: [11] },
    { index: 1, songs: ['A', 'C'], joins: [11] },
    { index: 2, songs: ['A', 'B'], joins: [10] },
  ])('removing song $index of three leaves $songs with joins $joins', ({ index, songs, joins }) => {
    const app = playingMix();
    removeTrack(app, index);
    expect(names(app)).toEqual(songs);
    expect(presets(app)).toEqual(joins);
    expect(app.store.get()).toMatchObject({ selectedTransition: 0, playhead: 0, playing: false });
    expect(app.preview.context).toBeNull();
  });

  test('removing the only song leaves an empty mix', () => {
    const app = fakeApp({ songs: [song('solo', 30)], transitions: [] });
    removeTrack(app, 0);
    expect(app.store.get()).toMatchObject({ songs: [], transitions: [] });
    expect(derive(app.store.get()).mixLength).toBe(0);
  });

  test('the lists are new values; the old ones stay as a running render saw them', () => {
    const app = playingMix();
    const before = app.store.get();
    removeTrack(app, 1);
    expect(before.songs.map((s) => s.name)).toEqual(['A', 'B', 'C']);
    expect(before.transitions).toHaveLength(2);
  });
});

describe('moveTrack', () => {
  test('a move exchanges neighbours, stops the preview and rewinds; joins stay in place', () => {
    const app = playingMix();
    moveTrack(app, 0, 1);
    expect(names(app)).toEqual(['B', 'A', 'C']);
    expect(presets(app)).toEqual([10, 11]);
    expect(app.store.get()).toMatchObject({ selectedTransition: 1, playhead: 0, playing: false });
  });

  test.each([
    { index: 0, delta: -1 },
    { index: 2, delta: 1 },
  ])('moving song $index by $delta does nothing and the preview plays on', ({ index, delta }) => {
    const app = playingMix();
    const before = app.store.get();
    moveTrack(app, index, delta);
    expect(app.store.get()).toBe(before);
    expect(app.preview.context).not.toBeNull();
  });

  test('down and up again makes the mix unedited again', () => {
    const app = playingMix();
    moveTrack(app, 1, 1);
    expect(derive(app.store.get()).edited).toBe(true);
    moveTrack(app, 2, -1);
    expect(derive(app.store.get()).edited).toBe(false);
  });
});

describe('updateTransition', () => {
  test('patches the selected join field by field, in key order, without stopping the preview', () => {
    const app = playingMix();
    updateTransition(app, { seconds: 12 });
    updateTransition(app, { intensity: 0.25 });
    const changed = app.store.get().transitions[1];
    expect(changed).toEqual({ preset: 11, seconds: 12, intensity: 0.25 });
    expect(Object.keys(changed)).toEqual(['preset', 'seconds', 'intensity']);
    expect(app.store.get().transitions[0]).toEqual(t(10));
    expect(app.store.get().playing).toBe(true);
  });

  test('a selection past the last join edits the last join', () => {
    const app = fakeApp({ songs: [song('A', 60), song('B', 60)], transitions: [t(3)], selectedTransition: 4 });
    updateTransition(app, { preset: 22 });
    expect(presets(app)).toEqual([22]);
  });

  test('with no join nothing changes', () => {
    const app = fakeApp({ songs: [song('A', 60)], transitions: [] });
    const before = app.store.get();
    updateTransition(app, { preset: 5 });
    expect(app.store.get()).toBe(before);
  });

  test('a change set back, and the reset values, compare equal to the saved mix', () => {
    const app = playingMix();
    updateTransition(app, { preset: 30 });
    expect(derive(app.store.get()).edited).toBe(true);
    updateTransition(app, { preset: 11 });
    expect(derive(app.store.get()).edited).toBe(false);
    // A join saved at the reset values is unedited again after Reset, whatever was changed.
    app.store.update((s) => ({ savedSnapshot: buildMixSnapshot(s.songs, [t(10), t(0)], s.master) }));
    updateTransition(app, { preset: 30, seconds: 12, intensity: 0.25 });
    expect(derive(app.store.get()).edited).toBe(true);
    updateTransition(app, { preset: 0, seconds: 6, intensity: 0.7 });
    expect(app.store.get().transitions[1]).toEqual({ preset: 0, seconds: 6, intensity: 0.7 });
    expect(derive(app.store.get()).edited).toBe(false);
  });
});

describe('plain assignments', () => {
  test('selecting a join never changes the snapshot or stops a preview; the master level does change it', () => {
    const app = playingMix();
    const snapshot = derive(app.store.get()).snapshot;
    selectTransition(app, 0);
    expect(derive(app.store.get()).snapshot).toBe(snapshot);
    expect(app.store.get().playing).toBe(true);
    setMaster(app, 0.5);
    expect(derive(app.store.get()).edited).toBe(true);
    setMaster(app, 0.9);
    expect(derive(app.store.get()).edited).toBe(false);
  });
});
