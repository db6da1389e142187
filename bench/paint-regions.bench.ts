import { readFileSync } from 'node:fs';
import { availableParallelism, cpus } from 'node:os';
import { afterAll, beforeAll, test } from 'vitest';
import { App, startDisplay, tempHome, webProcessPids, type Display } from '../e2e/harness';
import { dropSongsScript } from '../e2e/songs';

// What painting costs where, in the probe build's web view with the songs loaded: a repaint is
// forced over one region of the window at a time (a transparent box over it changes colour, which
// changes no pixel) and timed from the frame's style and layout to the task after its paint. Each
// variant is a style rule that takes one painted effect away; its repaints alternate with the
// unchanged page's, so that both halves meet the same load. The variants change the look: they
// price an effect, they are not candidates as they stand.
// Run: scripts/bench paint-regions   (PAINT_REPS=16 repaints each way, a multiple of 8, PAINT_SONGS=12,
// PAINT_THEME=0..5, PAINT_HELP=1 with the Help sheet open, PAINT_REGIONS=window,lab for only those,
// PAINT_VARIANTS=file.json holding [["name", "css"], ...] instead of the list below)

const REPS = Math.max(8, Math.round(Number(process.env.PAINT_REPS ?? 16) / 8) * 8);
const SONGS = Number(process.env.PAINT_SONGS ?? 12);
const VARIANTS: [string, string][] = process.env.PAINT_VARIANTS
  ? JSON.parse(readFileSync(process.env.PAINT_VARIANTS, 'utf8'))
  : [
      ['no box shadows', '*,*::before,*::after{box-shadow:none!important}'],
      ['no waveform glow', '.waveform span{box-shadow:none!important}'],
      ['waveform bars opaque', '.waveform span{opacity:1!important}'],
      ['no text shadows', '*,*::before,*::after{text-shadow:none!important}'],
      ['no background images', '*,*::before,*::after{background-image:none!important}'],
      ['body background scrolls', 'body{background-attachment:scroll!important}'],
      ['no rounded corners', '*,*::before,*::after{border-radius:0!important}'],
      ['no text', '*{color:transparent!important}'],
    ];

let display: Display;
beforeAll(async () => {
  display = await startDisplay(1600, 1200);
});
afterAll(() => display?.stop());

const REGIONS = `(() => {
  const view = { left: 0, top: 0, width: innerWidth, height: innerHeight };
  const rect = (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    const top = Math.max(0, r.top);
    return { left: r.left, top, width: r.width, height: Math.max(1, Math.min(innerHeight, r.bottom) - top) };
  };
  return { window: view, header: rect('.top'), side: rect('.side'), main: rect('.main'), lab: rect('.right'),
    'song row': rect('.track'), waveform: rect('.waveform'), join: rect('.join'), presets: rect('.presets'),
    '100 x 100': { left: Math.round(innerWidth / 2), top: 300, width: 100, height: 100 } };
})()`;

/** Puts the transparent box over `region` and the variant's rules in place, switched off. */
const PREPARE = (region: string, css: string) => `
  const r = ${REGIONS}[${JSON.stringify(region)}];
  let style = document.getElementById('paint-variant');
  if (!style) { style = document.head.appendChild(document.createElement('style')); style.id = 'paint-variant'; }
  style.textContent = ${JSON.stringify(css)};
  style.disabled = true;
  let box = document.getElementById('paint-box');
  if (!box) { box = document.body.appendChild(document.createElement('div')); box.id = 'paint-box'; }
  box.style.cssText = 'position:fixed;pointer-events:none;z-index:99999;background:rgba(0,0,0,0)';
  Object.assign(box.style, { left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
  return 0`;

/** Switches the variant on or off and waits until the page has painted that. */
const SWITCH = (on: boolean) => `
  document.getElementById('paint-variant').disabled = ${!on};
  for (let i = 0; i < 2; i++) await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 10)));
  return 0`;

