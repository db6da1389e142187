/** One transient message at the bottom of the window. */

export const TOAST_MS = 4200;

let hideTimer: ReturnType<typeof setTimeout> | undefined;

export function toast(text: string): void {
  let el = document.querySelector<HTMLElement>('.crvs-toast');
  if (!el) {
    el = document.createElement('div');
    el.className = 'crvs-toast';
    el.setAttribute('role', 'status');
    el.setAttribute('aria-live', 'polite');
    document.body.appendChild(el);
  }
  el.textContent = text == null ? '' : String(text);
  el.classList.add('show');
  clearTimeout(hideTimer);
  const shown = el;
  hideTimer = setTimeout(() => shown.classList.remove('show'), TOAST_MS);
}
