import { appInfo, escapeHtml, MAKER_SITE } from './bridge';
import { openLink } from './links';
import { openSheet, type SheetHandle } from './sheets';

/** The site link of About and Help opens the current site through openLink, never in place. */
export function wireSiteLink(sheet: SheetHandle): void {
  sheet.el.querySelector('[data-k="site"]')?.addEventListener('click', (event) => {
    event.preventDefault();
    void openLink(appInfo().site);
  });
}

export function siteLinkMarkup(): string {
  return `<a href="${escapeHtml(MAKER_SITE)}" data-k="site">${escapeHtml(MAKER_SITE)}</a>`;
}

/** About: icon, name, version and build, the maker's site and OK. A second request opens another. */
export function openAbout(): SheetHandle {
  const info = appInfo();
  const markup =
    `<div class="crvs-about">` +
    `<div class="crvs-about-icon" aria-hidden="true"></div>` +
    `<h2>${escapeHtml(info.name)}</h2>` +
    `<div class="crvs-about-ver">Version ${escapeHtml(info.version)} (build ${escapeHtml(info.build)})</div>` +
    `<p class="crvs-fine">${siteLinkMarkup()}</p>` +
    `<div class="crvs-actions center"><button type="button" class="crvs-btn primary" data-k="ok">OK</button></div>` +
    `</div>`;
  const sheet = openSheet(markup);
  wireSiteLink(sheet);
  sheet.el.querySelector('[data-k="ok"]')?.addEventListener('click', () => sheet.close(null));
  return sheet;
}
