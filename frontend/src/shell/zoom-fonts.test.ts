import { describe, expect, test } from 'vitest';
import { ZOOM_STEPS } from './settings';
import { neighbourSteps } from './zoom-fonts';

describe('the zoom steps whose fonts are found ahead', () => {
  test.each([
    [1, [0.85, 1.1]],
    [0.85, [1]],
    [2, [1.75]],
    [1.33, [1.25, 1.5]],
  ])('at zoom %d: %j', (zoom, steps) => {
    expect(neighbourSteps(zoom, ZOOM_STEPS)).toEqual(steps);
  });
});
