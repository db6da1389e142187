import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

export interface Harness {
  /** Base address of the dev server that serves frontend/ (modules are transformed on request). */
  url: string;
  context: BrowserContext;
  page: Page;
  /** A fresh tab in the same browser, already on `path`. */
  newPage(path?: string): Promise<Page>;
  close(): Promise<void>;
}

/**
 * Starts a Vite dev server over frontend/ and a headless Debian Chromium with a fresh profile,
 * and opens `path` (default: the blank test page, whose `window.load(path)` imports a module).
 * Headless Chromium hides its scrollbars; `scrollbars` shows them, taking width from the page as
 * an ordinary browser on Linux does.
 */
export async function openHarness(path = '/tests/browser/blank.html', { scrollbars = false } = {}): Promise<Harness> {
  const server: ViteDevServer = await createServer({
    configFile: resolve(import.meta.dirname, '../../../vite.config.ts'),
    server: { port: 0, host: '127.0.0.1', strictPort: false, hmr: false },
    logLevel: 'error',
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  const url = `http://127.0.0.1:${address.port}`;
  const profile = mkdtempSync(join(tmpdir(), 'tavrel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    viewport: { width: 1450, height: 900 },
    acceptDownloads: true,
  });
  // The dev server compiles the page on its first load: on a loaded machine that outlasts playwright's 30 s.
  context.setDefaultNavigationTimeout(120_000);
  context.setDefaultTimeout(60_000);
  const newPage = async (p = path) => {
    const page = await context.newPage();
    page.on('pageerror', (err) => console.error('[page error]', err));
    await page.goto(url + p);
    return page;
  };
  const [first] = context.pages();
  if (first) await first.close();
  const page = await newPage();
  return {
    url,
    context,
    page,
    newPage,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
