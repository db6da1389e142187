import { defineConfig } from 'vitest/config';

// Tests that drive Debian's Chromium through playwright-core; see frontend/tests/browser/harness.ts.
export default defineConfig({
  test: {
    include: ['frontend/tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: 4,
  },
});
