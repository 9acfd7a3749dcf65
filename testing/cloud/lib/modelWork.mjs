// The real work behind the double's model tasks: a model converted between formats with the assimp
// command line (Debian assimp-utils), USDZ written here (a USDA text of the mesh stored uncompressed
// in a ZIP with 64-byte aligned data, as USDZ requires), and a UV layout made by box projection.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { crc32 } from 'node:zlib';
import { meshGlb } from './mesh.mjs';

const ASSIMP_FORMATS = { stl: 'stlb', obj: 'objnomtl', glb: 'glb2', fbx: 'fbx' };
export const TARGET_TYPES = {
  stl: 'model/stl',
  obj: 'model/obj',
  glb: 'model/gltf-binary',
  fbx: 'application/octet-stream',
  usdz: 'model/vnd.usdz+zip',
};

function run(args, cwd) {
  return new Promise((resolve, reject) => {
    execFile('assimp', args, { cwd, timeout: 60_000, maxBuffer: 4 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`assimp ${args[0]} 失败: ${(stderr || stdout || error.message).trim().slice(-300)}`));
      else resolve();
    });
  });
}

/** Runs `work(dir, input)` with the source bytes written to a fresh folder as "source.<ext>". */
async function withSource(bytes, ext, work) {
  const dir = await mkdtemp(path.join(tmpdir(), 'corvela-cloud-model-'));
  try {
    const input = path.join(dir, 'source.' + ext);
    await writeFile(input, bytes);
    return await work(dir, input);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

/** The triangles of a model: assimp writes it as OBJ with node transforms applied, then it is read back. */
async function readTriangles(dir, input) {
  const obj = path.join(dir, 'mesh.obj');
  await run(['export', input, obj, '-fobjnomtl', '-tri', '-ptv'], dir);
  const positions = [];
  const indices = [];
  for (const line of (await readFile(obj, 'utf8')).split('\n')) {
    const parts = line.trim().split(/\s+/);
    if (parts[0] === 'v') positions.push(Number(parts[1]), Number(parts[2]), Number(parts[3]));
    else if (parts[0] === 'f') {
      const corners = parts.slice(1).map((c) => Number.parseInt(c.split('/')[0], 10) - 1);
      for (let k = 1; k + 1 < corners.length; k++) indices.push(corners[0], corners[k], corners[k + 1]);
    }
  }
  if (indices.length === 0) throw new Error('模型中没有可用的三角面');
  return { positions: Float32Array.from(positions), indices: Uint32Array.from(indices) };
}

/** One stored (uncompressed) ZIP entry whose data starts on a multiple of 64 bytes. */
function storedZip(name, data) {
  const nameBytes = Buffer.from(name, 'utf8');
  const crc = crc32(data);
  const extraLength = (64 - ((30 + nameBytes.length) % 64)) % 64;
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(data.length, 22);
  local.writeUInt16LE(nameBytes.length, 26);
  local.writeUInt16LE(extraLength, 28);
  const head = Buffer.concat([local, nameBytes, Buffer.alloc(extraLength)]);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(data.length, 24);
  central.writeUInt16LE(nameBytes.length, 28);
  const directory = Buffer.concat([central, nameBytes]);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(head.length + data.length, 16);
  return Buffer.concat([head, data, directory, end]);
}

const num = (x) => String(Math.round(x * 1e5) / 1e5);

/** The mesh as a USDZ package holding one USDA layer. */
export function meshUsdz({ positions, indices }, name = 'Model') {
  const points = [];
  for (let v = 0; v < positions.length; v += 3) points.push(`(${num(positions[v])}, ${num(positions[v + 1])}, ${num(positions[v + 2])})`);
  const usda = [
    '#usda 1.0',
    '(',
    `    defaultPrim = "${name}"`,
    '    metersPerUnit = 0.001',
    '    upAxis = "Y"',
    ')',
    '',
    `def Xform "${name}"`,
    '{',
    '    def Mesh "Mesh"',
    '    {',
    `        int[] faceVertexCounts = [${new Array(indices.length / 3).fill(3).join(', ')}]`,
    `        int[] faceVertexIndices = [${Array.from(indices).join(', ')}]`,
    `        point3f[] points = [${points.join(', ')}]`,
    '    }',
    '}',
    '',
  ].join('\n');
  return storedZip('model.usda', Buffer.from(usda, 'utf8'));
}

/**
 * The mesh with texture coordinates by box projection: each triangle is laid onto the plane its
 * normal points at most, scaled by the model's extent there, so every corner gets its own UV.
 */
export function boxUnwrap({ positions, indices }) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let v = 0; v < positions.length; v += 3)
    for (let i = 0; i < 3; i++) {
      min[i] = Math.min(min[i], positions[v + i]);
      max[i] = Math.max(max[i], positions[v + i]);
    }
  const span = max.map((m, i) => m - min[i] || 1);
  const n = indices.length;
  const uvPositions = new Float32Array(n * 3);
  const uvNormals = new Float32Array(n * 3);
  const uvs = new Float32Array(n * 2);
  const uvIndices = new Uint32Array(n);
  const normals = new Float32Array(positions.length);
  for (let k = 0; k < n; k += 3) {
    const [a, b, c] = [indices[k], indices[k + 1], indices[k + 2]];
    const p = (v, i) => positions[v * 3 + i];
    const u = [0, 1, 2].map((i) => p(b, i) - p(a, i));
    const w = [0, 1, 2].map((i) => p(c, i) - p(a, i));
    const nrm = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
    const len = Math.hypot(...nrm) || 1;
    const axis = [0, 1, 2].reduce((best, i) => (Math.abs(nrm[i]) > Math.abs(nrm[best]) ? i : best), 0);
    const [s, t] = [0, 1, 2].filter((i) => i !== axis);
    for (let e = 0; e < 3; e++) {
      const v = indices[k + e];
      for (let i = 0; i < 3; i++) {
        uvPositions[(k + e) * 3 + i] = p(v, i);
        uvNormals[(k + e) * 3 + i] = nrm[i] / len;
        normals[v * 3 + i] += nrm[i] / len;
      }
      uvs[(k + e) * 2] = (p(v, s) - min[s]) / span[s];
      uvs[(k + e) * 2 + 1] = (p(v, t) - min[t]) / span[t];
      uvIndices[k + e] = k + e;
    }
  }
  return {
    positions,
    normals,
    indices,
    faces: n / 3,
    uvMesh: { positions: uvPositions, normals: uvNormals, uvs, indices: uvIndices },
  };
}

/** The source model (bytes of a GLB, OBJ or FBX) in `target` format: {bytes, type}. */
export async function convertModel(bytes, sourceExt, target) {
  return withSource(bytes, sourceExt, async (dir, input) => {
    if (target === 'usdz') return { bytes: meshUsdz(await readTriangles(dir, input)), type: TARGET_TYPES.usdz };
    const out = path.join(dir, 'result.' + target);
    await run(['export', input, out, '-f' + ASSIMP_FORMATS[target], '-tri'], dir);
    return { bytes: await readFile(out), type: TARGET_TYPES[target] };
  });
}

/** The source model as a GLB whose mesh carries box-projected texture coordinates. */
export async function unwrapModel(bytes, sourceExt, seed = 1) {
  return withSource(bytes, sourceExt, async (dir, input) => ({
    bytes: meshGlb(boxUnwrap(await readTriangles(dir, input)), { textured: true, seed, name: 'uv' }),
    type: TARGET_TYPES.glb,
  }));
}
