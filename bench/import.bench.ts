import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { computeWaveform, estimateBpm } from '../frontend/src/app/analysis';
import { openHarness } from '../frontend/tests/browser/harness';

// Import cost of one song: decoding, the waveform and the tempo estimate, which all run on the
// page's thread right after each song decodes. Run: scripts/bench import

const RATE = 44100;
const SECONDS = 300;
const RUNS = 5;
const BROWSER_RUNS = 3;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (n: number) => `${n.toFixed(1)} ms`;

/** A 5-minute song: pink noise with a kick every 0.5 s, so the tempo search has work to do. */
function songSamples(): Float32Array {
  const out = new Float32Array(RATE * SECONDS);
  let x = 12345;
  let pink = 0;
  for (let i = 0; i < out.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    pink = 0.97 * pink + 0.03 * ((x / 0xffffffff) * 2 - 1);
    const beat = i % (RATE / 2);
    const kick = beat < 2000 ? 0.8 * Math.sin(beat * 0.01) * (1 - beat / 2000) : 0;
    out[i] = pink * 2 + kick;
  }
  return out;
}

it('measures estimateBpm and computeWaveform in Node', () => {
  const samples = songSamples();
  let sink = 0;
  const bpm: number[] = [];
  const wave: number[] = [];
  for (let r = 0; r < RUNS + 1; r++) {
    const t0 = performance.now();
    sink += estimateBpm(samples, RATE);
    const t1 = performance.now();
    sink += computeWaveform(samples)[0];
    const t2 = performance.now();
    if (r > 0) {
      bpm.push(t1 - t0);
      wave.push(t2 - t1);
    }
  }
  console.log(`Node, ${SECONDS} s mono channel at ${RATE} Hz, median of ${RUNS} (after one warm-up):`);
  console.log(`  estimateBpm      ${ms(median(bpm))}   (reads ${estimateBpm(samples, RATE)} BPM)`);
  console.log(`  computeWaveform  ${ms(median(wave))}`);
  if (Number.isNaN(sink)) console.log('');
});

it('measures decode + waveform + BPM of a 5-minute stereo song in Chromium', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'tavrel-bench-'));
  const h = await openHarness();
  try {
    const source = join(folder, 'song.wav');
    execFileSync('ffmpeg', [
      '-v', 'error', '-y', '-f', 'lavfi', '-i', `anoisesrc=d=${SECONDS}:c=pink:a=0.3:r=${RATE}`,
      '-f', 'lavfi', '-i', `sine=f=55:d=${SECONDS}:r=${RATE}`,
      '-filter_complex', '[0][1]amix=inputs=2,volume=1.5', '-ac', '2', '-ar', String(RATE), '-c:a', 'pcm_s16le', source,
    ]);
    const formats: Record<string, string[]> = {
      'song.wav': [],
      'song.flac': [],
      'song.mp3': ['-c:a', 'libmp3lame', '-b:a', '256k'],
      'song.ogg': ['-c:a', 'libvorbis', '-q:a', '6'],
    };
    for (const [name, codec] of Object.entries(formats)) {
      if (name !== 'song.wav') execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', source, ...codec, join(folder, name)]);
    }
    await h.page.route('**/bench-audio/*', (route) => {
      const name = new URL(route.request().url()).pathname.split('/').pop() ?? '';
      return route.fulfill({ body: readFileSync(join(folder, name)), contentType: 'application/octet-stream' });
    });

    console.log(
      `Chromium, one ${SECONDS / 60}-minute stereo song at ${RATE} Hz, median of ${BROWSER_RUNS} ` +
        `(machine load average ${loadavg()[0].toFixed(1)}):`,
    );
    for (const name of Object.keys(formats)) {
      const result = await h.page.evaluate(
        async ({ name, runs }) => {
          const load = (window as unknown as { load: (p: string) => Promise<unknown> }).load;
          const analysis = (await load('/src/app/analysis.ts')) as typeof import('../frontend/src/app/analysis');
          const importer = (await load('/src/app/importer.ts')) as typeof import('../frontend/src/app/importer');
          const context = (await load('/src/app/context.ts')) as typeof import('../frontend/src/app/context');
          const state = (await load('/src/app/state.ts')) as typeof import('../frontend/src/app/state');
          const bytes = await (await fetch(`/bench-audio/${name}`)).arrayBuffer();
          const decode: number[] = [];
          const wave: number[] = [];
          const bpm: number[] = [];
          const whole: number[] = [];
          for (let r = 0; r < runs; r++) {
            const c = new AudioContext({ sampleRate: 44100 });
            const t0 = performance.now();
            const buffer = await c.decodeAudioData(bytes.slice(0));
            const t1 = performance.now();
            analysis.computeWaveform(buffer.getChannelData(0));
            const t2 = performance.now();
            analysis.estimateBpm(buffer.getChannelData(0), buffer.sampleRate);
            const t3 = performance.now();
            await c.close();
            decode.push(t1 - t0);
            wave.push(t2 - t1);
            bpm.push(t3 - t2);
            // The whole step as the import runs it: one batch of one song, context included.
            const ctx = {
              store: state.createStore(),
              shell: {} as never,
              preview: context.createPreviewRefs(),
              fileInput: { current: null },
              platform: context.BROWSER_PLATFORM,
            };
            const copy = bytes.slice(0);
            const t4 = performance.now();
            await importer.decodeSources(ctx, [{ name, data: async () => copy }], 0);
            whole.push(performance.now() - t4);
          }
          const mid = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
          return { size: bytes.byteLength, decode: mid(decode), wave: mid(wave), bpm: mid(bpm), whole: mid(whole) };
        },
        { name, runs: BROWSER_RUNS },
      );
      console.log(
        `  ${name.padEnd(10)} ${(result.size / 1e6).toFixed(1).padStart(5)} MB: ` +
          `decode ${ms(result.decode)}, waveform ${ms(result.wave)}, BPM ${ms(result.bpm)}; ` +
          `whole import step ${ms(result.whole)} per song`,
      );
    }
  } finally {
    await h.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
