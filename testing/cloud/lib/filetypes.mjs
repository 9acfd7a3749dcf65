// What a file is, told by its first bytes as a service tells it (never by its name or stated type).

const startsWith = (bytes, ...sig) => sig.every((b, i) => b === null || bytes[i] === b);
const ascii = (bytes, from, text) => bytes.subarray(from, from + text.length).toString('latin1') === text;

/** The image type the bytes are, by their signature, or null. */
export function imageTypeOf(bytes) {
  if (startsWith(bytes, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return { ext: 'png', type: 'image/png' };
  if (startsWith(bytes, 0xff, 0xd8, 0xff)) return { ext: 'jpg', type: 'image/jpeg' };
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) return { ext: 'webp', type: 'image/webp' };
  return null;
}

/** The model type the bytes are (binary glTF, STL, OBJ, FBX, 3MF, STEP), or null. */
export function modelTypeOf(bytes) {
  if (ascii(bytes, 0, 'glTF')) return { ext: 'glb', type: 'model/gltf-binary' };
  if (ascii(bytes, 0, 'Kaydara FBX Binary')) return { ext: 'fbx', type: 'application/octet-stream' };
  if (startsWith(bytes, 0x50, 0x4b, 0x03, 0x04)) return { ext: '3mf', type: 'model/3mf' };
  if (ascii(bytes, 0, 'ISO-10303-21')) return { ext: 'step', type: 'model/step' };
  if (bytes.length >= 84 && bytes.readUInt32LE(80) * 50 + 84 === bytes.length) return { ext: 'stl', type: 'model/stl' };
  const head = bytes.subarray(0, 4096).toString('latin1');
  if (/^solid[\s\S]*facet/.test(head)) return { ext: 'stl', type: 'model/stl' };
  if (/^\s*(v|o|g|#|mtllib)\s/m.test(head) && /^v\s+-?[\d.]/m.test(head)) return { ext: 'obj', type: 'model/obj' };
  return null;
}
