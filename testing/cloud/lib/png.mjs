// Real PNG images for the double's image results, drawn procedurally (no image library): an RGB
// picture whose colours and rings follow a seed, so two prompts give visibly different images.
import { crc32, deflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** A 32-bit seed from any text. */
export function seedOf(text) {
  let h = 2166136261;
  for (const ch of String(text)) {
    h ^= ch.codePointAt(0);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

/** Encodes 8-bit RGB pixels (width x height x 3 bytes, row by row) as a PNG. */
export function encodePng(width, height, rgb) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: RGB
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0; // filter: none
    rgb.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 3 })), chunk('IEND', Buffer.alloc(0))]);
}

/** A width x height picture for `seed`: a two-colour gradient with soft concentric rings. */
export function drawPicture(width, height, seed) {
  const hue = (n) => [(n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
  const [a, b] = [hue(seed), hue(Math.imul(seed ^ 0x9e3779b9, 2654435761) >>> 0)];
  const cx = width * (0.3 + ((seed >>> 4) % 40) / 100);
  const cy = height * (0.3 + ((seed >>> 12) % 40) / 100);
  const ring = 12 + (seed % 24);
  const rgb = Buffer.alloc(width * height * 3);
  let at = 0;
  for (let y = 0; y < height; y++) {
    const dy2 = (y - cy) * (y - cy);
    for (let x = 0; x < width; x++) {
      const t = (x + y) / (width + height);
      const wave = 0.75 + 0.25 * Math.cos(Math.sqrt((x - cx) * (x - cx) + dy2) / ring);
      rgb[at++] = (a[0] + (b[0] - a[0]) * t) * wave;
      rgb[at++] = (a[1] + (b[1] - a[1]) * t) * wave;
      rgb[at++] = (a[2] + (b[2] - a[2]) * t) * wave;
    }
  }
  return rgb;
}

/** A PNG of width x height drawn for `seed`. */
export function picturePng(width, height, seed) {
  return encodePng(width, height, drawPicture(width, height, seed));
}

/** The width and height a PNG's header declares, or null when the bytes are no PNG. */
export function pngSize(bytes) {
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(SIGNATURE)) return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}
