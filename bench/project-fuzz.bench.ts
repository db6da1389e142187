import { expect, it, vi } from 'vitest';
import { derive, type MixState } from '../frontend/src/app/state';
import { buildMixSnapshot, layoutMix } from '../frontend/src/mix/model';
import { openProject } from '../frontend/src/project/documents';
import { fakeContext, fakeServices, fakeTrack } from '../frontend/src/project/fake-context';
import { writeProject } from '../frontend/src/project/format';

// Feeds mutated project files through the open operation with fake host commands and checks that
// nothing escapes, a refused file leaves the mix as it was, and every status line has a known form.
// Run: scripts/bench project-fuzz   (FUZZ_SEED and FUZZ_CASES override the defaults)

vi.mock('../frontend/src/app/preview', () => ({ stopPlayback: () => undefined }));

const SEED = Number(process.env.FUZZ_SEED ?? 20261215) >>> 0;
const CASES = Math.max(10_000, Number(process.env.FUZZ_CASES ?? 12_000));
const TARGET = '/Users/ana/Mixes/Fuzz.tavrel';

/** Small, fast, seeded generator, so a failing case can be replayed from its seed and index. */
function generator(seed: number) {
  let a = seed;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(list: readonly T[]): T => list[int(list.length)];
  return { next, int, pick };
}
type Random = ReturnType<typeof generator>;

// Songs the fake host knows: present and decodable, present but undecodable, or absent.
const PRESENT = Array.from({ length: 8 }, (_, i) => `/Users/ana/Music/song ${i}.mp3`);
const BROKEN = ['/Users/ana/Music/broken.flac', '/Users/ana/Music/also broken.wav'];
const ABSENT = ['/Users/ana/Music/gone.mp3', '/Volumes/Away/far.ogg'];
const DECODES: Record<string, number | 'fail'> = {
  ...Object.fromEntries(PRESENT.map((p, i) => [p, 30 + i * 17])),
  ...Object.fromEntries(BROKEN.map((p) => [p, 'fail' as const])),
};
const EXISTING = new Set([...PRESENT, ...BROKEN]);

const MARKUP = [
  '<img src=x onerror="globalThis.__pwned=1">',
  '<script>globalThis.__pwned=1</script>',
  '"><svg onload=alert(1)>',
  '&amp;&lt;b&gt;',
  '{{constructor.constructor("globalThis.__pwned=1")()}}',
  '${globalThis.__pwned=1}',
];
const NUMERIC_TEXTS = ['NaN', 'Infinity', '-Infinity', '1e999', '-1e999', '0x1F', ' 7 ', '', '  ', '1.7', '-0', '2e-400', '5px', '٣'];
const HUGE_NUMBERS = [1e308, -1e308, Number.MAX_SAFE_INTEGER, -Number.MAX_SAFE_INTEGER, 5e-324, 1.7976931348623157e308];

function songPath(r: Random): string {
  const roll = r.next();
  if (roll < 0.7) return r.pick(PRESENT);
  if (roll < 0.8) return r.pick(BROKEN);
  if (roll < 0.9) return r.pick(ABSENT);
  return r.pick(['relative/song.mp3', '', '/', '/Users/ana/Music/' + r.pick(MARKUP) + '.mp3', '/a\u0000b.mp3']);
}

/** A project the application could have written: 0 to 6 songs with random transitions. */
function validDocument(r: Random): Record<string, unknown> {
  const count = r.int(7);
  const songs = Array.from({ length: count }, () => {
    const path = songPath(r);
    return { name: path.slice(path.lastIndexOf('/') + 1).replace(/\.[^.]+$/, ''), path };
  });
  const transitions = Array.from({ length: Math.max(0, count - 1) }, () => ({
    preset: r.int(50),
    seconds: 0.5 + r.int(40) * 0.5,
    intensity: Math.round((0.1 + r.int(19) * 0.05) * 100) / 100,
  }));
  const text = writeProject(
    { songs, transitions, master: r.int(101) / 100, selectedTransition: r.int(Math.max(1, count)) },
    new Date(2026, 2, 7),
  );
  return JSON.parse(text) as Record<string, unknown>;
}

