// One instance per user: on a session bus a second launch brings the running window forward and
// ends with status 0; without a bus the application starts on its own as before. The bus here is
// the test's own, so that no other test's instance can answer.
import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { App, parseXpropString, run, startDisplay, tempHome, waitFor, type Display } from './harness';

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(() => display?.stop());

interface Bus {
  address: string;
  stop(): Promise<void>;
}

/** A session bus of the test's own that starts no services, so nothing but the application is on it. */
async function startBus(dir: string): Promise<Bus> {
  const config = join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nosyslog', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  daemon.stderr!.on('data', (chunk) => (errors += chunk.toString()));
  const ended = new Promise<void>((res) => daemon.once('exit', () => res()));
  const address = await new Promise<string | null>((res) => {
    createInterface({ input: daemon.stdout! }).once('line', (line) => res(line.trim()));
    void ended.then(() => res(null));
  });
  if (!address) throw new Error(`dbus-daemon did not start: ${errors}`);
  return {
    address,
    stop: async () => {
      if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGTERM');
      await ended;
    },
  };
}

const focusedWindow = () => run(display, 'xdotool', ['getwindowfocus']).trim();

/** Every window of the application's on the display that a window manager would manage. */
function applicationWindows(): string[] {
  const out = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^CRVS Tavrel'], { env: { ...process.env, ...display.env }, encoding: 'utf8' });
  return out.stdout
    .trim()
    .split('\n')
    .filter(Boolean)
    .filter((id) => !/Override Redirect State: yes/.test(run(display, 'xwininfo', ['-id', id])));
}

it('on a session bus, a second launch brings the first window forward and ends with status 0', async () => {
  const home = tempHome();
  const bus = await startBus(home.path);
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const first = new App(display, { home: home.path, env });
  let second: App | undefined;
  try {
    await first.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
    const window = await first.window();
    // The keyboard elsewhere, as while the user works in another program.
    const root = /Window id: (0x[0-9a-f]+)/.exec(run(display, 'xwininfo', ['-root']))![1];
    run(display, 'xdotool', ['windowfocus', '--sync', root]);
    expect(focusedWindow()).not.toBe(window);

    // As a launcher starts it, with a startup id that lets the window it names come forward.
    const startupId = `tavrel-e2e-${process.pid}_TIME0`;
    second = new App(display, { home: home.path, env: { ...env, DESKTOP_STARTUP_ID: startupId }, args: ['--new-window', join(home.path, 'song.mp3')] });
    await waitFor('the second launch to end', () => second!.proc.exitCode !== null || second!.proc.signalCode !== null, 60_000);
    expect(second.proc.exitCode).toBe(0);
    expect(second.stderr).toBe('');
    await waitFor('the first window to come forward with the keyboard focus', () => focusedWindow() === window);
    expect(applicationWindows()).toEqual([window]);
    // GTK puts the startup id that the second launch passed on onto the first one's windows.
    const leader = /window id # (0x[0-9a-f]+)/.exec(run(display, 'xprop', ['-id', window, 'WM_CLIENT_LEADER']))![1];
    expect(parseXpropString(run(display, 'xprop', ['-id', leader, '_NET_STARTUP_ID']))).toBe(startupId);
    expect(first.proc.exitCode).toBeNull();
  } finally {
    await second?.stop();
    await first.stop();
    await bus.stop();
    home.remove();
  }
});

it.each([
  { name: 'without a session bus', env: (_home: string) => ({}) },
  { name: 'with a bus address that nothing answers', env: (home: string) => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/no-bus` }) },
])('$name, the application starts on its own', async ({ env }) => {
  const home = tempHome();
  const app = new App(display, { home: home.path, env: env(home.path) });
  try {
    await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
    expect(app.proc.exitCode).toBeNull();
  } finally {
    await app.stop();
    home.remove();
  }
});
