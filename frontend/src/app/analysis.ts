export const WAVEFORM_BARS = 110;
export const WAVEFORM_PROBES_PER_BAR = 35;
export const WAVEFORM_FLOOR = 0.045;

const ENVELOPE_FRAME_SECONDS = 0.02;
const ENVELOPE_STEP = 8;
const TEMPO_WINDOW_SECONDS = 45;
const SLOWEST_BPM = 75;
const FASTEST_BPM = 165;

/**
 * Peak waveform of one channel: 110 bars, about 35 probes each, never below the floor so an
 * empty bar still draws. Reads at most 3,850 samples whatever the song's length.
 */
export function computeWaveform(samples: Float32Array): number[] {
  const length = samples.length;
  const bar = Math.max(1, Math.floor(length / WAVEFORM_BARS));
  const stride = Math.max(1, Math.floor(bar / WAVEFORM_PROBES_PER_BAR));
  const last = length - 1;
  const bars: number[] = new Array(WAVEFORM_BARS);
  for (let i = 0; i < WAVEFORM_BARS; i++) {
    let peak = 0;
    const base = i * bar;
    for (let k = 0; k < bar; k += stride) {
      const value = length ? Math.abs(samples[Math.min(last, base + k)]) : 0;
      if (value > peak) peak = value;
    }
    bars[i] = Math.max(WAVEFORM_FLOOR, peak);
  }
  return bars;
}

/** Energy envelope of the first 45 s: one sum of every 8th absolute sample per 20 ms frame. */
export function tempoEnvelope(samples: Float32Array, sampleRate: number): Float64Array {
  const frame = Math.floor(sampleRate * ENVELOPE_FRAME_SECONDS);
  const end = Math.min(samples.length, sampleRate * TEMPO_WINDOW_SECONDS);
  if (frame < 1) return new Float64Array(0);
  const frames = Math.max(0, Math.ceil(end / frame));
  const envelope = new Float64Array(frames);
  for (let f = 0; f < frames; f++) {
    const start = f * frame;
    const stop = Math.min(start + frame, end);
    let sum = 0;
    for (let j = start; j < stop; j += ENVELOPE_STEP) sum += Math.abs(samples[j]);
    envelope[f] = sum;
  }
  return envelope;
}

/**
 * Tempo by autocorrelation of the envelope over whole-frame lags. BPM values sharing a lag score
 * alike, and the strict comparison keeps the slowest of them (120 BPM reads 118).
 */
export function estimateBpm(samples: Float32Array, sampleRate: number): number {
  const envelope = tempoEnvelope(samples, sampleRate);
  const frames = envelope.length;
  let best = 120;
  let bestScore = -Infinity;
  let lastLag = -1;
  let lastScore = 0;
  for (let bpm = SLOWEST_BPM; bpm <= FASTEST_BPM; bpm++) {
    const lag = Math.round(60 / bpm / ENVELOPE_FRAME_SECONDS);
    if (lag !== lastLag) {
      let score = 0;
      for (let i = lag; i < frames; i++) score += envelope[i] * envelope[i - lag];
      lastLag = lag;
      lastScore = score;
    }
    if (lastScore > bestScore) {
      bestScore = lastScore;
      best = bpm;
    }
  }
  return best;
}
