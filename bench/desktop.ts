// The built desktop application driven the way a user drives it, for the benchmarks that time
// what the user waits for: songs on disk in several formats and a project naming them, the project
// in the stored recent list of a fresh HOME, File > Open Recent and File > Export Mix through the
// real menus and save panel (X keys), the file on disk, and the memory of the application's whole
// process tree (host, web process, network process) while it works.
import { closeSync, mkdirSync, openSync, readSync, statSync, watch, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run as runCommand } from './audio-ffmpeg';
import { BENCH_JOINS, type BenchJoin } from './audio-songs';
import { App, choosePath, dialogGone, findDialog, ROOT, SLOW_MS, treeRss, waitFor, type Display } from '../e2e/harness';

/** The probe build of build/: the application with its own page, plus the harness's script runner. */
export const WINDOW_EXE = join(ROOT, 'build', 'crvs-tavrel-probe');

type SongFormat = readonly [extension: string, rate: number];

/** Six formats at both rates, each twice: what a user's folder of songs holds. */
export const SONG_FORMATS: readonly SongFormat[] = [
  ['mp3', 44100], ['ogg', 48000], ['flac', 44100], ['wav', 48000], ['m4a', 44100], ['aiff', 48000],
  ['mp3', 48000], ['ogg', 44100], ['flac', 48000], ['wav', 44100], ['m4a', 48000], ['aiff', 44100],
];

/** The same for a browser, which decodes no AIFF: Opus in WebM in its place, which has one rate. */
export const BROWSER_SONG_FORMATS: readonly SongFormat[] = SONG_FORMATS.map(([ext, rate]) => (ext === 'aiff' ? ['webm', 48000] : [ext, rate]));

const CODECS: Record<string, string[]> = {
  mp3: ['-c:a', 'libmp3lame', '-b:a', '256k'],
  ogg: ['-c:a', 'libvorbis', '-q:a', '6'],
  flac: ['-c:a', 'flac'],
  wav: ['-c:a', 'pcm_s16le'],
  m4a: ['-c:a', 'aac', '-b:a', '256k'],
  aiff: ['-c:a', 'pcm_s16be'],
  webm: ['-c:a', 'libopus', '-b:a', '192k'],
};

/**
 * Writes `count` songs of `seconds` into `folder` (pink noise over a low tone, different for each,
 * loud enough that joins reach the limiter), encoded all at once; answers their paths in order.
 */
export async function writeSongs(
  folder: string,
  seconds = 300,
  count: number = SONG_FORMATS.length,
  kinds: readonly SongFormat[] = SONG_FORMATS,
): Promise<string[]> {
  const formats = Array.from({ length: count }, (_, i) => kinds[i % kinds.length]);
  const paths = formats.map(([ext], i) => join(folder, `song ${String(i + 1).padStart(2, '0')}.${ext}`));
  await Promise.all(
    formats.map(([ext, rate], i) =>
      runCommand('ffmpeg', [
        '-v', 'error', '-y',
        '-f', 'lavfi', '-i', `anoisesrc=d=${seconds}:c=pink:a=0.3:r=${rate}:s=${i + 1}`,
        '-f', 'lavfi', '-i', `sine=f=${50 + 5 * i}:d=${seconds}:r=${rate}`,
        '-filter_complex', '[0][1]amix=inputs=2,volume=4.5', '-ac', '2', '-ar', String(rate),
        ...CODECS[ext], paths[i],
      ]),
    ),
  );
  return paths;
}

/** A project file naming `songs` in order, with `joins` between them, as the application saves one. */
export function writeProject(path: string, songs: readonly string[], joins: readonly BenchJoin[] = BENCH_JOINS): void {
  const project = {
    app: 'CRVS Tavrel',
    maker: 'Corvessa — https://corvessa.example',
    format: 1,
    savedAt: new Date().toString(),
    tracks: songs.map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1).replace(/\.[^.]+$/, ''), path: p })),
    transitions: joins.slice(0, Math.max(0, songs.length - 1)).map(({ preset, seconds, intensity }) => ({ preset, seconds, intensity })),
    settings: { master: 0.9, selectedTransition: 0 },
  };
  writeFileSync(path, JSON.stringify(project, null, 2));
}

/** The settings file of a fresh HOME on Linux, holding `recent` as the recent list. */
export function storeRecent(home: string, recent: readonly string[]): void {
  const folder = join(home, '.config', 'Corvessa', 'Tavrel');
  mkdirSync(folder, { recursive: true });
  const settings = { theme: 0, zoom: 1, recent, lastExportDir: '', lastProjectDir: '' };
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(settings));
}

/** Resident memory of a process tree sampled every `everyMs` from now until `stop`. */
export function sampleTreeMemory(pid: number, everyMs = 50): { stop(): { baseline: number; peak: number } } {
  const baseline = treeRss(pid);
  let peak = baseline;
  const timer = setInterval(() => (peak = Math.max(peak, treeRss(pid))), everyMs);
  return {
    stop() {
      clearInterval(timer);
      peak = Math.max(peak, treeRss(pid));
      return { baseline, peak };
    },
  };
}

