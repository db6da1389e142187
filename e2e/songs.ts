// Songs made inside the page and dropped on the window as files, so that end-to-end tests and
// benchmarks load the same mix every time: fixed names, fixed sound, no files on disk.

/** Names of the generated songs, in the order they are dropped. */
export const SONG_NAMES = [
  'Aurora Drive',
  'Basement Tape',
  'Cobalt Hours',
  'Dune Signal',
  'Ember Loop',
  'Fathom',
  'Glass Harbour',
  'Hollow Tide',
  'Ionic Bloom',
  'Juniper Static',
  'Kinetic Rain',
  'Lunar Freight',
];

/**
 * A page script (a probe body) that builds `count` 16-bit stereo WAV songs of `seconds` each, drops
 * them on the window as the browser would, and answers once `count` songs show as loaded.
 * Each song is a pulse at its own tempo over a tone whose loudness swells at its own rate.
 */
export function dropSongsScript(count: number, seconds: number): string {
  return `
    const names = ${JSON.stringify(SONG_NAMES.slice(0, count))};
    const rate = 44100, frames = Math.round(${seconds} * rate);
    const wav = (k) => {
      const bytes = new Uint8Array(44 + frames * 4);
      const view = new DataView(bytes.buffer);
      const text = (at, s) => { for (let i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i); };
      text(0, 'RIFF'); view.setUint32(4, 36 + frames * 4, true); text(8, 'WAVE'); text(12, 'fmt ');
      view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 2, true);
      view.setUint32(24, rate, true); view.setUint32(28, rate * 4, true); view.setUint16(32, 4, true);
      view.setUint16(34, 16, true); text(36, 'data'); view.setUint32(40, frames * 4, true);
      const samples = new Int16Array(bytes.buffer, 44, frames * 2);
      const beat = 60 / (92 + 7 * k), tone = 2 * Math.PI * (110 + 37 * k) / rate, swell = 0.05 + 0.03 * k;
      for (let i = 0; i < frames; i++) {
        const t = i / rate, phase = (t % beat) / beat;
        const level = 0.25 + 0.2 * Math.sin(2 * Math.PI * swell * t) + (phase < 0.08 ? 0.4 * (1 - phase / 0.08) : 0);
        const v = Math.round(12000 * level * Math.sin(tone * i));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
      }
      return new File([bytes], names[k] + '.wav', { type: 'audio/wav' });
    };
    const transfer = new DataTransfer();
    for (let k = 0; k < names.length; k++) transfer.items.add(wav(k));
    const loaded = () => Number(/Loaded tracks\\s+(\\d+)/.exec(document.body.innerText)?.[1] ?? NaN);
    const before = loaded();
    document.querySelector('.shell').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    while (loaded() !== before + names.length) await new Promise((r) => setTimeout(r, 50));
    return loaded();
  `;
}
