// Real model files for the double's 3D results: a closed, pebble-like surface of about the asked
// number of triangles, written as GLB (with a PNG texture and UVs, or plain), binary STL and OBJ.
// The surface is star-shaped around the origin, so every triangle can be turned to face outwards.
// It is about 40 mm across: GLB carries it in metres (glTF's unit), STL and OBJ in millimetres.
import { picturePng } from './png.mjs';

/** The double caps the triangle count so a request for 1.5 million faces stays quick to serve. */
export const MAX_FACES = 200_000;
const MIN_FACES = 80;
const RADIUS_MM = 20;

/** Rings and slices of the latitude-longitude grid whose 2 x slices x rings triangles come nearest to `faces`. */
export function gridFor(faces) {
  const target = Math.min(MAX_FACES, Math.max(MIN_FACES, Math.round(faces)));
  const rings = Math.max(2, Math.round(Math.sqrt(target / 4)));
  const slices = Math.max(3, Math.round(target / (2 * rings)));
  return { rings, slices, faces: 2 * rings * slices };
}

function surfacePoint(theta, phi, seed) {
  const s1 = (seed % 97) / 15;
  const s2 = ((seed >>> 7) % 89) / 14;
  const r = RADIUS_MM * (1 + 0.12 * Math.sin(3 * theta + s1) * Math.cos(2 * phi + s2) + 0.06 * Math.cos(5 * phi) * Math.sin(theta) ** 2);
  return [r * Math.sin(theta) * Math.cos(phi), r * Math.cos(theta), r * Math.sin(theta) * Math.sin(phi)];
}

/**
 * The surface for `faces` and `seed`. `positions`/`indices` describe the closed mesh with shared
 * corners (what STL and OBJ carry); with `textured`, `uvMesh` repeats the seam and pole corners so
 * each can carry its own texture coordinate.
 */
export function blobMesh({ faces = 20_000, seed = 1, textured = false } = {}) {
  const { rings, slices } = gridFor(faces);
  const count = rings * slices + 2;
  const top = 0;
  const bottom = count - 1;
  const ring = (i, c) => 1 + (i - 1) * slices + (c % slices); // i in 1..rings
  const positions = new Float32Array(count * 3);
  const put = (v, p) => positions.set(p, v * 3);
  put(top, surfacePoint(0, 0, seed));
  put(bottom, surfacePoint(Math.PI, 0, seed));
  for (let i = 1; i <= rings; i++) {
    for (let j = 0; j < slices; j++) put(ring(i, j), surfacePoint((Math.PI * i) / (rings + 1), (2 * Math.PI * j) / slices, seed));
  }

  // Corners as (ring, column) pairs: ring 0 is the top pole, rings + 1 the bottom pole; column
  // `slices` is the seam's second copy of column 0.
  const cornerRing = new Int32Array(6 * rings * slices);
  const cornerColumn = new Int32Array(6 * rings * slices);
  let n = 0;
  const tri = (i0, c0, i1, c1, i2, c2) => {
    cornerRing[n] = i0;
    cornerColumn[n++] = c0;
    cornerRing[n] = i1;
    cornerColumn[n++] = c1;
    cornerRing[n] = i2;
    cornerColumn[n++] = c2;
  };
  for (let j = 0; j < slices; j++) {
    tri(0, j, 1, j, 1, j + 1);
    tri(rings + 1, j, rings, j + 1, rings, j);
    for (let i = 1; i < rings; i++) {
      tri(i, j, i + 1, j, i + 1, j + 1);
      tri(i, j, i + 1, j + 1, i, j + 1);
    }
  }
  const shared = (i, c) => (i === 0 ? top : i === rings + 1 ? bottom : ring(i, c));
  const indices = new Uint32Array(n);
  for (let k = 0; k < n; k += 3) {
    const a = shared(cornerRing[k], cornerColumn[k]);
    let b = shared(cornerRing[k + 1], cornerColumn[k + 1]);
    let c = shared(cornerRing[k + 2], cornerColumn[k + 2]);
    if (!facesOutwards(positions, a, b, c)) {
      [b, c] = [c, b];
      [cornerRing[k + 1], cornerRing[k + 2]] = [cornerRing[k + 2], cornerRing[k + 1]];
      [cornerColumn[k + 1], cornerColumn[k + 2]] = [cornerColumn[k + 2], cornerColumn[k + 1]];
    }
    indices[k] = a;
    indices[k + 1] = b;
    indices[k + 2] = c;
  }
  const normals = vertexNormals(positions, indices);
  const mesh = { positions, normals, indices, faces: n / 3, unit: 'mm' };
  if (!textured) return mesh;

  // Texture layout: rings x (slices + 1) grid corners, then one top and one bottom pole corner per slice.
  const uvCount = rings * (slices + 1) + 2 * slices;
  const uvPositions = new Float32Array(uvCount * 3);
  const uvNormals = new Float32Array(uvCount * 3);
  const uvs = new Float32Array(uvCount * 2);
  const uvIndices = new Uint32Array(n);
  for (let k = 0; k < n; k++) {
    const i = cornerRing[k];
    const c = cornerColumn[k];
    const pole = i === 0 || i === rings + 1;
    const v = pole ? rings * (slices + 1) + (i === 0 ? 0 : slices) + Math.min(c, slices - 1) : (i - 1) * (slices + 1) + c;
    const from = shared(i, c);
    for (let d = 0; d < 3; d++) {
      uvPositions[v * 3 + d] = positions[from * 3 + d];
      uvNormals[v * 3 + d] = normals[from * 3 + d];
    }
    uvs[v * 2] = pole ? (c + 0.5) / slices : c / slices;
    uvs[v * 2 + 1] = i / (rings + 1);
    uvIndices[k] = v;
  }
  return { ...mesh, uvMesh: { positions: uvPositions, normals: uvNormals, uvs, indices: uvIndices } };
}

