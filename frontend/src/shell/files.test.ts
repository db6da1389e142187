import { expect, test } from 'vitest';
import { downloadName, encodePathHeader } from './files';

test.each([
  ['/Users/me/Mix.wav', '%2FUsers%2Fme%2FMix.wav'],
  ['/a b/c', '%2Fa%20b%2Fc'],
  ["/keep-_.!~*'()AZaz09", "%2Fkeep-_.!~*'()AZaz09"],
  ['/%/#?&=+;,:@$', '%2F%25%2F%23%3F%26%3D%2B%3B%2C%3A%40%24'],
  ['/Café/mix', '%2FCaf%C3%A9%2Fmix'],
  ['/🎧', '%2F%F0%9F%8E%A7'],
  ['/tab\there\n', '%2Ftab%09here%0A'],
  ['/lone\uD800', '%2Flone%EF%BF%BD'],
  ['', ''],
])('the header form of %j is %s', (path, header) => {
  expect(encodePathHeader(path)).toBe(header);
  expect(header).not.toMatch(/%[0-9A-F]?[a-f]/);
});

test('every byte outside the unreserved marks round-trips through URI decoding', () => {
  const path = '/Volumes/Sets/Ünïcødé — “Live” [2026].tavrel';
  expect(decodeURIComponent(encodePathHeader(path))).toBe(path);
});

test.each([
  ['/Users/me/Mix.wav', 'Mix.wav'],
  ['Mix.wav', 'Mix.wav'],
  ['/Users/me/', ''],
])('the download of %j is named %j', (path, name) => {
  expect(downloadName(path)).toBe(name);
});
