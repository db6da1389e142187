import { afterEach, expect, test, vi } from 'vitest';
import { layoutMix, type Track, type Transition } from '../mix/model';
import { planParts, type MixPart } from './parts';
import { mixFrames, renderMixWav } from './render';
import { WAV_HEADER_BYTES } from './wav';

const RATE = 44_100;

function silentSong(seconds: number): Track {
  const buffer = { sampleRate: RATE, duration: seconds, length: seconds * RATE, numberOfChannels: 2 } as AudioBuffer;
  return { id: `${seconds}`, name: 'song', buffer, duration: seconds, waveform: [], bpm: 120, color: '#ff8538' };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

test('a part that finishes while the page gives way, after every other part is in, still goes into the file', async () => {
  // The page's work budget is always spent, so the export gives way at every chance, each time
  // through this stand-in for its task queue.
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (clock += 100));
  let onGiveWay = () => undefined as void;
  class Channel {
    port1 = { onmessage: null as (() => void) | null, close: () => undefined };
    port2 = {
      postMessage: () => {
        onGiveWay();
        setTimeout(() => this.port1.onmessage?.(), 0);
      },
    };
  }
  vi.stubGlobal('MessageChannel', Channel);

  const songs = [silentSong(30), silentSong(30)];
  const transitions: Transition[] = [{ preset: 0, seconds: 4, intensity: 0.5 }];
  const { frames } = mixFrames(songs, transitions);
  const count = planParts(transitions, layoutMix(songs, transitions), RATE, frames).length;
  expect(count).toBeGreaterThan(2);

  // The parts before the last two render at once. The one before the last finishes soon after the
  // last has started; the last, at the second time the page gives way after the one before it has
  // been summed and released: while the blocks it completed go to the writer.
  const finish: (() => void)[] = [];
  let launched = 0;
  let givenWay = -1;
  let timed = false;
  onGiveWay = () => {
    if (launched === count && finish.length === 2 && !timed) {
      timed = true;
      // Later than the page's own task, so that the export is waiting on the rendering by then.
      setTimeout(finish[0], 5);
    } else if (givenWay >= 0 && ++givenWay === 2) finish[1]();
  };
  const renderPart = (...args: unknown[]): Promise<AudioBuffer> => {
    const part = args[4] as MixPart;
    const index = launched++;
    const channels = [0, 1].map(() => new Float32Array(part.end - part.from).fill(0.25));
    let reads = 0;
    const rendered = {
      numberOfChannels: 2,
      length: channels[0].length,
      getChannelData: (c: number) => {
        // Read once to be summed and once to be released.
        if (index === count - 2 && c === 1 && ++reads === 2) givenWay = 0;
        return channels[c];
      },
    } as unknown as AudioBuffer;
    if (index < count - 2) return Promise.resolve(rendered);
    return new Promise((done) => finish.push(() => done(rendered)));
  };

  const file = await renderMixWav(songs, transitions, 1, { seed: 1, workers: 2, horizonParts: count, renderPart });
  expect(launched).toBe(count);
  expect(givenWay).toBeGreaterThanOrEqual(2);
  expect(file.length).toBe(WAV_HEADER_BYTES + frames * 4);
  // The last frames come from the last part alone: 0.25 encodes as about 8,192.
  const last = new Int16Array(file.buffer, file.length - 4, 2);
  expect(Math.abs(last[0] - 8192)).toBeLessThanOrEqual(1);
});
