// Renders icons/icon.svg into every icon file the builds use, through Debian's Chromium.
// Run from the repository root: node icons/generate.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const svg = readFileSync(join(here, 'icon.svg'), 'utf8');

const PNG_FILES = [
  ['icons/32x32.png', 32],
  ['icons/128x128.png', 128],
  ['icons/128x128@2x.png', 256],
  ['icons/icon.png', 512],
  ['frontend/public/app-icon.png', 512],
];

// The .icns container: "icns", its total length, then (type, length, PNG) records.
const ICNS_ENTRIES = [
  ['icp4', 16],
  ['icp5', 32],
  ['icp6', 64],
  ['ic07', 128],
  ['ic08', 256],
  ['ic09', 512],
  ['ic10', 1024],
];

export function icnsContainer(entries) {
  const records = entries.map(([type, png]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'ascii');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(records);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'ascii');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

async function main() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none'],
  });
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  const source = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
  const render = async (size) => {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(
      `<html><body style="margin:0;background:transparent">` +
        `<img id="i" src="${source}" width="${size}" height="${size}" style="display:block"></body></html>`,
    );
    await page.waitForFunction(() => document.getElementById('i').complete);
    return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
  };
  const rendered = new Map();
  const pngOf = async (size) => {
    if (!rendered.has(size)) rendered.set(size, await render(size));
    return rendered.get(size);
  };
  for (const [file, size] of PNG_FILES) {
    writeFileSync(join(root, file), await pngOf(size));
  }
  const icns = [];
  for (const [type, size] of ICNS_ENTRIES) icns.push([type, await pngOf(size)]);
  writeFileSync(join(root, 'icons/icon.icns'), icnsContainer(icns));
  await browser.close();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
