import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import config from '../../../app.config.json';

const ROOT = resolve(import.meta.dirname, '../../..');
let out: string;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'tavrel-page-'));
  await build({
    configFile: join(ROOT, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir: out, emptyOutDir: true },
  });
});

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

function pngFacts(bytes: Buffer) {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colorType: bytes[25] };
}

function listFiles(dir: string, prefix = ''): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory()
      ? listFiles(join(dir, entry.name), `${prefix}/${entry.name}`)
      : [`${prefix}/${entry.name}`],
  );
}

describe('the built page', () => {
  test('is four files: the page, one hashed style sheet, one hashed script and the icon', () => {
    const files = listFiles(out);
    expect(files).toHaveLength(4);
    expect(files).toContain('/index.html');
    expect(files).toContain('/app-icon.png');
    expect(files.filter((f) => /^\/assets\/index-[\w-]+\.css$/.test(f))).toHaveLength(1);
    expect(files.filter((f) => /^\/assets\/index-[\w-]+\.js$/.test(f))).toHaveLength(1);
  });

  test('its head holds charset, viewport, title, module script and style sheet in that order', () => {
    const html = readFileSync(join(out, 'index.html'), 'utf8');
    const head = html.slice(html.indexOf('<head>') + 6, html.indexOf('</head>'));
    const tags = head.match(/<[a-z]+[^>]*>/g) ?? [];
    const assets = listFiles(out);
    const js = assets.find((f) => f.endsWith('.js'));
    const css = assets.find((f) => f.endsWith('.css'));
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">/i);
    expect(tags).toEqual([
      '<meta charset="UTF-8" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<title>',
      `<script type="module" crossorigin src=".${js}">`,
      `<link rel="stylesheet" crossorigin href=".${css}">`,
    ]);
    expect(head).toContain(`<title>${config.productName}</title>`);
    const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>')).trim();
    expect(body).toBe('<div id="root"></div>');
  });

  test('carries the 512 × 512 RGBA application icon', () => {
    expect(pngFacts(readFileSync(join(out, 'app-icon.png')))).toEqual({
      width: 512,
      height: 512,
      depth: 8,
      colorType: 6,
    });
  });

  test.each([
    ['icons/32x32.png', 32],
    ['icons/128x128.png', 128],
    ['icons/128x128@2x.png', 256],
    ['icons/icon.png', 512],
  ])('%s is a %d px RGBA square', (file, size) => {
    expect(pngFacts(readFileSync(join(ROOT, file)))).toEqual({ width: size, height: size, depth: 8, colorType: 6 });
  });

  test('icons/icon.icns is a well-formed container of PNG images', () => {
    const icns = readFileSync(join(ROOT, 'icons/icon.icns'));
    expect(icns.toString('ascii', 0, 4)).toBe('icns');
    expect(icns.readUInt32BE(4)).toBe(icns.length);
    const sizes: number[] = [];
    for (let at = 8; at < icns.length; ) {
      const length = icns.readUInt32BE(at + 4);
      sizes.push(pngFacts(icns.subarray(at + 8, at + length)).width);
      at += length;
    }
    expect(sizes).toEqual([16, 32, 64, 128, 256, 512, 1024]);
  });
});
