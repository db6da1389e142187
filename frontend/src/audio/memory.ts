/**
 * Gives an array buffer's memory back now. Moved into one of no length, its contents are freed at
 * once; left to the collector, they stay until its next full collection, which a heap holding the
 * decoded songs puts off by gigabytes. An engine without `transfer`, or a buffer it will not move
 * (already detached, or shared), is left to the collector.
 */
export function freeNow(buffer: ArrayBufferLike): void {
  const movable = buffer as ArrayBufferLike & { transfer?: (length: number) => ArrayBuffer };
  if (typeof movable.transfer !== 'function') return;
  try {
    movable.transfer(0);
  } catch {
    // Nothing left to free, or not ours to free.
  }
}
