import { defineConfig } from 'vite';

// The page is built from frontend/ into dist/, which the desktop host embeds.
export default defineConfig({
  root: 'frontend',
  base: './',
  build: { outDir: '../dist', emptyOutDir: true, assetsInlineLimit: 0 },
  oxc: { jsx: { runtime: 'automatic' } },
  test: {
    root: '.',
    include: ['frontend/src/**/*.test.{ts,tsx}'],
    environment: 'node',
    // A bound for hangs, not a speed check: sample-exact reference tests take seconds on a loaded machine.
    testTimeout: 30_000,
  },
});
