// A picture's preview for a path, reloaded when the path changes: an answer for an older path is
// dropped, and the object URL made for it is revoked when it is replaced or the page closes.
import { useEffect, useState } from 'react';
import { loadImagePreview } from '../services/imagePreview';

export interface ImagePreview {
  /** What an <img> can show; null while loading, when no preview could be made, or when it would not decode. */
  src: string | null;
  /** True once the current path's answer came, whether or not it gave a preview. */
  settled: boolean;
  /** For the <img>'s onError: a file that reads but is no picture has no preview either. */
  onError(): void;
}

export function useImagePreview(path: string | null | undefined): ImagePreview {
  const [loaded, setLoaded] = useState<{ path: string; src: string | null } | null>(null);
  const [broken, setBroken] = useState<string | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    let made: string | null = null;
    void loadImagePreview(path).then((src) => {
      if (src?.startsWith('blob:')) made = src;
      if (live) setLoaded({ path, src });
      else if (made) URL.revokeObjectURL(made);
    });
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  const current = !!path && loaded?.path === path;
  const src = current && loaded.src !== broken ? loaded.src : null;
  return { src, settled: current, onError: () => setBroken(src) };
}
