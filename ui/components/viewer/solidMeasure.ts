/**
 * Enclosed volume and closure of triangle meshes, on plain arrays so that it runs the same on the
 * page and in the metrics worker (which must not load the 3D engine). Everything here works on
 * typed arrays: a scan of a million triangles makes no per-vertex or per-edge objects and no
 * string keys, which would cost seconds and hundreds of megabytes.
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

/** Slot of a cell key in a table of `mask + 1` slots (murmur's finaliser over the three cells). */
function cellHash(x: number, y: number, z: number, mask: number): number {
  let h = (Math.imul(x | 0, 0x9e3779b1) + Math.imul(y | 0, 0x85ebca77) + Math.imul(z | 0, 0xc2b2ae3d)) | 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35);
  h ^= h >>> 16;
  return h & mask;
}

/** The welding table at twice its size: every first vertex of a cell filed again. */
function grown(slots: Int32Array, p: ArrayLike<number>): Int32Array {
  const mask = slots.length * 2 - 1;
  const out = new Int32Array(slots.length * 2).fill(-1);
  for (const first of slots) {
    if (first < 0) continue;
    let h = cellHash(cell(p[3 * first]), cell(p[3 * first + 1]), cell(p[3 * first + 2]), mask);
    while (out[h] >= 0) h = (h + 1) & mask;
    out[h] = first;
  }
  return out;
}

/**
 * Gives every vertex the id of its welding cell: vertices whose coordinates fall into the same
 * cells on all three axes share an id, numbered from 0 in the order they are first met. The table
 * holds, per slot, the first vertex of a cell; its key is worked out again from that vertex's
 * position when compared, which is cheaper than a second read from a table of keys (that vertex is
 * usually a recent one, still in the cache). The table starts at about the distinct corners of a
 * triangle soup (a sixth of its corners) or all of an indexed mesh's, and doubles when half full.
 */
function weld(p: ArrayLike<number>, vertexCount: number, indexed: boolean): { ids: Int32Array; count: number } {
  let slots: Int32Array = new Int32Array(nextPow2(indexed ? vertexCount * 2 : vertexCount / 2)).fill(-1);
  let mask = slots.length - 1;
  const ids = new Int32Array(vertexCount);
  let count = 0;
  // In a soup neighbouring triangles follow each other: a corner with the same numbers as one of
  // the previous triangle's (so in the same cells) takes its id without a lookup.
  const soup = !indexed;
  let ax = NaN,
    ay = NaN,
    az = NaN,
    aId = 0;
  let bx = NaN,
    by = NaN,
    bz = NaN,
    bId = 0;
  let cx = NaN,
    cy = NaN,
    cz = NaN,
    cId = 0;
  for (let v = 0; v < vertexCount; v++) {
    const px = p[3 * v];
    const py = p[3 * v + 1];
    const pz = p[3 * v + 2];
    let id = -1;
    if (soup) {
      if (px === ax && py === ay && pz === az) id = aId;
      else if (px === bx && py === by && pz === bz) id = bId;
      else if (px === cx && py === cy && pz === cz) id = cId;
    }
    if (id < 0) {
      const x = cell(px);
      const y = cell(py);
      const z = cell(pz);
      let h = cellHash(x, y, z, mask);
      for (;;) {
        const first = slots[h];
        if (first < 0) {
          slots[h] = v;
          id = count++;
          break;
        }
        if (cell(p[3 * first]) === x && cell(p[3 * first + 1]) === y && cell(p[3 * first + 2]) === z) {
          id = ids[first];
          break;
        }
        h = (h + 1) & mask;
      }
      if (count * 2 > slots.length) {
        slots = grown(slots, p);
        mask = slots.length - 1;
      }
    }
    ids[v] = id;
    if (soup && v % 3 === 2) {
      // This triangle becomes the previous one.
      const t = 3 * (v - 2);
      ax = p[t];
      ay = p[t + 1];
      az = p[t + 2];
      aId = ids[v - 2];
      bx = p[t + 3];
      by = p[t + 4];
      bz = p[t + 5];
      bId = ids[v - 1];
      cx = px;
      cy = py;
      cz = pz;
      cId = id;
    }
  }
  return { ids, count };
}

/** Sorts his[from..to): by insertion for the few ends most vertices have, natively for more. */
function sortRun(his: Int32Array, from: number, to: number) {
  if (to - from > 16) {
    his.subarray(from, to).sort();
    return;
  }
  for (let i = from + 1; i < to; i++) {
    const x = his[i];
    let j = i - 1;
    while (j >= from && his[j] > x) {
      his[j + 1] = his[j];
      j--;
    }
    his[j + 1] = x;
  }
}

