// Card thumbnails: those that arrive in one frame reach the store together; a card that goes drops
// its read, and what a dropped read still brings is let go.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LocalImage } from '../../services/imagePreview';
import { createCardThumbnailFeed } from './cardThumbnails';

const reads = new Map<string, { resolve(image: LocalImage | null): void; cancel: ReturnType<typeof vi.fn> }>();
vi.mock('../../services/imagePreview', () => ({
  requestLocalImage: (path: string) => {
    let resolve!: (image: LocalImage | null) => void;
    const result = new Promise<LocalImage | null>((r) => (resolve = r));
    const cancel = vi.fn();
    reads.set(path, { resolve, cancel });
    return { result, cancel };
  },
}));

const image = (url: string): LocalImage => ({ url, fileSize: 1, width: 2, height: 3 });
let frames: (() => void)[] = [];
const revoked: string[] = [];

beforeEach(() => {
  reads.clear();
  frames = [];
  revoked.length = 0;
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => void revoked.push(u));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('card thumbnails', () => {
  it('hands the thumbnails of one frame over together, at the size asked for', async () => {
    const apply = vi.fn();
    const feed = createCardThumbnailFeed(apply);
    feed.request('a', '/p/a.png', 192);
    feed.request('b', '/p/b.png', 192);
    reads.get('/p/a.png')!.resolve(image('blob:a'));
    reads.get('/p/b.png')!.resolve(image('blob:b'));
    await settle();
    expect(apply).not.toHaveBeenCalled();
    frames.shift()!();
    expect(apply.mock.calls).toEqual([
      [
        [
          ['a', image('blob:a')],
          ['b', image('blob:b')],
        ],
      ],
    ]);
  });

  it('a card that goes cancels its read; a thumbnail that still comes is let go, as are those of a closed page', async () => {
    const apply = vi.fn();
    const feed = createCardThumbnailFeed(apply);
    const cancel = feed.request('a', '/p/a.png', 192);
    feed.request('b', '/p/b.png', 192);
    cancel();
    expect(reads.get('/p/a.png')!.cancel).toHaveBeenCalled();
    reads.get('/p/a.png')!.resolve(image('blob:a'));
    reads.get('/p/b.png')!.resolve(image('blob:b'));
    await settle();
    feed.close();
    frames.forEach((f) => f());
    expect(apply).not.toHaveBeenCalled();
    expect(revoked.sort()).toEqual(['blob:a', 'blob:b']);
  });
});
