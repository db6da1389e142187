import { inApp, invokeHost } from './bridge';

const UNRESERVED = /[A-Za-z0-9\-_.!~*'()]/;

/** A path as the "x-path" header carries it: every UTF-8 byte outside the unreserved marks as %XX. */
export function encodePathHeader(path: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(path)) {
    const char = String.fromCharCode(byte);
    out += byte < 0x80 && UNRESERVED.test(char) ? char : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/** The part of a path after its last "/" (the whole path when it has none). */
export function downloadName(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.slice(slash + 1);
}

export type FileData = Blob | ArrayBuffer | Uint8Array;

async function bytesOf(data: FileData): Promise<Uint8Array> {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(await data.arrayBuffer());
}

const DOWNLOAD_URL_LIFETIME_MS = 60_000;

function download(data: FileData, path: string): void {
  const blob = data instanceof Blob ? data : new Blob([data as BlobPart]);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = downloadName(path);
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

/**
 * Writes a whole file. Inside the host the answer is the path written, and a failure rejects with
 * the host's text; in a browser the data becomes a download and the path comes back at once.
 */
export async function writeFile(data: FileData, path: string): Promise<string> {
  if (!inApp) {
    download(data, path);
    return path;
  }
  const bytes = await bytesOf(data);
  const written = await invokeHost('write_file', bytes, { headers: { 'x-path': encodePathHeader(path) } });
  return typeof written === 'string' ? written : path;
}
