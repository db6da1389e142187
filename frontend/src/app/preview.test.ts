import { describe, expect, test } from 'vitest';
import type { Track, Transition } from '../mix/model';
import {
  playFrom,
  previewJoinStart,
  releasePreview,
  seekTo,
  stopAndRewind,
  stopPlayback,
  togglePlay,
  type PreviewAudio,
} from './preview';
import {
  fakeApp,
  FakeGain,
  FakeSource,
  song,
  type FakeApp,
  type FakeAudioContext,
  type ParamEvent,
} from './testing/fakes';


const NOW = 5;
const blend: Transition = { preset: 0, seconds: 6, intensity: 0.7 };
const scratch: Transition = { preset: 19, seconds: 4, intensity: 0.5 };

/** Three 20 s songs: A 0–20, B 14–34 (6 s blend), C 30–50 (4 s scratch). */
function threeSongs(): { songs: Track[]; transitions: Transition[] } {
  return { songs: [song('A', 20), song('B', 20), song('C', 20)], transitions: [blend, scratch] };
}

interface Recorded {
  master: number[];
  turntable: { track: string; position: number; when: number; overlap: number; transition: Transition }[];
}

/** Builders that record their calls; a fade curve carries its own arguments. */
function recordingAudio(): PreviewAudio & { recorded: Recorded } {
  const recorded: Recorded = { master: [], turntable: [] };
  return {
    recorded,
    createPreviewMaster(_context, master) {
      recorded.master.push(master);
      return new FakeGain(master * 0.89) as unknown as AudioNode;
    },
    scheduleTurntableEffect(_context, _destination, track, position, when, overlap, transition) {
      recorded.turntable.push({ track: track.name, position, when, overlap, transition });
      const source = new FakeSource('turntable');
      source.start(when);
      return source as unknown as AudioScheduledSourceNode;
    },
    makeFadeCurve: (fadeIn, preset, intensity, overlap) =>
      Float32Array.of(fadeIn ? 1 : 0, preset, intensity, overlap),
  };
}

function live(app: FakeApp): FakeAudioContext {
  return app.platform.contexts[app.platform.contexts.length - 1];
}

/** What each song got: its start, and the events on its fade-in and fade-out gains. */
function schedule(app: FakeApp) {
  const c = live(app);
  return c.sources.map((source, i) => {
    const [fadeIn, fadeOut] = [c.gains[2 * i], c.gains[2 * i + 1]];
    const describe = (g: FakeGain) => ({ value: g.gain.value, events: g.gain.events.map(plain) });
    return {
      song: (source.buffer as AudioBuffer).duration,
      started: source.started,
      fadeIn: describe(fadeIn),
      fadeOut: describe(fadeOut),
    };
  });
}

function plain(e: ParamEvent) {
  if (e.type === 'setValueCurveAtTime') return { curve: [...e.curve], time: e.time, duration: e.duration };
  return { [e.type === 'setValueAtTime' ? 'set' : 'ramp']: Number(e.value.toFixed(4)), time: e.time };
}

function start(position: number | undefined, state = threeSongs(), tick = 0) {
  const app = fakeApp({ ...state, master: 0.8 });
  app.platform.clock = NOW;
  app.platform.tick = tick;
  const audio = recordingAudio();
  playFrom(app, position, audio);
  return { app, audio };
}

