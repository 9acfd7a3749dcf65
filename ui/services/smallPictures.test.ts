// Small copies of pictures: the stored size read from a file's first bytes, the size decoded at, and
// the cache (bounded, one read per picture, queued reads dropped, everything let go at the end).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PARALLEL_READS, createSmallPictureCache, decodeSize, storedSize } from './smallPictures';

function pngHead(width: number, height: number): Uint8Array {
  const head = new Uint8Array(33);
  head.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(head.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return head;
}

function jpegHead(width: number, height: number): Uint8Array {
  // SOI, an APP0 segment of 16 bytes, then a baseline start-of-frame.
  const app0 = [0xff, 0xe0, 0x00, 0x10, ...Array(14).fill(0)];
  const sof = [0xff, 0xc0, 0x00, 0x11, 0x08, height >> 8, height & 255, width >> 8, width & 255, 3];
  return new Uint8Array([0xff, 0xd8, ...app0, ...sof, ...Array(16).fill(0)]);
}

function webpHead(chunk: string, payload: number[]): Uint8Array {
  const text = (t: string) => [...t].map((c) => c.charCodeAt(0));
  return new Uint8Array([...text('RIFF'), 0, 0, 0, 0, ...text('WEBP'), ...text(chunk), 0, 0, 0, 0, ...payload]);
}

describe('storedSize', () => {
  it.each([
    ['PNG', pngHead(3, 2), { width: 3, height: 2 }],
    ['JPEG after an APP0 segment', jpegHead(4000, 3000), { width: 4000, height: 3000 }],
    ['GIF', new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x20, 0x03, 0x58, 0x02]), { width: 800, height: 600 }],
    // VP8: a frame tag and start code, then 14-bit width and height.
    [
      'WebP (lossy)',
      webpHead('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, 0x00, 0x04, 0x00, 0x03]),
      { width: 1024, height: 768 },
    ],
    // VP8X: 24-bit width - 1 and height - 1 after four bytes of flags.
    [
      'WebP (extended)',
      webpHead('VP8X', [0, 0, 0, 0, 0xff, 0x03, 0x00, 0xff, 0x01, 0x00]),
      { width: 1024, height: 512 },
    ],
    ['anything else', new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]), null],
  ])('%s', (_, bytes, size) => expect(storedSize(bytes)).toEqual(size));
});

describe('decodeSize', () => {
  it.each([
    [
      'landscape: the height becomes the side',
      { width: 1024, height: 512 },
      96,
      { resizeWidth: 192, resizeHeight: 96 },
    ],
    [
      'portrait: the width becomes the side',
      { width: 600, height: 1200 },
      144,
      { resizeWidth: 144, resizeHeight: 288 },
    ],
    ['never larger than stored', { width: 80, height: 60 }, 96, {}],
    ['unknown: the width only', null, 96, { resizeWidth: 96 }],
  ])('%s', (_, stored, side, size) => expect(decodeSize(stored, side)).toEqual(size));
});

describe('the cache', () => {
  const revoked: string[] = [];
  afterEach(() => {
    revoked.length = 0;
    vi.restoreAllMocks();
  });

  /** A cache whose copies are made by hand: `finish(address)` completes that read. */
  function handMade(capacity: number) {
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
    const reads = new Map<string, { resolve(url: string | null): void; signal: AbortSignal }>();
    const started: string[] = [];
    const cache = createSmallPictureCache(capacity, (address, _side, signal) => {
      started.push(address);
      return new Promise((resolve) => reads.set(address, { resolve, signal }));
    });
    const finish = async (address: string) => {
      reads.get(address)!.resolve('blob:' + address);
      await Promise.resolve();
      await Promise.resolve();
    };
    return { cache, started, reads, finish };
  }

  it('reads a picture once for every asker and keeps the copy', async () => {
    const { cache, started, finish } = handMade(4);
    const a = cache.request('a', 96);
    const again = cache.request('a', 96);
    await finish('a');
    expect(await a.result).toBe('blob:a');
    expect(await again.result).toBe('blob:a');
    expect(await cache.request('a', 96).result).toBe('blob:a');
    expect(started).toEqual(['a']);
    // Another size is another copy.
    cache.request('a', 192);
    expect(started).toEqual(['a', 'a']);
  });

  it('reads a few at once; a queued read whose asker left is never started', async () => {
    const { cache, started, finish } = handMade(16);
    const names = Array.from({ length: PARALLEL_READS + 2 }, (_, i) => 'p' + i);
    const asked = names.map((n) => cache.request(n, 96));
    expect(started).toEqual(names.slice(0, PARALLEL_READS));
    asked[PARALLEL_READS].cancel();
    await finish('p0');
    expect(started).toEqual([...names.slice(0, PARALLEL_READS), names[PARALLEL_READS + 1]]);
    expect(cache.size().pending).toBe(PARALLEL_READS);
  });

  it('a running read whose askers all left is aborted and its copy never kept', async () => {
    const { cache, reads, finish } = handMade(4);
    const one = cache.request('a', 96);
    const two = cache.request('a', 96);
    one.cancel();
    expect(reads.get('a')!.signal.aborted).toBe(false);
    two.cancel();
    expect(reads.get('a')!.signal.aborted).toBe(true);
    await finish('a');
    expect(revoked).toEqual(['blob:a']);
    expect(cache.size()).toEqual({ held: 0, pending: 0 });
  });

  it('keeps at most its capacity, letting go of the copy shown longest ago; release lets go of all', async () => {
    const { cache, finish } = handMade(2);
    for (const name of ['a', 'b']) {
      cache.request(name, 96);
      await finish(name);
    }
    cache.peek('a', 96); // shown again: now the newest
    cache.request('c', 96);
    await finish('c');
    expect(revoked).toEqual(['blob:b']);
    expect(cache.peek('b', 96)).toBeUndefined();
    cache.release();
    expect(revoked.sort()).toEqual(['blob:a', 'blob:b', 'blob:c']);
    expect(cache.size()).toEqual({ held: 0, pending: 0 });
  });
});