/** The length a WAV file's header gives it: 44 bytes and its data size. */
function wavLength(path: string): number | undefined {
  let fd: number | undefined;
  try {
    fd = openSync(path, 'r');
    const header = Buffer.alloc(44);
    if (readSync(fd, header, 0, 44, 0) < 44 || header.toString('latin1', 36, 40) !== 'data') return undefined;
    return 44 + header.readUInt32LE(40);
  } catch {
    return undefined;
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

/**
 * Resolves with performance.now() and the size once the WAV file at `path` is whole: exactly as
 * long as its header says. Woken by the folder's change events (the host writes beside the
 * target and renames it into place), with a slow poll besides.
 */
export function wavComplete(path: string, timeoutMs = 1_800_000): Promise<{ at: number; bytes: number }> {
  const folder = path.slice(0, path.lastIndexOf('/')) || '/';
  return new Promise((done, fail) => {
    const check = () => {
      let size: number;
      try {
        size = statSync(path).size;
      } catch {
        return;
      }
      if (size < 44 || wavLength(path) !== size) return;
      const at = performance.now();
      finish();
      done({ at, bytes: size });
    };
    const watcher = watch(folder, check);
    const poll = setInterval(check, 100);
    const timer = setTimeout(() => {
      finish();
      fail(new Error(`${path} was not written whole`));
    }, timeoutMs);
    const finish = () => {
      watcher.close();
      clearInterval(poll);
      clearTimeout(timer);
    };
    check();
  });
}

/** The loudest sample of a 16-bit WAV file, in dBFS, read a piece at a time. */
export function wavPeakDb(path: string): number {
  const fd = openSync(path, 'r');
  try {
    const chunk = Buffer.alloc(1 << 24);
    let at = 44;
    let loudest = 0;
    for (;;) {
      const n = readSync(fd, chunk, 0, chunk.length, at);
      if (n <= 0) break;
      const samples = new Int16Array(chunk.buffer, chunk.byteOffset, n >> 1);
      for (let i = 0; i < samples.length; i++) {
        const v = samples[i] < 0 ? -samples[i] : samples[i];
        if (v > loudest) loudest = v;
      }
      at += n;
    }
    return 20 * Math.log10(loudest / 32768);
  } finally {
    closeSync(fd);
  }
}

/** The page's status line and song rows, as the user sees them. */
export interface Shown {
  status: string;
  songs: number;
  /** The rows whose waveform is drawn. */
  waveforms: number;
}

export interface DesktopOptions {
  exe?: string;
  env?: NodeJS.ProcessEnv;
}

/** One run of the desktop application in `home`, on `display`. */
export class Desktop {
  private constructor(readonly app: App, readonly display: Display) {}

  /**
   * Starts the application and waits until its page has started and the host holds the stored
   * recent list (the page sends it during its start; a later command is answered after it).
   */
  static async launch(display: Display, home: string, options: DesktopOptions = {}): Promise<Desktop> {
    const app = new App(display, { home, probe: true, exe: options.exe ?? WINDOW_EXE, env: options.env });
    try {
      await app.painted(SLOW_MS);
      await waitFor('the page to start', () => app.evaluate<boolean>("return typeof CRVS === 'object'"), SLOW_MS);
      await app.evaluate("await hostBridge.invoke('app_info'); return 0");
      await app.window(SLOW_MS);
    } catch (err) {
      await app.stop();
      throw err;
    }
    return new Desktop(app, display);
  }

  get pid(): number {
    return this.app.proc.pid!;
  }

  shown(): Promise<Shown> {
    return this.app.evaluate<Shown>(`return {
      status: document.querySelector('.status')?.textContent.trim() ?? '',
      songs: document.querySelectorAll('.track').length,
      waveforms: [...document.querySelectorAll('.track .waveform')].filter((w) => w.children.length > 0).length,
    };`);
  }

  /**
   * File > Open Recent > entry `index`, by keys through the menu bar; answers performance.now()
   * at the key that chose the entry, once the page shows that the opening began.
   */
  async openRecent(index = 0): Promise<number> {
    return this.app.chooseFromMenu(
      ['Down', 'Down', 'Down', 'Right', ...Array<string>(index).fill('Down'), 'Return'],
      'the project to start opening',
      async () => /^Open(ing|ed) “/.test((await this.shown()).status),
    );
  }

  /** Waits until `count` songs show with their waveforms and the opening has ended; answers performance.now() then. */
  async waitForSongs(count: number, timeoutMs = SLOW_MS): Promise<Shown & { at: number }> {
    let last: Shown | undefined;
    try {
      return await waitFor(
        `${count} songs`,
        async () => {
          const now = (last = await this.shown());
          return now.songs === count && now.waveforms === count && now.status.startsWith('Opened “') && { ...now, at: performance.now() };
        },
        timeoutMs,
      );
    } catch (err) {
      if (err instanceof Error) err.message += `; the page showed ${JSON.stringify(last)}`;
      throw err;
    }
  }

  /** Chooses a File menu item by keys: the number of Down steps from the top of the menu. */
  async fileMenu(downs: number, what: string, reached: () => Promise<boolean>): Promise<number> {
    return this.app.chooseFromMenu([...Array<string>(downs).fill('Down'), 'Return'], what, reached);
  }

  /**
   * File > Export Mix (WAV)… through the menu, then `path` typed into the save panel and Return;
   * answers performance.now() at the Return that the panel accepted.
   */
  async exportThroughPanel(path: string): Promise<number> {
    // New, Open, Open Recent, Add Music, Save, Save As, Export: separators are passed over.
    await this.fileMenu(7, 'the export panel', async () => !dialogGone(this.display, 'Export Mix'));
    await findDialog(this.display, 'Export Mix');
    return choosePath(this.display, 'Export Mix', path, true);
  }

  async stop(): Promise<void> {
    await this.app.stop();
  }
}