/** The normal (not normalised) of triangle a, b, c of `p`, written into `out`. */
function faceNormal(p, a, b, c, out) {
  const ux = p[b * 3] - p[a * 3], uy = p[b * 3 + 1] - p[a * 3 + 1], uz = p[b * 3 + 2] - p[a * 3 + 2];
  const wx = p[c * 3] - p[a * 3], wy = p[c * 3 + 1] - p[a * 3 + 1], wz = p[c * 3 + 2] - p[a * 3 + 2];
  out[0] = uy * wz - uz * wy;
  out[1] = uz * wx - ux * wz;
  out[2] = ux * wy - uy * wx;
  return out;
}

const scratch = [0, 0, 0];

function facesOutwards(p, a, b, c) {
  const [nx, ny, nz] = faceNormal(p, a, b, c, scratch);
  return nx * (p[a * 3] + p[b * 3] + p[c * 3]) + ny * (p[a * 3 + 1] + p[b * 3 + 1] + p[c * 3 + 1]) + nz * (p[a * 3 + 2] + p[b * 3 + 2] + p[c * 3 + 2]) >= 0;
}

function vertexNormals(positions, indices) {
  const normals = new Float32Array(positions.length);
  for (let k = 0; k < indices.length; k += 3) {
    faceNormal(positions, indices[k], indices[k + 1], indices[k + 2], scratch);
    for (let e = 0; e < 3; e++) for (let i = 0; i < 3; i++) normals[indices[k + e] * 3 + i] += scratch[i];
  }
  for (let v = 0; v < normals.length; v += 3) {
    const len = Math.hypot(normals[v], normals[v + 1], normals[v + 2]) || 1;
    for (let i = 0; i < 3; i++) normals[v + i] /= len;
  }
  return normals;
}

const pad4 = (buf, fill = 0) => (buf.length % 4 ? Buffer.concat([buf, Buffer.alloc(4 - (buf.length % 4), fill)]) : buf);
const bytesOf = (typed) => Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength);

/** A GLB file of a glTF JSON document and its one binary buffer. */
export function packGlb(json, bin) {
  const body = pad4(bin);
  json.buffers = [{ byteLength: body.length }];
  const jsonChunk = pad4(Buffer.from(JSON.stringify(json), 'utf8'), 0x20);
  const chunkHead = (length, type) => {
    const b = Buffer.alloc(8);
    b.writeUInt32LE(length, 0);
    b.writeUInt32LE(type, 4);
    return b;
  };
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0); // "glTF"
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + jsonChunk.length + 8 + body.length, 8);
  return Buffer.concat([header, chunkHead(jsonChunk.length, 0x4e4f534a), jsonChunk, chunkHead(body.length, 0x004e4942), body]);
}

/** Lays out typed arrays one after another (4-byte aligned) as buffer views of one binary buffer. */
function bufferLayout() {
  const parts = [];
  const views = [];
  let offset = 0;
  return {
    views,
    add(bytes, target) {
      const padded = pad4(bytes);
      views.push({ buffer: 0, byteOffset: offset, byteLength: bytes.length, ...(target ? { target } : {}) });
      parts.push(padded);
      offset += padded.length;
      return views.length - 1;
    },
    bin: () => Buffer.concat(parts),
  };
}

