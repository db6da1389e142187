// Window screenshots as raw pixels, taken once the window has stopped changing, and their
// comparison: how many pixels differ and by how many levels at most in one colour channel.
import { spawnSync } from 'node:child_process';
import { run, waitFor, type App } from './harness';

export interface Picture {
  width: number;
  height: number;
  /** Eight-bit RGB, row by row. */
  rgb: Buffer;
}

/** Decodes an image (a path, or "png:-" with the bytes as `input`) into raw pixels, keeping the bottom `rows` when given. */
function decode(source: string, input?: Buffer, rows?: number): Picture {
  const crop = rows ? ['-gravity', 'South', '-crop', `0x${rows}+0+0`, '+repage'] : [];
  const out = spawnSync('convert', [source, ...crop, '-depth', '8', '-format', '%w %h\n', '-write', 'info:-', 'rgb:-'], {
    input,
    maxBuffer: 64 << 20,
  });
  if (out.status !== 0) throw new Error(`convert failed: ${out.stderr.toString()}`);
  const newline = out.stdout.indexOf(10);
  const [width, height] = out.stdout.subarray(0, newline).toString().split(' ').map(Number);
  return { width, height, rgb: out.stdout.subarray(newline + 1) };
}

export const readPicture = (path: string): Picture => decode(path);

/** The web view as it is on screen now: the window without the native menu bar above the page. */
export async function capture(app: App): Promise<Picture> {
  const id = await app.window();
  const rows = await app.evaluate<number>('return innerHeight');
  const out = spawnSync('import', ['-window', id, 'png:-'], { env: { ...process.env, ...app.display.env }, maxBuffer: 64 << 20 });
  if (out.status !== 0) throw new Error(`import failed: ${out.stderr.toString()}`);
  return decode('png:-', out.stdout, rows);
}

/**
 * Waits until the window has stayed the same for `quietMs`: transitions and late paints are over, and
 * so are the overlay scroll indicators that the web view shows for a while after content changes.
 */
export async function captureSteady(app: App, timeoutMs = 60_000, quietMs = 2_500): Promise<Picture> {
  let last = await capture(app);
  let since = Date.now();
  return waitFor(
    'the window to stop changing',
    async () => {
      const next = await capture(app);
      const same = next.width === last.width && next.height === last.height && next.rgb.equals(last.rgb);
      if (!same) since = Date.now();
      last = next;
      return same && Date.now() - since >= quietMs ? next : undefined;
    },
    timeoutMs,
  );
}

export function writePicture(picture: Picture, path: string): void {
  const out = spawnSync('convert', ['-size', `${picture.width}x${picture.height}`, '-depth', '8', 'rgb:-', '-define', 'png:compression-level=9', path], {
    input: picture.rgb,
  });
  if (out.status !== 0) throw new Error(`convert failed: ${out.stderr.toString()}`);
}

export interface Difference {
  /** Share of pixels with any channel different, 0–1. */
  share: number;
  /** The largest difference of one channel, in levels of 255. */
  maxLevels: number;
  /** How many pixels differ by more than `EDGE_NOISE` levels in some channel. */
  loudPixels: number;
}

/**
 * The painter's anti-aliasing varies a few pixels on curved edges from run to run by up to a few dozen
 * levels; `NOISY_PIXELS` of them beyond `EDGE_NOISE` levels are allowed, far fewer than any real
 * change of the look touches (a 10 × 10 icon is 100).
 */
export const EDGE_NOISE = 16;
export const NOISY_PIXELS = 64;

export function difference(a: Picture, b: Picture): Difference {
  if (a.width !== b.width || a.height !== b.height) {
    throw new Error(`sizes differ: ${a.width}×${a.height} and ${b.width}×${b.height}`);
  }
  let differing = 0;
  let maxLevels = 0;
  let loudPixels = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    const d = Math.max(Math.abs(a.rgb[i] - b.rgb[i]), Math.abs(a.rgb[i + 1] - b.rgb[i + 1]), Math.abs(a.rgb[i + 2] - b.rgb[i + 2]));
    if (d > 0) differing++;
    if (d > EDGE_NOISE) loudPixels++;
    if (d > maxLevels) maxLevels = d;
  }
  return { share: differing / (a.width * a.height), maxLevels, loudPixels };
}

/** Moves the pointer off the window, so that nothing shows its hover look. */
export function parkPointer(app: App): void {
  run(app.display, 'xdotool', ['mousemove', '1599', '999']);
}
