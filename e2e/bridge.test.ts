// The page's bridge and the embedded page inside the real web view (probe build).
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, WebProcessEnded, startDisplay, tempHome, waitFor, type Display, SLOW_MS } from './harness';

let display: Display;
let home: ReturnType<typeof tempHome>;
let files: string;
let app: App;

beforeAll(async () => {
  display = await startDisplay();
  home = tempHome();
  files = mkdtempSync(join(tmpdir(), 'crvs-e2e-bridge-'));
  app = new App(display, { home: home.path, probe: true });
  await app.waitForTitle('CRVS Tavrel — Untitled Mix', SLOW_MS);
});
afterAll(async () => {
  await app?.stop();
  home?.remove();
  rmSync(files, { recursive: true, force: true });
  await display?.stop();
});

/** Runs a bridge call in the page; answers how it settled. */
async function settle(call: string) {
  return app.evaluate<{ ok: boolean; value: unknown; kind: string }>(`
    try {
      const value = await ${call};
      return { ok: true, kind: value instanceof ArrayBuffer ? 'ArrayBuffer' : typeof value, value: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value };
    } catch (err) {
      return { ok: false, kind: typeof err, value: err };
    }`);
}

describe('the bridge', () => {
  it.each([
    ['a JSON answer', `hostBridge.invoke('file_exists', { path: '/' })`, { ok: true, kind: 'boolean', value: false }],
    ['a JSON object', `hostBridge.invoke('app_info', {})`, { ok: true, kind: 'object' }],
    ['an unknown command', `hostBridge.invoke('App_info', {})`, { ok: false, kind: 'string' }],
    ['a missing argument', `hostBridge.invoke('read_file', {})`, { ok: false, kind: 'string' }],
    ['no arguments at all', `hostBridge.invoke('settings_get')`, { ok: true, kind: 'string' }],
    ['raw bytes where named arguments belong', `hostBridge.invoke('read_file', new Uint8Array([1]))`, { ok: false, kind: 'string' }],
    ['named arguments for write_file', `hostBridge.invoke('write_file', { path: '/tmp/x' }, { headers: { 'x-path': '%2Ftmp%2Fx' } })`, { ok: false, kind: 'string', value: 'No file data received.' }],
    // U+0000 crosses whole: a name with it is no command, and an error text keeps it.
    ['a command name holding U+0000', `hostBridge.invoke('app_info\\u0000x', {})`, { ok: false, kind: 'string', value: 'Command app_info\u0000x not found' }],
    [
      'an error that carries a path with U+0000',
      `hostBridge.invoke('write_file', new Uint8Array([1]), { headers: { 'x-path': '%2Fmusic%2Fa%00b' } })`,
      { ok: false, kind: 'string', value: 'Could not save /music/a\u0000b: file name contained an unexpected NUL byte' },
    ],
  ])('settles %s', async (_, call, expected) => {
    expect(await settle(call)).toMatchObject(expected);
  });

  it('takes a header holding U+0000 whole, so the path it names is no location', async () => {
    const target = join(files, 'cut-here');
    const result = await settle(
      `hostBridge.invoke('write_file', new Uint8Array([1]), { headers: { 'x-path': ${JSON.stringify(target)} + '\\u0000.bak' } })`,
    );
    expect(result).toEqual({ ok: false, kind: 'string', value: 'No save location was chosen.' });
    expect(readdirSync(files)).not.toContain('cut-here');
  });

  it('writes exactly the bytes of a view to the percent-encoded path and reads them back as an ArrayBuffer', async () => {
    const target = join(files, 'Ünïcode set 1.bin');
    const written = await settle(`(() => {
      const whole = new Uint8Array(64).map((_, i) => i);
      return hostBridge.invoke('write_file', whole.subarray(10, 20), { headers: { 'X-Path': encodeURIComponent(${JSON.stringify(target)}) } });
    })()`);
    expect(written).toEqual({ ok: true, kind: 'string', value: target });
    expect([...readFileSync(target)]).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);

    expect(await settle(`hostBridge.invoke('read_file', { path: ${JSON.stringify(target)} })`)).toEqual({
      ok: true,
      kind: 'ArrayBuffer',
      value: [10, 11, 12, 13, 14, 15, 16, 17, 18, 19],
    });
  });

  it.each([
    ['an ArrayBuffer', 'new Uint8Array([7, 8, 9]).buffer', [7, 8, 9]],
    ['a DataView', 'new DataView(new Uint8Array([1, 2, 3, 4]).buffer, 1, 2)', [2, 3]],
    ['an empty array', 'new Uint8Array(0)', []],
  ])('takes %s as a raw body', async (_, body, bytes) => {
    const target = join(files, `raw-${bytes.length}.bin`);
    const result = await settle(`hostBridge.invoke('write_file', ${body}, { headers: { 'x-path': encodeURIComponent(${JSON.stringify(target)}) } })`);
    expect(result.ok).toBe(true);
    expect([...readFileSync(target)]).toEqual(bytes);
  });

  it.each([
    ['from the start of its buffer', 0],
    ['from an odd offset into its buffer', 1],
  ])('writes a large body %s byte for byte', async (_, offset) => {
    const length = 20 * 1024 * 1024 + 123;
    const target = join(files, `large-${offset}.bin`);
    const result = await settle(`(() => {
      const whole = new Uint8Array(${offset + length});
      for (let i = 0; i < whole.length; i++) whole[i] = (i * 7 + (i >> 12)) & 255;
      return hostBridge.invoke('write_file', whole.subarray(${offset}), { headers: { 'x-path': encodeURIComponent(${JSON.stringify(target)}) } });
    })()`);
    expect(result.ok).toBe(true);
    const bytes = readFileSync(target);
    expect(bytes.length).toBe(length);
    let mismatches = 0;
    for (let i = 0; i < length; i++) {
      const j = i + offset;
      if (bytes[i] !== ((j * 7 + (j >> 12)) & 255)) mismatches++;
    }
    expect(mismatches).toBe(0);
  });

  it('keeps the page running while a body waits on its file', async () => {
    const fifo = join(files, 'slow reader');
    execFileSync('mkfifo', [fifo]);
    // Held open for reading but read only when this test says, so the write waits on a full pipe.
    const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
    try {
      const length = 4 * 1024 * 1024 + 5;
      await app.evaluate(`
        const body = new Uint8Array(${length}).map((_, i) => (i * 13 + (i >> 16)) & 255);
        globalThis.slowWrite = hostBridge.invoke('write_file', body, { headers: { 'x-path': encodeURIComponent(${JSON.stringify(fifo)}) } });
        return 0;`);
      const chunks: Buffer[] = [];
      const drain = () => {
        for (;;) {
          const chunk = Buffer.alloc(1 << 16);
          let n: number;
          try {
            n = readSync(reader, chunk);
          } catch (err) {
            if ((err as NodeJS.ErrnoException).code === 'EAGAIN') return;
            throw err;
          }
          if (n === 0) return;
          chunks.push(chunk.subarray(0, n));
        }
      };
      const received = () => chunks.reduce((sum, c) => sum + c.length, 0);
      await waitFor('the first bytes of the body', () => (drain(), received() > 0));
      // The pipe is full again and the write waits for this test to read; the page answers meanwhile.
      expect(await app.evaluate<number>('return 6 * 7', 20_000)).toBe(42);
      expect(received()).toBeLessThan(length);
      await waitFor('the whole body', () => (drain(), received() === length), 60_000);
      expect(await app.evaluate<string>('return await slowWrite')).toBe(fifo);
      const bytes = Buffer.concat(chunks);
      let mismatches = 0;
      for (let i = 0; i < length; i++) if (bytes[i] !== ((i * 13 + (i >> 16)) & 255)) mismatches++;
      expect(mismatches).toBe(0);
    } finally {
      closeSync(reader);
    }
  });

  it('answers an empty file with an empty buffer and a missing one with the host error', async () => {
    const empty = join(files, 'empty.bin');
    writeFileSync(empty, '');
    expect(await settle(`hostBridge.invoke('read_file', { path: ${JSON.stringify(empty)} })`)).toEqual({ ok: true, kind: 'ArrayBuffer', value: [] });
    const missing = join(files, 'missing.bin');
    const result = await settle(`hostBridge.invoke('read_file', { path: ${JSON.stringify(missing)} })`);
    expect(result).toMatchObject({ ok: false, kind: 'string' });
    expect(result.value).toMatch(new RegExp(`^Could not open ${missing}: No such file or directory \\(os error 2\\)$`));
  });

  it('delivers host events to listeners as {payload}', async () => {
    await app.evaluate("globalThis.heard = []; await hostBridge.listen('crvs://menu', (e) => heard.push(e.payload)); return 0");
    const width = await app.evaluate<number>('return innerWidth');
    await app.key('ctrl+equal');
    // The page steps its zoom to 1.1 through set_zoom, and the web view lays out narrower.
    await waitFor('the zoomed page', async () => (await app.evaluate<number>('return innerWidth')) < width * 0.95);
    await app.key('ctrl+0');
    await waitFor('the page at its natural size', async () => (await app.evaluate<number>('return innerWidth')) === width);
    const heard = await waitFor('two menu events', async () => {
      const list = await app.evaluate<string[]>('return heard');
      return list.length >= 2 && list;
    });
    expect(heard).toEqual(['zoom-in', 'zoom-reset']);
  });

  it('sends About from the last item of Help, where Linux users look for it', async () => {
    await app.evaluate("globalThis.abouts = 0; await hostBridge.listen('crvs://about', () => abouts++); return 0");
    // Left from the first menu wraps to Help; Up from the top wraps to its last item.
    await app.chooseFromMenu(['Left', 'Up', 'Return'], 'the About event', async () => (await app.evaluate<number>('return abouts')) > 0);
    await app.key('Escape');
    expect(await app.evaluate<number>('return abouts')).toBe(1);
  });

  it('cannot be replaced by the page', async () => {
    expect(await app.evaluate("try { globalThis.hostBridge = null; } catch {} return typeof hostBridge.invoke")).toBe('function');
  });
});

