/**
 * While `active`, loads the image library and gives items that have only a local file a thumbnail
 * at the picker's tile size (never the whole file); those read in one frame are stored together.
 */
import { useEffect } from 'react';
import { isLocalPath } from '../../services/fileSources';
import { useImageLibraryStore } from '../../stores/assets/useImageLibraryStore';
import { createCardThumbnailFeed } from '../library/cardThumbnails';
import { devicePixels } from '../SmallPicture';

/** The picker's tiles are at most this wide. */
const TILE_WIDTH = 160;

export function useLibraryThumbnails(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const feed = createCardThumbnailFeed((arrived) =>
      useImageLibraryStore.getState().updateImagesMeta(arrived.map(([id, image]) => [id, { thumbnail: image.url }])),
    );
    let live = true;
    void useImageLibraryStore
      .getState()
      .loadImages()
      .then(() => {
        if (!live) return;
        const side = devicePixels(TILE_WIDTH, 64);
        for (const item of useImageLibraryStore.getState().images)
          if (!item.thumbnail && !item.fileMissing && isLocalPath(item.localPath))
            feed.request(item.id, item.localPath, side);
      });
    return () => {
      live = false;
      feed.close();
    };
  }, [active]);
}
