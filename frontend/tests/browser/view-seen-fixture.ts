// Mounts one readout that uses useShownWhenSeen, for its browser test.
import { createElement, StrictMode, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { useShownWhenSeen } from '../../src/app/view/seen';

export interface SeenProbe {
  /** Renders `value`; the readout is `top` pixels down the page, which is 5000 px tall. */
  show(value: string, top: number): void;
}

export function mountSeen(): SeenProbe {
  function Readout({ value, top }: { value: string; top: number }) {
    const ref = useRef<HTMLElement>(null);
    const shown = useShownWhenSeen(value, ref);
    return createElement(
      'div',
      { style: { height: '5000px', position: 'relative' } },
      createElement('strong', { id: 'readout', ref, style: { position: 'absolute', top: `${top}px` } }, shown),
    );
  }
  const root = createRoot(document.getElementById('root')!);
  return {
    show: (value, top) => flushSync(() => root.render(createElement(StrictMode, null, createElement(Readout, { value, top })))),
  };
}
