import { defineConfig } from 'vitest/config';

// Benchmarks print figures; they are not part of scripts/test. Run: scripts/bench [name filter]
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 1_800_000,
    hookTimeout: 600_000,
    fileParallelism: false,
    silent: false,
  },
});
