import { appInfo, escapeHtml } from './bridge';

/** An open sheet: its element, and closing it with a result. */
export interface SheetHandle {
  el: HTMLElement;
  close(result: unknown): void;
}

export interface SheetOptions {
  wide?: boolean;
  onClose?: (result: unknown) => void;
}

export interface ChooserButton {
  /** The chooser's answer when this button is pressed. */
  id: string;
  label: string;
  /** An extra style class: "primary" or "danger". */
  kind?: string;
}

/** Opens a modal sheet over the page; only Escape or the sheet's own controls close it. */
export function openSheet(markup: string, options: SheetOptions = {}): SheetHandle {
  const overlay = document.createElement('div');
  overlay.className = 'crvs-overlay';
  const sheet = document.createElement('div');
  sheet.className = options.wide ? 'crvs-sheet wide' : 'crvs-sheet';
  sheet.setAttribute('role', 'dialog');
  sheet.setAttribute('aria-modal', 'true');
  sheet.innerHTML = markup;
  overlay.appendChild(sheet);
  document.body.appendChild(overlay);

  let open = true;
  // Capture on the document: each open sheet has its own listener, so one Escape closes them all,
  // while stopping propagation keeps it from every element of the page.
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    close(null);
  };
  const close = (result: unknown) => {
    if (!open) return;
    open = false;
    overlay.remove();
    document.removeEventListener('keydown', onKey, true);
    options.onClose?.(result);
  };
  document.addEventListener('keydown', onKey, true);
  return { el: sheet, close };
}

function titleBar(title: string): string {
  return `<div class="crvs-sheet-title"><span class="crvs-gem"></span><span>${escapeHtml(title)}</span></div>`;
}

function onControl(sheet: HTMLElement, key: string, action: (event: Event) => void): void {
  sheet.querySelector(`[data-k="${key}"]`)?.addEventListener('click', action);
}

function nextTurn(action: () => void): void {
  setTimeout(action, 0);
}

export interface ConfirmOptions {
  ok?: string;
  cancel?: string;
  danger?: boolean;
  title?: string;
}

/** A yes/no question: true only for the accepting button. */
export function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { ok = 'OK', cancel = 'Cancel', danger = false, title = appInfo().name } = options;
  return new Promise((resolve) => {
    const markup =
      titleBar(title) +
      `<p class="crvs-msg">${escapeHtml(message)}</p>` +
      `<div class="crvs-actions">` +
      `<button type="button" class="crvs-btn" data-k="no">${escapeHtml(cancel)}</button>` +
      `<button type="button" class="crvs-btn ${danger ? 'danger' : 'primary'}" data-k="yes">${escapeHtml(ok)}</button>` +
      `</div>`;
    const sheet = openSheet(markup, { onClose: (result) => resolve(result === true) });
    onControl(sheet.el, 'no', () => sheet.close(false));
    onControl(sheet.el, 'yes', () => sheet.close(true));
    nextTurn(() => sheet.el.querySelector<HTMLElement>('[data-k="yes"]')?.focus());
  });
}

export interface PromptOptions {
  ok?: string;
  title?: string;
}

/** A text question: the text entered (an empty text included), or null. */
export function prompt(message: string, initial = '', options: PromptOptions = {}): Promise<string | null> {
  const { ok = 'OK', title = appInfo().name } = options;
  return new Promise((resolve) => {
    const markup =
      titleBar(title) +
      `<label class="crvs-msg">${escapeHtml(message)}` +
      `<input class="crvs-input" type="text" value="${escapeHtml(initial)}"></label>` +
      `<div class="crvs-actions">` +
      `<button type="button" class="crvs-btn" data-k="no">Cancel</button>` +
      `<button type="button" class="crvs-btn primary" data-k="yes">${escapeHtml(ok)}</button>` +
      `</div>`;
    const sheet = openSheet(markup, { onClose: (result) => resolve(typeof result === 'string' ? result : null) });
    const field = sheet.el.querySelector<HTMLInputElement>('.crvs-input');
    onControl(sheet.el, 'no', () => sheet.close(null));
    onControl(sheet.el, 'yes', () => sheet.close(field?.value ?? ''));
    field?.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      sheet.close(field.value);
    });
    nextTurn(() => {
      field?.focus();
      field?.select();
    });
  });
}

export interface ChooseOptions {
  title?: string;
}

/** A question with any set of buttons: the pressed button's id, or null. */
export function choose(message: string, buttons: readonly ChooserButton[], options: ChooseOptions = {}): Promise<string | null> {
  const { title = appInfo().name } = options;
  return new Promise((resolve) => {
    const row = buttons
      .map((b, i) => {
        const kind = b.kind ? ' ' + escapeHtml(b.kind) : '';
        return `<button type="button" class="crvs-btn${kind}" data-i="${i}">${escapeHtml(b.label)}</button>`;
      })
      .join('');
    const markup =
      titleBar(title) + `<p class="crvs-msg">${escapeHtml(message)}</p>` + `<div class="crvs-actions">${row}</div>`;
    const sheet = openSheet(markup, { onClose: (result) => resolve(typeof result === 'string' ? result : null) });
    sheet.el.querySelectorAll<HTMLElement>('[data-i]').forEach((el) => {
      el.addEventListener('click', () => sheet.close(buttons[Number(el.dataset.i)]?.id));
    });
    nextTurn(() => sheet.el.querySelector<HTMLElement>('.crvs-btn.primary')?.focus());
  });
}
