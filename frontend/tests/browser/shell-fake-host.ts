import type { Page } from 'playwright-core';
import type { Harness } from './harness';

type Kit = typeof import('../../src/shell/index');

export const SHELL_PAGE = '/tests/browser/shell.html';

/** How the fake host answers one command: a value, or a failure with the host's text. */
export type FakeAnswer = { value: unknown } | { error: string };

export interface FakeHostConfig {
  answers?: Record<string, FakeAnswer>;
  /** Events whose subscription fails. */
  failListen?: string[];
}

export interface RecordedCall {
  command: string;
  args: unknown;
  /** Raw request bodies, as a list of byte values. */
  bytes: number[] | null;
  headers: Record<string, string> | null;
}

/** Runs in the page before its scripts: a bridge that records every call and answers as told. */
function installBridge(config: FakeHostConfig): void {
  const w = window as unknown as Record<string, unknown>;
  const calls: RecordedCall[] = [];
  const listeners: Record<string, ((event: { payload: unknown }) => void)[]> = {};
  const answers: Record<string, FakeAnswer> = { ...(config.answers ?? {}) };
  w.__calls = calls;
  w.__answers = answers;
  w.__emit = (event: string, payload: unknown) => {
    for (const handler of listeners[event] ?? []) handler({ payload });
  };
  w.__listening = () => Object.keys(listeners);
  w.hostBridge = {
    invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }) {
      const raw = args instanceof Uint8Array ? Array.from(args) : null;
      calls.push({
        command,
        args: raw ? null : args === undefined ? null : JSON.parse(JSON.stringify(args)),
        bytes: raw,
        headers: options?.headers ? { ...options.headers } : null,
      });
      const answer = answers[command];
      if (answer && 'error' in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer ? answer.value : null);
    },
    listen(event: string, handler: (event: { payload: unknown }) => void) {
      if ((config.failListen ?? []).includes(event)) return Promise.reject('subscription refused');
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(1);
    },
  };
}

/** A fresh tab with the fake host installed, on the shell test page. */
export async function openHostPage(h: Harness, config: FakeHostConfig = {}): Promise<Page> {
  const page = await h.context.newPage();
  page.on('pageerror', (err) => console.error('[page error]', err));
  await page.addInitScript(installBridge, config);
  await page.goto(h.url + SHELL_PAGE);
  return page;
}

/** A fresh plain tab on the shell test page. */
export async function openBrowserPage(h: Harness): Promise<Page> {
  return h.newPage(SHELL_PAGE);
}

export function calls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as { __calls: RecordedCall[] }).__calls);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (window as unknown as { __emit(e: unknown, p: unknown): void }).__emit(e, p), [event, payload]);
}

/** Starts the kit on the page as the page's entry does, and waits for it. */
export async function startShell(page: Page, help = '<h4>Guide</h4><p>Body</p>'): Promise<void> {
  await page.evaluate(async (helpText) => {
    const kit = await (window as unknown as { load(p: string): Promise<Kit> }).load('/src/shell/index.ts');
    await kit.initShell({ help: helpText, fallbackInfo: { name: 'CRVS Tavrel', short: 'Tavrel' } });
  }, help);
}
