import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  decodeProjectText,
  parseProject,
  readNumber,
  restoreMaster,
  restoreSelectedTransition,
  restoreTransitions,
  writeProject,
} from './format';

const SAVED_AT = new Date(Date.UTC(2026, 2, 7, 9, 5, 3));
let zone: string | undefined;
beforeAll(() => {
  zone = process.env.TZ;
  process.env.TZ = 'UTC';
});
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

const THREE_SONGS = {
  songs: [
    { name: 'Intro', path: '/Users/ana/Music/Intro.mp3' },
    { name: 'Night "Drive"', path: '/Users/ana/Music/Night "Drive".flac' },
    { name: 'Outro', path: '/Users/ana/Music/Outro.wav' },
  ],
  transitions: [
    { preset: 0, seconds: 6, intensity: 0.7 },
    { preset: 24, seconds: 0.5, intensity: 1 },
    { preset: 3, seconds: 9, intensity: 0.2 }, // past the last join: never written
  ],
  master: 0.85,
  selectedTransition: 1,
};

describe('writeProject', () => {
  it('writes the exact text: order, indentation, shortest numbers, no final line break', () => {
    expect(writeProject(THREE_SONGS, SAVED_AT)).toBe(
      [
        '{',
        '  "app": "CRVS Tavrel",',
        '  "maker": "Corvessa — https://corvessa.example",',
        '  "format": 1,',
        '  "savedAt": "Sat Mar 07 2026 09:05:03 GMT+0000 (Coordinated Universal Time)",',
        '  "tracks": [',
        '    {',
        '      "name": "Intro",',
        '      "path": "/Users/ana/Music/Intro.mp3"',
        '    },',
        '    {',
        '      "name": "Night \\"Drive\\"",',
        '      "path": "/Users/ana/Music/Night \\"Drive\\".flac"',
        '    },',
        '    {',
        '      "name": "Outro",',
        '      "path": "/Users/ana/Music/Outro.wav"',
        '    }',
        '  ],',
        '  "transitions": [',
        '    {',
        '      "preset": 0,',
        '      "seconds": 6,',
        '      "intensity": 0.7',
        '    },',
        '    {',
        '      "preset": 24,',
        '      "seconds": 0.5,',
        '      "intensity": 1',
        '    }',
        '  ],',
        '  "settings": {',
        '    "master": 0.85,',
        '    "selectedTransition": 1',
        '  }',
        '}',
      ].join('\n'),
    );
  });

  it('writes a mix of one song with an empty transitions list as []', () => {
    const text = writeProject(
      { songs: [THREE_SONGS.songs[0]], transitions: [], master: 0.9, selectedTransition: 0 },
      SAVED_AT,
    );
    expect(text).toContain('\n  "transitions": [],\n');
    expect(text.endsWith('}')).toBe(true);
  });

  it('keeps key order of transitions whatever order the record was built in', () => {
    const scrambled = { intensity: 0.35, seconds: 12.5, preset: 7 };
    const text = writeProject(
      { songs: THREE_SONGS.songs.slice(0, 2), transitions: [scrambled], master: 1, selectedTransition: 0 },
      SAVED_AT,
    );
    expect(text).toContain('"preset": 7,\n      "seconds": 12.5,\n      "intensity": 0.35');
  });

  it('writes savedAt in the default date text of other time zones', () => {
    process.env.TZ = 'America/New_York';
    try {
      const savedAt = JSON.parse(writeProject(THREE_SONGS, SAVED_AT)).savedAt as string;
      expect(savedAt).toMatch(/^Sat Mar 07 2026 04:05:03 GMT-0500 \(.+\)$/);
    } finally {
      process.env.TZ = 'UTC';
    }
  });

  it('reads back to the same mix', () => {
    const parsed = parseProject(writeProject(THREE_SONGS, SAVED_AT));
    expect(parsed.entries).toEqual(THREE_SONGS.songs);
    expect(restoreTransitions(parsed.transitions, 2, true)).toEqual(THREE_SONGS.transitions.slice(0, 2));
    expect(restoreMaster(parsed.settings)).toBe(0.85);
    expect(restoreSelectedTransition(parsed.settings, 2)).toBe(1);
  });
});

