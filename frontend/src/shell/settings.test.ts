import { describe, expect, test } from 'vitest';
import {
  defaultSettings,
  objectKeyOrder,
  parseSettings,
  serializeSettings,
  themeIndex,
  themeLabel,
  withRecent,
  zoomFactor,
  zoomLabel,
  zoomStep,
} from './settings';

const load = (text: unknown) => parseSettings(defaultSettings(), text);

describe('reading the stored text', () => {
  test.each([
    ['theme 7', '{"theme":7}', 'theme', 0],
    ['theme -1', '{"theme":-1}', 'theme', 0],
    ['theme 2.7 kept as it is', '{"theme":2.7}', 'theme', 2.7],
    ['numeric text theme', '{"theme":"3"}', 'theme', '3'],
    ['non-numeric theme', '{"theme":"red"}', 'theme', 0],
    ['boolean theme', '{"theme":true}', 'theme', 0],
    ['zoom 3 reset, not clamped', '{"zoom":3}', 'zoom', 1],
    ['zoom 0.5 reset', '{"zoom":0.5}', 'zoom', 1],
    ['zoom at the low end', '{"zoom":0.85}', 'zoom', 0.85],
    ['zoom 1.333 kept for applying', '{"zoom":1.333}', 'zoom', 1.333],
    ['empty zoom text', '{"zoom":""}', 'zoom', 1],
  ])('%s', (_name, text, key, expected) => {
    expect(load(text)[key]).toEqual(expected);
  });

  test.each([['not json {'], [''], ['[1,2]'], ['"text"'], ['null'], [null], [42]])(
    'a text that is no settings object (%j) leaves the defaults',
    (text) => {
      expect(load(text)).toEqual(defaultSettings());
    },
  );

  test('a failed read keeps what was merged before', () => {
    const before = parseSettings(defaultSettings(), '{"theme":4,"recent":["/a.tavrel"]}');
    expect(parseSettings(before, 'garbage')).toMatchObject({ theme: 4, recent: ['/a.tavrel'] });
  });

  test('members of the wrong type are made usable: texts in the list, folders as text', () => {
    const s = load('{"recent":["/a.tavrel",3,"/b.tavrel","/a.tavrel",null],"lastExportDir":7,"lastProjectDir":{"x":1}}');
    expect(s.recent).toEqual(['/a.tavrel', '/b.tavrel', '/a.tavrel']);
    expect(s.lastExportDir).toBe('');
    expect(s.lastProjectDir).toBe('');
    expect(load('{"recent":"/a.tavrel"}').recent).toEqual([]);
  });

  test('a list of texts is taken as stored, longer than ten and with repeats, and written back so', () => {
    const recent = [...Array.from({ length: 11 }, (_, i) => `/m/${i}.tavrel`), '/m/3.tavrel'];
    const stored = JSON.stringify({ recent });
    const s = load(stored);
    expect(s.recent).toEqual(recent);
    expect(serializeSettings(s, objectKeyOrder(stored)!)).toContain(`"recent":${JSON.stringify(recent)}`);
  });

  test('a stored "__proto__" member stays an ordinary member', () => {
    const s = load('{"__proto__":{"theme":5},"x":1}');
    expect(Object.getPrototypeOf(s)).toBe(Object.prototype);
    expect(s.theme).toBe(0);
    expect(serializeSettings(s, objectKeyOrder('{"__proto__":{"theme":5},"x":1}')!)).toBe(
      '{"theme":0,"zoom":1,"recent":[],"lastExportDir":"","lastProjectDir":"","__proto__":{"theme":5},"x":1}',
    );
  });
});

