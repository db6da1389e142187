import { ChevronDown, ChevronUp, Music2, Trash2, Zap } from 'lucide-react';
import { memo } from 'react';
import { DEFAULT_TRANSITION, formatTime, type Track, type Transition } from '../../mix/model';
import { TRANSITION_PRESETS } from '../../mix/presets';
import { joinSeconds, kiloHertz, twoDigit } from './format';

export interface TrackRowProps {
  track: Track;
  index: number;
  count: number;
  onMove(index: number, delta: number): void;
  onRemove(index: number): void;
}

export const Waveform = memo(function Waveform({ track }: { track: Track }) {
  return (
    <div className="waveform">
      {track.waveform.map((value, i) => (
        <span key={i} style={{ height: `${9 + 42 * value}px`, background: track.color }} />
      ))}
    </div>
  );
});

/** Drawn again only when its own props change: a playhead frame or a click elsewhere leaves it alone. */
export const TrackRow = memo(function TrackRow({ track, index, count, onMove, onRemove }: TrackRowProps) {
  return (
    <div className="track">
      <div className="track-number">{twoDigit(index + 1)}</div>
      <div className="album" style={{ background: `${track.color}25`, color: track.color }}>
        <Music2 size={21} />
      </div>
      <div className="track-info">
        <div className="track-name" title={track.name}>
          {track.name}
        </div>
        <div className="track-meta">
          {formatTime(track.duration)}
          <span>•</span>~{track.bpm} BPM<span>•</span>
          {kiloHertz(track.buffer.sampleRate)}
        </div>
      </div>
      <Waveform track={track} />
      <div className="track-actions">
        <button title="Move up" disabled={index === 0} onClick={() => onMove(index, -1)}>
          <ChevronUp size={16} />
        </button>
        <button title="Move down" disabled={index === count - 1} onClick={() => onMove(index, 1)}>
          <ChevronDown size={16} />
        </button>
        <button title="Remove track" onClick={() => onRemove(index)}>
          <Trash2 size={15} />
        </button>
      </div>
    </div>
  );
});

export interface JoinBarProps {
  index: number;
  transition: Transition | undefined;
  active: boolean;
  onSelect(index: number): void;
}

export const JoinBar = memo(function JoinBar({ index, transition, active, onSelect }: JoinBarProps) {
  const { preset, seconds } = transition ?? DEFAULT_TRANSITION;
  return (
    <button className={active ? 'join join-active' : 'join'} onClick={() => onSelect(index)}>
      <span className="join-left">
        <Zap size={15} />
        TRANSITION {twoDigit(index + 1)}
      </span>
      <strong>{TRANSITION_PRESETS[preset]}</strong>
      <span>
        {joinSeconds(seconds)} <span className="join-edit">EDIT →</span>
      </span>
    </button>
  );
});
