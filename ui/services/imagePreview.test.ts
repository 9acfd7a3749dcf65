import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { loadImagePreview } from './imagePreview';

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

/** A host whose disk holds `files`; returns the blobs handed to createObjectURL. */
function hostWithFiles(files: Record<string, number[]>) {
  installFakeHost((cmd, args) => {
    if (cmd !== 'plugin:fs|read_file') return null;
    const bytes = files[String(args.path)];
    if (!bytes) throw `failed to open file at path: ${args.path} with error: No such file or directory (os error 2)`;
    return new Uint8Array(bytes).buffer;
  });
  const blobs: Blob[] = [];
  URL.createObjectURL = vi.fn((b: Blob) => {
    blobs.push(b);
    return `blob:preview/${blobs.length}`;
  });
  return blobs;
}

describe('loadImagePreview', () => {
  it('gives null outside the shell and for an empty path', async () => {
    expect(await loadImagePreview('/p/a.png')).toBeNull();
    hostWithFiles({});
    expect(await loadImagePreview('')).toBeNull();
  });

  it.each(['https://x/a.png', 'http://127.0.0.1/a', 'data:image/png;base64,AA', 'blob:abc'])(
    'passes %s through',
    async (url) => {
      hostWithFiles({});
      expect(await loadImagePreview(url)).toBe(url);
    },
  );

  it.each([
    ['/p/PHOTO.JPG', 'image/jpeg'],
    ['/p/a.jpeg', 'image/jpeg'],
    ['/p/a.webp', 'image/webp'],
    ['/p/a.', 'image/png'],
  ])('reads %s into a blob of type %s', async (path, type) => {
    const blobs = hostWithFiles({ [path]: [1, 2, 3] });
    expect(await loadImagePreview(path)).toBe('blob:preview/1');
    expect(blobs[0].type).toBe(type);
    expect(blobs[0].size).toBe(3);
  });

  it('gives null for a file that cannot be read', async () => {
    hostWithFiles({});
    expect(await loadImagePreview('/p/missing.png')).toBeNull();
  });
});