function bounds(positions) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let v = 0; v < positions.length; v += 3) {
    for (let i = 0; i < 3; i++) {
      min[i] = Math.min(min[i], positions[v + i]);
      max[i] = Math.max(max[i], positions[v + i]);
    }
  }
  return { min, max };
}

/**
 * The surface as GLB: with `textured`, UVs and an embedded PNG base colour; else a plain grey material.
 * A mesh in millimetres (`unit: 'mm'`) is written in metres; any other keeps its coordinates.
 */
export function meshGlb(mesh, { name = 'model', textured = false, seed = 1 } = {}) {
  const source = textured ? mesh.uvMesh : mesh;
  const positions = mesh.unit === 'mm' ? source.positions.map((x) => x / 1000) : source.positions;
  const layout = bufferLayout();
  const vertexCount = positions.length / 3;
  const wide = vertexCount > 65535;
  const accessors = [
    { bufferView: layout.add(bytesOf(positions), 34962), componentType: 5126, count: vertexCount, type: 'VEC3', ...bounds(positions) },
    { bufferView: layout.add(bytesOf(source.normals), 34962), componentType: 5126, count: vertexCount, type: 'VEC3' },
  ];
  const attributes = { POSITION: 0, NORMAL: 1 };
  if (textured) {
    accessors.push({ bufferView: layout.add(bytesOf(source.uvs), 34962), componentType: 5126, count: vertexCount, type: 'VEC2' });
    attributes.TEXCOORD_0 = 2;
  }
  const indices = wide ? source.indices : Uint16Array.from(source.indices);
  accessors.push({ bufferView: layout.add(bytesOf(indices), 34963), componentType: wide ? 5125 : 5123, count: indices.length, type: 'SCALAR' });
  const json = {
    asset: { version: '2.0', generator: 'corvela cloud double' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name }],
    meshes: [{ name, primitives: [{ attributes, indices: accessors.length - 1, material: 0 }] }],
    accessors,
  };
  if (textured) {
    const image = layout.add(picturePng(256, 256, seed));
    json.images = [{ bufferView: image, mimeType: 'image/png' }];
    json.samplers = [{ magFilter: 9729, minFilter: 9987, wrapS: 10497, wrapT: 10497 }];
    json.textures = [{ source: 0, sampler: 0 }];
    json.materials = [{ name: 'surface', pbrMetallicRoughness: { baseColorTexture: { index: 0 }, metallicFactor: 0, roughnessFactor: 0.7 } }];
  } else {
    json.materials = [{ name: 'plain', pbrMetallicRoughness: { baseColorFactor: [0.85, 0.85, 0.85, 1], metallicFactor: 0, roughnessFactor: 0.9 } }];
  }
  json.bufferViews = layout.views;
  return packGlb(json, layout.bin());
}

/** The surface as binary STL. */
export function meshStl(mesh, label = 'corvela cloud double') {
  const { positions, indices } = mesh;
  const out = Buffer.alloc(84 + (indices.length / 3) * 50);
  out.write(label.slice(0, 80), 0, 'ascii');
  out.writeUInt32LE(indices.length / 3, 80);
  let at = 84;
  for (let k = 0; k < indices.length; k += 3) {
    const [nx, ny, nz] = faceNormal(positions, indices[k], indices[k + 1], indices[k + 2], scratch);
    const len = Math.hypot(nx, ny, nz) || 1;
    for (const x of [nx / len, ny / len, nz / len]) at = out.writeFloatLE(x, at);
    for (let e = 0; e < 3; e++) for (let i = 0; i < 3; i++) at = out.writeFloatLE(positions[indices[k + e] * 3 + i], at);
    at = out.writeUInt16LE(0, at);
  }
  return out;
}

/** The surface as OBJ text (shared corners, 1-based faces). */
export function meshObj(mesh, name = 'model') {
  const { positions, indices } = mesh;
  const lines = ['# corvela cloud double', `o ${name}`];
  const r = (x) => Math.round(x * 1e4) / 1e4;
  for (let v = 0; v < positions.length; v += 3) lines.push(`v ${r(positions[v])} ${r(positions[v + 1])} ${r(positions[v + 2])}`);
  for (let k = 0; k < indices.length; k += 3) lines.push(`f ${indices[k] + 1} ${indices[k + 1] + 1} ${indices[k + 2] + 1}`);
  return Buffer.from(lines.join('\n') + '\n', 'utf8');
}
