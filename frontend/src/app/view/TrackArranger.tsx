import { Upload } from 'lucide-react';
import { TRANSITION_PRESETS } from '../../mix/presets';
import type { MixerModel } from '../useMixerApp';
import { JoinBar, TrackRow } from './TrackRow';

function Hero({ model }: { model: MixerModel }) {
  const marked = model.edited && model.songs.length > 0;
  return (
    <div className="hero">
      <div>
        <div className="eyebrow orange">
          THE MIXING DECK / {model.projectTitle.toUpperCase()}
          {marked ? ' •' : ''}
        </div>
        <h1>
          Make every transition <em>hit different.</em>
        </h1>
        <p>
          Build a seamless, club-style set from your own tracks. Arrange the running order, blend
          every join, scratch it up and export one continuous mix.
        </p>
      </div>
      <div className="hero-badge">
        <span>{TRANSITION_PRESETS.length}</span>
        <small>
          TRANSITION
          <br />
          STYLES
        </small>
      </div>
    </div>
  );
}

function DropZone({ model }: { model: MixerModel }) {
  return (
    <div className={model.dragOver ? 'drop drag' : 'drop'} onClick={() => model.addMusic()}>
      <div className="drop-icon">
        <Upload size={30} />
      </div>
      <h3>Drop your tracks here</h3>
      <p>Or click to browse your files. Add MP3, WAV and supported audio formats.</p>
      <div className="drop-cta">
        BROWSE MUSIC FILES <span>→</span>
      </div>
    </div>
  );
}

function TrackStack({ model }: { model: MixerModel }) {
  const { songs, transitions, selectedTransition } = model;
  return (
    <div className="track-stack">
      {songs.map((track, i) => (
        <div key={track.id}>
          <TrackRow
            track={track}
            index={i}
            count={songs.length}
            onMove={model.moveTrack}
            onRemove={model.removeTrack}
          />
          {i < songs.length - 1 && (
            <JoinBar
              index={i}
              transition={transitions[i]}
              active={i === selectedTransition}
              onSelect={model.setSelectedTransition}
            />
          )}
        </div>
      ))}
    </div>
  );
}

export function TrackArranger({ model }: { model: MixerModel }) {
  return (
    <>
      <Hero model={model} />
      <div className="section-head">
        <div>
          <h2>Track arranger</h2>
          <p>Drag in your songs, then design the space between them.</p>
        </div>
        <button className="outline" onClick={() => model.addMusic()}>
          <Upload size={16} /> Import audio
        </button>
      </div>
      {model.songs.length > 0 ? <TrackStack model={model} /> : <DropZone model={model} />}
    </>
  );
}