/** `count` forced repaints of the box, each timed from the frame's style and layout to the task after its paint. */
const REPAINTS = (count: number) => `
  const box = document.getElementById('paint-box');
  const times = [];
  for (let i = 0; i < ${count}; i++) {
    box.style.background = i % 2 ? 'rgba(0,0,0,0)' : 'rgba(1,0,0,0)';
    times.push(await new Promise((res) => requestAnimationFrame(() => {
      document.body.getBoundingClientRect();
      const start = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => res(performance.now() - start);
      channel.port2.postMessage(0);
    })));
  }
  return times`;

/** CPU nanoseconds the web process's main thread, which paints, has run so far. */
const mainThreadNs = (pid: number) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/**
 * Repaints over `region` without and with `css`, in batches that take turns at going first: the
 * median wall time of one repaint each way, and the main thread's CPU time per repaint, which a
 * loaded machine disturbs far less than the wall time.
 */
async function measure(app: App, webPid: number, region: string, css: string) {
  await app.evaluate(PREPARE(region, css));
  const wall: number[][] = [[], []];
  const cpuNs = [0, 0];
  const batch = 4;
  for (let round = 0; round < REPS / batch; round++) {
    for (const variant of round % 2 ? [1, 0] : [0, 1]) {
      await app.evaluate(SWITCH(variant === 1));
      const before = mainThreadNs(webPid);
      wall[variant].push(...(await app.evaluate<number[]>(REPAINTS(batch), 600_000)));
      cpuNs[variant] += mainThreadNs(webPid) - before;
    }
  }
  await app.evaluate(SWITCH(false));
  const perRepaintMs = (ns: number) => ns / 1e6 / wall[0].length;
  return { wall: [median(wall[0]), median(wall[1])], cpu: [perRepaintMs(cpuNs[0]), perRepaintMs(cpuNs[1])] };
}

test(`paint cost per region of the window with ${SONGS} songs in WebKitGTK`, async () => {
  const home = tempHome();
  const app = new App(display, { home: home.path, probe: true });
  try {
    await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
    await app.evaluate(dropSongsScript(SONGS, 300), 600_000);
    if (process.env.PAINT_THEME) await app.evaluate(`document.documentElement.setAttribute('data-theme', '${process.env.PAINT_THEME}'); return 0`);
    if (process.env.PAINT_HELP === '1') {
      await app.emit('crvs://help', null);
      // Its fade-in over, so that every repaint meets the sheet at rest.
      await app.evaluate(`
        const overlay = await new Promise((res) => { const look = () => document.querySelector('.crvs-overlay') ? res(document.querySelector('.crvs-overlay')) : requestAnimationFrame(look); look(); });
        await Promise.all(overlay.getAnimations().map((a) => a.finished));
        return 0`);
    }
    const webPid = webProcessPids(app.proc.pid!)[0];
    const wanted = process.env.PAINT_REGIONS?.split(',');
    const regions = Object.keys(await app.evaluate<Record<string, unknown>>(`return ${REGIONS}`)).filter((r) => !wanted || wanted.includes(r));
    const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    const header = `${'variant'.padEnd(26)}${regions.map((r) => r.padEnd(13)).join('')}`;
    const wall = [
      '',
      `Paint of one forced repaint over each region, median ms of ${REPS}: the page as it is / with the variant; ${cpus().length} cores on the machine, ${availableParallelism()} for this process, load ${load()} at the start`,
      header,
    ];
    const cpu = ['', "CPU time of the web process's main thread per repaint, ms: the page as it is / with the variant", header];
    for (const [name, css] of VARIANTS) {
      const wallCells: string[] = [];
      const cpuCells: string[] = [];
      for (const region of regions) {
        const m = await measure(app, webPid, region, css);
        wallCells.push(`${m.wall[0].toFixed(0)}/${m.wall[1].toFixed(0)}`.padEnd(13));
        cpuCells.push(`${m.cpu[0].toFixed(1)}/${m.cpu[1].toFixed(1)}`.padEnd(13));
      }
      wall.push(`${name.padEnd(26)}${wallCells.join('')}`);
      cpu.push(`${name.padEnd(26)}${cpuCells.join('')}`);
    }
    console.log([...wall, ...cpu, `load ${load()} at the end`].join('\n  '));
  } finally {
    await app.stop();
    home.remove();
  }
});
