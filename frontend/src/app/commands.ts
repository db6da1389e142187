import type { AppContext } from './context';
import { exportMix } from './exporter';
import { addMusic, addSources, fromPaths, hostDropAction, type AudioSource } from './importer';

/** The document operations, which live with the project documents. */
export interface DocumentOps {
  newMix(ctx: AppContext): Promise<unknown>;
  openProject(ctx: AppContext, path?: string): Promise<unknown>;
  saveProject(ctx: AppContext, saveAs: boolean): Promise<boolean>;
  quitRequest(ctx: AppContext): Promise<unknown>;
}

/** The application's commands, through which host events reach operations on the latest state. */
export interface AppCommands {
  newMix(): Promise<unknown>;
  openProject(path?: string): Promise<unknown>;
  saveProject(saveAs?: boolean): Promise<boolean>;
  exportMix(): Promise<void>;
  addMusic(): Promise<void>;
  quitRequest(): Promise<unknown>;
  addSources(sources: readonly AudioSource[]): Promise<void>;
  fromPaths(paths: readonly string[]): AudioSource[];
}

export function buildCommands(ctx: AppContext, documents: DocumentOps): AppCommands {
  return {
    newMix: () => documents.newMix(ctx),
    openProject: (path) => documents.openProject(ctx, path),
    saveProject: (saveAs = false) => documents.saveProject(ctx, saveAs),
    exportMix: () => exportMix(ctx),
    addMusic: () => addMusic(ctx),
    quitRequest: () => documents.quitRequest(ctx),
    addSources: (sources) => addSources(ctx, sources),
    fromPaths: (paths) => fromPaths(ctx, paths),
  };
}

/** The host events the application subscribes to, in the order it subscribes. */
export const APP_EVENTS = [
  'crvs://menu',
  'crvs://open-path',
  'crvs://quit-request',
  'drag-enter',
  'drag-leave',
  'drag-drop',
] as const;

/** Starts a command without waiting for it; its own status line reports how it went. */
function start(run: () => Promise<unknown>): void {
  try {
    void run().catch(() => undefined);
  } catch {
    // A command that throws before it gives way has already reported what it could.
  }
}

function menuCommand(commands: AppCommands, payload: unknown): void {
  switch (payload) {
    case 'new':
      return start(() => commands.newMix());
    case 'open':
      return start(() => commands.openProject());
    case 'save':
      return start(() => commands.saveProject(false));
    case 'saveas':
      return start(() => commands.saveProject(true));
    case 'export':
      return start(() => commands.exportMix());
    case 'add':
      return start(() => commands.addMusic());
    default:
      // Zoom payloads belong to the shell kit's own listener.
      return;
  }
}

/**
 * Subscribes once to the host's events. Each handler looks its command up in `commands` when the
 * event arrives, so it always reaches the operations of the latest render. Outside the host
 * nothing is subscribed; the page's own drag handlers and buttons serve instead.
 */
export function subscribeHostEvents(ctx: AppContext, commands: { current: AppCommands }): void {
  const { shell, store } = ctx;
  if (!shell.inApp) return;
  const handlers: Record<(typeof APP_EVENTS)[number], (payload: unknown) => void> = {
    'crvs://menu': (payload) => menuCommand(commands.current, payload),
    'crvs://open-path': (payload) => {
      if (typeof payload === 'string' && payload) start(() => commands.current.openProject(payload));
    },
    'crvs://quit-request': () => start(() => commands.current.quitRequest()),
    'drag-enter': () => store.update(() => ({ dragOver: true })),
    'drag-leave': () => store.update(() => ({ dragOver: false })),
    'drag-drop': (payload) => {
      store.update(() => ({ dragOver: false }));
      const action = hostDropAction(payload);
      const now = commands.current;
      if (action.kind === 'open') start(() => now.openProject(action.path));
      else if (action.kind === 'add') start(() => now.addSources(now.fromPaths(action.paths)));
    },
  };
  for (const event of APP_EVENTS) shell.listen(event, handlers[event]);
}
