import { describe, expect, it } from 'vitest';
import {
  AUDIO_FILE_PATTERN,
  baseName,
  buildMixSnapshot,
  currentTransition,
  DEFAULT_TRANSITION,
  dirName,
  EMPTY_SNAPSHOT,
  formatTime,
  layoutMix,
  TRACK_COLORS,
  todayStamp,
  type Track,
  type Transition,
} from './model';

function song(duration: number, name = `song ${duration}`, path?: string): Track {
  return {
    id: `id-${name}`,
    name,
    ...(path === undefined ? {} : { path }),
    buffer: {} as AudioBuffer,
    duration,
    waveform: [],
    bpm: 120,
    color: TRACK_COLORS[0],
  };
}

const join = (seconds: number, preset = 0, intensity = 0.7): Transition => ({
  preset,
  seconds,
  intensity,
});

describe('layoutMix', () => {
  it.each([
    { label: 'an empty mix', durations: [], joins: [], slots: [] },
    { label: 'one song', durations: [95.5], joins: [], slots: [[0, 0, 95.5]] },
    {
      label: 'two songs and a 6-second join',
      durations: [180, 240],
      joins: [6],
      slots: [
        [0, 0, 180],
        [174, 6, 414],
      ],
    },
    {
      label: 'a long join bounded by 70 % of the short song',
      durations: [200, 10],
      joins: [20],
      slots: [
        [0, 0, 200],
        [193, 7, 203],
      ],
    },
    {
      label: 'a short song between two long joins',
      durations: [200, 10, 200],
      joins: [20, 20],
      slots: [
        [0, 0, 200],
        [193, 7, 203],
        [196, 7, 396],
      ],
    },
    {
      label: 'a song of half a second',
      durations: [60, 0.5],
      joins: [6],
      slots: [
        [0, 0, 60],
        [59.65, 0.35, 60.15],
      ],
    },
    {
      label: 'a negative join leaves a gap',
      durations: [100, 100],
      joins: [-2.5],
      slots: [
        [0, 0, 100],
        [102.5, -2.5, 202.5],
      ],
    },
    {
      label: 'a missing transition reads as 6 seconds',
      durations: [30, 30, 30],
      joins: [2],
      slots: [
        [0, 0, 30],
        [28, 2, 58],
        [52, 6, 82],
      ],
    },
  ])('lays out $label', ({ durations, joins, slots }) => {
    const result = layoutMix(
      durations.map((d) => song(d)),
      joins.map((s) => join(s)),
    );
    expect(result.map((s) => [s.start, s.overlap, s.end])).toEqual(
      slots.map((slot) => slot.map((v) => expect.closeTo(v, 9))),
    );
  });

  it('reads no transition past the last join', () => {
    const songs = [song(100), song(100)];
    expect(layoutMix(songs, [join(4), join(9)])).toEqual(layoutMix(songs, [join(4)]));
  });
});

