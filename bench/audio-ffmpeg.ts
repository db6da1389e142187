import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BENCH_JOINS, fillSongChannel, RATE, songFrames } from './audio-songs';

// Debian's ffmpeg doing the nearest same work as an export on the benchmarks' songs and joins:
// a crossfade per join, a limiter and triangular dither to 16 bits (Node side only).

/** Mixes the songs of `durations` with ffmpeg; answers its milliseconds and the file's size. */
export async function ffmpegMix(durations: readonly number[]): Promise<{ ms: number; bytes: number }> {
  const folder = mkdtempSync(join(tmpdir(), 'tavrel-bench-'));
  try {
    const files = durations.map((seconds, index) => writeSongWav(folder, index, seconds));
    const overlaps = BENCH_JOINS.map((j, i) => Math.min(j.seconds, 0.7 * durations[i], 0.7 * durations[i + 1]));
    const chain = overlaps
      .map((d, i) => `${i === 0 ? '[0]' : `[m${i}]`}[${i + 1}]acrossfade=d=${d}[m${i + 1}]`)
      .join(';');
    const filter =
      `${chain};[m${overlaps.length}]alimiter=limit=0.891:attack=5:release=80:level=disabled[l];` +
      `[l]aresample=osf=s16:dither_method=triangular[out]`;
    const output = join(folder, 'mix.wav');
    const args = ['-hide_banner', '-loglevel', 'error', '-y'];
    for (const f of files) args.push('-i', f);
    args.push('-filter_complex', filter, '-map', '[out]', '-c:a', 'pcm_s16le', output);
    const start = performance.now();
    await run('ffmpeg', args);
    const ms = performance.now() - start;
    return { ms, bytes: statSync(output).size };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** Writes song `index` as a stereo 32-bit float WAV file, block by block; answers its path. */
function writeSongWav(folder: string, index: number, seconds: number): string {
  const path = join(folder, `song-${index}.wav`);
  const frames = songFrames(seconds);
  const data = frames * 2 * 4;
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20); // IEEE float
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 8, 28);
  header.writeUInt16LE(8, 32);
  header.writeUInt16LE(32, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data, 40);
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, header);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    fillSongChannel(index, 0, left);
    fillSongChannel(index, 1, right);
    const block = 1 << 16;
    const interleaved = new Float32Array(block * 2);
    for (let from = 0; from < frames; from += block) {
      const n = Math.min(block, frames - from);
      for (let k = 0; k < n; k++) {
        interleaved[2 * k] = left[from + k];
        interleaved[2 * k + 1] = right[from + k];
      }
      writeSync(fd, new Uint8Array(interleaved.buffer, 0, n * 8));
    }
  } finally {
    closeSync(fd);
  }
  return path;
}

/** Runs a command to its end; fails with its error output when it does not succeed. */
export function run(command: string, args: string[], cwd?: string): Promise<void> {
  return new Promise((done, fail) => {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    child.on('error', fail);
    child.on('close', (code) => (code === 0 ? done() : fail(new Error(`${command} ${code}: ${errors}`))));
  });
}