function randomValue(r: Random, depth = 0): unknown {
  switch (r.int(depth > 2 ? 9 : 12)) {
    case 0: return null;
    case 1: return r.next() < 0.5;
    case 2: return r.pick(NUMERIC_TEXTS);
    case 3: return r.pick(HUGE_NUMBERS);
    case 4: return r.pick(MARKUP);
    case 5: return r.int(100) - 50 + r.pick([0, 0.5, 0.7, 0.999]);
    case 6: return 'x'.repeat(r.int(3) === 0 ? 100_000 : 5);
    case 7: return r.pick(['CRVS Tavrel', 'crvs tavrel', 'CRVS Tavrel ', '\ufeffCRVS Tavrel']);
    case 8: return r.pick(['__proto__', 'constructor', 'toString', 'hasOwnProperty']);
    case 9: return [randomValue(r, depth + 1), randomValue(r, depth + 1)];
    case 10: return { preset: randomValue(r, depth + 1), path: randomValue(r, depth + 1) };
    default: return {};
  }
}

/** Every place in a JSON value that can be replaced: a parent and a key. */
function slots(value: unknown, out: Array<[Record<string, unknown> | unknown[], string | number]> = []) {
  if (Array.isArray(value)) value.forEach((v, i) => (out.push([value, i]), slots(v, out)));
  else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) out.push([value as Record<string, unknown>, k]), slots(v, out);
  }
  return out;
}

function deepNest(r: Random, inner: string): string {
  const levels = r.pick([100, 1_000, 10_000, 100_000]);
  return r.next() < 0.5 ? '['.repeat(levels) + inner + ']'.repeat(levels) : '{"a":'.repeat(levels) + inner + '}'.repeat(levels);
}

type Mutation = { kind: string; bytes: Uint8Array };
const encode = (text: string) => new TextEncoder().encode(text);

