import { expect, test } from 'vitest';
import config from '../../../app.config.json';
import { DEFAULT_APP_INFO, escapeHtml, inApp, invokeHost, mergeAppInfo } from './bridge';

test.each([
  [null, ''],
  [undefined, ''],
  ['a<b & "c"', 'a&lt;b &amp; &quot;c&quot;'],
  [3, '3'],
  ["it's", "it's"],
  ['&amp;', '&amp;amp;'],
  ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
])('escapeHtml(%j) is %j', (value, text) => {
  expect(escapeHtml(value)).toBe(text);
});

test('the kit defaults', () => {
  expect(DEFAULT_APP_INFO).toMatchObject({ name: 'CRVS App', short: 'App', version: '1.0.0', build: '1' });
  expect(DEFAULT_APP_INFO.site).toMatch(/^https:\/\//);
});

test('the configuration that the page bundles leaves the build number to the host', () => {
  expect(config).not.toHaveProperty('build');
  // Outside the host About therefore shows the kit's version and build under the page's fallback.
  expect(mergeAppInfo(DEFAULT_APP_INFO, { name: config.productName, short: config.shortName })).toMatchObject({
    name: 'CRVS Tavrel',
    version: '1.0.0',
    build: '1',
  });
});

test('a merge takes the given members and keeps the others', () => {
  const merged = mergeAppInfo(DEFAULT_APP_INFO, { name: 'CRVS Tavrel' });
  expect(merged).toEqual({ ...DEFAULT_APP_INFO, name: 'CRVS Tavrel' });
  expect(mergeAppInfo(merged, { version: '1.1.0', build: 3, extra: 'x', short: null })).toEqual({
    ...merged,
    version: '1.1.0',
    build: '3',
  });
  expect(mergeAppInfo(merged, 'not a record')).toEqual(merged);
});

test('without a host bridge the page is not in the app and host calls fail at once', async () => {
  expect(inApp).toBe(false);
  await expect(invokeHost('settings_get')).rejects.toThrow();
});
