import { Download, FolderOpen, Plus, Save } from 'lucide-react';
import { shortcut } from '../../shell/platform';
import type { MixerModel } from '../useMixerApp';

export function TopBar({ model }: { model: MixerModel }) {
  const working = model.busy || model.rendering;
  const canWrite = model.songs.length > 0 && !working;
  return (
    <header className="top">
      <div className="brand">
        <img className="brand-icon" src="./app-icon.png" alt="" />
        <div>
          <div className="brand-title">
            CRVS <span>TAVREL</span>
          </div>
          <div className="brand-sub">PROFESSIONAL MIX CREATOR</div>
        </div>
      </div>
      <div className="top-right">
        <span className="local">
          <span className="dot" />
          LOCAL AUDIO ENGINE
        </span>
        <button className="outline" title={`Open a saved mix (${shortcut('O')})`} onClick={() => model.openProject()}>
          <FolderOpen size={16} /> OPEN
        </button>
        <button
          className="outline"
          title={`Save this mix as a project (${shortcut('S')})`}
          disabled={!canWrite}
          onClick={() => model.saveProject()}
        >
          <Save size={16} /> SAVE
        </button>
        <button className="secondary" onClick={() => model.addMusic()}>
          <Plus size={16} /> ADD MUSIC
        </button>
        <button className="primary" disabled={!canWrite} onClick={() => model.exportMix()}>
          <Download size={16} /> {working ? 'PROCESSING…' : 'EXPORT MIX'}
        </button>
      </div>
    </header>
  );
}
