/** While `active`, loads the image library and gives items that have only a local file a thumbnail. */
import { useEffect } from 'react';
import { useImageLibraryStore } from '../../stores/assets/useImageLibraryStore';
import { readLocalImageUrl } from './thumbnails';

const isFilePath = (path: string) => !!path && !/^(https?:|data:|blob:)/i.test(path);

export function useLibraryThumbnails(active: boolean) {
  useEffect(() => {
    if (!active) return;
    let live = true;
    const library = useImageLibraryStore.getState();
    void library.loadImages().then(async () => {
      for (const item of useImageLibraryStore.getState().images) {
        if (!live) return;
        if (item.thumbnail || !isFilePath(item.localPath)) continue;
        const url = await readLocalImageUrl(item.localPath);
        if (url && live) useImageLibraryStore.getState().updateImageMeta(item.id, { thumbnail: url });
      }
    });
    return () => {
      live = false;
    };
  }, [active]);
}
