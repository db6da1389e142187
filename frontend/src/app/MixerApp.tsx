import { useLayoutEffect, useRef } from 'react';
import { shell } from '../shell';
import { useMixerApp } from './useMixerApp';
import { SidePanel } from './view/SidePanel';
import { followColumnHeights } from './view/columns';
import { TopBar } from './view/TopBar';
import { TrackArranger } from './view/TrackArranger';
import { StableInput } from './view/StableInput';
import { TransitionLab } from './view/TransitionLab';
import { StatusLine, TransportBar } from './view/TransportBar';

/** A hint for the browser's picker; the importer applies the real filter. */
const AUDIO_ACCEPT = 'audio/*,.mp3,.wav,.flac,.ogg';

/** The whole window. Every value comes from the model; every control calls one of its operations. */
export function MixerApp() {
  const model = useMixerApp(shell);
  const workspace = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => followColumnHeights(workspace.current!), []);
  return (
    <div
      className="shell"
      onDragOver={(e) => model.onDragOver(e)}
      onDragLeave={(e) => {
        // Passing from one element of the window to another is not leaving it.
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) model.onDragLeave();
      }}
      onDrop={(e) => model.onDrop(e)}
    >
      <TopBar model={model} />
      <StableInput
        ref={model.fileInput}
        type="file"
        hidden
        multiple
        accept={AUDIO_ACCEPT}
        onChange={(e) => model.onFileInputChange(e.currentTarget)}
      />
      <div className="workspace" ref={workspace}>
        <SidePanel model={model} />
        <main className="main">
          <TrackArranger model={model} />
          <TransportBar model={model} />
          <StatusLine status={model.status} />
        </main>
        <TransitionLab model={model} />
      </div>
    </div>
  );
}

export function Root() {
  return <MixerApp />;
}
