import {
  buildMixSnapshot,
  currentTransition as pickTransition,
  EMPTY_SNAPSHOT,
  layoutMix,
  type MixSnapshot,
  type Track,
  type TrackSlot,
  type Transition,
} from '../mix/model';

/** The application's state values, in the order the application declares them. */
export interface MixState {
  songs: Track[];
  transitions: Transition[];
  selectedTransition: number;
  master: number;
  playing: boolean;
  playhead: number;
  busy: boolean;
  /** On from the start of an export's render to its end; imports and openings never clear it. */
  rendering: boolean;
  status: string;
  presetTab: string;
  dragOver: boolean;
  projectPath: string;
  savedSnapshot: MixSnapshot;
}

export const INITIAL_STATE: MixState = {
  songs: [],
  transitions: [],
  selectedTransition: 0,
  master: 0.9,
  playing: false,
  playhead: 0,
  busy: false,
  rendering: false,
  status: 'Drop tracks to begin your session',
  presetTab: 'All',
  dragOver: false,
  projectPath: '',
  savedSnapshot: EMPTY_SNAPSHOT,
};

/** The status line of a page that the host loaded afresh because its web process ended. */
export const RESTARTED_STATUS = 'The view was restarted after its web process ended, and unsaved changes were lost.';

/** The state a page starts with; the host marks the address of a restarted view with `?restarted`. */
export function initialState(search: string): MixState {
  return new URLSearchParams(search).has('restarted') ? { ...INITIAL_STATE, status: RESTARTED_STATUS } : INITIAL_STATE;
}

/**
 * Where operations read and change the state. `get` answers the values as they are now (never a
 * copy remembered from when an operation began); `update` applies a change to the values as they
 * stand when the change lands, so overlapping asynchronous operations compose.
 */
export interface MixStore {
  get(): MixState;
  update(change: (now: MixState) => Partial<MixState>): void;
}

export interface Derived {
  timeline: TrackSlot[];
  mixLength: number;
  currentTransition: Transition;
  snapshot: MixSnapshot;
  edited: boolean;
  projectTitle: string;
}

const PROJECT_EXTENSION = /\.tavrel$/i;

export function projectTitleOf(projectPath: string): string {
  if (!projectPath) return 'Untitled Mix';
  const last = projectPath.slice(projectPath.lastIndexOf('/') + 1);
  return last.replace(PROJECT_EXTENSION, '');
}

/** The state values the derived ones are made from. */
export type DerivedFrom = Pick<MixState, 'songs' | 'transitions' | 'selectedTransition' | 'master' | 'savedSnapshot' | 'projectPath'>;

export function derive(s: DerivedFrom): Derived {
  const timeline = layoutMix(s.songs, s.transitions);
  const snapshot = buildMixSnapshot(s.songs, s.transitions, s.master);
  return {
    timeline,
    mixLength: timeline.length ? timeline[timeline.length - 1].end : 0,
    currentTransition: pickTransition(s.transitions, s.selectedTransition),
    snapshot,
    edited: snapshot !== s.savedSnapshot,
    projectTitle: projectTitleOf(s.projectPath),
  };
}

/** The state the view renders from: all of it but the playhead, which only the transport shows. */
export type ViewState = Omit<MixState, 'playhead'>;

/**
 * Reads the store for the view: a change of the playhead alone answers the state object read
 * before it, so that a playhead frame while playing renders only what shows the playhead.
 */
export function viewReader(store: MixStore): () => ViewState {
  let last: MixState | null = null;
  return () => {
    const now = store.get();
    if (!last || (Object.keys(now) as (keyof MixState)[]).some((k) => k !== 'playhead' && !Object.is(now[k], last![k]))) {
      last = now;
    }
    return last;
  };
}

/** A store whose changes can be watched (React subscribes to it through `useSyncExternalStore`). */
export interface ObservableStore extends MixStore {
  subscribe(listener: () => void): () => void;
}

/**
 * A plain store for the application and for tests. A change that alters no value keeps the same
 * state object, so watchers are not woken for nothing.
 */
export function createStore(initial: MixState = INITIAL_STATE): ObservableStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(change) {
      const patch = change(state);
      const keys = Object.keys(patch) as (keyof MixState)[];
      if (keys.every((k) => Object.is(state[k], patch[k]))) return;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
