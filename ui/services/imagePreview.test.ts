import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { loadImagePreview, readLocalImage, requestLocalImage, THUMBNAIL_SIDE } from './imagePreview';

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

type Thumbnails = Record<string, () => unknown>;

/**
 * A host whose disk holds `files` and that answers thumbnails from `thumbnails`; returns the blobs
 * handed to createObjectURL.
 */
function hostWithFiles(files: Record<string, number[]>, thumbnails: Thumbnails = {}) {
  installFakeHost((cmd, args) => {
    if (cmd === 'read_image_thumbnail') return thumbnails[String(args.path)]?.();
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

describe('readLocalImage', () => {
  const madeByHost = (type: string) => ({
    data: btoa('\x01\x02\x03\x04'),
    type,
    width: 4000,
    height: 3000,
    file_size: 5e6,
  });

  it.each(['image/jpeg', 'image/png'])(
    'shows the %s thumbnail the host decoded, never reading the file',
    async (type) => {
      const blobs = hostWithFiles({}, { '/p/photo.jpg': () => madeByHost(type) });
      expect(await readLocalImage('/p/photo.jpg')).toEqual({
        url: 'blob:preview/1',
        fileSize: 5e6,
        width: 4000,
        height: 3000,
      });
      expect(blobs.map((b) => [b.type, b.size])).toEqual([[type, 4]]);
      const calls = window.__CORVELA_INTERNALS__!.invoke as unknown as { mock: { calls: [string, unknown][] } };
      expect(calls.mock.calls).toEqual([['read_image_thumbnail', { path: '/p/photo.jpg', maxSide: THUMBNAIL_SIDE }]]);
    },
  );

  it('decodes at most one photo per core at a time', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(2);
    let inFlight = 0;
    let most = 0;
    const finishers: (() => void)[] = [];
    const slow = () => {
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve) =>
        finishers.push(() => {
          inFlight--;
          resolve(madeByHost('image/jpeg'));
        }),
      );
    };
    const paths = ['/p/1.jpg', '/p/2.jpg', '/p/3.jpg', '/p/4.jpg', '/p/5.jpg'];
    hostWithFiles({}, Object.fromEntries(paths.map((p) => [p, slow])));
    const reads = Promise.all(paths.map((p) => readLocalImage(p)));
    const settle = () => new Promise((r) => setTimeout(r, 0));
    for (let done = 0; done < paths.length; done++) {
      await settle();
      finishers.shift()?.();
    }
    expect((await reads).every((r) => r?.width === 4000)).toBe(true);
    expect(most).toBe(2);
  });

  it('asks the host for the size the card shows; a read still waiting when its card goes is never made', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(1);
    const finishers: (() => void)[] = [];
    const slow = () => new Promise((resolve) => finishers.push(() => resolve(madeByHost('image/jpeg'))));
    hostWithFiles({}, { '/p/1.jpg': slow, '/p/2.jpg': slow, '/p/3.jpg': slow });
    const first = requestLocalImage('/p/1.jpg', 192);
    const gone = requestLocalImage('/p/2.jpg', 192);
    const third = requestLocalImage('/p/3.jpg', 256);
    gone.cancel();
    expect(await gone.result).toBeNull();
    for (let i = 0; i < 2; i++) {
      await new Promise((r) => setTimeout(r, 0));
      finishers.shift()?.();
    }
    expect((await first.result)?.width).toBe(4000);
    expect((await third.result)?.width).toBe(4000);
    const calls = window.__CORVELA_INTERNALS__!.invoke as unknown as { mock: { calls: [string, unknown][] } };
    expect(calls.mock.calls).toEqual([
      ['read_image_thumbnail', { path: '/p/1.jpg', maxSide: 192 }],
      ['read_image_thumbnail', { path: '/p/3.jpg', maxSide: 256 }],
    ]);
  });
});
