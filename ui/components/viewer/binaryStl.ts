/**
 * The fast path for the common binary STL: a file of exactly 84 + 50 bytes per facet whose header
 * names no colour. Only the corners are read (the viewer shades facets flat and drops the file's
 * normals), and they are turned by the stage's transform as they are read, with the same
 * arithmetic as the 3D engine's own `applyMatrix4`, so the result is the same to the last bit as
 * reading the whole file and turning the geometry afterwards. Other files go to the stock reader.
 */
import * as THREE from 'three';

const HEADER = 80;
const FACET = 50;
const FIRST_CORNER = HEADER + 4 + 12;

/** Whether the 80-byte header carries "COLOR=" (the stock reader then reads colours per facet). */
function namesColour(bytes: Uint8Array): boolean {
  const text = 'COLOR=';
  outer: for (let at = 0; at <= HEADER - 10; at++) {
    for (let k = 0; k < text.length; k++) if (bytes[at + k] !== text.charCodeAt(k)) continue outer;
    return true;
  }
  return false;
}

/**
 * The corners of a plain binary STL, each taken through `matrix`, as a geometry with positions
 * only; null for any other file.
 */
export function readBinaryStl(data: ArrayBuffer, matrix: THREE.Matrix4): THREE.BufferGeometry | null {
  if (data.byteLength < HEADER + 4) return null;
  const view = new DataView(data);
  const facets = view.getUint32(HEADER, true);
  if (HEADER + 4 + facets * FACET !== data.byteLength || namesColour(new Uint8Array(data, 0, HEADER))) return null;
  const e = matrix.elements;
  const [e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15] = e;
  const positions = new Float32Array(facets * 9);
  let out = 0;
  for (let facet = 0, at = FIRST_CORNER; facet < facets; facet++, at += FACET) {
    for (let corner = at; corner < at + 36; corner += 12) {
      const x = view.getFloat32(corner, true);
      const y = view.getFloat32(corner + 4, true);
      const z = view.getFloat32(corner + 8, true);
      const w = 1 / (e3 * x + e7 * y + e11 * z + e15);
      positions[out] = (e0 * x + e4 * y + e8 * z + e12) * w;
      positions[out + 1] = (e1 * x + e5 * y + e9 * z + e13) * w;
      positions[out + 2] = (e2 * x + e6 * y + e10 * z + e14) * w;
      out += 3;
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  return geometry;
}
