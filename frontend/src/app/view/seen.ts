import { useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

/** Whether any part of the element lies in the window. */
function inView(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
}

/**
 * `value` as the element `ref` is to show it: in the next frame if the element is in the window in
 * that frame, else in the frame after. For readouts that change beside the answer to a click, out of
 * view (the mix's length in the side panel and under the song list): WebKit paints a frame's changed
 * rectangles one by one only while there are at most ten of them, counting those out of view, and
 * otherwise paints their bounding box, so two readouts far below the window made a slider step paint
 * most of the main column. Out of view, a frame later shows the same pixels.
 */
export function useShownWhenSeen<T>(value: T, ref: RefObject<Element | null>): T {
  const [shown, setShown] = useState(value);
  useLayoutEffect(() => {
    if (Object.is(shown, value)) return;
    let cancelled = false;
    let painted: MessageChannel | undefined;
    // Read in the frame itself, after its scrolling and before its layout.
    const frame = requestAnimationFrame(() => {
      const el = ref.current;
      if (!el || inView(el)) {
        flushSync(() => setShown(value));
        return;
      }
      // A task queued from a frame's callbacks runs once that frame is painted.
      painted = new MessageChannel();
      painted.port1.onmessage = () => {
        if (!cancelled) flushSync(() => setShown(value));
      };
      painted.port2.postMessage(0);
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
      painted?.port1.close();
    };
  }, [value, shown, ref]);
  return shown;
}
