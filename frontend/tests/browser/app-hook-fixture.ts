// Mounts the application's hook alone under strict mode, for the hook's browser test.
import { createElement, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import type { AppShell } from '../../src/app/context';
import { useMixerApp, type MixerModel } from '../../src/app/useMixerApp';

export interface HookProbe {
  model: MixerModel | null;
  renders: number;
  unmount(): void;
}

export function mountHook(shell: AppShell): HookProbe {
  const probe: HookProbe = { model: null, renders: 0, unmount: () => root.unmount() };
  function Probe() {
    const model = useMixerApp(shell);
    probe.model = model;
    probe.renders++;
    return createElement(
      'output',
      { id: 'probe', 'data-drag': String(model.dragOver), 'data-songs': String(model.songs.length) },
      model.status,
    );
  }
  const root = createRoot(document.getElementById('root')!);
  root.render(createElement(StrictMode, null, createElement(Probe)));
  return probe;
}
