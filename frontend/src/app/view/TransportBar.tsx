import { Pause, Play, Square, Volume2 } from 'lucide-react';
import { useRef } from 'react';
import { formatTime } from '../../mix/model';
import { usePlayhead, type MixerModel } from '../useMixerApp';
import { percent } from './format';
import { useShownWhenSeen } from './seen';
import { StableInput } from './StableInput';

/** The time readout; with the seek bar, all that a playhead frame renders. */
function Clock({ model }: { model: MixerModel }) {
  const playhead = usePlayhead(model);
  const total = useRef<HTMLElement>(null);
  const mixLength = useShownWhenSeen(formatTime(model.mixLength), total);
  return (
    <strong>
      {formatTime(playhead)} <span ref={total}>/ {mixLength}</span>
    </strong>
  );
}

function SeekBar({ model }: { model: MixerModel }) {
  const playhead = usePlayhead(model);
  const { mixLength } = model;
  return (
    <StableInput
      className="seek"
      type="range"
      aria-label="Seek mix timeline"
      min={0}
      max={Math.max(0.1, mixLength)}
      step={0.1}
      value={Math.min(playhead, mixLength)}
      onChange={(e) => model.seek(Number(e.currentTarget.value))}
    />
  );
}

export function TransportBar({ model }: { model: MixerModel }) {
  const { playing, master } = model;
  const canPlay = model.songs.length > 0 && !model.busy && !model.rendering;
  return (
    <div className="transport">
      <div className="transport-top">
        <div>
          <div className="mini-label">MASTER PREVIEW</div>
          <Clock model={model} />
        </div>
        <div className="transport-buttons">
          <button className="play-btn" disabled={!canPlay} onClick={() => model.togglePlay()}>
            {playing ? (
              <Pause size={20} fill="currentColor" />
            ) : (
              <Play size={20} fill="currentColor" />
            )}
          </button>
          <button className="stop-btn" title="Stop and rewind" onClick={() => model.stopAndRewind()}>
            <Square size={16} />
          </button>
        </div>
        <div className="master">
          <Volume2 size={17} />
          <StableInput
            type="range"
            min="0"
            max="1"
            step=".01"
            value={master}
            onChange={(e) => model.setMaster(Number(e.currentTarget.value))}
          />
          <span>{percent(master)}</span>
        </div>
      </div>
      <SeekBar model={model} />
    </div>
  );
}

export function StatusLine({ status }: { status: string }) {
  return (
    <div className="status">
      <span className="dot" />
      {status}
    </div>
  );
}