describe('the stored form', () => {
  test('the defaults as compact JSON in the order of the record', () => {
    expect(serializeSettings(defaultSettings())).toBe(
      '{"theme":0,"zoom":1,"recent":[],"lastExportDir":"","lastProjectDir":""}',
    );
  });

  test('unknown members follow the five known ones in their stored order, on every write', () => {
    const stored = '{ "zeta": [1, {"b":2}], "recent": ["/x/A.tavrel"], "10": true, "2": "two", "theme": 3, "alpha": null }';
    const order = objectKeyOrder(stored)!;
    const s = parseSettings(defaultSettings(), stored);
    const first = serializeSettings(s, order);
    expect(first).toBe(
      '{"theme":3,"zoom":1,"recent":["/x/A.tavrel"],"lastExportDir":"","lastProjectDir":"",' +
        '"zeta":[1,{"b":2}],"10":true,"2":"two","alpha":null}',
    );
    const again = parseSettings(defaultSettings(), first);
    expect(serializeSettings(again, objectKeyOrder(first)!)).toBe(first);
  });

  test('numbers in plain JSON form', () => {
    expect(serializeSettings({ ...defaultSettings(), zoom: 0.85, theme: 2 })).toContain('"theme":2,"zoom":0.85');
  });

  test('key order reading skips nested objects and escaped quotes', () => {
    expect(objectKeyOrder('{"a\\"b":{"c":1,"d":[{"e":2}]},"f":"x,\\"g\\":1"}')).toEqual(['a"b', 'f']);
    expect(objectKeyOrder('[1]')).toBeNull();
    expect(objectKeyOrder('{')).toBeNull();
  });
});

describe('themes', () => {
  test.each([
    [0, 0],
    [2.7, 2],
    ['2.7', 2],
    [9, 5],
    [-3, 0],
    [-0.5, 0],
    ['not a number', 0],
    [null, 0],
    [undefined, 0],
    [Infinity, 5],
  ])('setTheme(%j) uses index %i', (value, expected) => {
    expect(themeIndex(value)).toBe(expected);
    expect(Object.is(themeIndex(value), -0)).toBe(false);
  });

  test('announcement', () => {
    expect(themeLabel(2)).toBe('Theme: Rose Gold');
    expect(themeLabel(0)).toBe('Theme: Gunmetal Blue');
  });
});

describe('zoom', () => {
  test.each([
    [1.333, 1.33],
    ['1.333', 1.33],
    [1.335, 1.34],
    [3, 2],
    [0.5, 0.85],
    [0.849, 0.85],
    [1.1, 1.1],
    ['x', 1],
  ])('setZoom(%j) applies %d', (value, expected) => {
    expect(zoomFactor(value)).toBe(expected);
  });

  test.each([
    [1, 1, 1.1],
    [1, -1, 0.85],
    [1.33, 1, 1.5],
    [1.33, -1, 1.25],
    [2, 1, 2],
    [0.85, -1, 0.85],
    [1.1005, 1, 1.25],
    [1.0995, -1, 1],
  ])('from %d, direction %i steps to %d', (from, direction, expected) => {
    expect(zoomStep(from, direction)).toBe(expected);
  });

  test.each([
    [1.1, 'Zoom 110%'],
    [2, 'Zoom 200%'],
    [0.85, 'Zoom 85%'],
    [1.33, 'Zoom 133%'],
  ])('zoom %d is announced as %s', (zoom, text) => {
    expect(zoomLabel(zoom)).toBe(text);
  });
});

describe('the recent list', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `/m/${i}.tavrel`);

  test('a path already listed moves to the front without a duplicate', () => {
    expect(withRecent(['/a', '/b', '/c'], '/c')).toEqual(['/c', '/a', '/b']);
  });

  test('an eleventh path drops the oldest', () => {
    const list = withRecent(ten, '/new.tavrel');
    expect(list).toHaveLength(10);
    expect(list[0]).toBe('/new.tavrel');
    expect(list).not.toContain('/m/9.tavrel');
  });

  test('paths that differ in letter case are two entries', () => {
    expect(withRecent(['/Mix.tavrel'], '/mix.tavrel')).toEqual(['/mix.tavrel', '/Mix.tavrel']);
  });
});
