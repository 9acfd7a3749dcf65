/**
 * Enclosed volume and closure of triangle meshes, on plain arrays so that it runs the same on the
 * page and in the metrics worker (which must not load the 3D engine).
 */

/** Welding grid: 10,000 cells per model unit. */
export const WELD_SCALE = 10_000;

export interface SolidMeshInput {
  /** x, y, z of each vertex in the mesh's own coordinates. */
  positions: ArrayLike<number>;
  /** Triangle corners as vertex numbers, or null for an unindexed mesh. */
  index: ArrayLike<number> | null;
  /** The mesh's world transform, 16 numbers in column-major order; null for none. */
  matrix: ArrayLike<number> | null;
}

export interface SolidMeasure {
  volume: number;
  watertight: boolean;
}

function nextPow2(n: number): number {
  let p = 16;
  while (p < n) p *= 2;
  return p;
}

// Snap a coordinate to the welding grid; Math.round sends halves towards +infinity.
const cell = (v: number) => Math.round(v * WELD_SCALE);

/**
 * Gives every vertex the id of its welding cell: vertices whose coordinates fall into the same
 * cells on all three axes share an id. Open addressing keeps this to typed arrays, so a mesh of
 * millions of vertices is welded without millions of small objects.
 */
function weld(positions: ArrayLike<number>, vertexCount: number): { ids: Int32Array; count: number } {
  const cap = nextPow2(vertexCount * 2);
  const mask = cap - 1;
  const keys = new Float64Array(cap * 3);
  const slotId = new Int32Array(cap).fill(-1);
  const ids = new Int32Array(vertexCount);
  let count = 0;
  for (let v = 0; v < vertexCount; v++) {
    const x = cell(positions[3 * v]);
    const y = cell(positions[3 * v + 1]);
    const z = cell(positions[3 * v + 2]);
    let h = (Math.imul(x | 0, 0x9e3779b1) ^ Math.imul(y | 0, 0x85ebca77) ^ Math.imul(z | 0, 0xc2b2ae3d)) >>> 0;
    h = (h ^ (h >>> 15)) & mask;
    for (;;) {
      const id = slotId[h];
      if (id < 0) {
        slotId[h] = count;
        keys[3 * h] = x;
        keys[3 * h + 1] = y;
        keys[3 * h + 2] = z;
        ids[v] = count++;
        break;
      }
      if (keys[3 * h] === x && keys[3 * h + 1] === y && keys[3 * h + 2] === z) {
        ids[v] = id;
        break;
      }
      h = (h + 1) & mask;
    }
  }
  return { ids, count };
}

/** True when every edge of the mesh, after welding, is used by exactly two triangles. */
function isClosed(ids: Int32Array, weldedCount: number, index: ArrayLike<number> | null, triangles: number): boolean {
  const cap = nextPow2(Math.ceil(triangles * 3 * 1.34));
  const mask = cap - 1;
  const keys = new Float64Array(cap).fill(-1);
  const uses = new Uint8Array(cap);
  const count = (a: number, b: number) => {
    if (a === b) return; // a collapsed edge of a sliver triangle
    const lo = a < b ? a : b;
    const hi = a < b ? b : a;
    const key = lo * weldedCount + hi;
    let h = (Math.imul(lo, 0x9e3779b1) ^ Math.imul(hi, 0x85ebca77)) >>> 0;
    h = (h ^ (h >>> 16)) & mask;
    for (;;) {
      const k = keys[h];
      if (k === -1) {
        keys[h] = key;
        uses[h] = 1;
        return;
      }
      if (k === key) {
        if (uses[h] < 3) uses[h]++;
        return;
      }
      h = (h + 1) & mask;
    }
  };
  for (let t = 0; t < triangles; t++) {
    const a = ids[index ? index[3 * t] : 3 * t];
    const b = ids[index ? index[3 * t + 1] : 3 * t + 1];
    const c = ids[index ? index[3 * t + 2] : 3 * t + 2];
    count(a, b);
    count(b, c);
    count(c, a);
  }
  for (let h = 0; h < cap; h++) if (keys[h] !== -1 && uses[h] !== 2) return false;
  return true;
}

/** Signed volume of the mesh (sum of the tetrahedra with the origin), in world coordinates. */
function signedVolume(
  positions: ArrayLike<number>,
  index: ArrayLike<number> | null,
  m: ArrayLike<number> | null,
  triangles: number,
): number {
  let sum = 0;
  const p = positions;
  const world = (v: number, out: Float64Array, o: number) => {
    const x = p[3 * v];
    const y = p[3 * v + 1];
    const z = p[3 * v + 2];
    if (!m) {
      out[o] = x;
      out[o + 1] = y;
      out[o + 2] = z;
      return;
    }
    const w = m[3] * x + m[7] * y + m[11] * z + m[15] || 1;
    out[o] = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
    out[o + 1] = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
    out[o + 2] = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
  };
  const c = new Float64Array(9);
  for (let t = 0; t < triangles; t++) {
    world(index ? index[3 * t] : 3 * t, c, 0);
    world(index ? index[3 * t + 1] : 3 * t + 1, c, 3);
    world(index ? index[3 * t + 2] : 3 * t + 2, c, 6);
    // a · (b × c)
    sum += c[0] * (c[4] * c[8] - c[5] * c[7]) + c[1] * (c[5] * c[6] - c[3] * c[8]) + c[2] * (c[3] * c[7] - c[4] * c[6]);
  }
  return sum / 6;
}

/**
 * Volume (absolute, over all meshes together) and closure (every mesh closed on its own: edges
 * are counted per mesh, so two open halves in two meshes are not closed together).
 */
export function measureSolidMeshes(meshes: SolidMeshInput[]): SolidMeasure {
  let sum = 0;
  let watertight = true;
  for (const mesh of meshes) {
    const vertexCount = Math.floor(mesh.positions.length / 3);
    const triangles = Math.floor((mesh.index ? mesh.index.length : vertexCount) / 3);
    sum += signedVolume(mesh.positions, mesh.index, mesh.matrix, triangles);
    if (watertight) {
      const { ids, count } = weld(mesh.positions, vertexCount);
      watertight = isClosed(ids, count, mesh.index, triangles);
    }
  }
  return { volume: Math.abs(sum), watertight };
}

/** Triangles that `measureSolidMeshes` would walk. */
export function triangleCount(meshes: SolidMeshInput[]): number {
  let n = 0;
  for (const m of meshes) n += Math.floor((m.index ? m.index.length : Math.floor(m.positions.length / 3)) / 3);
  return n;
}
