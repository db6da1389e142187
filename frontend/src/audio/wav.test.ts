import { describe, expect, test } from 'vitest';
import { uniformSource } from './dither';
import { sampleBuffer } from './samples';
import { ditherState } from './dither';
import { encodeInto, encodeWav, pcm16, wavFile, wavHeader } from './wav';

/** The encoder as the plain steps: one DataView write per sample, two generator calls each. */
function referenceWav(channels: Float32Array[], rate: number, seed: number): Uint8Array {
  const frames = channels[0]?.length ?? 0;
  const random = uniformSource(seed);
  const bytes = new Uint8Array(44 + frames * channels.length * 2);
  bytes.set(wavHeader(frames, channels.length, rate));
  const view = new DataView(bytes.buffer);
  let offset = 44;
  for (let k = 0; k < frames; k++) {
    for (const channel of channels) {
      const r1 = random();
      const r2 = random();
      const v = Math.min(1, Math.max(-1, channel[k] + (r1 - r2) / 32768));
      const step = v < 0 ? Math.round(v * 32768) : Math.round(v * 32767);
      view.setInt16(offset, step, true);
      offset += 2;
    }
  }
  return bytes;
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

async function samplesOf(blob: Blob): Promise<Int16Array> {
  const bytes = await bytesOf(blob);
  return new Int16Array(bytes.buffer.slice(44));
}

function noise(frames: number, amplitude: number, seed: number): Float32Array {
  const random = uniformSource(seed);
  return Float32Array.from({ length: frames }, () => (random() * 2 - 1) * amplitude);
}

const ascii = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));

describe('encodeWav', () => {
  test('writes the canonical 44-byte header and nothing after the samples', async () => {
    const frames = 1234;
    const blob = encodeWav(sampleBuffer([noise(frames, 0.5, 1), noise(frames, 0.5, 2)], 44_100), 7);
    expect(blob.type).toBe('audio/wav');
    const bytes = await bytesOf(blob);
    const view = new DataView(bytes.buffer);
    const data = frames * 2 * 2;
    expect(bytes.length).toBe(44 + data);
    expect([ascii(bytes, 0), ascii(bytes, 8), ascii(bytes, 12), ascii(bytes, 36)]).toEqual([
      'RIFF',
      'WAVE',
      'fmt ',
      'data',
    ]);
    expect({
      chunkSize: view.getUint32(4, true),
      fmtSize: view.getUint32(16, true),
      format: view.getUint16(20, true),
      channels: view.getUint16(22, true),
      rate: view.getUint32(24, true),
      byteRate: view.getUint32(28, true),
      blockAlign: view.getUint16(32, true),
      bits: view.getUint16(34, true),
      dataSize: view.getUint32(40, true),
    }).toEqual({
      chunkSize: 36 + data,
      fmtSize: 16,
      format: 1,
      channels: 2,
      rate: 44_100,
      byteRate: 176_400,
      blockAlign: 4,
      bits: 16,
      dataSize: data,
    });
  });

  const adversarial = Float32Array.from([
    0, -0, 1, -1, 1.5, -1.5, NaN, Infinity, -Infinity, 1e10, -1e10, 0.5 / 32767, -0.5 / 32768,
    32766.5 / 32767, -32767.5 / 32768, 1e-30, -1e-30, 0.999, -0.999,
  ]);
  const cases = [
    { name: 'noise, stereo', channels: [noise(5000, 0.9, 3), noise(5000, 0.9, 4)] },
    { name: 'loud noise, stereo', channels: [noise(3000, 3, 5), noise(3000, 3, 6)] },
    { name: 'adversarial values, stereo', channels: [adversarial, adversarial.slice().reverse()] },
    { name: 'adversarial values, mono', channels: [adversarial] },
    { name: 'three channels', channels: [noise(700, 1, 7), adversarial.slice(0, 700), noise(700, 0.1, 8)].map((c) => { const x = new Float32Array(700); x.set(c.subarray(0, 700)); return x; }) },
    { name: 'more frames than one block', channels: [noise(300_001, 0.7, 9), noise(300_001, 0.7, 10)] },
    { name: 'one frame', channels: [Float32Array.of(0.25), Float32Array.of(-0.25)] },
    { name: 'no frames', channels: [new Float32Array(0), new Float32Array(0)] },
  ];
  test.each(cases)('gives the bytes of the plain steps: $name', async ({ channels }) => {
    for (const seed of [0, 1, 0xffffffff]) {
      const actual = await bytesOf(encodeWav(sampleBuffer(channels, 48_000), seed));
      const expected = referenceWav(channels, 48_000, seed);
      expect(actual.length).toBe(expected.length);
      expect(actual.findIndex((byte, i) => byte !== expected[i])).toBe(-1);
    }
  });

  test('silence encodes to steps of −1, 0 and +1, and the dither is fresh on every call', async () => {
    const silence = sampleBuffer([new Float32Array(20_000), new Float32Array(20_000)], 44_100);
    const first = await samplesOf(encodeWav(silence));
    const second = await samplesOf(encodeWav(silence));
    expect(new Set(first)).toEqual(new Set([-1, 0, 1]));
    expect(first).not.toEqual(second);
    // triangular over ±1 step: r1 − r2 ≥ ½ for one draw in eight, either way
    for (const step of [1, -1]) {
      const share = first.filter((s) => s === step).length / first.length;
      expect(share).toBeGreaterThan(0.11);
      expect(share).toBeLessThan(0.14);
    }
  });

  test('samples beyond ±1 clamp to 32,767 and −32,768; ±1 itself lies within one step', async () => {
    const beyond = Float32Array.from({ length: 2000 }, (_, k) =>
      [1.0001, 2, 1e6, Infinity, -1.0001, -2, -1e6, -Infinity][k % 8],
    );
    const steps = await samplesOf(encodeWav(sampleBuffer([beyond], 44_100), 3));
    steps.forEach((s, k) => expect(s).toBe(k % 8 < 4 ? 32767 : -32768));
    const edges = Float32Array.from({ length: 2000 }, (_, k) => (k % 2 ? -1 : 1));
    const edgeSteps = await samplesOf(encodeWav(sampleBuffer([edges], 44_100), 4));
    edgeSteps.forEach((s, k) => expect(k % 2 ? [-32768, -32767] : [32766, 32767]).toContain(s));
  });
});

