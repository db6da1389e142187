// Drives the built desktop application from outside: its own Xvfb display, a temp HOME,
// xdotool for keys and mouse, xprop for the title, ImageMagick for screenshots.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const ROOT = resolve(__dirname, '..');
/** The build folder whose executables are tested: build/ unless TAVREL_E2E_BUILD names another. */
export const BUILD_DIR = resolve(ROOT, process.env.TAVREL_E2E_BUILD ?? 'build');
export const APP = join(BUILD_DIR, 'crvs-tavrel');
export const PROBE_APP = join(BUILD_DIR, 'crvs-tavrel-probe');
export const XHELPER = join(BUILD_DIR, 'e2e-xhelper');

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * How long the application may take to start and show its page, or to load songs: a budget for
 * a failure, not a pause. A machine loaded six times over its cores took a minute and more.
 */
export const SLOW_MS = 180_000;

/** A probe script lost because the web process ended under it: the page's state is gone too. */
export class WebProcessEnded extends Error {}

/** The application itself ended: nothing waited for from it can come any more. */
export class AppEnded extends Error {}

/**
 * Polls `check` until it returns something other than undefined/false, or fails after `timeoutMs`.
 * A lost web process or application fails the wait at once: what it waited for went with it.
 */
export async function waitFor<T>(what: string, check: () => T | undefined | false | Promise<T | undefined | false>, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== false) return value as T;
    } catch (err) {
      if (err instanceof WebProcessEnded || err instanceof AppEnded) {
        // The same kind, so that a wait around this one fails at once too.
        err.message = `waiting for ${what}: ${err.message}`;
        throw err;
      }
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(100);
  }
}

export interface Display {
  name: string;
  env: NodeJS.ProcessEnv;
  /** Ends the server and waits until it has gone, so the next one starts on a free display. */
  stop(): Promise<void>;
}

/** A private Xvfb server; the application and the X tools all talk to it. */
export async function startDisplay(width = 1600, height = 1000): Promise<Display> {
  let lastError = '';
  for (let attempt = 1; attempt <= 3; attempt++) {
    // -noreset: by default the server resets when its last client leaves, and refuses a client
    // that connects during the reset (the answer check's own exit is such a moment).
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    // Read, so that the server never blocks on a full pipe, and kept for the failure's message.
    let errors = '';
    server.stderr!.on('data', (chunk) => (errors = (errors + chunk.toString()).slice(-4000)));
    const ended = new Promise<void>((res) => server.once('exit', () => res()));
    const number = await new Promise<string | null>((res) => {
      let text = '';
      (server.stdio[3] as NodeJS.ReadableStream).on('data', (chunk) => {
        text += chunk.toString();
        if (text.includes('\n')) res(text.trim());
      });
      void ended.then(() => res(null));
    });
    const name = `:${number}`;
    // A server that named its display still has to answer on it; one that ended meanwhile is replaced.
    const answers = number !== null && (await answering(name, () => server.exitCode === null && server.signalCode === null));
    if (answers) {
      return {
        name,
        env: { DISPLAY: name },
        stop: async () => {
          if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM');
          await ended;
        },
      };
    }
    lastError = `Xvfb ${number === null ? 'ended before naming a display' : `did not answer on ${name}`}: ${errors}`;
    server.kill('SIGKILL');
    await ended;
  }
  throw new Error(lastError);
}

async function answering(name: string, alive: () => boolean): Promise<boolean> {
  const end = Date.now() + 60_000;
  while (alive() && Date.now() < end) {
    const out = spawnSync('xdotool', ['getdisplaygeometry'], { env: { ...process.env, DISPLAY: name }, timeout: 10_000 });
    if (out.status === 0) return alive();
    await sleep(100);
  }
  return false;
}