describe('decodeProjectText', () => {
  const utf8 = (s: string) => new TextEncoder().encode(s);

  it.each([
    ['a leading byte-order mark is dropped', [0xef, 0xbb, 0xbf, 0x7b, 0x7d], '{}'],
    ['only one mark is dropped', [0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x7b], '\ufeff{'],
    ['malformed bytes become replacement characters', [0x22, 0xff, 0xc3, 0x22], '"\ufffd\ufffd"'],
    ['multi-byte names stay whole', Array.from(utf8('"Café — Nächte"')), '"Café — Nächte"'],
  ])('%s', (_, bytes, text) => {
    expect(decodeProjectText(new Uint8Array(bytes))).toBe(text);
    expect(decodeProjectText(new Uint8Array(bytes).buffer)).toBe(text);
  });

  it('reads a view into a larger buffer by its own range only', () => {
    const whole = utf8('xx{}yy');
    expect(decodeProjectText(new Uint8Array(whole.buffer, 2, 2))).toBe('{}');
  });
});

describe('parseProject', () => {
  const project = (extra: Record<string, unknown>) =>
    JSON.stringify({ app: 'CRVS Tavrel', tracks: [], ...extra });

  it.each([
    ['app in other letter case', JSON.stringify({ app: 'crvs tavrel', tracks: [] })],
    ['app with a trailing space', JSON.stringify({ app: 'CRVS Tavrel ', tracks: [] })],
    ['no app', JSON.stringify({ tracks: [] })],
    ['tracks not a list', project({ tracks: { 0: { path: '/a.mp3' } } })],
    ['tracks missing', JSON.stringify({ app: 'CRVS Tavrel' })],
    ['a list at the top', '[{"app":"CRVS Tavrel","tracks":[]}]'],
    ['a bare string', '"CRVS Tavrel"'],
    ['null', 'null'],
    ['app inherited, not its own', '{"__proto__":{"app":"CRVS Tavrel","tracks":[]}}'],
  ])('refuses %s as not a Tavrel project', (_, text) => {
    expect(() => parseProject(text)).toThrow(new Error('not a Tavrel project'));
  });

  it.each([['{"app":'], [''], ['{"app":"CRVS Tavrel",}'], ['NaN']])('gives the parser error for %j', (text) => {
    expect(() => parseProject(text)).toThrow(SyntaxError);
  });

  it('keeps object entries with a text path, in order, and skips the rest', () => {
    const parsed = parseProject(
      project({
        format: 7,
        extra: { anything: true },
        tracks: [
          { name: 'A', path: '/m/a.mp3' },
          { name: 'no path' },
          '/m/plain-string.mp3',
          null,
          { path: 42 },
          [{ path: '/m/in-a-list.mp3' }],
          { path: '/m/b.ogg' },
          { name: 5, path: '/m/c.wav' },
        ],
      }),
    );
    expect(parsed.entries).toEqual([
      { name: 'A', path: '/m/a.mp3' },
      { name: 'b.ogg', path: '/m/b.ogg' },
      { name: 'c.wav', path: '/m/c.wav' },
    ]);
  });
});

