import { describe, expect, test } from 'vitest';
import { endsBeforeItsSamples } from './chunks';
import { sampleBuffer } from './samples';
import { encodeWav } from './wav';

const text = (s: string) => [...s].map((c) => c.charCodeAt(0));
const u32 = (n: number, littleEndian: boolean) => {
  const bytes = [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24];
  return littleEndian ? bytes : bytes.reverse();
};
type Chunk = [tag: string, size: number, body: number];
/** A file of `form` and `type` holding the chunks as written, each a tag with its stated size and bytes. */
const file = (form: string, type: string, littleEndian: boolean, ...chunks: Chunk[]) => {
  const bytes = [...text(form), ...u32(0, littleEndian), ...text(type)];
  for (const [tag, size, body] of chunks) bytes.push(...text(tag), ...u32(size, littleEndian), ...new Array<number>(body).fill(0));
  return new Uint8Array(bytes).buffer;
};
const wav = (...chunks: Chunk[]) => file('RIFF', 'WAVE', true, ...chunks);
const aiff = (...chunks: Chunk[]) => file('FORM', 'AIFF', false, ...chunks);
const FMT: Chunk = ['fmt ', 16, 16];
const COMM: Chunk = ['COMM', 18, 18];

describe('endsBeforeItsSamples', () => {
  test.each([
    // As another encoder writes them: a LIST chunk before the samples, the file cut after its header.
    { what: 'WAV, ends right after a chunk header', bytes: wav(FMT, ['LIST', 26, 0]), ends: true },
    { what: 'WAV, ends inside a chunk before the samples', bytes: wav(FMT, ['LIST', 26, 6]), ends: true },
    { what: 'WAV, ends inside a chunk header', bytes: wav(FMT).slice(0, 40), ends: true },
    { what: 'WAV, ends after its format chunk', bytes: wav(FMT), ends: true },
    { what: 'WAV, has only its RIFF header', bytes: wav(), ends: true },
    { what: 'WAV, reaches its samples', bytes: wav(FMT, ['LIST', 26, 26], ['data', 8, 8]), ends: false },
    { what: 'WAV, reaches a data chunk with no samples', bytes: wav(FMT, ['data', 0, 0]), ends: false },
    { what: 'WAV, reaches its samples past an odd chunk and its pad', bytes: wav(FMT, ['note', 3, 4], ['data', 4, 4]), ends: false },
    { what: 'WAV, claims more samples than it holds', bytes: wav(FMT, ['data', 0xfffffff0, 4]), ends: false },
    { what: 'WAV, has a chunk this walk cannot read', bytes: wav(FMT, ['\x00\x01ab', 2, 2]), ends: false },
    { what: 'AIFF, ends inside its common chunk', bytes: aiff(['COMM', 18, 8]), ends: true },
    { what: 'AIFF, ends inside a chunk header', bytes: aiff(COMM).slice(0, 16), ends: true },
    { what: 'AIFF, ends after its common chunk', bytes: aiff(COMM), ends: true },
    { what: 'AIFF, reaches its samples', bytes: aiff(COMM, ['SSND', 12, 12]), ends: false },
    { what: 'AIFF-C, reaches its samples', bytes: file('FORM', 'AIFC', false, ['FVER', 4, 4], COMM, ['SSND', 12, 12]), ends: false },
    { what: 'AIFF-C, ends before its samples', bytes: file('FORM', 'AIFC', false, ['FVER', 4, 4], COMM), ends: true },
    { what: 'another RIFF form', bytes: file('RIFF', 'AVI ', true, FMT), ends: false },
    { what: 'a RIFF form with AIFF chunks', bytes: file('RIFF', 'AIFF', true, COMM), ends: false },
    { what: 'not a file of chunks', bytes: new Uint8Array([0xff, 0xfb, 0x90, 0x64, ...new Array(40).fill(0)]).buffer, ends: false },
    { what: 'shorter than a form header', bytes: new Uint8Array(text('RIFF')).buffer, ends: false },
  ])('$what: $ends', ({ bytes, ends }) => {
    expect(endsBeforeItsSamples(bytes)).toBe(ends);
  });

  test('a whole file as encodeWav writes it reaches its samples, and its first 36 bytes do not', async () => {
    const whole = await encodeWav(sampleBuffer([new Float32Array(10), new Float32Array(10)], 44100), 1).arrayBuffer();
    expect(endsBeforeItsSamples(whole)).toBe(false);
    expect(endsBeforeItsSamples(whole.slice(0, 36))).toBe(true);
  });
});