export function run(display: Display, cmd: string, args: string[]): string {
  const out = spawnSync(cmd, args, { env: { ...process.env, ...display.env, LANG: 'C.UTF-8' }, encoding: 'utf8', timeout: 30_000 });
  if (out.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${out.status}): ${out.stderr}`);
  return out.stdout;
}

export function tempHome(): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), 'crvs-e2e-home-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** xprop's text of a string property, octal escapes decoded as UTF-8. */
export function parseXpropString(line: string): string | undefined {
  const m = /= "(.*)"\s*$/.exec(line);
  if (!m) return undefined;
  const bytes: number[] = [];
  const text = m[1];
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\' && /^[0-7]{3}/.test(text.slice(i + 1, i + 4))) {
      bytes.push(parseInt(text.slice(i + 1, i + 4), 8));
      i += 3;
    } else if (c === '\\' && i + 1 < text.length) {
      bytes.push(...Buffer.from(text[i + 1]));
      i += 1;
    } else {
      bytes.push(...Buffer.from(c));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

export interface LaunchOptions {
  home: string;
  probe?: boolean;
  /** An executable other than the build folder's, such as an installed one. */
  exe?: string;
  env?: NodeJS.ProcessEnv;
  args?: string[];
}

export class App {
  readonly proc: ChildProcess;
  readonly started = Date.now();
  readonly exited: Promise<number | null>;
  readonly lines: string[] = [];
  stderr = '';
  private nextId = 1;
  private waiters = new Map<string, (line: string) => void>();

  constructor(readonly display: Display, options: LaunchOptions) {
    const exe = options.exe ?? (options.probe ? PROBE_APP : APP);
    this.proc = spawn(exe, options.args ?? [], {
      env: {
        PATH: process.env.PATH,
        HOME: options.home,
        LANG: 'C.UTF-8',
        // No accessibility bus runs here; without this GTK waits seconds for one.
        NO_AT_BRIDGE: '1',
        ...display.env,
        ...options.env,
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.exited = new Promise((res) => this.proc.on('exit', (code) => res(code)));
    this.proc.stderr!.on('data', (d) => (this.stderr += d.toString()));
    createInterface({ input: this.proc.stdout! }).on('line', (line) => {
      this.lines.push(line);
      const m = /^PROBE (?:result|error) (\S+) /.exec(line);
      if (m && this.waiters.has(m[1])) {
        this.waiters.get(m[1])!(line);
        this.waiters.delete(m[1]);
      }
    });
  }

  /** Runs `body` as an async function in the page (probe build only) and answers its result. */
  evaluate<T = unknown>(body: string, timeoutMs = 60_000): Promise<T> {
    return this.ask<T>(body, timeoutMs);
  }

  /** Sends a host event to the page as the shell does, for example a drop (probe build only). */
  async emit(event: string, payload: unknown): Promise<void> {
    await this.ask({ emit: event, payload }, 10_000);
  }

  private async ask<T>(request: string | { emit: string; payload: unknown }, timeoutMs: number): Promise<T> {
    const id = String(this.nextId++);
    const answer = new Promise<string>((res, rej) => {
      this.waiters.set(id, res);
      const timer = setTimeout(() => rej(new Error(`no answer to probe script ${id}`)), timeoutMs);
      void this.exited.then(() => {
        clearTimeout(timer);
        rej(new Error(`the application ended before answering probe script ${id}`));
      });
    });
    this.proc.stdin!.write(`${id} ${JSON.stringify(request)}\n`);
    const line = await answer;
    const prefix = `PROBE result ${id} `;
    if (line.startsWith(`PROBE error ${id} the web process ended`)) throw new WebProcessEnded(line);
    if (!line.startsWith(prefix)) throw new Error(line);
    return JSON.parse(line.slice(prefix.length)) as T;
  }

  async painted(timeoutMs = 60_000): Promise<number> {
    const line = await waitFor('the painted page', () => this.lines.find((l) => l.startsWith('PROBE painted ')), timeoutMs);
    return Number(line.split(' ')[2]);
  }

  async window(timeoutMs = 30_000): Promise<string> {
    return waitFor(
      'the main window',
      () => {
        this.failIfEnded();
        const out = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(this.proc.pid), '--name', '^CRVS Tavrel'], {
          env: { ...process.env, ...this.display.env },
          encoding: 'utf8',
        });
        // GTK names every toplevel after the application, its hidden 1x1 popup for drags too,
        // which would then take the keys and close requests meant for the window.
        const ids = out.stdout
          .trim()
          .split('\n')
          .filter((id) => id && !overrideRedirect(this.display, id));
        return ids.length ? ids[ids.length - 1] : undefined;
      },
      timeoutMs,
    );
  }

  /** A window that will never come: fails the wait at once with how the process ended. */
  private failIfEnded(): void {
    if (this.proc.exitCode === null && this.proc.signalCode === null) return;
    throw new AppEnded(
      `the application ended (${this.proc.exitCode ?? this.proc.signalCode}) before its window showed: ${this.stderr.slice(-2000)}`,
    );
  }

  async title(): Promise<string | undefined> {
    const id = await this.window();
    return parseXpropString(run(this.display, 'xprop', ['-id', id, '_NET_WM_NAME']));
  }

  async waitForTitle(expected: string, timeoutMs = 30_000): Promise<void> {
    await waitFor(`the title "${expected}"`, async () => (await this.title()) === expected, timeoutMs);
  }

  /** Focuses the main window and presses keys (xdotool notation: ctrl+q, Escape). */
  async key(...keys: string[]): Promise<void> {
    const id = await this.window();
    run(this.display, 'xdotool', ['windowfocus', '--sync', id]);
    run(this.display, 'xdotool', ['key', '--clearmodifiers', ...keys]);
  }

  /** The application's menu popups that are on screen (GTK maps one window per open menu). */
  popups(): number {
    const out = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(this.proc.pid), '--name', ''], {
      env: { ...process.env, ...this.display.env },
      encoding: 'utf8',
    });
    return out.stdout
      .trim()
      .split('\n')
      .filter(Boolean)
      .filter((id) => /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(spawnSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env: { ...process.env, ...this.display.env }, encoding: 'utf8' }).stdout)).length;
  }

  /**
   * Opens the menu bar with F10 and walks it by keys until `reached` comes true. Each step waits
   * for what it opens: F10 for the first menu popup, Right for its submenu's. The menu holds the
   * keyboard while it is open, so the keys go to it in order without focusing the window again.
   * A walk that went astray on a loaded machine is walked again after the menus are closed.
   * Answers performance.now() from just before the last key of the walk that arrived.
   */
  async chooseFromMenu(keys: string[], what: string, reached: () => Promise<boolean>, timeoutMs = 20_000): Promise<number> {
    for (let attempt = 1; ; attempt++) {
      try {
        await this.key('F10');
        await waitFor('the menu to open', () => this.popups() >= 1, timeoutMs);
        let sent = performance.now();
        for (const key of keys) {
          const open = this.popups();
          sent = performance.now();
          run(this.display, 'xdotool', ['key', '--clearmodifiers', key]);
          if (key === 'Right') await waitFor('the submenu to open', () => this.popups() > open, timeoutMs);
        }
        await waitFor(what, async () => (await reached()) || undefined, timeoutMs);
        return sent;
      } catch (err) {
        if (attempt >= 3) throw err;
        await this.key('Escape', 'Escape', 'Escape');
        await waitFor('the menus to close', () => this.popups() === 0, timeoutMs);
      }
    }
  }

  /** Clicks the middle of the page's element `selector` with the X pointer (page at its natural zoom). */
  async click(selector: string): Promise<void> {
    const id = await this.window();
    const spot = await this.evaluate<{ x: number; y: number; viewHeight: number } | null>(`
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, viewHeight: innerHeight };`);
    if (!spot) throw new Error(`nothing on the page matches ${selector}`);
    // The web view fills the window below the menu bar.
    const height = Number(/Geometry: \d+x(\d+)/.exec(run(this.display, 'xdotool', ['getwindowgeometry', id]))![1]);
    const x = Math.round(spot.x);
    const y = Math.round(height - spot.viewHeight + spot.y);
    run(this.display, 'xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '1']);
  }

  async screenshot(path: string): Promise<void> {
    const id = await this.window();
    run(this.display, 'import', ['-window', id, path]);
  }

  /** Asks the window to close as a window manager's close button does. */
  async requestClose(): Promise<void> {
    const id = await this.window();
    run(this.display, XHELPER, ['close', id]);
  }

  async stop(): Promise<void> {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
  }
}

/** Whether the window is a popup that no window manager would manage (menus, tooltips, drag helpers). */
function overrideRedirect(display: Display, id: string): boolean {
  const out = spawnSync('xwininfo', ['-id', id], { env: { ...process.env, ...display.env }, encoding: 'utf8' });
  return /Override Redirect State: yes/.test(out.stdout);
}

/** A dialog (file panel) of the application, found by its title. */
export async function findDialog(display: Display, title: string, timeoutMs = 30_000): Promise<string> {
  return waitFor(
    `the dialog "${title}"`,
    () => {
      const out = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], {
        env: { ...process.env, ...display.env },
        encoding: 'utf8',
      });
      const ids = out.stdout.trim().split('\n').filter(Boolean);
      return ids.length ? ids[ids.length - 1] : undefined;
    },
    timeoutMs,
  );
}

export function dialogGone(display: Display, title: string): boolean {
  const out = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], {
    env: { ...process.env, ...display.env },
    encoding: 'utf8',
  });
  return out.stdout.trim() === '';
}

/**
 * Types a path into a GTK file dialog's location field and accepts it; retries when keys were lost.
 * The keys go out once the dialog holds the X focus: from then on GTK takes them in order.
 * Answers performance.now() from just before the Return that closed the dialog.
 */
export async function choosePath(display: Display, title: string, path: string, replaceName = false): Promise<number> {
  for (let attempt = 1; ; attempt++) {
    const id = await findDialog(display, title);
    run(display, 'xdotool', ['windowfocus', '--sync', id]);
    await waitFor(`the dialog "${title}" to have the focus`, () => run(display, 'xdotool', ['getwindowfocus']).trim() === id, 10_000);
    // Save dialogs: the name field has focus; its text is replaced with the whole path.
    run(display, 'xdotool', ['key', '--clearmodifiers', replaceName ? 'ctrl+a' : 'ctrl+l']);
    run(display, 'xdotool', ['type', '--delay', '5', path]);
    const accepted = performance.now();
    run(display, 'xdotool', ['key', 'Return']);
    try {
      await waitFor(`the dialog "${title}" to close`, () => dialogGone(display, title), 10_000);
      return accepted;
    } catch (err) {
      if (attempt >= 3) throw err;
    }
  }
}

/** Sums the resident memory of a process and all its descendants, in bytes (from /proc). */
export function treeRss(rootPid: number): number {
  const page = 4096;
  const children = new Map<number, number[]>();
  const rss = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name may hold blanks; the fields after its closing parenthesis do not.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const pid = Number(entry);
    const ppid = Number(fields[1]);
    rss.set(pid, Number(fields[21]) * page);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid)!.push(pid);
  }
  let total = 0;
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop()!;
    total += rss.get(pid) ?? 0;
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

/** CPU milliseconds a process has used, all its threads, live and ended ("children" adds its waited-for children's). */
export function cpuMs(pid: number | 'self', children = false): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = children ? Number(fields[13]) + Number(fields[14]) : Number(fields[11]) + Number(fields[12]);
  return ticks * 10;
}

/** The web processes below `root`, found through /proc. */
export function webProcessPids(root: number): number[] {
  const children = new Map<number, number[]>();
  const names = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid)!.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const found: number[] = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop()!;
    if ((names.get(pid) ?? '').startsWith('WebKitWebProces')) found.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return found.sort((a, b) => a - b);
}
