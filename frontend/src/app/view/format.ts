/** Small text forms the view shows; everything else comes formatted from the model. */

/** A decimal number padded with "0" to at least two characters: 01 … 99, then 100. */
export function twoDigit(n: number): string {
  return String(n).padStart(2, '0');
}

/** A level from 0 to 1 as a whole percentage, halves rounded upward. */
export function percent(value: number): string {
  // Round a hair above the float so 0.705 × 100 (70.49999…) still reads 71%.
  return `${Math.floor(value * 100 + 0.5 + 1e-9)}%`;
}

/** A nominal overlap as its plain decimal text: 6 → "6s", 6.5 → "6.5s". */
export function joinSeconds(seconds: number): string {
  return `${seconds}s`;
}

/** The lab's overlap readout, one decimal: 6 → "6.0s". */
export function labSeconds(seconds: number): string {
  return `${seconds.toFixed(1)}s`;
}

/** A sample rate in kHz as its plain decimal text: 44100 → "44.1 kHz". */
export function kiloHertz(sampleRate: number): string {
  return `${sampleRate / 1000} kHz`;
}

/** The glyph on a preset's round badge, by its index. */
export function presetGlyph(index: number): string {
  return ['⌁', '≋', '↝'][index % 3];
}
