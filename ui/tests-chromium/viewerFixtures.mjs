// Model files for the viewer's page tests and bench: cubes in GLB, glTF, STL and OBJ, and a large
// binary STL. All are made here, in memory.
import { encodePng } from '../../testing/cloud/lib/png.mjs';

// The 12 outward-facing triangles of a cube of side s with one corner at the origin.
const CORNERS = [
  [0, 0, 0],
  [1, 0, 0],
  [1, 1, 0],
  [0, 1, 0],
  [0, 0, 1],
  [1, 0, 1],
  [1, 1, 1],
  [0, 1, 1],
];
const TRIANGLES = [
  [0, 2, 1],
  [0, 3, 2],
  [4, 5, 6],
  [4, 6, 7],
  [0, 1, 5],
  [0, 5, 4],
  [3, 7, 6],
  [3, 6, 2],
  [0, 4, 7],
  [0, 7, 3],
  [1, 2, 6],
  [1, 6, 5],
];

/** The 12 outward-facing triangles of an axis-aligned box of `size` (one side for a cube) from `origin`. */
export function boxTriangles(size, origin = [0, 0, 0]) {
  const s = Array.isArray(size) ? size : [size, size, size];
  return TRIANGLES.map((t) => t.map((i) => CORNERS[i].map((v, k) => origin[k] + v * s[k])));
}

/** A cube of side `s` with one corner at the origin. */
export const cubeTriangles = (s) => boxTriangles(s);

function normalOf([a, b, c]) {
  const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
  const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  const len = Math.hypot(...n) || 1;
  return n.map((x) => x / len);
}

/** Binary STL of the given triangles (each three [x, y, z] corners). */
export function binaryStl(triangles) {
  const buf = Buffer.alloc(84 + 50 * triangles.length);
  buf.write('corvela test cube', 0, 'ascii');
  buf.writeUInt32LE(triangles.length, 80);
  let o = 84;
  for (const tri of triangles) {
    for (const x of [...normalOf(tri), ...tri.flat()]) o = buf.writeFloatLE(x, o);
    o += 2;
  }
  return buf;
}

export const cubeStl = (s = 10) => binaryStl(cubeTriangles(s));

export function cubeObj(s = 10) {
  const lines = ['# corvela test cube', 'o cube'];
  for (const c of CORNERS) lines.push(`v ${c.map((v) => v * s).join(' ')}`);
  for (const t of TRIANGLES) lines.push(`f ${t.map((i) => i + 1).join(' ')}`);
  return Buffer.from(lines.join('\n') + '\n');
}

/**
 * The glTF document of a cube (24 vertices with face normals, 36 indices, one material) and its
 * binary buffer; the buffer has no `uri`, which the caller sets or leaves out (GLB).
 */
function cubeGltfParts(s) {
  const positions = [];
  const normals = [];
  const indices = [];
  // Two triangles per face share a normal; give each face its own four vertices.
  for (let f = 0; f < 6; f++) {
    const [t1, t2] = [TRIANGLES[2 * f], TRIANGLES[2 * f + 1]];
    const quad = [...new Set([...t1, ...t2])];
    const n = normalOf(t1.map((i) => CORNERS[i]));
    const base = positions.length / 3;
    for (const i of quad) {
      positions.push(...CORNERS[i].map((v) => v * s));
      normals.push(...n);
    }
    for (const i of [...t1, ...t2]) indices.push(base + quad.indexOf(i));
  }
  const pos = Buffer.from(new Float32Array(positions).buffer);
  const nor = Buffer.from(new Float32Array(normals).buffer);
  const idx = Buffer.from(new Uint16Array(indices).buffer);
  const bin = Buffer.concat([pos, nor, idx, Buffer.alloc((4 - (idx.length % 4)) % 4)]);
  const json = {
    asset: { version: '2.0', generator: 'corvela test' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name: 'cube' }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0 }] }],
    materials: [
      { pbrMetallicRoughness: { baseColorFactor: [0.9, 0.5, 0.2, 1], metallicFactor: 0.1, roughnessFactor: 0.6 } },
    ],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: pos.length, target: 34962 },
      { buffer: 0, byteOffset: pos.length, byteLength: nor.length, target: 34962 },
      { buffer: 0, byteOffset: pos.length + nor.length, byteLength: idx.length, target: 34963 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 24, type: 'VEC3', min: [0, 0, 0], max: [s, s, s] },
      { bufferView: 1, componentType: 5126, count: 24, type: 'VEC3' },
      { bufferView: 2, componentType: 5123, count: 36, type: 'SCALAR' },
    ],
  };
  return { json, bin };
}

