/**
 * A picture drawn small from a copy made at the size shown (see services/smallPictures), never from
 * the full picture. The copies live in the cache of the nearest `SmallPictures`, which lets go of
 * them when its page closes.
 */
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { giveMemoryBack } from '../platform/memory';
import { createSmallPictureCache, type SmallPictureCache, type SmallPictureRequest } from '../services/smallPictures';

const CacheContext = createContext<SmallPictureCache | null>(null);

/**
 * Holds the small copies of the pictures drawn inside it for as long as it is mounted. Its rows'
 * memory goes back to the system when it closes.
 */
export function SmallPictures({ children }: { children: ReactNode }) {
  const [cache] = useState(() => createSmallPictureCache());
  useEffect(
    () => () => {
      cache.release();
      giveMemoryBack();
    },
    [cache],
  );
  return <CacheContext.Provider value={cache}>{children}</CacheContext.Provider>;
}

/** Device pixels for a box of `cssPixels`, optionally rounded up to a multiple of `step`. */
export function devicePixels(cssPixels: number, step = 1): number {
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  return Math.ceil(Math.ceil(cssPixels * ratio) / step) * step;
}

/**
 * How long a picture's asker must have been in the page, and the page still, before its copy is
 * read. Rows and cards that a scroll brings in and takes out again have their pictures neither
 * fetched nor decoded: that work is on the page's thread, and it would take the frames of the
 * scroll, so that slower frames kept more rows long enough to start more of it.
 */
export const SETTLE_MS = 150;

/** When anything in the page last scrolled (`Date.now()`). */
let lastScroll = Number.NEGATIVE_INFINITY;
let listening = false;

function followScrolls() {
  if (listening || typeof document === 'undefined') return;
  listening = true;
  // Scroll events do not bubble; the capture phase sees those of every element.
  document.addEventListener('scroll', () => (lastScroll = Date.now()), { capture: true, passive: true });
}

/**
 * The copy of `address` covering `side` device pixels, read while mounted (once mounted and the
 * page still for `SETTLE_MS`): undefined while it is read, null when there is none. A read still
 * queued when the asker goes is dropped.
 */
export function useSmallPicture(address: string | undefined, side: number): string | null | undefined {
  const cache = useContext(CacheContext);
  const [shown, setShown] = useState<{ key: string; url: string | null } | null>(null);
  const key = `${side} ${address ?? ''}`;
  const known = address && cache ? cache.peek(address, side) : undefined;

  useEffect(() => {
    if (!address || !cache || cache.peek(address, side) !== undefined) return;
    followScrolls();
    let asked: SmallPictureRequest | undefined;
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const settle = (ms: number) => {
      timer = setTimeout(() => {
        const still = Date.now() - lastScroll;
        if (still < SETTLE_MS) return settle(SETTLE_MS - still);
        asked = cache.request(address, side);
        void asked.result.then((url) => {
          if (live) setShown({ key, url });
        });
      }, ms);
    };
    settle(SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
      asked?.cancel();
    };
  }, [address, side, cache, key]);

  if (!address || !cache) return null;
  if (known !== undefined) return known;
  return shown?.key === key ? shown.url : undefined;
}

export function SmallPicture({
  address,
  side,
  className,
  alt = '',
  fallback,
}: {
  address: string | undefined;
  /** Device pixels the copy covers. */
  side: number;
  className?: string;
  alt?: string;
  /** Drawn while there is no copy (none, still being read, or failed). */
  fallback: ReactNode;
}) {
  const url = useSmallPicture(address, side);
  if (!url) return <>{fallback}</>;
  return <img src={url} alt={alt} className={className} decoding="async" />;
}