describe('audio in the web view', () => {
  it.each(['wav', 'mp3', 'm4a', 'aac', 'ogg', 'flac', 'aiff'])('decodes %s read through the bridge', async (ext) => {
    const path = join(files, `tone.${ext}`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-ac', '2', '-ar', '44100', path]);
    // As the importer does: the web view's decoder now and then falls silent on a busy machine,
    // and a fresh context is asked once more.
    const decoded = await app.evaluate<{ channels: number; seconds: number }>(`
      const decode = async () => {
        const bytes = await hostBridge.invoke('read_file', { path: ${JSON.stringify(path)} });
        const context = new OfflineAudioContext(2, 44100, 44100);
        let timer;
        const silent = new Promise((res) => (timer = setTimeout(() => res(null), 30000)));
        try {
          return await Promise.race([context.decodeAudioData(bytes), silent]);
        } finally {
          clearTimeout(timer);
        }
      };
      const audio = (await decode()) ?? (await decode());
      return audio && { channels: audio.numberOfChannels, seconds: audio.duration };`, 120_000);
    expect(decoded.channels).toBe(2);
    expect(decoded.seconds).toBeGreaterThan(1.9);
    expect(decoded.seconds).toBeLessThan(2.2);
  });
});

describe('the embedded page', () => {
  it('serves its files with their content types and nothing else', async () => {
    const icon = await app.evaluate<{ status: number; type: string; width: number; height: number }>(`
      const r = await fetch('./app-icon.png');
      const b = new DataView(await r.arrayBuffer());
      return { status: r.status, type: r.headers.get('content-type'), width: b.getUint32(16), height: b.getUint32(20) };`);
    expect(icon).toEqual({ status: 200, type: 'image/png', width: 512, height: 512 });
    const missing = await app.evaluate<string>(`
      try { const r = await fetch('./assets/missing.js'); return 'answered ' + r.status; } catch (err) { return 'refused'; }`);
    expect(missing).toBe('refused');
  });

  it('stays on its page and opens no other window', async () => {
    const before = await app.evaluate<string>('return location.href');
    expect(before).toBe('crvs-app://main/index.html');
    expect(await app.evaluate("return window.open('https://example.com/') === null")).toBe(true);
    const mark = app.lines.length;
    await app.evaluate("location.href = 'https://example.com/'; return 0");
    await waitFor('the navigation to be decided', () => app.lines.slice(mark).includes('PROBE navigation-decided https://example.com/'));
    // The decision went to the web process before this script did, so the page has acted on it.
    expect(await app.evaluate<string>('return location.href')).toBe(before);
    expect(app.lines.slice(mark).filter((l) => l.startsWith('PROBE load-started'))).toEqual([]);
  });
});

describe('a crashed page', () => {
  it('starts afresh in the same window', async () => {
    const webProcess = await waitFor('the web process', () => {
      const own = descendants(app.proc.pid!).filter((pid) => {
        try {
          return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces';
        } catch {
          return false;
        }
      });
      return own.length ? own[0] : undefined;
    });
    await app.evaluate('globalThis.before = true; return 0');
    process.kill(webProcess, 'SIGKILL');
    await waitFor('the page to start again', async () => {
      // A script that meets the dying process is lost with it, as this test means it to be.
      const state = await app
        .evaluate<{ fresh: boolean; bridge: string }>(
          "return { fresh: globalThis.before === undefined && document.getElementById('root').childElementCount > 0, bridge: typeof hostBridge }",
          5_000,
        )
        .catch((err) => (err instanceof WebProcessEnded ? undefined : Promise.reject(err)));
      return state?.fresh && state.bridge === 'object';
    }, 60_000);
    expect(app.lines).toContain('PROBE web-process-ended crashed');
    expect(app.proc.exitCode).toBeNull();
  });
});

function descendants(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid)!.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out: number[] = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop()!;
    for (const child of children.get(pid) ?? []) {
      out.push(child);
      stack.push(child);
    }
  }
  return out;
}
