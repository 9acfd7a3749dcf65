// What the AI routes accept as a source image: a link of the double's own file host to a stored
// image, or a data URL of an image. A real service downloads the link; the double looks it up, and
// never reaches out to another address.
import { imageTypeOf } from './filetypes.mjs';

const DATA_IMAGE = /^data:image\/[\w.+-]+;base64,([A-Za-z0-9+/=\s]+)$/;

/** True when the image the address names can be read by the service. */
export function readableImage(files, address) {
  if (typeof address !== 'string' || !address) return false;
  const data = DATA_IMAGE.exec(address);
  if (data) return imageTypeOf(Buffer.from(data[1], 'base64')) !== null;
  if (!/^https?:\/\//i.test(address)) return false;
  const file = files.read(address);
  return file !== null && imageTypeOf(file.bytes) !== null;
}

/** "W:H" with both sides between 64 and 2048 pixels, as {width, height}; else null. */
export function parseResolution(resolution) {
  const m = /^(\d{2,4}):(\d{2,4})$/.exec(String(resolution ?? ''));
  if (!m) return null;
  const [width, height] = [Number(m[1]), Number(m[2])];
  return width >= 64 && height >= 64 && width <= 2048 && height <= 2048 ? { width, height } : null;
}

/** The length of a text in characters (not UTF-16 units), as the service counts a prompt. */
export const charCount = (text) => [...String(text ?? '')].length;
