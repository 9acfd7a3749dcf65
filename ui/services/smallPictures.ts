/**
 * Small copies of pictures for list rows and cards: the picture is fetched once, decoded straight to
 * the size shown and kept as a small object URL, so that a list of thousands of orders never holds
 * their full pictures. A cache holds a bounded number of copies by address and lets go of them all
 * when its page closes.
 */

/** At most this many pictures are fetched and decoded at once. */
export const PARALLEL_READS = 4;

/** Copies a cache keeps; the oldest shown goes first. */
export const DEFAULT_CAPACITY = 240;

/** The stored width and height of a PNG, GIF, JPEG or WebP file, read from its first bytes. */
export function storedSize(bytes: Uint8Array): { width: number; height: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const at = (i: number) => bytes[i] ?? 0;
  if (bytes.length >= 24 && at(0) === 0x89 && at(1) === 0x50 && at(2) === 0x4e && at(3) === 0x47)
    return { width: view.getUint32(16), height: view.getUint32(20) };
  if (bytes.length >= 10 && at(0) === 0x47 && at(1) === 0x49 && at(2) === 0x46)
    return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
  if (bytes.length >= 30 && String.fromCharCode(...bytes.subarray(8, 12)) === 'WEBP') {
    const chunk = String.fromCharCode(...bytes.subarray(12, 16));
    if (chunk === 'VP8 ')
      return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
    if (chunk === 'VP8L') {
      const bits = view.getUint32(21, true);
      return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
    }
    if (chunk === 'VP8X')
      return {
        width: 1 + (at(24) | (at(25) << 8) | (at(26) << 16)),
        height: 1 + (at(27) | (at(28) << 8) | (at(29) << 16)),
      };
    return null;
  }
  if (at(0) === 0xff && at(1) === 0xd8) {
    let i = 2;
    while (i + 9 < bytes.length) {
      if (at(i) !== 0xff) return null;
      const marker = at(i + 1);
      // Start-of-frame markers (not DHT, JPG or DAC, which share the range).
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return { width: view.getUint16(i + 7), height: view.getUint16(i + 5) };
      i += 2 + view.getUint16(i + 2);
    }
  }
  return null;
}

/**
 * The size to decode a picture at so that it covers a square of `side` pixels: its shorter side
 * becomes `side` (never larger than stored). Unknown stored size: the width only.
 */
export function decodeSize(
  stored: { width: number; height: number } | null,
  side: number,
): { resizeWidth?: number; resizeHeight?: number } {
  if (!stored || stored.width <= 0 || stored.height <= 0) return { resizeWidth: side };
  const shorter = Math.min(stored.width, stored.height);
  if (shorter <= side) return {};
  const scale = side / shorter;
  return {
    resizeWidth: Math.max(1, Math.round(stored.width * scale)),
    resizeHeight: Math.max(1, Math.round(stored.height * scale)),
  };
}

async function encode(bitmap: ImageBitmap): Promise<Blob> {
  if (typeof OffscreenCanvas !== 'undefined') {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
    return canvas.convertToBlob({ type: 'image/png' });
  }
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('canvas gave no picture'))), 'image/png'),
  );
}

/** Fetches the picture at `address` and makes a copy covering `side` pixels; null when it cannot. */
async function makeSmallCopy(address: string, side: number, signal: AbortSignal): Promise<string | null> {
  if (typeof createImageBitmap !== 'function') return null;
  const answer = await fetch(address, { signal, credentials: 'omit' });
  if (!answer.ok) return null;
  const blob = await answer.blob();
  const head = new Uint8Array(await blob.slice(0, 64 * 1024).arrayBuffer());
  const bitmap = await createImageBitmap(blob, { ...decodeSize(storedSize(head), side), resizeQuality: 'medium' });
  try {
    return URL.createObjectURL(await encode(bitmap));
  } finally {
    bitmap.close();
  }
}

export interface SmallPictureRequest {
  /** The copy's object URL, or null when the picture cannot be had; never rejects. */
  result: Promise<string | null>;
  /** The asker no longer shows the picture: a read not yet started is dropped. */
  cancel(): void;
}

interface Pending {
  result: Promise<string | null>;
  askers: number;
  started: boolean;
  controller: AbortController;
  start(): void;
}

export interface SmallPictureCache {
  /** A copy already made, or undefined. */
  peek(address: string, side: number): string | null | undefined;
  request(address: string, side: number): SmallPictureRequest;
  /** Lets go of every copy (the page that showed them closes). */
  release(): void;
  /** For tests: the copies held and the reads waiting or running. */
  size(): { held: number; pending: number };
}

export function createSmallPictureCache(capacity = DEFAULT_CAPACITY, makeCopy = makeSmallCopy): SmallPictureCache {
  // Insertion order is use order: a copy asked for again moves to the end.
  const held = new Map<string, string | null>();
  const pending = new Map<string, Pending>();
  const queue: Pending[] = [];
  let running = 0;

  const keyOf = (address: string, side: number) => side + ' ' + address;

  const keep = (key: string, url: string | null) => {
    held.delete(key);
    held.set(key, url);
    while (held.size > capacity) {
      const [oldest, oldUrl] = held.entries().next().value as [string, string | null];
      held.delete(oldest);
      if (oldUrl) URL.revokeObjectURL(oldUrl);
    }
  };

  const pump = () => {
    while (running < PARALLEL_READS && queue.length > 0) queue.shift()!.start();
  };

  return {
    peek(address, side) {
      const key = keyOf(address, side);
      if (!held.has(key)) return undefined;
      const url = held.get(key)!;
      keep(key, url);
      return url;
    },

    request(address, side) {
      const key = keyOf(address, side);
      const known = this.peek(address, side);
      if (known !== undefined) return { result: Promise.resolve(known), cancel() {} };
      let entry = pending.get(key);
      if (!entry) {
        let settle!: (url: string | null) => void;
        const created: Pending = {
          result: new Promise((resolve) => (settle = resolve)),
          askers: 0,
          started: false,
          controller: new AbortController(),
          start() {
            created.started = true;
            running++;
            makeCopy(address, side, created.controller.signal)
              .catch(() => null)
              .then((url) => {
                running--;
                pending.delete(key);
                if (created.controller.signal.aborted) {
                  if (url) URL.revokeObjectURL(url);
                  settle(null);
                } else {
                  keep(key, url);
                  settle(url);
                }
                pump();
              });
          },
        };
        entry = created;
        pending.set(key, entry);
        queue.push(entry);
      }
      const asked = entry;
      asked.askers++;
      pump();
      let cancelled = false;
      return {
        result: asked.result,
        cancel() {
          if (cancelled) return;
          cancelled = true;
          asked.askers--;
          if (asked.askers > 0) return;
          if (!asked.started) {
            queue.splice(queue.indexOf(asked), 1);
            pending.delete(key);
          } else {
            asked.controller.abort();
          }
        },
      };
    },

    release() {
      for (const entry of pending.values()) entry.controller.abort();
      queue.length = 0;
      pending.clear();
      for (const url of held.values()) if (url) URL.revokeObjectURL(url);
      held.clear();
    },

    size: () => ({ held: held.size, pending: pending.size }),
  };
}