describe('buildMixSnapshot', () => {
  const a = song(100, 'a', '/m/a.mp3');
  const b = song(120, 'b', '/m/b.mp3');
  const c = song(140, 'c', '/m/c.mp3');

  it('equals the empty snapshot only for an empty mix at master 0.9', () => {
    expect(buildMixSnapshot([], [], 0.9)).toBe(EMPTY_SNAPSHOT);
    expect(buildMixSnapshot([], [], 0.8)).not.toBe(EMPTY_SNAPSHOT);
  });

  it('is equal again once a transition is changed back', () => {
    const saved = buildMixSnapshot([a, b, c], [join(6), join(6)], 0.9);
    const changed = [join(6), join(8, 3)];
    expect(buildMixSnapshot([a, b, c], changed, 0.9)).not.toBe(saved);
    const restored = changed.map((t, i) => (i === 1 ? { ...t, preset: 0, seconds: 6 } : t));
    expect(buildMixSnapshot([a, b, c], restored, 0.9)).toBe(saved);
  });

  it('is equal again once a song is moved down and up', () => {
    const joins = [join(6), join(4)];
    const saved = buildMixSnapshot([a, b, c], joins, 0.9);
    // A move swaps neighbours in a new list, as the running order's buttons do.
    const swap = <T,>(list: readonly T[], i: number): T[] => {
      const next = list.slice();
      [next[i], next[i + 1]] = [next[i + 1], next[i]];
      return next;
    };
    const down = swap([a, b, c], 1);
    expect(buildMixSnapshot(down, joins, 0.9)).not.toBe(saved);
    const back = swap(down, 1);
    expect(back.map((s) => s.name)).toEqual(['a', 'b', 'c']);
    expect(buildMixSnapshot(back, joins, 0.9)).toBe(saved);
  });

  it.each([
    { label: 'the master level', other: () => buildMixSnapshot([a, b], [join(6)], 0.91) },
    { label: 'an intensity', other: () => buildMixSnapshot([a, b], [join(6, 0, 0.75)], 0.9) },
    { label: 'the running order', other: () => buildMixSnapshot([b, a], [join(6)], 0.9) },
    {
      label: 'a song path',
      other: () => buildMixSnapshot([a, song(120, 'b', '/other/b.mp3')], [join(6)], 0.9),
    },
  ])('changes with $label', ({ other }) => {
    expect(other()).not.toBe(buildMixSnapshot([a, b], [join(6)], 0.9));
  });

  it('ignores the decoded audio, ids, colours and entries past the last join', () => {
    const twin = { ...a, id: 'another', color: TRACK_COLORS[3], duration: 1, waveform: [1] };
    expect(buildMixSnapshot([twin, b], [join(6), join(9)], 0.9)).toBe(
      buildMixSnapshot([a, b], [join(6)], 0.9),
    );
  });

  it('writes transition keys in a fixed order whatever order they arrive in', () => {
    const shuffled = { intensity: 0.7, seconds: 6, preset: 0 } as Transition;
    expect(buildMixSnapshot([a, b], [shuffled], 0.9)).toBe(
      buildMixSnapshot([a, b], [join(6)], 0.9),
    );
  });

  it('stands songs without a path in by their name', () => {
    const one = song(100, 'Intro');
    const two = song(200, 'Intro');
    expect(buildMixSnapshot([one, b], [join(6)], 0.9)).toBe(
      buildMixSnapshot([two, b], [join(6)], 0.9),
    );
    expect(buildMixSnapshot([one, b], [join(6)], 0.9)).not.toBe(
      buildMixSnapshot([song(100, 'Outro'), b], [join(6)], 0.9),
    );
  });
});

describe('currentTransition', () => {
  const list = [join(2, 1), join(3, 2), join(4, 3)];

  it.each([
    { selected: 0, preset: 1 },
    { selected: 2, preset: 3 },
    { selected: 7, preset: 3 },
  ])('shows entry min($selected, last)', ({ selected, preset }) => {
    expect(currentTransition(list, selected)).toBe(list[preset - 1]);
  });

  it('answers a fresh copy of the default values when there is no join', () => {
    const shown = currentTransition([], 0);
    expect(shown).toEqual({ preset: 0, seconds: 6, intensity: 0.7 });
    shown.seconds = 12;
    expect(currentTransition([], 0).seconds).toBe(6);
    expect(DEFAULT_TRANSITION.seconds).toBe(6);
  });
});

describe('constants', () => {
  it('keeps the default transition keys in the order preset, seconds, intensity', () => {
    expect(JSON.stringify(DEFAULT_TRANSITION)).toBe('{"preset":0,"seconds":6,"intensity":0.7}');
  });

  it.each([
    ['a.mp3', true],
    ['/Users/x/Music/Set.FLAC', true],
    ['x.Aiff', true],
    ['x.aif', true],
    ['take.m4a', true],
    ['take.AAC', true],
    ['loop.ogg', true],
    ['beat.wav', true],
    ['notes.mp3.txt', false],
    ['mp3', false],
    ['clip.mp4', false],
    ['set.tavrel', false],
    ['beat.wav ', false],
  ])('counts %s as audio: %s', (name, audio) => {
    expect(AUDIO_FILE_PATTERN.test(name)).toBe(audio);
  });
});

describe('text functions', () => {
  it.each([
    [new Date(2026, 2, 7, 0, 0, 1), '2026-03-07'],
    [new Date(2025, 11, 31, 23, 59, 59), '2025-12-31'],
    [new Date(2024, 1, 29, 12), '2024-02-29'],
  ])('stamps %s as %s', (date, stamp) => {
    expect(todayStamp(date)).toBe(stamp);
  });

  it('stamps today by default', () => {
    expect(todayStamp()).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });

  it.each([
    ['/Users/x/Music/a.mp3', 'a.mp3', '/Users/x/Music'],
    ['/a.mp3', 'a.mp3', ''],
    ['a.mp3', 'a.mp3', ''],
    ['/Users/x/Music/', '/Users/x/Music/', '/Users/x/Music'],
    ['', '', ''],
  ])('splits %s into %s in %s', (path, base, dir) => {
    expect(baseName(path)).toBe(base);
    expect(dirName(path)).toBe(dir);
  });

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [60, '1:00'],
    [187.6, '3:07'],
    [3700, '61:40'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
    [-Infinity, '0:00'],
    [-3, '0:00'],
  ])('formats %s as %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});
