import { expect, test } from 'vitest';
import { failureText } from './context';

test.each<{ error: unknown; text: string }>([
  { error: 'Could not open /a.mp3: No such file or directory (os error 2)', text: 'Could not open /a.mp3: No such file or directory (os error 2)' },
  { error: new Error('Mix is too long'), text: 'Error: Mix is too long' },
  { error: new RangeError('Array buffer allocation failed'), text: 'RangeError: Array buffer allocation failed' },
  { error: new DOMException('Unable to decode audio data', 'EncodingError'), text: 'EncodingError: Unable to decode audio data' },
  { error: { name: 'NotAllowedError', message: 'blocked' }, text: 'NotAllowedError: blocked' },
  { error: { message: 'no kind' }, text: 'Error: no kind' },
  { error: 3, text: '3' },
])('a failure of $error reads $text', ({ error, text }) => {
  expect(failureText(error)).toBe(text);
});
