/**
 * Node's own Blob, File and FormData in place of jsdom's for tests that upload to the cloud double:
 * Node's fetch cannot send jsdom's FormData. Object URLs, which jsdom lacks, become counted stand-ins.
 */
import { File as NodeFile, Blob as NodeBlob } from 'node:buffer';
import { vi } from 'vitest';

export async function useNodeMultipart() {
  const NodeFormData = (
    await new Response('', { headers: { 'content-type': 'application/x-www-form-urlencoded' } }).formData()
  ).constructor;
  Object.assign(globalThis, { Blob: NodeBlob, File: NodeFile, FormData: NodeFormData });
  return trackObjectUrls();
}

/**
 * Object URLs as counted stand-ins ("blob:test/0", "blob:test/1", ...): `liveObjectUrls` lists those
 * made and not yet revoked. The next file starts with the window's own again.
 */
export function trackObjectUrls() {
  let next = 0;
  const live = new Set<string>();
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:test/${next++}`;
    live.add(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void live.delete(url));
  return { liveObjectUrls: () => [...live] };
}

/** The bytes of a tiny valid PNG (1 x 1, one grey pixel). */
export const TINY_PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

/** A PNG file of the given name built from Node's File, ready to upload. */
export function pngFile(name = 'photo.png', bytes: Uint8Array = TINY_PNG): File {
  return new NodeFile([bytes], name, { type: 'image/png' }) as unknown as File;
}