function mutate(r: Random): Mutation {
  const doc = validDocument(r);
  const text = JSON.stringify(doc, null, 2);
  const kind = r.pick([
    'valid', 'truncated', 'wrong type', 'wrong type', 'wrong type', 'huge numbers', 'numeric texts',
    'deep nesting', 'markup in names', 'thousands of songs', 'byte noise', 'members removed', 'not json',
  ] as const);
  switch (kind) {
    case 'valid':
      return { kind, bytes: encode(r.next() < 0.3 ? '\ufeff' + text : text) };
    case 'truncated':
      return { kind, bytes: encode(text).slice(0, r.int(text.length)) };
    case 'wrong type': {
      for (let n = 1 + r.int(4); n > 0; n--) {
        const all = slots(doc);
        if (r.next() < 0.3 || all.length === 0) {
          const key = r.pick(['app', 'tracks', 'transitions', 'settings']);
          doc[key] = randomValue(r);
        } else {
          const [parent, key] = r.pick(all);
          (parent as Record<string | number, unknown>)[key] = randomValue(r);
        }
      }
      return { kind, bytes: encode(JSON.stringify(doc)) };
    }
    case 'huge numbers':
    case 'numeric texts': {
      const value = () => (kind === 'huge numbers' ? r.pick(HUGE_NUMBERS) : r.pick(NUMERIC_TEXTS));
      const transitions = Array.isArray(doc.transitions) ? (doc.transitions as Record<string, unknown>[]) : [];
      for (const t of transitions) for (const k of ['preset', 'seconds', 'intensity']) if (r.next() < 0.5) t[k] = value();
      doc.settings = { master: value(), selectedTransition: value() };
      let out = JSON.stringify(doc, null, 2);
      // Numbers no JSON writer emits but every JSON reader accepts.
      if (kind === 'huge numbers') out = out.replace(/"seconds": [^,\n]+/g, () => `"seconds": ${r.pick(['1e400', '-1e400', '1' + '0'.repeat(400)])}`);
      return { kind, bytes: encode(out) };
    }
    case 'deep nesting': {
      const nested = deepNest(r, JSON.stringify(randomValue(r)));
      const where = r.int(3);
      if (where === 0) return { kind, bytes: encode(nested) };
      const key = where === 1 ? 'transitions' : 'settings';
      return { kind, bytes: encode(text.replace(`"${key}": `, () => `"${key}": ${nested}, "_": `)) };
    }
    case 'markup in names': {
      const tracks = doc.tracks as Array<Record<string, unknown>>;
      for (const t of tracks) t.name = r.pick(MARKUP);
      tracks.push({ name: r.pick(MARKUP), path: '/Users/ana/Music/' + r.pick(MARKUP) + '.mp3' });
      return { kind, bytes: encode(JSON.stringify(doc)) };
    }
    case 'thousands of songs': {
      const count = 1_000 + r.int(4_000);
      doc.tracks = Array.from({ length: count }, () => ({ name: 'n', path: songPath(r) }));
      doc.transitions = Array.from({ length: count }, () => ({ preset: r.int(60) - 5, seconds: r.int(30) - 5, intensity: r.next() * 2 }));
      return { kind, bytes: encode(JSON.stringify(doc)) };
    }
    case 'byte noise': {
      const bytes = encode(text);
      for (let n = 1 + r.int(8); n > 0; n--) bytes[r.int(bytes.length)] = r.int(256);
      return { kind, bytes };
    }
    case 'members removed': {
      for (const key of Object.keys(doc)) if (r.next() < 0.35) delete doc[key];
      return { kind, bytes: encode(JSON.stringify(doc)) };
    }
    default:
      return { kind, bytes: encode(r.pick(['', ' ', 'null', '[]', '"CRVS Tavrel"', 'NaN', '{', '}', '\ufeff\ufeff{}', '<html></html>'])) };
  }
}

const OPENED = /^Opened “Fuzz\.tavrel” · (\d+) song\(s\)\.( Missing or unreadable \(moved or deleted\?\): [^]*\.)?$/;
const REFUSED = /^Could not open “Fuzz\.tavrel”: ([^]+)$/;

/** A mix already in the window: two songs, titled, one unsaved change. */
function currentMix(): Partial<MixState> {
  const songs = [fakeTrack('/Users/ana/Music/mine 1.mp3', 120, 0), fakeTrack('/Users/ana/Music/mine 2.mp3', 140, 1)];
  const transitions = [{ preset: 7, seconds: 5, intensity: 0.4 }];
  return {
    songs,
    transitions,
    master: 0.6,
    projectPath: '/Users/ana/Mixes/Mine.tavrel',
    savedSnapshot: buildMixSnapshot(songs, transitions, 0.6),
    playing: true,
  };
}

