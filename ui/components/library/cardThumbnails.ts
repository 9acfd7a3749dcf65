/**
 * Thumbnails of local image files for the cards in view, at the cards' size. A card asks when it
 * comes into view and cancels when it goes (a read still waiting is then dropped); what arrives in
 * one animation frame reaches the store as one change, so a grid redraws once per frame at most.
 */
import { requestLocalImage, type LocalImage } from '../../services/imagePreview';

export interface CardThumbnailFeed {
  /** Reads `path` at most `side` device pixels long for the record `id`; returns the cancel. */
  request(id: string, path: string, side: number): () => void;
  /** Drops every read still waiting (the page goes). */
  close(): void;
}

export function createCardThumbnailFeed(
  apply: (arrived: [id: string, image: LocalImage][]) => void,
): CardThumbnailFeed {
  let arrived: [string, LocalImage][] = [];
  let frame: number | null = null;
  const live = new Set<() => void>();
  let closed = false;

  const flush = () => {
    frame = null;
    const batch = arrived;
    arrived = [];
    if (batch.length > 0 && !closed) apply(batch);
  };
  const schedule = () => {
    if (frame !== null) return;
    frame =
      typeof requestAnimationFrame === 'function'
        ? requestAnimationFrame(flush)
        : (setTimeout(flush, 16) as unknown as number);
  };

  return {
    request(id, path, side) {
      const read = requestLocalImage(path, side);
      let done = false;
      const cancel = () => {
        if (done) return;
        done = true;
        live.delete(cancel);
        read.cancel();
      };
      live.add(cancel);
      void read.result.then((image) => {
        if (done) {
          if (image) URL.revokeObjectURL(image.url);
          return;
        }
        done = true;
        live.delete(cancel);
        if (!image) return;
        arrived.push([id, image]);
        schedule();
      });
      return cancel;
    },
    close() {
      closed = true;
      for (const cancel of [...live]) cancel();
      for (const [, image] of arrived) URL.revokeObjectURL(image.url);
      arrived = [];
    },
  };
}