describe('playFrom schedules the songs still ahead', () => {
  test("at a song's start: the full fade-in curve from now, later joins ahead", () => {
    // The clock moves 1 s on every read: each song reads it afresh, and the origin is read last.
    const { app, audio } = start(14, threeSongs(), 1);
    expect(schedule(app)).toEqual([
      {
        song: 20,
        started: { when: NOW, offset: 14 },
        fadeIn: { value: 1, events: [] },
        fadeOut: { value: 1, events: [{ curve: [0, 0, expect.closeTo(0.7), 6], time: NOW, duration: 6 }] },
      },
      {
        song: 20,
        started: { when: NOW + 1, offset: 0 },
        fadeIn: { value: 0.0001, events: [{ curve: [1, 0, expect.closeTo(0.7), 6], time: NOW + 1, duration: 6 }] },
        fadeOut: { value: 1, events: [{ curve: [0, 19, 0.5, 4], time: NOW + 1 + 16, duration: 4 }] },
      },
      {
        song: 20,
        started: { when: NOW + 2 + 16, offset: 0 },
        fadeIn: { value: 0.0001, events: [{ curve: [1, 19, 0.5, 4], time: NOW + 2 + 16, duration: 4 }] },
        fadeOut: { value: 1, events: [] },
      },
    ]);
    expect(audio.recorded.turntable).toEqual([
      { track: 'B', position: 16, when: NOW + 1 + 16, overlap: 4, transition: scratch },
    ]);
    expect(audio.recorded.master).toEqual([0.8]);
    expect(app.preview.origin).toBe(NOW + 3 - 14);
    expect(app.preview.sources).toHaveLength(4);
    expect(app.store.get().playing).toBe(true);
    expect(app.platform.frames.size).toBe(1);
  });

  test("at a join's start: the leaving song's full curve and the turntable start now", () => {
    const { app, audio } = start(30);
    const [b, c] = schedule(app);
    expect(app.platform.contexts[0].sources).toHaveLength(2);
    expect(b.started).toEqual({ when: NOW, offset: 16 });
    expect(b.fadeIn).toEqual({ value: 1, events: [] });
    expect(b.fadeOut.events).toEqual([{ curve: [0, 19, 0.5, 4], time: NOW, duration: 4 }]);
    expect(c.fadeIn.events).toEqual([{ curve: [1, 19, 0.5, 4], time: NOW, duration: 4 }]);
    expect(audio.recorded.turntable).toEqual([
      { track: 'B', position: 16, when: NOW, overlap: 4, transition: scratch },
    ]);
  });

  test('inside a fade-in: a sine start value and linear ramps on both songs', () => {
    const { app } = start(17);
    const [a, b] = schedule(app);
    expect(a.fadeOut.events).toEqual([
      { set: 0.5, time: NOW },
      { ramp: 0.0001, time: NOW + 3 },
    ]);
    expect(b.fadeIn.events).toEqual([
      { set: Number(Math.SQRT1_2.toFixed(4)), time: NOW },
      { ramp: 1, time: NOW + 3 },
    ]);
    expect(b.started).toEqual({ when: NOW, offset: 3 });
  });

  test('inside a join with a scratch preset: no turntable source, two linear ramps', () => {
    const { app, audio } = start(33);
    const [b, c] = schedule(app);
    expect(audio.recorded.turntable).toEqual([]);
    expect(app.preview.sources.every((s) => (s as unknown as FakeSource).kind === 'source')).toBe(true);
    expect(b.fadeOut.events).toEqual([
      { set: 0.25, time: NOW },
      { ramp: 0.0001, time: NOW + 1 },
    ]);
    expect(c.fadeIn.events).toEqual([
      { set: Number(Math.sin(0.75 * (Math.PI / 2)).toFixed(4)), time: NOW },
      { ramp: 1, time: NOW + 1 },
    ]);
    expect(c.fadeOut.events).toEqual([]);
  });

  test.each([50, 60])('at or past the end (%s s): nothing is scheduled and the first frame stops', (at) => {
    const { app } = start(at);
    expect(app.platform.contexts).toHaveLength(1);
    expect(live(app).sources).toEqual([]);
    expect(app.store.get().playing).toBe(true);
    app.platform.runFrames();
    expect(app.store.get()).toMatchObject({ playing: false, playhead: 50 });
    expect(live(app).closed).toBe(true);
    stopAndRewind(app);
    expect(app.store.get().playhead).toBe(0);
  });

  test('without a position it starts at the playhead', () => {
    const app = fakeApp({ ...threeSongs(), playhead: 40 });
    playFrom(app, undefined, recordingAudio());
    expect(live(app).sources.map((s) => s.started)).toEqual([{ when: 0, offset: 10 }]);
  });

  test('with no songs nothing is created', () => {
    const app = fakeApp();
    playFrom(app, 0, recordingAudio());
    expect(app.platform.contexts).toEqual([]);
    expect(app.store.get().playing).toBe(false);
  });
});

describe('the frame loop and stopping', () => {
  test('the playhead follows the clock and the play ends at the length it started with', () => {
    const { app } = start(45);
    const c = live(app);
    c.currentTime = NOW + 2;
    app.platform.runFrames();
    expect(app.store.get().playhead).toBe(47);
    // Songs added and a transition changed while playing do not change this play.
    app.store.update((s) => ({ songs: [...s.songs, song('D', 60)], transitions: [...s.transitions, blend] }));
    c.currentTime = NOW + 5.5;
    app.platform.runFrames();
    expect(app.store.get()).toMatchObject({ playing: false, playhead: 50 });
    expect(app.platform.frames.size).toBe(0);
  });

  test('stop silences every source, closes the context, cancels the frame, keeps the playhead', () => {
    const { app } = start(14);
    const c = live(app);
    const unstarted = new FakeSource();
    app.preview.sources.push(unstarted as unknown as AudioScheduledSourceNode);
    app.store.update(() => ({ playhead: 21 }));
    stopPlayback(app);
    expect(c.sources.every((s) => s.stopped)).toBe(true);
    expect(c.closed).toBe(true);
    expect(app.preview).toMatchObject({ context: null, sources: [], frame: null });
    expect(app.platform.frames.size).toBe(0);
    expect(app.store.get()).toMatchObject({ playing: false, playhead: 21 });
  });

  test('pause and play resume at the paused position with a new context', () => {
    const app = fakeApp(threeSongs());
    app.platform.clock = NOW;
    const audio = recordingAudio();
    playFrom(app, 0, audio);
    live(app).currentTime = NOW + 12;
    app.platform.runFrames();
    togglePlay(app, audio);
    expect(app.store.get()).toMatchObject({ playing: false, playhead: 12 });
    togglePlay(app, audio);
    expect(app.platform.contexts).toHaveLength(2);
    expect(app.platform.contexts[0].closed).toBe(true);
    expect(live(app).sources[0].started).toEqual({ when: NOW, offset: 12 });
    expect(app.store.get().playing).toBe(true);
  });

  test('seeking while playing restarts there; while paused it only moves the playhead', () => {
    const app = fakeApp(threeSongs());
    const audio = recordingAudio();
    seekTo(app, 8, audio);
    expect(app.platform.contexts).toHaveLength(0);
    expect(app.store.get().playhead).toBe(8);
    playFrom(app, undefined, audio);
    expect(live(app).sources[0].started).toEqual({ when: 0, offset: 8 });
    seekTo(app, 31, audio);
    expect(app.platform.contexts).toHaveLength(2);
    expect(app.store.get().playhead).toBe(31);
    expect(live(app).sources.map((s) => s.started?.offset)).toEqual([17, 1]);
  });

  test('teardown releases everything without touching the state', () => {
    const { app } = start(0);
    const c = live(app);
    const before = app.store.get();
    releasePreview(app);
    expect(c.closed).toBe(true);
    expect(c.sources.every((s) => s.stopped)).toBe(true);
    expect(app.platform.frames.size).toBe(0);
    expect(app.store.get()).toBe(before);
  });
});