describe('pcm16', () => {
  test.each([
    [0, 0],
    [1, 32767],
    [-1, -32768],
    [7, 32767],
    [-7, -32768],
    [0.5 / 32767, 1],
    [1.5 / 32767, 2],
    [32766.5 / 32767, 32767],
    [-0.5 / 32768, 0],
    [-1.5 / 32768, -1],
    [-32767.5 / 32768, -32767],
    [0.4 / 32767, 0],
    [-0.6 / 32768, -1],
  ])('%f → %i', (v, step) => {
    expect(pcm16(v) + 0).toBe(step);
  });
});

test('a file too long for the 32-bit size fields is refused', () => {
  expect(() => wavHeader(2 ** 30, 2, 44_100)).toThrow(RangeError);
  expect(() => wavHeader(2 ** 30 - 11, 2, 44_100)).not.toThrow();
});

describe('encodeInto, block by block into wavFile', () => {
  test.each([
    { name: 'stereo noise in blocks of 1,000', channels: [noise(10_007, 1.2, 11), noise(10_007, 1.2, 12)], block: 1000 },
    { name: 'mono noise in blocks of 1', channels: [noise(333, 0.8, 13)], block: 1 },
    { name: 'stereo in one block', channels: [noise(4096, 0.5, 14), noise(4096, 0.5, 15)], block: 4096 },
  ])('gives the bytes of encodeWav with the same seed: $name', async ({ channels, block }) => {
    const frames = channels[0].length;
    const file = wavFile(frames, channels.length, 44_100);
    const state = ditherState(77);
    for (let at = 0; at < frames; at += block) {
      encodeInto(file, channels.map((c) => c.subarray(at, Math.min(frames, at + block))), at, state);
    }
    const expected = await bytesOf(encodeWav(sampleBuffer(channels, 44_100), 77));
    expect(file.length).toBe(expected.length);
    expect(file.findIndex((byte, i) => byte !== expected[i])).toBe(-1);
  });

  test('a block past the end of the file is refused', () => {
    const file = wavFile(10, 2, 44_100);
    expect(() => encodeInto(file, [new Float32Array(4), new Float32Array(4)], 8, ditherState(1))).toThrow(RangeError);
  });
});
