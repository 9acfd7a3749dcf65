// The boolean bench's reference: two binary STL files combined by manifold-3d, the result written
// as binary STL. Prints one JSON line: triangles, volume and the seconds spent in the operation.
//   node manifold_boolean.mjs a.stl b.stl union|intersection|difference out.stl
import fs from 'node:fs';
import Module from 'manifold-3d';

const [pathA, pathB, operation, output] = process.argv.slice(2);
const wasm = await Module();
wasm.setup();
const { Manifold, Mesh } = wasm;

// Triangles as they are stored (three corners each); manifold's merge joins the shared corners.
function readStl(path) {
  const bytes = fs.readFileSync(path);
  const count = bytes.readUInt32LE(80);
  const vertProperties = new Float32Array(count * 9);
  for (let t = 0; t < count; ++t) {
    const at = 84 + t * 50 + 12;
    for (let k = 0; k < 9; ++k) vertProperties[t * 9 + k] = bytes.readFloatLE(at + 4 * k);
  }
  const triVerts = new Uint32Array(count * 3);
  for (let i = 0; i < triVerts.length; ++i) triVerts[i] = i;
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

const a = readStl(pathA);
const b = readStl(pathB);
const start = performance.now();
const result = operation === 'union' ? a.add(b) : operation === 'intersection' ? a.intersect(b) : a.subtract(b);
const mesh = result.getMesh();
const seconds = (performance.now() - start) / 1000;
writeStl(output, mesh);
console.log(JSON.stringify({ triangles: mesh.triVerts.length / 3, volume_mm3: result.volume(), seconds }));