describe('playback errors', () => {
  test('a context that cannot be made is reported and nothing plays', () => {
    const app = fakeApp(threeSongs());
    app.platform.refuse = () => true;
    playFrom(app, 0, recordingAudio());
    expect(app.store.get()).toMatchObject({
      playing: false,
      status: 'Playback error: NotSupportedError: refused',
    });
    expect(app.platform.frames.size).toBe(0);
  });

  test('a refused automation ends the build; what started stays until the next stop', () => {
    const app = fakeApp(threeSongs());
    const audio = recordingAudio();
    let curves = 0;
    audio.makeFadeCurve = () => {
      if (++curves === 2) throw new RangeError('curve refused');
      return Float32Array.of(1, 1);
    };
    playFrom(app, 0, audio);
    expect(app.store.get()).toMatchObject({ playing: false, status: 'Playback error: RangeError: curve refused' });
    expect(app.preview.sources).toHaveLength(1);
    expect(app.preview.context).not.toBeNull();
    stopPlayback(app);
    expect(live(app).closed).toBe(true);
  });
});

describe('a play is built once the button showing it is painted', () => {
  const held = () => {
    const app = fakeApp(threeSongs());
    app.platform.holdPaints = true;
    return app;
  };

  test('the button shows the play at once; the same graph is built after the paint', () => {
    const app = held();
    const audio = recordingAudio();
    app.store.update(() => ({ playhead: 31 }));
    togglePlay(app, audio);
    expect(app.store.get().playing).toBe(true);
    expect(app.platform.contexts).toHaveLength(0);
    app.platform.runPaints();
    const now = fakeApp(threeSongs());
    const direct = recordingAudio();
    now.store.update(() => ({ playhead: 31 }));
    togglePlay(now, direct);
    expect(live(app).sources.map((s) => s.started)).toEqual(live(now).sources.map((s) => s.started));
    expect(audio.recorded).toEqual(direct.recorded);
    expect(app.platform.frames.size).toBe(1);
  });

  test.each([
    ['a stop', (app: FakeApp) => stopPlayback(app)],
    ['a second click', (app: FakeApp) => togglePlay(app, recordingAudio())],
    ['stop and rewind', (app: FakeApp) => stopAndRewind(app)],
  ])('%s before the paint leaves it unbuilt and stopped', (_, stop) => {
    const app = held();
    togglePlay(app, recordingAudio());
    stop(app);
    app.platform.runPaints();
    expect(app.platform.contexts).toHaveLength(0);
    expect(app.store.get().playing).toBe(false);
    expect(app.platform.frames.size).toBe(0);
  });

  test('a seek before the paint builds only the play from the new position', () => {
    const app = held();
    togglePlay(app, recordingAudio());
    seekTo(app, 40, recordingAudio());
    app.platform.runPaints();
    expect(app.platform.contexts).toHaveLength(1);
    expect(app.preview.origin).toBe(live(app).currentTime - 40);
  });

  test('songs all removed before the paint: nothing is built and the play ends', () => {
    const app = held();
    togglePlay(app, recordingAudio());
    app.store.update(() => ({ songs: [] }));
    app.platform.runPaints();
    expect(app.platform.contexts).toHaveLength(0);
    expect(app.store.get().playing).toBe(false);
  });
});

describe('Preview join', () => {
  test.each([
    { selected: 0, expected: 11 },
    { selected: 1, expected: 27 },
    { selected: 5, expected: 27 },
  ])('join $selected starts at $expected s', ({ selected, expected }) => {
    const app = fakeApp({ ...threeSongs(), selectedTransition: selected });
    expect(previewJoinStart(app)).toBe(expected);
  });

  test('a join whose overlap begins less than three seconds in starts at 0', () => {
    const app = fakeApp({ songs: [song('a', 4), song('b', 4)], transitions: [blend] });
    expect(previewJoinStart(app)).toBe(0);
  });
});
