import { describe, expect, test } from 'vitest';
import { helpHtml } from './help';
import { detectMac, platformWords } from './platform';

test.each([
  [{ platform: 'MacIntel' }, true],
  [{ userAgentData: { platform: 'macOS' }, platform: 'Linux x86_64' }, true],
  [{ platform: 'Linux x86_64' }, false],
  [{ platform: 'Win32' }, false],
  [{ platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, true],
  [{ platform: 'iPhone' }, false],
  [undefined, false],
])('detectMac(%j) is %s', (nav, expected) => {
  expect(detectMac(nav)).toBe(expected);
});

const mac = platformWords(true);
const pc = platformWords(false);

describe('shortcuts', () => {
  test.each([
    ['S', '⌘S', 'Ctrl+S'],
    ['Shift+S', '⇧⌘S', 'Ctrl+Shift+S'],
    ['=', '⌘=', 'Ctrl+='],
    ['-', '⌘-', 'Ctrl+-'],
    ['Shift+Alt+K', '⌥⇧⌘K', 'Ctrl+Shift+Alt+K'],
  ])('%s reads %s on a Mac and %s elsewhere', (keys, onMac, elsewhere) => {
    expect(mac.shortcut(keys)).toBe(onMac);
    expect(pc.shortcut(keys)).toBe(elsewhere);
  });
});

describe('texts written the Mac way', () => {
  test.each([
    ['Open a saved mix (⌘O)', 'Open a saved mix (Ctrl+O)'],
    ['Save as (⇧⌘S)', 'Save as (Ctrl+Shift+S)'],
    ['Exported “a.wav” to your Mac.', 'Exported “a.wav” to your computer.'],
    ['Finder shows the file.', 'The file manager shows the file.'],
    ['Drag songs from Finder. Finder too.', 'Drag songs from the file manager. The file manager too.'],
    ['Your music stays on your Mac.', 'Your music stays on your computer.'],
  ])('%s', (source, elsewhere) => {
    expect(mac.text(source)).toBe(source);
    expect(pc.text(source)).toBe(elsewhere);
  });

  test('the words themselves', () => {
    expect([mac.modKey, mac.fileManager, mac.yourComputer]).toEqual(['⌘', 'Finder', 'your Mac']);
    expect([pc.modKey, pc.fileManager, pc.yourComputer]).toEqual(['Ctrl+', 'the file manager', 'your computer']);
  });
});

describe('the Help text', () => {
  const headings = [
    'What it is',
    'Quick start',
    'Building a mix',
    'Saving and opening mixes (File menu)',
    'Exporting',
    'Looks: themes and zoom (View menu)',
    'Scratch and backspin transitions',
    'Sound quality',
    'Tips',
  ];

  test.each([
    ['on a Mac', mac],
    ['elsewhere', pc],
  ])('keeps its headings in order %s', (_where, words) => {
    const html = helpHtml(words);
    expect([...html.matchAll(/<h4>(.*?)<\/h4>/g)].map((m) => m[1])).toEqual(headings);
    expect(html.match(/<ol>[\s\S]*?<\/ol>/)![0].match(/<li>/g)).toHaveLength(4);
    expect(html).toContain('<code>CRVS-Tavrel-2026-10-22.wav</code>');
    expect(html).toContain('<code>.tavrel</code>');
  });

  test('uses the Mac key symbols and places on a Mac only', () => {
    const onMac = helpHtml(mac);
    expect(onMac).toContain('<kbd>⇧⌘A</kbd>');
    expect(onMac).toContain('from Finder onto the window');
    expect(onMac.trim().endsWith('<p>Your music stays on your Mac. Files are never uploaded.</p>')).toBe(true);

    const elsewhere = helpHtml(pc);
    expect(elsewhere).toContain('<kbd>Ctrl+Shift+A</kbd>');
    expect(elsewhere).toContain('<kbd>Ctrl+0</kbd>');
    expect(elsewhere).not.toMatch(/[⌘⇧⌥]|Finder|your Mac/);
    expect(elsewhere).toContain('<p>Your music stays on your computer. Files are never uploaded.</p>');
  });
});
