import { Check, Disc3, Headphones, RotateCcw } from 'lucide-react';
import { DEFAULT_TRANSITION } from '../../mix/model';
import { PRESET_CATEGORIES, TRANSITION_PRESETS, presetCategory } from '../../mix/presets';
import type { MixerModel } from '../useMixerApp';
import { labSeconds, percent, presetGlyph, twoDigit } from './format';
import { StableInput } from './StableInput';

function NoJoin() {
  return (
    <div className="no-join">
      <Disc3 size={39} />
      <h3>Add two songs</h3>
      <p>
        Once you've added at least two tracks, you'll unlock {TRANSITION_PRESETS.length} unique
        transition presets and mixing controls.
      </p>
    </div>
  );
}

interface LabSliderProps {
  label: string;
  shown: string;
  min: string;
  max: string;
  step: string;
  value: number;
  onChange(value: number): void;
}

function LabSlider({ label, shown, min, max, step, value, onChange }: LabSliderProps) {
  return (
    <div className="control">
      <div className="control-label">
        <span>{label}</span>
        <b>{shown}</b>
      </div>
      <StableInput
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
    </div>
  );
}

function JoinEditor({ model }: { model: MixerModel }) {
  const { songs, transitions, selectedTransition, currentTransition, presetTab } = model;
  const shown = TRANSITION_PRESETS.map((name, index) => ({ name, index })).filter(
    ({ index }) => presetTab === 'All' || presetCategory(index) === presetTab,
  );
  return (
    <>
      <div className="selected-join">
        <span>EDITING TRANSITION</span>
        <strong>
          {twoDigit(Math.min(selectedTransition + 1, transitions.length))}{' '}
          <span>of {twoDigit(transitions.length)}</span>
        </strong>
        <p>
          {songs[selectedTransition]?.name} → {songs[selectedTransition + 1]?.name}
        </p>
      </div>
      <LabSlider
        label="Overlap duration"
        shown={labSeconds(currentTransition.seconds)}
        min=".5"
        max="20"
        step=".5"
        value={currentTransition.seconds}
        onChange={(seconds) => model.updateTransition({ seconds })}
      />
      <LabSlider
        label="Effect intensity"
        shown={percent(currentTransition.intensity)}
        min=".1"
        max="1"
        step=".05"
        value={currentTransition.intensity}
        onChange={(intensity) => model.updateTransition({ intensity })}
      />
      <div className="preset-title">
        CHOOSE A TRANSITION <span>{TRANSITION_PRESETS.length} PRESETS</span>
      </div>
      <div className="tabs">
        {PRESET_CATEGORIES.map((tab) => (
          <button
            key={tab}
            className={tab === presetTab ? 'tab-on' : undefined}
            onClick={() => model.setPresetTab(tab)}
          >
            {tab}
          </button>
        ))}
      </div>
      <div className="presets">
        {shown.map(({ name, index }) => {
          const active = index === currentTransition.preset;
          return (
            <button
              key={index}
              className={active ? 'preset preset-active' : 'preset'}
              onClick={() => model.updateTransition({ preset: index })}
            >
              <span className="preset-icon">{presetGlyph(index)}</span>
              <span className="preset-name">{name}</span>
              <span className="preset-index">{twoDigit(index + 1)}</span>
              {active && <Check size={15} />}
            </button>
          );
        })}
      </div>
      <div className="right-footer">
        <button className="outline" onClick={() => model.updateTransition({ ...DEFAULT_TRANSITION })}>
          <RotateCcw size={15} /> Reset transition
        </button>
        <button className="primary" onClick={() => model.previewJoin()}>
          <Headphones size={16} /> Preview join
        </button>
      </div>
    </>
  );
}

export function TransitionLab({ model }: { model: MixerModel }) {
  return (
    <aside className="right">
      <div className="panel-header">
        <div className="eyebrow orange">CREATIVE CONTROL</div>
        <h2>Transition lab</h2>
        <p>Dial in your signature sound.</p>
      </div>
      {model.songs.length < 2 ? <NoJoin /> : <JoinEditor model={model} />}
    </aside>
  );
}
