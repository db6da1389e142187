import { memo, type InputHTMLAttributes, type Ref } from 'react';

export type StableInputProps = InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> };

/**
 * Equal when every prop but the handlers is the same. The view's handlers only call operations
 * that are made once and read the state when they run, so an earlier handler does what a new one
 * would.
 */
export function sameInputProps(a: StableInputProps, b: StableInputProps): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof StableInputProps>;
  for (const key of keys) {
    if (typeof a[key] === 'function' && typeof b[key] === 'function') continue;
    if (!Object.is(a[key], b[key])) return false;
  }
  return true;
}

/**
 * An input that React renders again only when its props change. Each render of an input writes
 * its type and name attributes anew, and WebKit then restyles and repaints it: without this, a
 * playhead frame or a click anywhere repainted every slider of the window.
 */
export const StableInput = memo(function StableInput(props: StableInputProps) {
  return <input {...props} />;
}, sameInputProps);
