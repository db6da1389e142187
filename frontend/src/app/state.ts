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
  status: 'Drop tracks to begin your session',
  presetTab: 'All',
  dragOver: false,
  projectPath: '',
  savedSnapshot: EMPTY_SNAPSHOT,
};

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

export function derive(s: MixState): Derived {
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

/** A plain store for tests and for code outside React. */
export function createStore(initial: MixState = INITIAL_STATE): MixStore {
  let state = initial;
  return {
    get: () => state,
    update(change) {
      state = { ...state, ...change(state) };
    },
  };
}
