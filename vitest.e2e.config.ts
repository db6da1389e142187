import { defineConfig } from 'vitest/config';

// The built desktop host under Xvfb, driven from outside.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    // Budgets for a failure on a heavily loaded machine; a passing run takes a few minutes.
    testTimeout: 600_000,
    hookTimeout: 600_000,
    fileParallelism: false,
    passWithNoTests: true,
  },
});
