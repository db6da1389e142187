import { renderMixWav } from '../audio/render';
import { baseName, dirName, layoutMix, todayStamp, type Track, type Transition } from '../mix/model';
import { platform } from '../shell/platform';
import { failureText, type AppContext } from './context';
import { stopPlayback } from './preview';
import { projectTitleOf } from './state';

/** The longest mix that is rendered in one go, in seconds. */
export const LONGEST_EXPORT = 6600;
export const TOO_LONG_MESSAGE = 'Mix is too long for one render. Export in shorter sets.';
export const RENDERING_STATUS = 'Rendering your mix to stereo WAV…';

export interface ExportAudio {
  /** The mix rendered, limited and encoded: the bytes of the whole WAV file. */
  renderWav(songs: Track[], transitions: Transition[], master: number): Promise<Uint8Array<ArrayBuffer>>;
}

/**
 * Marks that an export leaves on the page's performance timeline, so that where its time goes can
 * be read back from outside: the destination chosen, the file rendered (with the render's own
 * phases as the mark's detail), the file written, and the status shown.
 */
export const EXPORT_MARKS = {
  chosen: 'export-chosen',
  rendered: 'export-rendered',
  written: 'export-written',
  done: 'export-done',
} as const;

function mark(name: string, detail?: unknown): void {
  try {
    globalThis.performance?.mark?.(name, { detail });
  } catch {
    // Only a measurement.
  }
}

export const EXPORT_AUDIO: ExportAudio = {
  renderWav: (songs, transitions, master) =>
    renderMixWav(songs, transitions, master, { onTimes: (times) => mark(EXPORT_MARKS.rendered, times) }),
};

/** The suggested file name: the project's title and the date, or the untitled form. */
export function defaultExportName(projectPath: string, date: Date = new Date()): string {
  return projectPath
    ? `${projectTitleOf(projectPath)} - ${todayStamp(date)}.wav`
    : `CRVS-Tavrel-${todayStamp(date)}.wav`;
}

/** "Exported “name” to Folder." with the folder's last segment, or the computer when at the root. */
export function exportedStatus(written: string): string {
  const folder = baseName(dirName(written)) || platform.yourComputer;
  return `Exported “${baseName(written)}” to ${folder}.`;
}

/** Renders the mix as it stands when the command starts and writes it as a 16-bit WAV file. */
export async function exportMix(ctx: AppContext, audio: ExportAudio = EXPORT_AUDIO): Promise<void> {
  const { store, shell } = ctx;
  const { songs, transitions, master, busy, rendering, projectPath } = store.get();
  if (!songs.length || busy || rendering) return;
  stopPlayback(ctx);

  const name = defaultExportName(projectPath);
  let target = `Downloads/${name}`;
  if (shell.inApp) {
    let chosen: unknown;
    try {
      // A damaged settings file may hold anything here; the panel then starts in its default folder.
      const stored: unknown = shell.settings.lastExportDir;
      const dir = typeof stored === 'string' && stored ? stored : null;
      chosen = await shell.invoke('pick_save', { kind: 'wav', name, dir });
    } catch {
      return;
    }
    if (typeof chosen !== 'string' || !chosen) return;
    target = chosen;
  }

  mark(EXPORT_MARKS.chosen);
  // `busy` is shared with imports, and whichever ends first clears it; `rendering` is the
  // export's own, so a second render of the whole mix cannot start beside this one.
  store.update(() => ({ busy: true, rendering: true, status: RENDERING_STATUS }));
  try {
    const slots = layoutMix(songs, transitions);
    const mixLength = slots.length ? slots[slots.length - 1].end : 0;
    // A NaN length (from damaged stored values) must not slip past the limit.
    if (!(mixLength <= LONGEST_EXPORT)) throw new Error(TOO_LONG_MESSAGE);
    const bytes = await audio.renderWav(songs, transitions, master);
    // The host takes the bytes as they are; a browser download needs them typed.
    const file = shell.inApp ? bytes : new Blob([bytes], { type: 'audio/wav' });
    const answer = await shell.writeFile(file, target);
    mark(EXPORT_MARKS.written);
    const written = typeof answer === 'string' && answer ? answer : target;
    if (shell.inApp) {
      try {
        shell.settings.lastExportDir = dirName(written);
        shell.saveSettings();
      } catch {
        // Remembering the folder is a convenience; the export itself succeeded.
      }
      try {
        void shell.invoke('reveal', { path: written }).catch(() => undefined);
      } catch {
        // Showing the file is a convenience too.
      }
    }
    store.update(() => ({ status: exportedStatus(written) }));
    mark(EXPORT_MARKS.done);
  } catch (error) {
    store.update(() => ({ status: `Export failed: ${failureText(error)}` }));
  } finally {
    store.update(() => ({ busy: false, rendering: false }));
  }
}
