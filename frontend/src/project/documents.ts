/**
 * The document operations: save, save as, open, new mix, quit, the question about unsaved changes
 * that guards the last three, and the window title. Each reads the state as it is at each step and
 * applies its change to the state as it stands when the change lands.
 */
import config from '../../../app.config.json';
import { baseName, buildMixSnapshot, dirName, EMPTY_SNAPSHOT, todayStamp } from '../mix/model';
import { failureText, type AppContext, type ChooserButton } from '../app/context';
import { decodeSources, fromPaths, type AudioSource, type DecodeResult } from '../app/importer';
import { stopPlayback } from '../app/preview';
import { recordSpan, timed } from '../app/timing';
import { derive, projectTitleOf } from '../app/state';
import {
  decodeProjectText,
  parseProject,
  restoreMaster,
  restoreSelectedTransition,
  restoreTransitions,
  writeProject,
  type ParsedProject,
} from './format';

export const PROJECT_EXTENSION = '.tavrel';
export const NO_SONGS_TO_SAVE = 'Add some songs first, then save the mix.';
export const NO_FILE_LOCATION =
  'Songs added in a browser preview have no file location, so this mix cannot be saved as a project.';
export const NEW_MIX_STATUS = 'New mix. Add music to begin.';

export const SAVE_CHOICES: readonly ChooserButton[] = Object.freeze([
  { id: 'cancel', label: 'Cancel' },
  { id: 'discard', label: "Don't Save", kind: 'danger' },
  { id: 'save', label: 'Save…', kind: 'primary' },
]);

/** What the operations reach beyond the context; tests hand in stand-ins. */
export interface DocumentServices {
  decodeSources(ctx: AppContext, sources: readonly AudioSource[], colorStart: number): Promise<DecodeResult>;
  fromPaths(ctx: AppContext, paths: readonly string[]): AudioSource[];
  stopPlayback(ctx: AppContext): void;
  now(): Date;
}

export const DOCUMENT_SERVICES: DocumentServices = {
  decodeSources,
  fromPaths,
  stopPlayback,
  now: () => new Date(),
};

/** Answers true to go on: nothing to save, "Don't Save", or a save that succeeded. */
export async function askToSaveChanges(
  ctx: AppContext,
  verb: string,
  services: DocumentServices = DOCUMENT_SERVICES,
): Promise<boolean> {
  const state = ctx.store.get();
  const { edited, projectTitle } = derive(state);
  if (!edited || state.songs.length === 0) return true;
  let answer: string | null;
  try {
    answer = await ctx.shell.choose(
      `Do you want to save the changes to “${projectTitle}” before you ${verb}?`,
      SAVE_CHOICES.map((button) => ({ ...button })),
    );
  } catch {
    answer = null;
  }
  if (answer === 'save') return saveProject(ctx, false, services);
  return answer === 'discard';
}

/** Writes the mix as it stood when the save began; answers true when the file was written. */
export async function saveProject(
  ctx: AppContext,
  saveAs: boolean,
  services: DocumentServices = DOCUMENT_SERVICES,
): Promise<boolean> {
  const { store, shell } = ctx;
  const mix = store.get();
  if (mix.songs.length === 0) {
    store.update(() => ({ status: NO_SONGS_TO_SAVE }));
    return false;
  }
  if (mix.songs.some((song) => !song.path)) {
    shell.toast(NO_FILE_LOCATION);
    return false;
  }

  let target = mix.projectPath;
  if (saveAs || !target) {
    const name = mix.projectPath ? projectTitleOf(mix.projectPath) : `My Tavrel ${todayStamp(services.now())}`;
    const lastDir = shell.settings.lastProjectDir;
    const dir = (mix.projectPath && dirName(mix.projectPath)) || (typeof lastDir === 'string' && lastDir) || null;
    let chosen: unknown;
    try {
      chosen = await shell.invoke('pick_save', { kind: 'project', name: name + PROJECT_EXTENSION, dir });
    } catch {
      return false;
    }
    if (typeof chosen !== 'string' || chosen === '') return false;
    target = chosen;
  }

  const text = writeProject(
    {
      songs: mix.songs.map((song) => ({ name: song.name, path: song.path as string })),
      transitions: mix.transitions,
      master: mix.master,
      selectedTransition: mix.selectedTransition,
    },
    services.now(),
  );
  const written = buildMixSnapshot(mix.songs, mix.transitions, mix.master);
  try {
    await shell.writeFile(new Blob([new TextEncoder().encode(text)], { type: 'application/json' }), target);
  } catch (error) {
    store.update(() => ({ status: `Could not save the mix: ${failureText(error)}` }));
    return false;
  }

  const path = target;
  store.update(() => ({ projectPath: path, savedSnapshot: written }));
  shell.settings.lastProjectDir = dirName(path);
  shell.addRecent(path);
  store.update(() => ({ status: `Saved mix project “${baseName(path)}”.` }));
  return true;
}

