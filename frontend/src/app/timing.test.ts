import { afterEach, describe, expect, it } from 'vitest';
import { recordSpan, SPAN_PREFIX, timed } from './timing';

const spans = () => performance.getEntriesByType('measure').filter((m) => m.name.startsWith(SPAN_PREFIX));

afterEach(() => performance.clearMeasures());

describe('spans of the page’s work', () => {
  it('records a span for work that succeeds and for work that fails, with its detail', async () => {
    await timed('read', async () => 1, { name: 'a.mp3' });
    await expect(timed('decode', async () => Promise.reject(new Error('bad')))).rejects.toThrow('bad');
    expect(spans().map((m) => [m.name, (m as PerformanceMeasure).detail])).toEqual([
      [`${SPAN_PREFIX}read`, { name: 'a.mp3' }],
      [`${SPAN_PREFIX}decode`, null],
    ]);
  });

  it('keeps a bounded number of spans over a long session', () => {
    for (let i = 0; i < 5000; i++) recordSpan('render', performance.now());
    expect(spans().length).toBeLessThanOrEqual(2000);
    expect(spans().length).toBeGreaterThan(0);
  });
});
