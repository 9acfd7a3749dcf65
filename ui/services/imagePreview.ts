/** Turns a local image path into an address the web view can show. */
import { hasHost } from '../platform/core';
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

/**
 * Reads a local image file: a thumbnail URL scaled to THUMBNAIL_SIDE, the file's byte size and the
 * picture's natural size (0 when it does not decode). Null outside the shell, for remote or empty
 * paths, and when the file cannot be read.
 */
export async function readLocalImage(path: string, full = false): Promise<LocalImage | null> {
  if (!hasHost() || !path || NOT_LOCAL.test(path)) return null;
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
        url = small;
      }
    }
    return { url, fileSize: blob.size, width, height };
  } catch (e) {
    log.error('读取本地文件失败: ' + path, e);
    return null;
  }
}