/** An empty, untitled, unedited mix; the status line, busy flag and preset tab stay. */
export function resetMix(ctx: AppContext, services: DocumentServices = DOCUMENT_SERVICES): void {
  services.stopPlayback(ctx);
  ctx.store.update(() => ({
    songs: [],
    transitions: [],
    selectedTransition: 0,
    playhead: 0,
    master: 0.9,
    projectPath: '',
    savedSnapshot: EMPTY_SNAPSHOT,
  }));
}

export async function newMix(ctx: AppContext, services: DocumentServices = DOCUMENT_SERVICES): Promise<void> {
  if (!(await askToSaveChanges(ctx, 'start a new mix', services))) return;
  resetMix(ctx, services);
  ctx.store.update(() => ({ status: NEW_MIX_STATUS }));
}

/** The reason a file was refused, as the status line shows it. */
function refusalText(error: unknown): string {
  return failureText(error).replace(/^Error: /, '');
}

/** Whatever the file holds, the host decides whether the song is there; a failed check is a no. */
async function songExists(ctx: AppContext, path: string): Promise<boolean> {
  try {
    return (await ctx.shell.invoke('file_exists', { path })) === true;
  } catch {
    return false;
  }
}

/**
 * Opens a project: the given path, or one chosen in the host's panel. A file that cannot be read
 * or is not a project leaves the current mix, its document state and a running preview alone.
 */
export async function openProject(
  ctx: AppContext,
  path?: string,
  services: DocumentServices = DOCUMENT_SERVICES,
): Promise<void> {
  const { store, shell } = ctx;
  if (!(await askToSaveChanges(ctx, 'open another mix', services))) return;

  let target = typeof path === 'string' && path !== '' ? path : '';
  if (!target) {
    let chosen: unknown;
    try {
      chosen = await shell.invoke('pick_project');
    } catch {
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    target = chosen;
  }
  const fileName = baseName(target);

  let project: ParsedProject;
  try {
    project = await timed('open read', async () =>
      parseProject(decodeProjectText((await shell.invoke('read_file', { path: target })) as ArrayBuffer)),
    );
  } catch (error) {
    store.update(() => ({ status: `Could not open “${fileName}”: ${refusalText(error)}` }));
    return;
  }

  services.stopPlayback(ctx);
  store.update(() => ({ busy: true, status: `Opening “${fileName}”…` }));
  try {
    const { entries } = project;
    const exists = await timed('open exists', () => Promise.all(entries.map((entry) => songExists(ctx, entry.path))));
    const present = entries.filter((_, i) => exists[i]);
    const missing = entries.filter((_, i) => !exists[i]).map((entry) => entry.name);
    const decodeStart = performance.now();
    const { added, failed } = await services.decodeSources(
      ctx,
      services.fromPaths(
        ctx,
        present.map((entry) => entry.path),
      ),
      0,
    );
    recordSpan('open decode', decodeStart);

    const joins = Math.max(0, added.length - 1);
    const complete = missing.length === 0 && failed.length === 0;
    const transitions = restoreTransitions(project.transitions, joins, complete);
    const master = restoreMaster(project.settings);
    store.update(() => ({
      songs: added,
      transitions,
      master,
      selectedTransition: restoreSelectedTransition(project.settings, joins),
      playhead: 0,
      projectPath: target,
      savedSnapshot: complete ? buildMixSnapshot(added, transitions, master) : EMPTY_SNAPSHOT,
    }));
    shell.settings.lastProjectDir = dirName(target);
    shell.addRecent(target);

    let status = `Opened “${fileName}” · ${added.length} song(s).`;
    if (!complete) status += ` Missing or unreadable (moved or deleted?): ${[...missing, ...failed].join(', ')}.`;
    store.update(() => ({ busy: false, status }));
  } catch (error) {
    // Nothing of the mix has changed when a step before the replacement fails.
    store.update(() => ({ busy: false, status: `Could not open “${fileName}”: ${refusalText(error)}` }));
  }
}

/** Asks about unsaved changes, then lets the host end the process. */
export async function quitRequest(ctx: AppContext, services: DocumentServices = DOCUMENT_SERVICES): Promise<void> {
  if (!(await askToSaveChanges(ctx, 'quit', services))) return;
  try {
    void ctx.shell.invoke('quit_app').catch(() => undefined);
  } catch {
    // The host is going away or was never there; either way there is nothing left to do.
  }
}

export function windowTitle(projectTitle: string, edited: boolean): string {
  return `${config.productName} — ${projectTitle}${edited ? ' (edited)' : ''}`;
}

/**
 * Sets the host window's title for the current document. Runs after the first render and
 * whenever the title or the edited mark changes; outside the host the page's title stays.
 */
export function applyWindowTitle(ctx: AppContext, projectTitle: string, edited: boolean): void {
  if (!ctx.shell.inApp) return;
  try {
    void ctx.shell.invoke('set_title', { title: windowTitle(projectTitle, edited) }).catch(() => undefined);
  } catch {
    // A title that cannot be set changes nothing else.
  }
}