/** A GLB cube: the glTF cube with its buffer in the file's binary chunk. */
export function cubeGlb(s = 10) {
  const { json, bin } = cubeGltfParts(s);
  return glbOf(json, bin);
}

function glbOf(json, bin) {
  let jsonBuf = Buffer.from(JSON.stringify(json));
  jsonBuf = Buffer.concat([jsonBuf, Buffer.alloc((4 - (jsonBuf.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + jsonBuf.length + 8 + bin.length, 8);
  const chunk = (type, data) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(data.length, 0);
    h.writeUInt32LE(type, 4);
    return Buffer.concat([h, data]);
  };
  return Buffer.concat([header, chunk(0x4e4f534a, jsonBuf), chunk(0x004e4942, bin)]);
}

/**
 * A GLB cube whose faces show one picture: a `side` × `side` PNG of the colour `rgb`, in the file's
 * binary chunk, mapped whole onto each face.
 */
export function texturedCubeGlb(rgb, s = 10, side = 16) {
  const { json, bin } = cubeGltfParts(s);
  const uv = Buffer.from(new Float32Array(Array.from({ length: 6 }, () => [0, 0, 1, 0, 1, 1, 0, 1]).flat()).buffer);
  const png = encodePng(side, side, Buffer.from(Array.from({ length: side * side }, () => rgb).flat()));
  const pad = (b) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  const all = Buffer.concat([bin, uv, pad(png)]);
  json.bufferViews.push(
    { buffer: 0, byteOffset: bin.length, byteLength: uv.length, target: 34962 },
    { buffer: 0, byteOffset: bin.length + uv.length, byteLength: png.length },
  );
  json.accessors.push({ bufferView: 3, componentType: 5126, count: 24, type: 'VEC2' });
  json.meshes[0].primitives[0].attributes.TEXCOORD_0 = 3;
  json.images = [{ bufferView: 4, mimeType: 'image/png' }];
  json.textures = [{ source: 0 }];
  json.materials = [
    { pbrMetallicRoughness: { baseColorTexture: { index: 0 }, metallicFactor: 0, roughnessFactor: 1 } },
  ];
  json.buffers = [{ byteLength: all.length }];
  return glbOf(json, all);
}

/**
 * A text glTF cube. Without `binName` its buffer is embedded as a base64 data: address, and
 * `bin` is null; with it, the document names the buffer by that relative address and `bin`
 * holds the bytes to serve next to the document. Gives {gltf, bin}.
 */
export function cubeGltf(s = 10, binName) {
  const { json, bin } = cubeGltfParts(s);
  json.buffers[0].uri = binName ?? 'data:application/octet-stream;base64,' + bin.toString('base64');
  return { gltf: Buffer.from(JSON.stringify(json)), bin: binName ? bin : null };
}

/**
 * A closed binary STL of at least `triangles` triangles: a UV sphere of radius 50 (a "one million
 * triangle" model is a sphere of 1002 x 501 segments). Written without keeping the triangles.
 */
export function sphereStl(triangles) {
  const rings = Math.max(3, Math.ceil((1 + Math.sqrt(1 + triangles)) / 2));
  const segments = 2 * rings;
  const r = 50;
  const at = (i, j) => {
    const theta = (i / rings) * Math.PI;
    const phi = (j / segments) * 2 * Math.PI;
    return [r * Math.sin(theta) * Math.cos(phi), r * Math.cos(theta), r * Math.sin(theta) * Math.sin(phi)];
  };
  const count = segments * 2 * (rings - 1);
  const buf = Buffer.alloc(84 + 50 * count);
  buf.write('corvela bench sphere', 0, 'ascii');
  buf.writeUInt32LE(count, 80);
  let o = 84;
  const put = (tri) => {
    for (const x of [...normalOf(tri), ...tri.flat()]) o = buf.writeFloatLE(x, o);
    o += 2;
  };
  for (let i = 0; i < rings; i++) {
    for (let j = 0; j < segments; j++) {
      const a = at(i, j);
      const b = at(i + 1, j);
      const c = at(i + 1, j + 1);
      const d = at(i, j + 1);
      if (i !== 0) put([a, d, b]); // the caps need one triangle per segment
      if (i !== rings - 1) put([d, c, b]);
    }
  }
  return buf;
}

/** Volume of a binary STL as the sum of its signed tetrahedra with the origin, read straight from the bytes. */
export function stlVolume(bytes) {
  let sum = 0;
  for (let t = 0, o = 84 + 12; t < bytes.readUInt32LE(80); t++, o += 50) {
    const [ax, ay, az, bx, by, bz, cx, cy, cz] = Array.from({ length: 9 }, (_, k) => bytes.readFloatLE(o + 4 * k));
    sum += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
  }
  return Math.abs(sum / 6);
}

/**
 * A GLB cube whose mesh is DRACO-compressed (KHR_draco_mesh_compression), made with the draco3d
 * encoder that comes with the 3D libraries. Resolves to null when that encoder is not installed.
 */
export async function dracoCubeGlb(s = 10) {
  let draco3d;
  try {
    draco3d = (await import('draco3d')).default;
  } catch {
    return null;
  }
  const enc = await draco3d.createEncoderModule({});
  const positions = new Float32Array(CORNERS.flat().map((v) => v * s));
  const indices = new Uint32Array(TRIANGLES.flat());
  const builder = new enc.MeshBuilder();
  const mesh = new enc.Mesh();
  builder.AddFacesToMesh(mesh, TRIANGLES.length, indices);
  const positionId = builder.AddFloatAttributeToMesh(mesh, enc.POSITION, CORNERS.length, 3, positions);
  const encoder = new enc.Encoder();
  encoder.SetAttributeQuantization(enc.POSITION, 14);
  encoder.SetEncodingMethod(enc.MESH_SEQUENTIAL_ENCODING);
  const out = new enc.DracoInt8Array();
  const length = encoder.EncodeMeshToDracoBuffer(mesh, out);
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = out.GetValue(i) & 0xff;
  for (const o of [out, encoder, mesh, builder]) enc.destroy(o);

  const bin = Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4)]);
  const json = {
    asset: { version: '2.0', generator: 'corvela test' },
    extensionsUsed: ['KHR_draco_mesh_compression'],
    extensionsRequired: ['KHR_draco_mesh_compression'],
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [
      {
        primitives: [
          {
            attributes: { POSITION: 0 },
            indices: 1,
            extensions: { KHR_draco_mesh_compression: { bufferView: 0, attributes: { POSITION: positionId } } },
          },
        ],
      },
    ],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: bytes.length }],
    accessors: [
      { componentType: 5126, count: CORNERS.length, type: 'VEC3', min: [0, 0, 0], max: [s, s, s] },
      { componentType: 5125, count: indices.length, type: 'SCALAR' },
    ],
  };
  let jsonBuf = Buffer.from(JSON.stringify(json));
  jsonBuf = Buffer.concat([jsonBuf, Buffer.alloc((4 - (jsonBuf.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + jsonBuf.length + 8 + bin.length, 8);
  const chunk = (type, data) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(data.length, 0);
    h.writeUInt32LE(type, 4);
    return Buffer.concat([h, data]);
  };
  return Buffer.concat([header, chunk(0x4e4f534a, jsonBuf), chunk(0x004e4942, bin)]);
}
