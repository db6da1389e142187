/** The custom property that carries the columns' height to the style sheet. */
export const COLUMNS_HEIGHT = '--columns-height';
/** The root's attribute that names the theme. */
const THEME_ATTRIBUTE = 'data-theme';

/**
 * Gives the workspace's columns the height the flex row would stretch them to (the tallest one's
 * content, or the rest of the window if that is taller), so that the row need not stretch them: a
 * stretched column that is laid out again is repainted whole, so one changed line of text inside
 * it repainted the whole column. While the class `followed` is on, the style sheet makes this
 * height each column's least height in the wide layout; the spare height goes where stretching put
 * it. The height changes within the frame whose layout changed a column's content, before it is
 * painted: a resize observer runs after layout and before paint. Returns the function that stops it.
 */
export function followColumnHeights(workspace: HTMLElement): () => void {
  if (typeof ResizeObserver === 'undefined') return () => undefined;
  const columns = () => [...workspace.children] as HTMLElement[];
  const height = (el: Element) => el.getBoundingClientRect().height;
  /** Each observed child's height, and each column's own content height, in measured pixels. */
  const childHeights = new Map<Element, number>();
  const contentHeights = new Map<Element, number>();
  /** The tallest column's content when last laid out in full, and the row's height then. */
  let tallest = 0;
  let row = 0;

  const apply = (measured: number) => {
    // A box measures in zoomed pixels under a CSS zoom (a plain browser's); its lengths are set in
    // its own.
    const zoom = (workspace as { currentCSSZoom?: number }).currentCSSZoom ?? 1;
    const value = `${measured / zoom}px`;
    if (workspace.style.getPropertyValue(COLUMNS_HEIGHT) !== value) workspace.style.setProperty(COLUMNS_HEIGHT, value);
  };
  /** Lays each column out at its own content's height, where the row takes the height it would
   *  stretch them to, then sets that: two layouts before the paint, which repaint the columns. */
  const layOut = () => {
    workspace.style.setProperty(COLUMNS_HEIGHT, '0px');
    contentHeights.clear();
    childHeights.clear();
    for (const column of columns()) {
      contentHeights.set(column, height(column));
      for (const child of column.children) childHeights.set(child, height(child));
    }
    tallest = Math.max(0, ...contentHeights.values());
    row = height(workspace);
    apply(row);
  };
  /** A child changed size: its column's content changed by as much, as the children's sizes do
   *  not depend on the columns' height. */
  const follow = (entries: ResizeObserverEntry[]) => {
    let whole = false;
    for (const { target } of entries) {
      const before = childHeights.get(target);
      const column = target.parentElement;
      if (before === undefined || !column || !contentHeights.has(column)) {
        whole = true;
        break;
      }
      const now = height(target);
      childHeights.set(target, now);
      contentHeights.set(column, contentHeights.get(column)! + now - before);
    }
    if (whole) return layOut();
    const now = Math.max(0, ...contentHeights.values());
    if (now >= tallest) {
      tallest = now;
      row = Math.max(row, now);
      apply(row);
    } else if (row > tallest) {
      // The window leaves the row more than its content needs: the row keeps that height.
      tallest = now;
    } else {
      // The tallest content shrank: at that height the row takes it, or what the window leaves it
      // if that is more. One layout, at what is most likely the new height.
      tallest = now;
      apply(now);
      row = height(workspace);
      apply(row);
    }
  };
  const sizes = new ResizeObserver(follow);
  // The window and the row's siblings set what the window leaves the row; a layout in full follows
  // any change of them, and of the root's style. A theme only recolours the page, so its change
  // lays nothing out here: the two layouts would only hold back the theme's first frame.
  const around = new ResizeObserver(layOut);
  const watch = () => {
    // Children came or went: the next observation lays out in full.
    childHeights.clear();
    sizes.disconnect();
    for (const column of columns()) for (const child of column.children) sizes.observe(child);
  };
  const lists = new MutationObserver(watch);
  for (const column of columns()) lists.observe(column, { childList: true });
  const look = new MutationObserver((records) => {
    if (records.some((record) => record.attributeName !== THEME_ATTRIBUTE)) layOut();
  });
  look.observe(document.documentElement, { attributes: true });
  around.observe(document.documentElement);
  for (const sibling of workspace.parentElement?.children ?? []) if (sibling !== workspace) around.observe(sibling);
  watch();
  layOut();
  workspace.classList.add('followed');
  return () => {
    for (const observer of [lists, look, sizes, around]) observer.disconnect();
    workspace.classList.remove('followed');
    workspace.style.removeProperty(COLUMNS_HEIGHT);
  };
}
