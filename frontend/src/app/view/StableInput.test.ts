import { describe, expect, test } from 'vitest';
import { sameInputProps, type StableInputProps } from './StableInput';

const seek: StableInputProps = { className: 'seek', type: 'range', min: 0, max: 60, step: 0.1, value: 1.2, onChange: () => undefined };

describe('sameInputProps', () => {
  test.each<[string, StableInputProps, boolean]>([
    ['a new handler alone', { ...seek, onChange: () => 1 }, true],
    ['a new value', { ...seek, value: 1.3 }, false],
    ['a new bound', { ...seek, max: 61 }, false],
    ['a prop added', { ...seek, disabled: true }, false],
    ['a handler added where there was none', { ...seek, onInput: () => undefined }, false],
  ])('%s', (_, next, same) => {
    expect(sameInputProps(seek, next)).toBe(same);
  });

  test('a prop removed is a change', () => {
    const { step: _step, ...fewer } = seek;
    expect(sameInputProps(seek, fewer)).toBe(false);
  });
});
