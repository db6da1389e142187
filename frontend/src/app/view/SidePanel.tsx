import { Headphones, Music2, SlidersHorizontal } from 'lucide-react';
import { useRef } from 'react';
import { formatTime } from '../../mix/model';
import { TRANSITION_PRESETS } from '../../mix/presets';
import type { MixerModel } from '../useMixerApp';
import { useShownWhenSeen } from './seen';

export function SidePanel({ model }: { model: MixerModel }) {
  const songCount = model.songs.length;
  const duration = useRef<HTMLElement>(null);
  const mixLength = useShownWhenSeen(formatTime(model.mixLength), duration);
  return (
    <aside className="side">
      <div className="eyebrow">YOUR STUDIO</div>
      <div className="side-link selected">
        <Music2 size={18} />
        Mix arranger
        <span>01</span>
      </div>
      <div className="side-link">
        <SlidersHorizontal size={18} />
        Transition lab
        <span>{TRANSITION_PRESETS.length}</span>
      </div>
      <div className="side-link">
        <Headphones size={18} />
        Master output
      </div>
      <div className="side-bottom">
        <div className="mini-label">SESSION SUMMARY</div>
        <div className="statline">
          <span>Loaded tracks</span>
          <strong>{songCount}</strong>
        </div>
        <div className="statline">
          <span>Transitions</span>
          <strong>{Math.max(0, songCount - 1)}</strong>
        </div>
        <div className="statline">
          <span>Mix duration</span>
          <strong ref={duration}>{mixLength}</strong>
        </div>
        <div className="statline">
          <span>Output</span>
          <strong>WAV · 44.1kHz</strong>
        </div>
      </div>
      <div className="privacy">♪ Your music stays on your device. Files aren't uploaded.</div>
    </aside>
  );
}
