// The boolean bench's reference: two binary STL files combined by manifold-3d, the result written
// as binary STL. Prints one JSON line: triangles, volume, and the seconds spent reading (with the
// welding) and in the operation.
//   node manifold_boolean.mjs a.stl b.stl union|intersection|difference out.stl
import fs from 'node:fs';
import Module from 'manifold-3d';

const [pathA, pathB, operation, output] = process.argv.slice(2);
const wasm = await Module();
wasm.setup();
const { Manifold, Mesh } = wasm;

// The triangles with their shared corners joined by exact position (an open-addressing table over
// the coordinates' bits), as the bridge welds them, so that manifold receives an indexed mesh.
function readStl(path) {
  const bytes = fs.readFileSync(path);
  const count = bytes.readUInt32LE(80);
  const corners = count * 3;
  const bits = new Uint32Array(corners * 3);
  for (let t = 0; t < count; ++t)
    for (let k = 0; k < 9; ++k) bits[9 * t + k] = bytes.readUInt32LE(84 + t * 50 + 12 + 4 * k);
  let size = 1;
  while (size < corners * 2) size *= 2;
  const table = new Int32Array(size).fill(-1);
  const first = new Uint32Array(corners); // the corner that stands for each vertex
  const triVerts = new Uint32Array(corners);
  let vertices = 0;
  for (let c = 0; c < corners; ++c) {
    const x = bits[3 * c], y = bits[3 * c + 1], z = bits[3 * c + 2];
    let h = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663) ^ Math.imul(z, 83492791)) & (size - 1);
    for (;;) {
      const v = table[h];
      if (v < 0) {
        table[h] = vertices;
        first[vertices] = c;
        triVerts[c] = vertices++;
        break;
      }
      const o = first[v];
      if (bits[3 * o] === x && bits[3 * o + 1] === y && bits[3 * o + 2] === z) {
        triVerts[c] = v;
        break;
      }
      h = (h + 1) & (size - 1);
    }
  }
  const vertProperties = new Float32Array(vertices * 3);
  const floats = new Float32Array(bits.buffer);
  for (let v = 0; v < vertices; ++v) vertProperties.set(floats.subarray(3 * first[v], 3 * first[v] + 3), 3 * v);
  const mesh = new Mesh({ numProp: 3, vertProperties, triVerts });
  mesh.merge();
  return new Manifold(mesh);
}

function writeStl(path, mesh) {
  const triangles = mesh.triVerts.length / 3;
  const bytes = Buffer.alloc(84 + triangles * 50);
  bytes.writeUInt32LE(triangles, 80);
  for (let t = 0; t < triangles; ++t) {
    const at = 84 + t * 50 + 12;
    for (let k = 0; k < 3; ++k) {
      const v = mesh.triVerts[3 * t + k] * mesh.numProp;
      for (let c = 0; c < 3; ++c) bytes.writeFloatLE(mesh.vertProperties[v + c], at + 12 * k + 4 * c);
    }
  }
  fs.writeFileSync(path, bytes);
}

const loading = performance.now();
const a = readStl(pathA);
const b = readStl(pathB);
const start = performance.now();
const result = operation === 'union' ? a.add(b) : operation === 'intersection' ? a.intersect(b) : a.subtract(b);
const mesh = result.getMesh();
const seconds = (performance.now() - start) / 1000;
writeStl(output, mesh);
const reading = (start - loading) / 1000;
console.log(JSON.stringify({ triangles: mesh.triVerts.length / 3, volume_mm3: result.volume(), reading, seconds }));