describe('restoreTransitions', () => {
  const DEFAULT = { preset: 0, seconds: 6, intensity: 0.7 };

  it.each([
    ['as stored', { preset: 12, seconds: 4.5, intensity: 0.3 }, { preset: 12, seconds: 4.5, intensity: 0.3 }],
    ['numeric texts', { preset: 2, seconds: '8', intensity: ' 0.25 ' }, { preset: 2, seconds: 8, intensity: 0.25 }],
    ['seconds 0 reads as 6', { preset: 5, seconds: 0, intensity: 0.4 }, { preset: 5, seconds: 6, intensity: 0.4 }],
    ['missing amounts', { preset: 9 }, { preset: 9, seconds: 6, intensity: 0.7 }],
    ['amounts not numbers', { preset: 9, seconds: 'soon', intensity: true }, { preset: 9, seconds: 6, intensity: 0.7 }],
    ['out of range taken as stored', { preset: 49, seconds: -3, intensity: 5 }, { preset: 49, seconds: -3, intensity: 5 }],
    ['infinite amounts', { preset: 1, seconds: 1e400, intensity: '-Infinity' }, { preset: 1, seconds: 6, intensity: 0.7 }],
    ['a preset past the table', { preset: 50, seconds: 3, intensity: 0.5 }, { preset: 0, seconds: 3, intensity: 0.5 }],
    ['a fractional preset', { preset: 2.5, seconds: 3, intensity: 0.5 }, { preset: 0, seconds: 3, intensity: 0.5 }],
    ['a negative preset', { preset: -1, seconds: 3, intensity: 0.5 }, { preset: 0, seconds: 3, intensity: 0.5 }],
    ['a preset text', { preset: '3', seconds: 3, intensity: 0.5 }, DEFAULT],
    ['no preset', { seconds: 3, intensity: 0.5 }, DEFAULT],
    ['not an object', 7, DEFAULT],
    ['null', null, DEFAULT],
  ])('reads an element with %s', (_, element, expected) => {
    expect(restoreTransitions([element, element], 2, true)).toEqual([expected, expected]);
  });

  it('fills missing elements with defaults and ignores those past the joins', () => {
    const stored = [{ preset: 4, seconds: 2, intensity: 0.5 }];
    expect(restoreTransitions(stored, 3, true)).toEqual([{ preset: 4, seconds: 2, intensity: 0.5 }, DEFAULT, DEFAULT]);
    expect(restoreTransitions([...stored, ...stored, ...stored], 1, true)).toHaveLength(1);
  });

  it.each([[undefined], [{ 0: { preset: 3 } }], ['[]'], [null]])('reads %j as no stored list', (stored) => {
    expect(restoreTransitions(stored, 2, true)).toEqual([DEFAULT, DEFAULT]);
  });

  it('gives every join the default when any song is missing or failed', () => {
    const stored = [{ preset: 4, seconds: 2, intensity: 0.5 }, { preset: 8, seconds: 3, intensity: 0.6 }];
    expect(restoreTransitions(stored, 2, false)).toEqual([DEFAULT, DEFAULT]);
  });

  it('makes a fresh record for every join', () => {
    const [a, b] = restoreTransitions([], 2, true);
    expect(a).not.toBe(b);
    a.seconds = 1;
    expect(restoreTransitions([], 1, true)[0].seconds).toBe(6);
  });
});

describe('restoreMaster and restoreSelectedTransition', () => {
  it.each([
    [{ master: 0.42 }, 0.42],
    [{ master: 1.5 }, 1],
    [{ master: -2 }, 0],
    [{ master: '0.5' }, 0.5],
    [{ master: null }, 0.9],
    [{}, 0.9],
    [undefined, 0.9],
    ['loud', 0.9],
    [{ master: 'loud' }, 0.9],
    [{ master: 1e400 }, 1],
  ])('master of settings %j is %d', (settings, master) => {
    expect(restoreMaster(settings)).toBe(master);
  });

  it.each([
    // settings, joins, selected
    [{ selectedTransition: 1 }, 2, 1],
    [{ selectedTransition: 7 }, 2, 1],
    [{ selectedTransition: -3 }, 2, 0],
    [{ selectedTransition: 1.7 }, 3, 1],
    [{ selectedTransition: 1.7 }, 2, 1],
    [{ selectedTransition: -0.5 }, 2, 0],
    [{ selectedTransition: '2' }, 4, 2],
    [{ selectedTransition: 'two' }, 4, 0],
    [{ selectedTransition: 1e400 }, 4, 3],
    [{ selectedTransition: 3 }, 0, 0],
    [{}, 3, 0],
    [null, 3, 0],
  ])('selected join of %j with %d joins is %d', (settings, joins, selected) => {
    expect(Object.is(restoreSelectedTransition(settings, joins), selected)).toBe(true);
  });
});

describe('readNumber', () => {
  it.each([
    [3, 3],
    ['3.25', 3.25],
    ['  -4 ', -4],
    ['', undefined],
    ['   ', undefined],
    ['4px', undefined],
    [true, undefined],
    [null, undefined],
    [[5], undefined],
    [{ valueOf: () => 5 }, undefined],
  ])('reads %j as %j', (value, number) => {
    expect(readNumber(value)).toBe(number);
  });
});
