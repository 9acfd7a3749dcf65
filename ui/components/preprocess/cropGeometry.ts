/** The crop selector's geometry: fitting the image in its box, mapping points both ways and hitting the rectangle's edges. */

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Fit {
  scale: number;
  offsetX: number;
  offsetY: number;
}

export type Hit = 'nw' | 'ne' | 'sw' | 'se' | 'n' | 's' | 'w' | 'e' | 'inside' | 'outside';

export const HIT_TOLERANCE = 6;

/** The image contained and centred in the box; null when either has no size. */
export function fitImage(boxW: number, boxH: number, imgW: number, imgH: number): Fit | null {
  if (!(boxW > 0 && boxH > 0 && imgW > 0 && imgH > 0)) return null;
  const scale = Math.min(boxW / imgW, boxH / imgH);
  return { scale, offsetX: (boxW - imgW * scale) / 2, offsetY: (boxH - imgH * scale) / 2 };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A box point as an image pixel, rounded and kept inside the image. */
export function boxToImage(fit: Fit, px: number, py: number, imgW: number, imgH: number) {
  return {
    x: clamp(Math.round((px - fit.offsetX) / fit.scale), 0, imgW),
    y: clamp(Math.round((py - fit.offsetY) / fit.scale), 0, imgH),
  };
}

export function imageToBox(fit: Fit, x: number, y: number) {
  return { x: x * fit.scale + fit.offsetX, y: y * fit.scale + fit.offsetY };
}

/** The rectangle kept inside the image; null when nothing of it is left to show. */
export function clampRect(r: Rect, imgW: number, imgH: number): Rect | null {
  const x = clamp(r.x, 0, imgW);
  const y = clamp(r.y, 0, imgH);
  const width = clamp(r.width, 0, imgW - x);
  const height = clamp(r.height, 0, imgH - y);
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

/** What a box point touches of a rectangle given in box pixels. */
export function hitTest(px: number, py: number, box: Rect, tol = HIT_TOLERANCE): Hit {
  const left = box.x;
  const right = box.x + box.width;
  const top = box.y;
  const bottom = box.y + box.height;
  if (px < left - tol || px > right + tol || py < top - tol || py > bottom + tol) return 'outside';
  const nearTop = Math.abs(py - top) <= tol;
  const nearBottom = Math.abs(py - bottom) <= tol;
  const nearLeft = Math.abs(px - left) <= tol;
  const nearRight = Math.abs(px - right) <= tol;
  if (nearTop && nearLeft) return 'nw';
  if (nearTop && nearRight) return 'ne';
  if (nearBottom && nearLeft) return 'sw';
  if (nearBottom && nearRight) return 'se';
  if (nearTop) return 'n';
  if (nearBottom) return 's';
  if (nearLeft) return 'w';
  if (nearRight) return 'e';
  return 'inside';
}

export const CURSORS: Record<Hit, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  w: 'ew-resize',
  e: 'ew-resize',
  inside: 'move',
  outside: 'crosshair',
};

/** A rectangle between two image points, whichever way it was drawn. */
export function rectBetween(a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

/** The rectangle with the named sides moved to the pointer, normalised to a non-negative size. */
export function resizeRect(r: Rect, hit: Hit, p: { x: number; y: number }): Rect {
  let left = r.x;
  let top = r.y;
  let right = r.x + r.width;
  let bottom = r.y + r.height;
  if (hit.includes('w')) left = p.x;
  if (hit.includes('e')) right = p.x;
  if (hit.includes('n')) top = p.y;
  if (hit.includes('s')) bottom = p.y;
  return rectBetween({ x: left, y: top }, { x: right, y: bottom });
}

/** The rectangle moved by an image-pixel displacement, kept inside the image. */
export function moveRect(r: Rect, dx: number, dy: number, imgW: number, imgH: number): Rect {
  return {
    ...r,
    x: clamp(Math.round(r.x + dx), 0, Math.max(0, imgW - r.width)),
    y: clamp(Math.round(r.y + dy), 0, Math.max(0, imgH - r.height)),
  };
}
