import { useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type RefObject } from 'react';
import type { Transition } from '../mix/model';
import * as documents from '../project/documents';
import { shell as kitShell } from '../shell';
import { buildCommands, subscribeHostEvents, type AppCommands } from './commands';
import { BROWSER_PLATFORM, createPreviewRefs, type AppContext, type AppShell } from './context';
import { moveTrack, removeTrack, selectTransition, setMaster, updateTransition } from './editing';
import { exportMix } from './exporter';
import {
  addFiles,
  addMusic,
  fileInputChanged,
  pageDragLeave,
  pageDragOver,
  pageDrop,
  type DragEventLike,
} from './importer';
import {
  playFrom,
  previewJoin,
  releasePreview,
  seekTo,
  stopAndRewind,
  stopPlayback,
  togglePlay,
} from './preview';
import {
  createStore,
  derive,
  initialState,
  viewReader,
  type Derived,
  type MixState,
  type ObservableStore,
  type ViewState,
} from './state';
import { recordSpan } from './timing';

/** Everything the view reads and every operation it calls. */
export interface MixerModel extends ViewState, Derived {
  /** The view's hidden file input; `addMusic` clicks it outside the host. */
  fileInput: RefObject<HTMLInputElement | null>;
  commands: AppCommands;
  /** The playhead, watched apart from the rest (`usePlayhead`): it changes on every frame of a play. */
  playheadSource: PlayheadSource;

  openProject(): void;
  saveProject(): void;
  addMusic(): void;
  addFiles(files: ArrayLike<File>): void;
  exportMix(): void;
  moveTrack(index: number, delta: number): void;
  removeTrack(index: number): void;
  updateTransition(patch: Partial<Transition>): void;
  /** Starts the preview at a timeline position, or at the playhead when none is given. */
  playFrom(position?: number): void;
  stopPlayback(): void;

  setSelectedTransition(index: number): void;
  setMaster(master: number): void;
  setPlayhead(position: number): void;
  setPresetTab(tab: string): void;
  setDragOver(on: boolean): void;

  /** Play button: pause while playing, else play from the playhead. */
  togglePlay(): void;
  /** Stop button: stop and rewind to 0. */
  stopAndRewind(): void;
  /** Seek slider: move the playhead, and restart the play there while playing. */
  seek(position: number): void;
  /** "Preview join": three seconds before the selected join's overlap. */
  previewJoin(): void;

  /** The root element's own drag handlers (a plain browser delivers drags this way). */
  onDragOver(event: DragEventLike): void;
  onDragLeave(): void;
  onDrop(event: DragEventLike): void;
  /** The hidden file input's change handler. */
  onFileInputChange(input: HTMLInputElement): void;
}

export interface PlayheadSource {
  subscribe(listener: () => void): () => void;
  get(): number;
}

/** The playhead, for the few elements that show it; they alone render again on a playhead frame. */
export function usePlayhead(model: Pick<MixerModel, 'playheadSource'>): number {
  const { subscribe, get } = model.playheadSource;
  return useSyncExternalStore(subscribe, get, get);
}

const ignore = (run: Promise<unknown>): void => {
  void run.catch(() => undefined);
};

/**
 * Holds the application's state in one store that operations read at the moment they need it,
 * renders from it, and wires the commands, host events, window title and preview teardown.
 */
export function useMixerApp(shell: AppShell = kitShell): MixerModel {
  // The view's render and commit: from here to the layout effects, which run once every row has committed.
  const renderStart = performance.now();
  useLayoutEffect(() => recordSpan('render', renderStart));
  const storeRef = useRef<ObservableStore | null>(null);
  if (!storeRef.current) storeRef.current = createStore(initialState(location.search));
  const store = storeRef.current;
  const fileInput = useRef<HTMLInputElement | null>(null);
  const contextRef = useRef<AppContext | null>(null);
  if (!contextRef.current) {
    contextRef.current = {
      store,
      shell,
      preview: createPreviewRefs(),
      fileInput,
      platform: BROWSER_PLATFORM,
    };
  }
  const ctx = contextRef.current;
  ctx.shell = shell;

  const playheadSource = useMemo<PlayheadSource>(
    () => ({ subscribe: store.subscribe, get: () => store.get().playhead }),
    [store],
  );
  const readView = useRef<(() => ViewState) | null>(null);
  if (!readView.current) readView.current = viewReader(store);
  // The state read for a frame that moved only the playhead still holds an earlier playhead.
  const { playhead: _stale, ...state } = useSyncExternalStore(store.subscribe, readView.current, readView.current) as MixState;
  // Recomputed only when one of the values it reads changes, not on every playhead frame.
  const { songs, transitions, selectedTransition, master, savedSnapshot, projectPath } = state;
  const derived = useMemo(
    () => derive({ songs, transitions, selectedTransition, master, savedSnapshot, projectPath }),
    [songs, transitions, selectedTransition, master, savedSnapshot, projectPath],
  );

  const commandsRef = useRef<AppCommands | null>(null);
  commandsRef.current = buildCommands(ctx, documents);
  const commands = commandsRef.current;
  const operations = useMemo(() => bindOperations(ctx, commandsRef as { current: AppCommands }), [ctx]);

  const subscribed = useRef(false);
  useEffect(() => {
    // Subscriptions are never removed, so a second mount (strict mode) must not add more.
    if (subscribed.current) return;
    subscribed.current = true;
    subscribeHostEvents(ctx, commandsRef as { current: AppCommands });
  }, [ctx]);

  useEffect(() => {
    documents.applyWindowTitle(ctx, derived.projectTitle, derived.edited);
  }, [ctx, derived.projectTitle, derived.edited]);

  useEffect(() => () => releasePreview(ctx), [ctx]);

  return { ...state, ...derived, fileInput, commands, playheadSource, ...operations };
}

type Operations = Omit<MixerModel, keyof ViewState | keyof Derived | 'fileInput' | 'commands' | 'playheadSource'>;

/**
 * The view's operations, made once per application, so that rows given them as props keep equal
 * props between renders; commands are looked up when called.
 */
function bindOperations(ctx: AppContext, commandsRef: { current: AppCommands }): Operations {
  const { store } = ctx;
  return {
    openProject: () => ignore(commandsRef.current.openProject()),
    saveProject: () => ignore(commandsRef.current.saveProject(false)),
    addMusic: () => ignore(addMusic(ctx)),
    addFiles: (files) => ignore(addFiles(ctx, files)),
    exportMix: () => ignore(exportMix(ctx)),
    moveTrack: (index, delta) => moveTrack(ctx, index, delta),
    removeTrack: (index) => removeTrack(ctx, index),
    updateTransition: (patch) => updateTransition(ctx, patch),
    playFrom: (position) => playFrom(ctx, position),
    stopPlayback: () => stopPlayback(ctx),
    setSelectedTransition: (index) => selectTransition(ctx, index),
    setMaster: (master) => setMaster(ctx, master),
    setPlayhead: (playhead) => store.update(() => ({ playhead })),
    setPresetTab: (presetTab) => store.update(() => ({ presetTab })),
    setDragOver: (dragOver) => store.update(() => ({ dragOver })),
    togglePlay: () => togglePlay(ctx),
    stopAndRewind: () => stopAndRewind(ctx),
    seek: (position) => seekTo(ctx, position),
    previewJoin: () => previewJoin(ctx),
    onDragOver: (event) => pageDragOver(ctx, event),
    onDragLeave: () => pageDragLeave(ctx),
    onDrop: (event) => ignore(pageDrop(ctx, event)),
    onFileInputChange: (input) => ignore(fileInputChanged(ctx, input)),
  };
}
