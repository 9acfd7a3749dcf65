// Readers the double's tests use to check model files: the parts of a GLB, and whether a surface is closed.
import assert from 'node:assert/strict';

/** The JSON document and binary chunk of a GLB, with the header checked. */
export function readGlb(bytes) {
  assert.equal(bytes.toString('ascii', 0, 4), 'glTF');
  assert.equal(bytes.readUInt32LE(4), 2);
  assert.equal(bytes.readUInt32LE(8), bytes.length);
  const jsonLength = bytes.readUInt32LE(12);
  assert.equal(bytes.readUInt32LE(16), 0x4e4f534a);
  const json = JSON.parse(bytes.toString('utf8', 20, 20 + jsonLength));
  const binAt = 20 + jsonLength;
  assert.equal(bytes.readUInt32LE(binAt + 4), 0x004e4942);
  const bin = bytes.subarray(binAt + 8, binAt + 8 + bytes.readUInt32LE(binAt));
  assert.equal(bin.length, json.buffers[0].byteLength);
  const read = (accessorIndex) => {
    const a = json.accessors[accessorIndex];
    const view = json.bufferViews[a.bufferView];
    const Type = { 5126: Float32Array, 5125: Uint32Array, 5123: Uint16Array }[a.componentType];
    const per = { SCALAR: 1, VEC2: 2, VEC3: 3 }[a.type];
    const slice = bin.subarray(view.byteOffset, view.byteOffset + view.byteLength);
    return new Type(slice.buffer.slice(slice.byteOffset, slice.byteOffset + slice.byteLength), 0, a.count * per);
  };
  return { json, bin, read };
}

/** Every edge is shared by exactly two triangles once corners at the very same place are welded. */
export function isClosed(positions, indices) {
  const weld = new Map();
  const id = (v) => {
    const key = [0, 1, 2].map((k) => positions[v * 3 + k]).join(',');
    if (!weld.has(key)) weld.set(key, weld.size);
    return weld.get(key);
  };
  const welded = Array.from({ length: positions.length / 3 }, (_, v) => id(v));
  const edges = new Map();
  for (let k = 0; k < indices.length; k += 3) {
    for (let e = 0; e < 3; e++) {
      const [a, b] = [welded[indices[k + e]], welded[indices[k + ((e + 1) % 3)]]];
      const key = a < b ? a * 4_194_304 + b : b * 4_194_304 + a;
      edges.set(key, (edges.get(key) ?? 0) + 1);
    }
  }
  return [...edges.values()].every((n) => n === 2);
}
