// Sound files made of chunks: WAV (RIFF/WAVE, sizes little-endian, the samples in `data`) and AIFF
// (FORM/AIFF or AIFC, sizes big-endian, the samples in `SSND`).

interface ChunkForm {
  form: string;
  types: readonly string[];
  samples: string;
  littleEndian: boolean;
}

const FORMS: readonly ChunkForm[] = [
  { form: 'RIFF', types: ['WAVE'], samples: 'data', littleEndian: true },
  { form: 'FORM', types: ['AIFF', 'AIFC'], samples: 'SSND', littleEndian: false },
];

/**
 * Whether `bytes` are a WAV or AIFF file that ends before its sample chunk begins, so that it
 * holds no samples at all. The web view's decoder, given a WAV file that ends right after a
 * chunk's header, reads on without end and takes more memory every second; given an AIFF file
 * cut inside its header, it waits for bytes that never come. Such files never reach it. Chunks
 * are followed only while their tags are text, so a file this walk cannot follow still goes to
 * the decoder.
 */
export function endsBeforeItsSamples(bytes: ArrayBuffer): boolean {
  if (bytes.byteLength < 12) return false;
  const view = new DataView(bytes);
  const tagAt = (at: number) =>
    String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
  const kind = FORMS.find((f) => f.form === tagAt(0) && f.types.includes(tagAt(8)));
  if (!kind) return false;
  let at = 12;
  while (at + 8 <= bytes.byteLength) {
    const tag = tagAt(at);
    if (tag === kind.samples) return false;
    if (!/^[\x20-\x7e]{4}$/.test(tag)) return false;
    const size = view.getUint32(at + 4, kind.littleEndian);
    // Chunks of an odd size are followed by a pad byte.
    at += 8 + size + (size & 1);
  }
  return true;
}