/**
 * True when every edge of the mesh, after welding, is used by exactly two triangles (an edge whose
 * ends weld together, the collapsed edge of a sliver, is not counted). Edges are filed by their
 * lower id, as in a compressed adjacency list: one count pass, one fill pass, then every vertex's
 * short list of higher ends, sorted, must hold each end exactly twice. No hashing, no table to grow.
 */
function isClosed(ids: Int32Array, welded: number, index: ArrayLike<number> | null, triangles: number): boolean {
  const ends = new Int32Array(welded + 1);
  const corners = triangles * 3;
  for (let i = 0; i < corners; i += 3) {
    const a = ids[index ? index[i] : i];
    const b = ids[index ? index[i + 1] : i + 1];
    const c = ids[index ? index[i + 2] : i + 2];
    if (a !== b) ends[a < b ? a : b]++;
    if (b !== c) ends[b < c ? b : c]++;
    if (c !== a) ends[c < a ? c : a]++;
  }
  let total = 0;
  for (let v = 0; v < welded; v++) {
    if (ends[v] % 2 !== 0) return false; // an edge used an odd number of times starts here
    total += ends[v];
    ends[v] = total;
  }
  ends[welded] = total;
  const his = new Int32Array(total);
  for (let i = 0; i < corners; i += 3) {
    const a = ids[index ? index[i] : i];
    const b = ids[index ? index[i + 1] : i + 1];
    const c = ids[index ? index[i + 2] : i + 2];
    if (a < b) his[--ends[a]] = b;
    else if (b < a) his[--ends[b]] = a;
    if (b < c) his[--ends[b]] = c;
    else if (c < b) his[--ends[c]] = b;
    if (c < a) his[--ends[c]] = a;
    else if (a < c) his[--ends[a]] = c;
  }
  // ends[v] is now where vertex v's list begins; it runs to where the next one's begins.
  for (let v = 0; v < welded; v++) {
    const from = ends[v];
    const to = ends[v + 1];
    if (to - from === 2) {
      if (his[from] !== his[from + 1]) return false;
      continue;
    }
    sortRun(his, from, to);
    for (let i = from; i < to; i += 2) {
      if (his[i] !== his[i + 1] || (i + 2 < to && his[i + 2] === his[i])) return false;
    }
  }
  return true;
}

/** Signed volume of the mesh (sum of the tetrahedra with the origin), in world coordinates. */
function signedVolume(
  p: ArrayLike<number>,
  index: ArrayLike<number> | null,
  m: ArrayLike<number> | null,
  triangles: number,
): number {
  let sum = 0;
  for (let t = 0; t < triangles; t++) {
    const i = index ? 3 * index[3 * t] : 9 * t;
    const j = index ? 3 * index[3 * t + 1] : 9 * t + 3;
    const k = index ? 3 * index[3 * t + 2] : 9 * t + 6;
    let ax = p[i];
    let ay = p[i + 1];
    let az = p[i + 2];
    let bx = p[j];
    let by = p[j + 1];
    let bz = p[j + 2];
    let cx = p[k];
    let cy = p[k + 1];
    let cz = p[k + 2];
    if (m) {
      // Through the world transform (with the perspective divide a general matrix may carry).
      const wa = m[3] * ax + m[7] * ay + m[11] * az + m[15] || 1;
      const wb = m[3] * bx + m[7] * by + m[11] * bz + m[15] || 1;
      const wc = m[3] * cx + m[7] * cy + m[11] * cz + m[15] || 1;
      const tax = (m[0] * ax + m[4] * ay + m[8] * az + m[12]) / wa;
      const tay = (m[1] * ax + m[5] * ay + m[9] * az + m[13]) / wa;
      const taz = (m[2] * ax + m[6] * ay + m[10] * az + m[14]) / wa;
      const tbx = (m[0] * bx + m[4] * by + m[8] * bz + m[12]) / wb;
      const tby = (m[1] * bx + m[5] * by + m[9] * bz + m[13]) / wb;
      const tbz = (m[2] * bx + m[6] * by + m[10] * bz + m[14]) / wb;
      const tcx = (m[0] * cx + m[4] * cy + m[8] * cz + m[12]) / wc;
      const tcy = (m[1] * cx + m[5] * cy + m[9] * cz + m[13]) / wc;
      const tcz = (m[2] * cx + m[6] * cy + m[10] * cz + m[14]) / wc;
      ax = tax;
      ay = tay;
      az = taz;
      bx = tbx;
      by = tby;
      bz = tbz;
      cx = tcx;
      cy = tcy;
      cz = tcz;
    }
    // a · (b × c)
    sum += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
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
      const { ids, count } = weld(mesh.positions, vertexCount, mesh.index !== null);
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