it('opens mutated project files without escaping errors, lost mixes or unknown status lines', async () => {
  const r = generator(SEED);
  const escaped: string[] = [];
  const untouchedBroken: string[] = [];
  const badStatus: string[] = [];
  const badMix: string[] = [];
  const byKind = new Map<string, { cases: number; opened: number; refused: number }>();
  const reasons = new Map<string, number>();
  let opened = 0;
  let refused = 0;
  let incomplete = 0;
  let bytes = 0;
  let unhandled = 0;
  const onUnhandled = () => void unhandled++;
  process.on('unhandledRejection', onUnhandled);
  const started = performance.now();

  for (let index = 0; index < CASES; index++) {
    const { kind, bytes: file } = mutate(r);
    bytes += file.length;
    const tally = byKind.get(kind) ?? { cases: 0, opened: 0, refused: 0 };
    byKind.set(kind, tally);
    tally.cases++;
    const fake = fakeContext({
      state: currentMix(),
      host: {
        read_file: () => file.slice().buffer,
        file_exists: (args) => EXISTING.has((args as { path: string }).path),
      },
    });
    const services = fakeServices(DECODES);
    const before = fake.ctx.store.get();
    const label = `case ${index} (${kind}, seed ${SEED})`;
    try {
      await openProject(fake.ctx, TARGET, services);
    } catch (error) {
      escaped.push(`${label}: ${String(error).slice(0, 200)}`);
      continue;
    }
    const after = fake.ctx.store.get();
    const refusal = REFUSED.exec(after.status);
    const success = OPENED.exec(after.status);
    if (refusal) {
      refused++;
      tally.refused++;
      const reason = refusal[1].replace(/(SyntaxError|RangeError|TypeError): .*/s, '$1: …');
      reasons.set(reason, (reasons.get(reason) ?? 0) + 1);
      const { status: _, ...rest } = after;
      const { status: __, ...was } = before;
      const same = Object.keys(was).every((k) => Object.is(rest[k as keyof typeof rest], was[k as keyof typeof was]));
      if (!same || services.stops !== 0 || fake.recents.length !== 0) untouchedBroken.push(label);
    } else if (success) {
      opened++;
      tally.opened++;
      if (success[2]) incomplete++;
      const joins = Math.max(0, after.songs.length - 1);
      const problems: string[] = [];
      if (Number(success[1]) !== after.songs.length) problems.push('song count');
      if (after.transitions.length !== joins) problems.push('one transition per join');
      if (!Number.isInteger(after.selectedTransition) || after.selectedTransition < 0 || after.selectedTransition > Math.max(0, joins - 1)) problems.push('selected join');
      if (!(after.master >= 0 && after.master <= 1)) problems.push('master');
      for (const t of after.transitions) {
        if (!Number.isInteger(t.preset) || t.preset < 0 || t.preset > 49) problems.push('preset');
        if (!Number.isFinite(t.seconds) || !Number.isFinite(t.intensity)) problems.push('amounts');
      }
      if (after.busy || after.projectPath !== TARGET) problems.push('document state');
      try {
        derive(after);
        layoutMix(after.songs, after.transitions);
      } catch (error) {
        problems.push(`derive: ${String(error)}`);
      }
      if (problems.length) badMix.push(`${label}: ${[...new Set(problems)].join(', ')}`);
    } else {
      badStatus.push(`${label}: ${after.status.slice(0, 200)}`);
    }
  }
  await new Promise((resolve) => setTimeout(resolve, 0));
  process.off('unhandledRejection', onUnhandled);
  const seconds = (performance.now() - started) / 1000;

  const lines = [
    `project fuzz: seed ${SEED}, ${CASES} mutated project texts, ${(bytes / 1e6).toFixed(1)} MB, ${seconds.toFixed(1)} s`,
    `  opened ${opened} (${incomplete} with missing or unreadable songs), refused ${refused}`,
    `  escaped errors ${escaped.length}, unhandled rejections ${unhandled}, mix changed on refusal ${untouchedBroken.length}, ` +
      `unknown status lines ${badStatus.length}, broken opened mixes ${badMix.length}`,
    '  by mutation:',
    ...[...byKind].sort().map(([k, t]) => `    ${k.padEnd(20)} ${String(t.cases).padStart(6)} cases, ${String(t.opened).padStart(6)} opened, ${String(t.refused).padStart(6)} refused`),
    '  refusal reasons:',
    ...[...reasons].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, n]) => `    ${String(n).padStart(6)}  ${k.slice(0, 90)}`),
  ];
  console.log(lines.join('\n'));
  for (const list of [escaped, untouchedBroken, badStatus, badMix]) if (list.length) console.log(list.slice(0, 10).join('\n'));

  expect(escaped).toEqual([]);
  expect(unhandled).toBe(0);
  expect(untouchedBroken).toEqual([]);
  expect(badStatus).toEqual([]);
  expect(badMix).toEqual([]);
  expect((globalThis as { __pwned?: unknown }).__pwned).toBeUndefined();
});
