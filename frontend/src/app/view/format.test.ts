import { describe, expect, test } from 'vitest';
import { joinSeconds, kiloHertz, labSeconds, percent, presetGlyph, twoDigit } from './format';

describe('view text forms', () => {
  test.each([
    [1, '01'],
    [9, '09'],
    [10, '10'],
    [99, '99'],
    [100, '100'],
  ])('two-digit number %d reads %s', (n, text) => {
    expect(twoDigit(n)).toBe(text);
  });

  test.each([
    [0.9, '90%'],
    [0.7, '70%'],
    [0.005, '1%'],
    [0.705, '71%'],
    [0.574, '57%'],
    [1, '100%'],
    [0, '0%'],
  ])('level %d reads %s', (value, text) => {
    expect(percent(value)).toBe(text);
  });

  test.each([
    [6, '6s', '6.0s'],
    [6.5, '6.5s', '6.5s'],
    [0.5, '0.5s', '0.5s'],
    [20, '20s', '20.0s'],
  ])('overlap %d reads %s on the join bar and %s in the lab', (seconds, bar, lab) => {
    expect(joinSeconds(seconds)).toBe(bar);
    expect(labSeconds(seconds)).toBe(lab);
  });

  test.each([
    [44100, '44.1 kHz'],
    [48000, '48 kHz'],
    [22050, '22.05 kHz'],
  ])('rate %d reads %s', (rate, text) => {
    expect(kiloHertz(rate)).toBe(text);
  });

  test('preset glyphs cycle by index modulo 3', () => {
    expect([0, 1, 2, 3, 49].map(presetGlyph)).toEqual(['⌁', '≋', '↝', '⌁', '≋']);
  });
});
