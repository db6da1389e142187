// The built page in Debian's Chromium, driven the way a user drives it: served from dist/ over a
// local address, songs added through ADD MUSIC and the browser's file chooser, the mix exported
// through EXPORT MIX until the browser has the whole download on disk. Chromium gets a window on
// the given X display, as a user's has.
import { readdirSync, readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { CHROMIUM_ARGS } from '../frontend/tests/browser/harness';
import { AppEnded, ROOT, waitFor, type Display } from '../e2e/harness';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

/** The processes this one started, by /proc. */
function childPids(): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid) pids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

/** Serves the built page from `dir` on 127.0.0.1; answers its address. */
export async function serveDist(dir = join(ROOT, 'dist')): Promise<{ url: string; close(): Promise<void> }> {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dir, path === '/' ? 'index.html' : path);
    readFile(file).then(
      (bytes) => {
        response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
        response.end(bytes);
      },
      () => {
        response.writeHead(404);
        response.end();
      },
    );
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('the page server has no port');
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

export interface BrowserApp {
  browser: Browser;
  page: Page;
  /** The browser's own process, the root of its process tree. */
  pid: number;
  close(): Promise<void>;
}

/** A fresh Chromium with a window on `display`, showing the page at `url`. */
export async function openBrowserApp(display: Display, url: string): Promise<BrowserApp> {
  const before = new Set(childPids());
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    args: CHROMIUM_ARGS,
    env: { ...process.env, ...display.env },
  });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1450, height: 900 } });
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  page.on('pageerror', (err) => console.error('[page error]', err));
  await page.goto(url);
  await page.waitForSelector('.status');
  const pid = childPids().find((p) => !before.has(p));
  if (!pid) throw new Error('Chromium has no process');
  return { browser, page, pid, close: () => browser.close() };
}

/** ADD MUSIC, then `paths` chosen in the browser's file chooser; answers performance.now() at the choice. */
export async function addMusic(page: Page, paths: readonly string[]): Promise<number> {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'ADD MUSIC' }).click();
  const at = performance.now();
  await (await chooser).setFiles([...paths]);
  return at;
}

/** A batch of songs that ended short; waiting on longer is pointless. */
class AppEndedBatch extends AppEnded {}

/** Waits until `count` songs show with their waveforms and the status says they are in. */
export async function waitForSongs(page: Page, count: number, timeoutMs = 1_800_000): Promise<number> {
  const status = () => page.evaluate(() => document.querySelector('.status')?.textContent ?? '');
  await waitFor(
    `${count} songs in Chromium`,
    async () => {
      const { shown, text } = await page.evaluate(() => ({
        shown: [...document.querySelectorAll('.track .waveform')].filter((w) => w.children.length > 0).length,
        text: document.querySelector('.status')?.textContent ?? '',
      }));
      const loaded = /(\d+) track\(s\) loaded/.exec(text);
      // A batch that ended with fewer songs will not grow any more.
      if (loaded && Number(loaded[1]) !== count) throw new AppEndedBatch(text);
      return shown === count && loaded !== null;
    },
    timeoutMs,
  ).catch(async (err: Error) => {
    err.message += `; the status line said "${await status().catch(() => '?')}"`;
    throw err;
  });
  return performance.now();
}

/**
 * EXPORT MIX, then the download to its end; answers performance.now() at the click and when the
 * browser had the whole file, its path and its size.
 */
export async function exportMix(page: Page): Promise<{ clicked: number; complete: number; path: string }> {
  const download = page.waitForEvent('download', { timeout: 1_800_000 });
  const button = page.getByRole('button', { name: 'EXPORT MIX' });
  await button.waitFor();
  const clicked = performance.now();
  await button.click();
  const path = await (await download).path();
  return { clicked, complete: performance.now(), path };
}
