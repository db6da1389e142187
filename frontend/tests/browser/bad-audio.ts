// Files that a user may hand the import by mistake, written into a folder (Node side), each with
// what the import must make of it. None may keep a batch waiting.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export interface BadInput {
  name: string;
  what: string;
  /** A song, the failure text, or whichever the web view's decoder makes of it. */
  outcome: 'song' | 'failed' | 'either';
}

const EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'flac', 'aiff'];

/** Bytes of a fixed seed, the same on every run. */
function randomBytes(length: number): Uint8Array {
  let seed = 0x2545f491;
  return new Uint8Array(length).map(() => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed >>> 24;
  });
}

/** The 44-byte header of a 16-bit stereo 44.1 kHz WAV whose data holds `bytes` bytes. */
function wavHeader(bytes: number): Buffer {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + bytes, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(bytes, 40);
  return header;
}

function ffmpeg(...args: string[]): void {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
}

/** Writes every bad input into `folder` and answers them in a fixed order. */
export function writeBadInputs(folder: string): BadInput[] {
  const at = (name: string) => join(folder, name);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-ac', '2', '-ar', '44100', '-c:a', 'libmp3lame', at('tone-source.mp3'));
  ffmpeg('-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=stereo', '-t', '2', '-c:a', 'libmp3lame', at('silence.mp3'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.05', '-ac', '2', '-ar', '44100', '-c:a', 'pcm_s16le', at('blip.wav'));

  writeFileSync(at('empty.mp3'), '');
  writeFileSync(at('cut.mp3'), readFileSync(at('tone-source.mp3')).subarray(0, 1000));
  const wav = readFileSync(at('blip.wav'));
  writeFileSync(at('header-only.wav'), wavHeader(0));
  // ffmpeg writes a LIST chunk before the data, so 44 bytes end inside it.
  writeFileSync(at('cut-header.wav'), wav.subarray(0, 44));
  const dataAt = wav.indexOf('data') + 8;
  const huge = Buffer.from(wav);
  huge.writeUInt32LE(0xfffffff0, 4);
  huge.writeUInt32LE(0xfffffff0, dataAt - 4);
  writeFileSync(at('huge-header.wav'), huge);
  writeFileSync(at('notes.mp3'), 'Set list for Friday: open with the slow one, then build.\n'.repeat(8));
  const noise = randomBytes(4096);
  for (const ext of EXTENSIONS) writeFileSync(at(`random.${ext}`), noise);

  return [
    { name: 'empty.mp3', what: 'an empty file', outcome: 'failed' },
    { name: 'cut.mp3', what: 'the first 1,000 bytes of an MP3', outcome: 'either' },
    { name: 'header-only.wav', what: 'a WAV header with no data', outcome: 'failed' },
    { name: 'cut-header.wav', what: 'a WAV cut short inside its header', outcome: 'failed' },
    ...EXTENSIONS.map((ext): BadInput => ({ name: `random.${ext}`, what: `random bytes as .${ext}`, outcome: 'failed' })),
    { name: 'notes.mp3', what: 'a text file', outcome: 'failed' },
    { name: 'huge-header.wav', what: 'a WAV whose header claims 4 GB', outcome: 'either' },
    { name: 'silence.mp3', what: 'an MP3 of pure silence', outcome: 'song' },
    { name: 'blip.wav', what: 'a 0.05 s song', outcome: 'song' },
  ];
}
