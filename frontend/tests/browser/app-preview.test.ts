import { afterAll, beforeAll, expect, test } from 'vitest';
import { openHarness, type Harness } from './harness';

// The live preview on Chromium's real audio graph: every start position must schedule without
// the platform refusing an automation, and the clock must drive the playhead.

let h: Harness;
beforeAll(async () => {
  h = await openHarness();
});
afterAll(async () => {
  await h?.close();
});

interface Outcome {
  status: string;
  playing: boolean;
  sources: number;
  contextState: string | null;
}

/** Three 12 s songs joined by a scratch (19) and a backspin (24); plays from `position`. */
function playAt(position: number): Promise<Outcome> {
  return h.page.evaluate(async (position) => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const preview = (await load('/src/app/preview.ts')) as typeof import('../../src/app/preview');
    const state = (await load('/src/app/state.ts')) as typeof import('../../src/app/state');
    const context = (await load('/src/app/context.ts')) as typeof import('../../src/app/context');
    const rate = 44100;
    const song = (name: string, hz: number) => {
      const buffer = new AudioBuffer({ length: rate * 12, sampleRate: rate, numberOfChannels: 2 });
      for (let c = 0; c < 2; c++) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < data.length; i++) data[i] = 0.3 * Math.sin((2 * Math.PI * hz * i) / rate);
      }
      return { id: name, name, buffer, duration: 12, waveform: [], bpm: 120, color: '#ff8538' };
    };
    const store = state.createStore({
      ...state.INITIAL_STATE,
      songs: [song('a', 220), song('b', 330), song('c', 440)],
      transitions: [
        { preset: 19, seconds: 4, intensity: 0.8 },
        { preset: 24, seconds: 5, intensity: 0.6 },
      ],
    });
    const ctx = {
      store,
      shell: {} as never,
      preview: context.createPreviewRefs(),
      fileInput: { current: null },
      platform: context.BROWSER_PLATFORM,
    };
    preview.playFrom(ctx, position);
    // The play is built once the next frame is painted, before the frame after it follows the clock.
    while (ctx.preview.pending) await new Promise((r) => requestAnimationFrame(r));
    const s = store.get();
    const outcome = {
      status: s.status,
      playing: s.playing,
      sources: ctx.preview.sources.length,
      contextState: ctx.preview.context?.state ?? null,
    };
    preview.stopPlayback(ctx);
    return outcome;
  }, position);
}

// Timeline: a 0–12, b 8–20 (4 s scratch join), c 15–27 (5 s backspin join).
test.each([
  { what: 'the start', at: 0, sources: 5 },
  { what: "a song's start, which is the scratch join's start", at: 8, sources: 5 },
  { what: 'inside the scratch join', at: 10, sources: 4 },
  { what: "the backspin join's start", at: 15, sources: 3 },
  { what: 'inside the last fade-in', at: 17, sources: 2 },
  { what: 'the end', at: 27, sources: 0 },
])('a play from $what ($at s) schedules without an error', async ({ at, sources }) => {
  const outcome = await playAt(at);
  expect(outcome).toMatchObject({ status: 'Drop tracks to begin your session', playing: true, sources });
  expect(outcome.contextState).not.toBe('closed');
});

test('the frame loop follows the audio clock and stops at the end of the mix', async () => {
  const result = await h.page.evaluate(async () => {
    const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
    const preview = (await load('/src/app/preview.ts')) as typeof import('../../src/app/preview');
    const state = (await load('/src/app/state.ts')) as typeof import('../../src/app/state');
    const context = (await load('/src/app/context.ts')) as typeof import('../../src/app/context');
    const buffer = new AudioBuffer({ length: 44100, sampleRate: 44100, numberOfChannels: 1 });
    const store = state.createStore({
      ...state.INITIAL_STATE,
      songs: [{ id: 'a', name: 'a', buffer, duration: 1, waveform: [], bpm: 120, color: '#ff8538' }],
    });
    const ctx = {
      store,
      shell: {} as never,
      preview: context.createPreviewRefs(),
      fileInput: { current: null },
      platform: context.BROWSER_PLATFORM,
    };
    preview.playFrom(ctx, 0.4);
    const heads: number[] = [];
    const started = performance.now();
    while (store.get().playing && performance.now() - started < 20_000) {
      await new Promise((r) => setTimeout(r, 50));
      heads.push(store.get().playhead);
    }
    return { heads, playing: store.get().playing, playhead: store.get().playhead, frame: ctx.preview.frame };
  });
  expect(result.playing).toBe(false);
  expect(result.playhead).toBe(1);
  expect(result.frame).toBeNull();
  // The playhead only moves forward while it plays.
  expect(result.heads.every((v, i) => i === 0 || v >= result.heads[i - 1])).toBe(true);
});
