import { siteLinkMarkup, wireSiteLink } from './about';
import { appInfo, escapeHtml } from './bridge';
import config from '../../../app.config.json';
import { platform, type PlatformWords } from './platform';
import { openSheet, type SheetHandle } from './sheets';

/** The user guide in this platform's words. */
export function helpHtml(words: PlatformWords, name: string = config.productName): string {
  const key = (keys: string) => `<kbd>${escapeHtml(words.shortcut(keys))}</kbd>`;
  const finder = words.fileManager;
  return `
<h4>What it is</h4>
<p>${escapeHtml(name)} turns your own songs into one continuous set. Put them in order, choose how each song
blends into the next — blends, filters, echoes, scratches, backspins and more — preview the joins, and
export the finished mix as a WAV file.</p>

<h4>Quick start</h4>
<ol>
<li>Click <b>Add Music</b> (or <b>File → Add Music…</b>, ${key('Shift+A')}), or drag songs from ${finder} onto the window.</li>
<li>Click a <b>Transition</b> bar between two songs and pick a style in the <b>Transition Lab</b> on the right.</li>
<li>Press <b>Preview join</b> to hear it, then <b>File → Save Mix</b> (${key('S')}) to keep your work.</li>
<li><b>Export Mix</b> (${key('E')}) renders the whole set to a WAV file.</li>
</ol>

<h4>Building a mix</h4>
<ul>
<li>Add MP3, WAV, M4A, AAC, OGG, FLAC or AIFF files. Each song shows its waveform, length, estimated BPM and sample rate.</li>
<li>The up and down buttons change the running order; the bin removes a song.</li>
<li>A <b>Transition</b> bar opens its join in the <b>Transition Lab</b>. The category tabs (<b>Blend</b>, <b>Scratch</b>,
<b>Filter</b>, <b>Echo</b>, <b>Rhythm</b>, <b>FX</b>) stay where you left them as you move between transitions; set the
overlap (0.5–20 s) and the effect intensity there.</li>
<li>Very short songs get a shorter overlap automatically (at most 70% of the song), so a join never runs past the song.</li>
<li><b>Preview join</b> plays the mix from 3 seconds before the selected transition. The big play button plays the
whole mix, dragging the seek bar jumps, and the slider sets the master level.</li>
</ul>

<h4>Saving and opening mixes (File menu)</h4>
<ul>
<li><b>New Mix</b> (${key('N')}) starts an empty mix, <b>Open Mix…</b> (${key('O')}) opens a saved project
(<code>.tavrel</code>), and <b>Open Recent</b> lists your last 10 mixes.</li>
<li><b>Save Mix</b> (${key('S')}) and <b>Save Mix As…</b> (${key('Shift+S')}) save the song list, every transition with
its settings, and the master level. A project remembers where its songs are, so leave the song files where they
are: a song that was moved or deleted is left out when the mix opens, and named.</li>
<li>When you quit, close the window or start a new mix with unsaved changes, you are asked whether to
<b>Save</b>, <b>Don't Save</b> or <b>Cancel</b>. The window title shows “(edited)” while changes are unsaved.</li>
</ul>

<h4>Exporting</h4>
<ul>
<li><b>Export Mix</b> asks where to save. The suggested name is the project name (or the export prefix) plus
today's date, such as <code>CRVS-Tavrel-2026-10-22.wav</code>, and the next export starts in the folder you used last.</li>
<li>The export is a stereo 44.1 kHz, dithered 16-bit WAV, and ${finder} shows the file when it is done.</li>
</ul>

<h4>Looks: themes and zoom (View menu)</h4>
<ul>
<li><b>View → Theme</b> offers six themes: Gunmetal Blue (the default look), Anodized Red, Rose Gold, Lavender
Violet, Black Chrome and Graphite Gray. Your choice is remembered.</li>
<li><b>Zoom In</b> (${key('=')}), <b>Zoom Out</b> (${key('-')}) and <b>Actual Size</b> (${key('0')}) scale the whole
window from 85% to 200%; the layout re-flows, and the zoom is remembered.</li>
</ul>

<h4>Scratch and backspin transitions</h4>
<ul>
<li><b>Backspin</b> grabs the outgoing record and spins it backwards: the pitch dives as the record winds down,
then a short tail rings out while the next song rises in. Higher intensity gives a harder, longer spin
(about 1 to 2 seconds).</li>
</ul>
<ul>
<li><b>Scratch Drop</b>, <b>Baby Scratch</b>, <b>Chirp Scratch</b>, <b>Transformer Cut</b> and <b>Crab Cuts</b> scratch the
outgoing record back and forth in time with its BPM while the next song comes in on a smooth equal-power fade.</li>
<li><b>Intensity</b> sets how far the record travels and how loud the scratch is; overlaps of 4 to 10 seconds sound best.</li>
</ul>

<h4>Sound quality</h4>
<ul>
<li>Songs are decoded at 44.1 kHz and the mix renders at that rate, so nothing is resampled twice.</li>
<li>A look-ahead limiter keeps the export at or below −1 dBFS, so overlapping songs never clip; the WAV is
dithered 16-bit stereo.</li>
</ul>

<h4>Tips</h4>
<ul>
<li>If a join sounds busy, lower the intensity or the master level, or shorten the overlap.</li>
</ul>

<p>${escapeHtml(words.text('Your music stays on your Mac. Files are never uploaded.'))}</p>
`.trim();
}

/** The user guide shown by Help, handed to the kit by the page's entry. */
export const HELP_HTML: string = helpHtml(platform);

let helpBody = '';

/** The Help body that initShell keeps. */
export function setHelpBody(html: string): void {
  helpBody = html;
}

/** Help: one sheet at a time; a request while it is open does nothing. */
export function openHelp(): SheetHandle | null {
  if (document.querySelector('.crvs-help')) return null;
  const markup =
    `<div class="crvs-sheet-title"><span class="crvs-gem"></span><span>${escapeHtml(appInfo().name + ' Help')}</span></div>` +
    `<div class="crvs-help">${helpBody}<p>${siteLinkMarkup()}</p></div>` +
    `<div class="crvs-actions"><button type="button" class="crvs-btn primary" data-k="ok">Done</button></div>`;
  const sheet = openSheet(markup, { wide: true });
  wireSiteLink(sheet);
  sheet.el.querySelector('[data-k="ok"]')?.addEventListener('click', () => sheet.close(null));
  return sheet;
}
