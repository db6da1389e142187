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
  /**
   * The largest difference of one channel, in levels of 255, among pixels beside another pixel that
   * differs by more than `EDGE_NOISE` too: the painter's anti-aliasing varies single pixels on curved
   * edges from run to run, while any real change of the look covers neighbouring pixels.
   */
  maxLevels: number;
}

export const EDGE_NOISE = 16;

export function difference(a: Picture, b: Picture): Difference {
  if (a.width !== b.width || a.height !== b.height) {
    throw new Error(`sizes differ: ${a.width}×${a.height} and ${b.width}×${b.height}`);
  }
  const { width, height } = a;
  const levels = new Uint8Array(width * height);
  let differing = 0;
  for (let p = 0, i = 0; p < levels.length; p++, i += 3) {
    const d = Math.max(Math.abs(a.rgb[i] - b.rgb[i]), Math.abs(a.rgb[i + 1] - b.rgb[i + 1]), Math.abs(a.rgb[i + 2] - b.rgb[i + 2]));
    levels[p] = d;
    if (d > 0) differing++;
  }
  let maxLevels = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const d = levels[y * width + x];
      if (d <= maxLevels) continue;
      if (d <= EDGE_NOISE || hasLoudNeighbour(levels, width, height, x, y)) maxLevels = d;
    }
  }
  return { share: differing / (width * height), maxLevels };
}

function hasLoudNeighbour(levels: Uint8Array, width: number, height: number, x: number, y: number): boolean {
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const nx = x + dx;
      const ny = y + dy;
      if ((dx || dy) && nx >= 0 && ny >= 0 && nx < width && ny < height && levels[ny * width + nx] > EDGE_NOISE) return true;
    }
  }
  return false;
}

/** Moves the pointer off the window, so that nothing shows its hover look. */
export function parkPointer(app: App): void {
  run(app.display, 'xdotool', ['mousemove', '1599', '999']);
}
