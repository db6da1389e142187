import { availableParallelism } from 'node:os';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startDisplay, type Display } from '../e2e/harness';
import { soak } from '../e2e/soak';

// The desktop application under a long session of real X input with 12 five-minute songs: the
// web process must keep its pid, nothing may be logged as a crash, and the mix must come out
// with the same songs and the untouched joins as they went in. It prints the frame times too.
// Run: scripts/bench soak   (SOAK_INPUTS=300, SOAK_SEED=1, SOAK_SONG_SECONDS=300; any WEBKIT_*
// or LIBGL_* variable set here is passed on to the application, to compare painting settings)

const INPUTS = Number(process.env.SOAK_INPUTS ?? 300);
const SEED = Number(process.env.SOAK_SEED ?? 1);
const SONG_SECONDS = Number(process.env.SOAK_SONG_SECONDS ?? 300);

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(() => display?.stop());

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

test(`${INPUTS} inputs with 12 songs of ${SONG_SECONDS} s loaded`, async () => {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => /^(WEBKIT_|LIBGL_|GALLIUM_)/.test(k)));
  const started = Date.now();
  const result = await soak(display, {
    songs: 12,
    songSeconds: SONG_SECONDS,
    inputs: INPUTS,
    seed: SEED,
    env,
    log: (line) => console.log(`  ${((Date.now() - started) / 1000).toFixed(0)} s: ${line}`),
  });
  const frames = [...result.frameTimes].sort((a, b) => a - b);
  console.log(
    [
      `Soak: ${INPUTS} inputs, seed ${SEED}, ${availableParallelism()} cores available, ${(Date.now() - started) / 1000} s; environment ${JSON.stringify(env)}`,
      `inputs by kind: ${JSON.stringify(result.inputsByKind)}`,
      `page input to its second frame: median ${quantile(frames, 0.5)} ms, 90% ${quantile(frames, 0.9)} ms, max ${frames[frames.length - 1]} ms (${frames.length} clicks)`,
      `web process pids: ${result.webPids.join(', ')}`,
      `crash lines: ${result.crashLines.length ? result.crashLines.join(' | ') : 'none'}`,
      `failed inputs: ${result.failures.length ? result.failures.join(' | ') : 'none'}`,
      `mix: ${result.mixProblem ?? 'intact'}; status line: ${result.status}`,
    ].join('\n'),
  );
  expect(result.webPids).toHaveLength(1);
  expect(result.crashLines).toEqual([]);
  expect(result.mixProblem).toBeUndefined();
  expect(result.failures).toEqual([]);
});
