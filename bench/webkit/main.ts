// The benchmark page embedded in the probe build: the audio engine and the generated songs,
// reachable from the probe's scripts as `window.bench`.
import * as songs from '../audio-songs';
import * as model from '../../frontend/src/mix/model';
import * as graph from '../../frontend/src/audio/graph';
import * as turntable from '../../frontend/src/audio/turntable';
import * as limiter from '../../frontend/src/audio/limiter';
import * as wav from '../../frontend/src/audio/wav';
import * as dither from '../../frontend/src/audio/dither';
import * as render from '../../frontend/src/audio/render';

const engine: songs.BenchEngine = { model, graph, turntable, limiter, wav, dither, render };

declare global {
  interface Window {
    bench: { songs: typeof songs; engine: songs.BenchEngine; tracks?: import('../../frontend/src/mix/model').Track[] };
  }
}

window.bench = { songs, engine };
