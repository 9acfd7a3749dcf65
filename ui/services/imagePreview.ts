/** Turns a local image path into an address the web view can show. */
import { fromHost } from '../platform/bytes';
import { hasHost, invoke } from '../platform/core';
import { createLogger } from './logger';

// The image library page owns the reader of local images; its failures are logged under its tag.
const log = createLogger('ImageLibraryPage');

function imageType(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase() || 'png';
  return ext === 'jpg' || ext === 'jpeg' ? 'image/jpeg' : 'image/' + ext;
}

/**
 * A URL that shows the image, or null (outside the shell, for an empty path, or when the file
 * cannot be read). Object URLs made here belong to the caller, who revokes them.
 */
export async function loadImagePreview(path: string): Promise<string | null> {
  if (!hasHost() || !path) return null;
  if (path.startsWith('http') || path.startsWith('data:') || path.startsWith('blob:')) return path;
  try {
    const { readFile } = await import('../platform/fs');
    const bytes = await readFile(path);
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type: imageType(path) }));
  } catch {
    return null;
  }
}

export interface LocalImage {
  url: string;
  fileSize: number;
  width: number;
  height: number;
}

/** Longest side of a thumbnail whose shown size is not known: a card never needs the full photo. */
export const THUMBNAIL_SIDE = 512;

const NOT_LOCAL = /^(https?:|data:|blob:)/;

function measure(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

function hasTransparency(ctx: CanvasRenderingContext2D, width: number, height: number): boolean {
  const { data } = ctx.getImageData(0, 0, width, height);
  for (let i = 3; i < data.length; i += 4) if (data[i] < 255) return true;
  return false;
}

/** A copy of the image whose longest side is at most `side`, or null when the web view cannot draw it. */
async function scaledDown(img: HTMLImageElement, side: number): Promise<string | null> {
  const scale = Math.min(1, side / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  // JPEG has no alpha: a picture with any see-through pixel (a removed background) stays PNG.
  const type = hasTransparency(ctx, canvas.width, canvas.height) ? 'image/png' : 'image/jpeg';
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, type, 0.85));
  return blob ? URL.createObjectURL(blob) : null;
}

// A page of cards asks for its thumbnails at once; at most one photo per core is decoded at a time,
// so that memory holds a few photos in flight, not the whole library. A read still waiting when
// its card goes is dropped.
let decoding = 0;
const waitingForSlot: { start(): void; dropped: boolean }[] = [];

function decodeSlots(): number {
  return Math.max(1, (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 4);
}

/** A read that waits for a decoding slot; `cancel` drops it while it still waits (it then never ends). */
function inDecodeSlot<T>(work: () => Promise<T>): { result: Promise<T>; cancel(): void } {
  let waiting: { start(): void; dropped: boolean } | null = null;
  const run = async () => {
    try {
      return await work();
    } finally {
      // A finished decode hands its slot straight to the next in line that is still wanted.
      let next = waitingForSlot.shift();
      while (next?.dropped) next = waitingForSlot.shift();
      if (next) next.start();
      else decoding--;
    }
  };
  let result: Promise<T>;
  if (decoding < decodeSlots()) {
    decoding++;
    result = run();
  } else {
    result = new Promise<T>((resolve) => {
      waiting = {
        dropped: false,
        start: () => resolve(run()),
      };
      waitingForSlot.push(waiting);
    });
  }
  return {
    result,
    cancel() {
      if (!waiting || waiting.dropped) return;
      waiting.dropped = true;
      const at = waitingForSlot.indexOf(waiting);
      if (at >= 0) waitingForSlot.splice(at, 1);
    },
  };
}

interface HostThumbnail {
  data: string;
  type: string;
  width: number;
  height: number;
  file_size: number;
}

/**
 * The host decodes the file straight to thumbnail size: the photo's bytes and full-size pixels never
 * reach the page. Null when the host cannot (a format it has no decoder for, an older host).
 */
async function thumbnailFromHost(path: string, side: number): Promise<LocalImage | null> {
  try {
    const made = await invoke<HostThumbnail | null>('read_image_thumbnail', { path, maxSide: side });
    if (!made || typeof made.data !== 'string') return null;
    const blob = new Blob([fromHost(made.data) as BlobPart], { type: made.type });
    return { url: URL.createObjectURL(blob), fileSize: made.file_size, width: made.width, height: made.height };
  } catch {
    return null;
  }
}

export interface LocalImageRequest {
  result: Promise<LocalImage | null>;
  /** The asker no longer shows it: a read still waiting for its turn is dropped (and gives null). */
  cancel(): void;
}

/**
 * Reads a local image file as a thumbnail whose longest side is at most `side` pixels (the shown
 * size in device pixels), with the file's byte size and the picture's natural size (0 when it does
 * not decode). Null outside the shell, for remote or empty paths, and when the file cannot be read.
 */
export function requestLocalImage(path: string, side: number = THUMBNAIL_SIDE): LocalImageRequest {
  if (!hasHost() || !path || NOT_LOCAL.test(path)) return { result: Promise.resolve(null), cancel() {} };
  let settle!: (image: LocalImage | null) => void;
  const result = new Promise<LocalImage | null>((resolve) => (settle = resolve));
  const slot = inDecodeSlot(async () => (await thumbnailFromHost(path, side)) ?? (await readInPage(path, side)));
  void slot.result.then(settle);
  return {
    result,
    cancel() {
      slot.cancel();
      settle(null);
    },
  };
}

/**
 * Reads a local image file: a thumbnail at most `side` pixels long (the whole picture for "full"),
 * the file's byte size and the picture's natural size. See `requestLocalImage`.
 */
export async function readLocalImage(path: string, side: number | 'full' = THUMBNAIL_SIDE): Promise<LocalImage | null> {
  if (!hasHost() || !path || NOT_LOCAL.test(path)) return null;
  if (side === 'full') return readInPage(path, 'full');
  return requestLocalImage(path, side).result;
}

/** Reads the file's bytes and lets the web view decode them (and scale them down to `side`). */
async function readInPage(path: string, side: number | 'full'): Promise<LocalImage | null> {
  try {
    const { readFile } = await import('../platform/fs');
    const bytes = await readFile(path);
    const blob = new Blob([bytes as BlobPart], { type: imageType(path) });
    const original = URL.createObjectURL(blob);
    const img = await measure(original);
    const width = img?.naturalWidth ?? 0;
    const height = img?.naturalHeight ?? 0;
    let url = original;
    if (side !== 'full' && img && Math.max(width, height) > side) {
      const small = await scaledDown(img, side).catch(() => null);
      if (small) {
        URL.revokeObjectURL(original);
        // Lets go of the full-size pixels now rather than at the next collection.
        img.removeAttribute('src');
        url = small;
      }
    }
    return { url, fileSize: blob.size, width, height };
  } catch (e) {
    log.error('读取本地文件失败: ' + path, e);
    return null;
  }
}
