// A web process that dies anyway: the view comes back, says that the mix was lost, and the host
// writes one line about it to standard error.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { RESTARTED_STATUS } from '../frontend/src/app/state';
import { App, startDisplay, tempHome, waitFor, webProcessPids, type Display } from './harness';

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(() => display?.stop());

const statusLine = (app: App) => app.evaluate<string>("return document.querySelector('.status')?.textContent ?? ''");
const HOST_LINE = /^crvs-tavrel: the web view's process crashed; the view was restarted and unsaved changes were lost$/m;

it('restarts a crashed view with a status line and one line on standard error', async () => {
  const home = tempHome();
  const app = new App(display, { home: home.path, probe: true });
  try {
    await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
    const first = await waitFor('the web process', () => webProcessPids(app.proc.pid!)[0]);
    expect(await statusLine(app)).not.toBe(RESTARTED_STATUS);
    expect(app.stderr).not.toMatch(HOST_LINE);

    process.kill(first, 'SIGKILL');
    await waitFor('a new web process', () => webProcessPids(app.proc.pid!).some((pid) => pid !== first)).catch((err) => {
      throw new Error(`${err}; pids ${webProcessPids(app.proc.pid!)}; stderr ${app.stderr}; stdout ${app.lines.join(' / ')}`);
    });
    await waitFor('the status line of the restarted view', async () => (await statusLine(app)) === RESTARTED_STATUS, 60_000);
    expect(app.stderr.split('\n').filter((line) => HOST_LINE.test(line))).toHaveLength(1);
    expect(app.proc.exitCode).toBeNull();
  } finally {
    await app.stop();
    home.remove();
  }
});
