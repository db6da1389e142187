import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { afterAll, beforeAll, test } from 'vitest';
import { App, startDisplay, tempHome, type Display } from '../e2e/harness';
import { dropSongsScript } from '../e2e/songs';

// What painting costs where, in the probe build's web view with the songs loaded: a repaint is
// forced over one region of the window at a time (a transparent box over it changes colour, which
// changes no pixel) and timed from the frame's style and layout to the task after its paint. Each
// variant is a style rule that takes one painted effect away; its repaints alternate with the
// unchanged page's, so that both halves meet the same load. The variants change the look: they
// price an effect, they are not candidates as they stand.
// Run: scripts/bench paint-regions   (PAINT_REPS=16 repaints each way, PAINT_SONGS=12,
// PAINT_THEME=0..5, PAINT_VARIANTS=file.json holding [["name", "css"], ...] instead of the list below)

const REPS = Number(process.env.PAINT_REPS ?? 16);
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

/** Medians of repaints over `region`, alternating the page without and with `css`. */
const MEASURE = (region: string, css: string) => `
  const regions = ${REGIONS};
  const r = regions[${JSON.stringify(region)}];
  let style = document.getElementById('paint-variant');
  if (!style) { style = document.head.appendChild(document.createElement('style')); style.id = 'paint-variant'; }
  style.textContent = ${JSON.stringify(css)};
  let box = document.getElementById('paint-box');
  if (!box) { box = document.body.appendChild(document.createElement('div')); box.id = 'paint-box'; }
  box.style.cssText = 'position:fixed;pointer-events:none;z-index:99999;background:rgba(0,0,0,0)';
  Object.assign(box.style, { left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
  const settle = async () => { for (let i = 0; i < 2; i++) await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 10))); };
  const repaint = (n) => new Promise((res) => {
    box.style.background = n % 2 ? 'rgba(0,0,0,0)' : 'rgba(1,0,0,0)';
    requestAnimationFrame(() => {
      document.body.getBoundingClientRect();
      const start = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => res(performance.now() - start);
      channel.port2.postMessage(0);
    });
  });
  const times = [[], []];
  for (let i = 0; i < ${2 * REPS}; i++) {
    const variant = i % 2;
    style.disabled = !variant;
    await settle();
    times[variant].push(await repaint(i));
  }
  style.disabled = true;
  const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
  return [median(times[0]), median(times[1])];`;

test(`paint cost per region of the window with ${SONGS} songs in WebKitGTK`, async () => {
  const home = tempHome();
  const app = new App(display, { home: home.path, probe: true });
  try {
    await app.waitForTitle('CRVS Tavrel — Untitled Mix', 60_000);
    await app.evaluate(dropSongsScript(SONGS, 300), 600_000);
    if (process.env.PAINT_THEME) await app.evaluate(`document.documentElement.setAttribute('data-theme', '${process.env.PAINT_THEME}'); return 0`);
    const regions = Object.keys(await app.evaluate<Record<string, unknown>>(`return ${REGIONS}`));
    const lines = [
      '',
      `Paint of one forced repaint over each region, median ms of ${REPS}: the page as it is / with the variant; ${cpus().length} cores, load ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]} at the start`,
      `${'variant'.padEnd(26)}${regions.map((r) => r.padEnd(13)).join('')}`,
    ];
    for (const [name, css] of VARIANTS) {
      const cells: string[] = [];
      for (const region of regions) {
        const [anchor, variant] = await app.evaluate<[number, number]>(MEASURE(region, css), 600_000);
        cells.push(`${anchor.toFixed(0)}/${variant.toFixed(0)}`.padEnd(13));
      }
      lines.push(`${name.padEnd(26)}${cells.join('')}`);
    }
    lines.push(`load ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]} at the end`);
    console.log(lines.join('\n  '));
  } finally {
    await app.stop();
    home.remove();
  }
});
