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

/** Longest side of a library thumbnail: a grid card never needs the full photo in memory. */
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

/** A copy of the image no larger than THUMBNAIL_SIDE, or null when the web view cannot draw it. */
async function scaledDown(img: HTMLImageElement): Promise<string | null> {
  const scale = Math.min(1, THUMBNAIL_SIDE / Math.max(img.naturalWidth, img.naturalHeight));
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

// A library of hundreds of photos asks for all its thumbnails at once; at most one photo per core
// is decoded at a time, so that memory holds a few photos in flight, not the whole library.
let decoding = 0;
const waitingForSlot: (() => void)[] = [];

function decodeSlots(): number {
  return Math.max(1, (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 4);
}

async function inDecodeSlot<T>(work: () => Promise<T>): Promise<T> {
  if (decoding < decodeSlots()) decoding++;
  else await new Promise<void>((resolve) => waitingForSlot.push(resolve));
  try {
    return await work();
  } finally {
    // A finished decode hands its slot straight to the next in line.
    const next = waitingForSlot.shift();
    if (next) next();
    else decoding--;
  }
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
async function thumbnailFromHost(path: string): Promise<LocalImage | null> {
  try {
    const made = await invoke<HostThumbnail | null>('read_image_thumbnail', { path, maxSide: THUMBNAIL_SIDE });
    if (!made || typeof made.data !== 'string') return null;
    const blob = new Blob([fromHost(made.data) as BlobPart], { type: made.type });
    return { url: URL.createObjectURL(blob), fileSize: made.file_size, width: made.width, height: made.height };
  } catch {
    return null;
  }
}

/**
 * Reads a local image file: a thumbnail URL scaled to THUMBNAIL_SIDE (the whole picture when `full`),
 * the file's byte size and the picture's natural size (0 when it does not decode). Null outside the
 * shell, for remote or empty paths, and when the file cannot be read.
 */
export async function readLocalImage(path: string, full = false): Promise<LocalImage | null> {
  if (!hasHost() || !path || NOT_LOCAL.test(path)) return null;
  if (full) return readInPage(path, true);
  return inDecodeSlot(async () => (await thumbnailFromHost(path)) ?? (await readInPage(path, false)));
}

/** Reads the file's bytes and lets the web view decode them (and scale them down unless `full`). */
async function readInPage(path: string, full: boolean): Promise<LocalImage | null> {
  try {
    const { readFile } = await import('../platform/fs');
    const bytes = await readFile(path);
    const blob = new Blob([bytes as BlobPart], { type: imageType(path) });
    const original = URL.createObjectURL(blob);
    const img = await measure(original);
    const width = img?.naturalWidth ?? 0;
    const height = img?.naturalHeight ?? 0;
    let url = original;
    if (!full && img && Math.max(width, height) > THUMBNAIL_SIDE) {
      const small = await scaledDown(img).catch(() => null);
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
