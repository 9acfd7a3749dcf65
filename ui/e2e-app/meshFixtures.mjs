// Small binary STL models generated for the real-app tests, and a reader of an STL's extents.
import { readFileSync, writeFileSync } from 'node:fs';

/** Writes triangles (each three [x, y, z] corners, counter-clockwise seen from outside) as binary STL. */
export function writeStl(file, triangles) {
  const buf = Buffer.alloc(84 + 50 * triangles.length);
  buf.writeUInt32LE(triangles.length, 80);
  triangles.forEach((tri, i) => {
    let o = 84 + 50 * i + 12;
    for (const corner of tri)
      for (const c of corner) {
        buf.writeFloatLE(c, o);
        o += 4;
      }
  });
  writeFileSync(file, buf);
}

/** A cube of `size` mm with its corner at the origin; `dropLast` leaves out faces to make a hole. */
export function cubeTriangles(size = 20, { dropLast = 0 } = {}) {
  const s = size;
  const v = [
    [0, 0, 0],
    [s, 0, 0],
    [s, s, 0],
    [0, s, 0],
    [0, 0, s],
    [s, 0, s],
    [s, s, s],
    [0, s, s],
  ];
  const faces = [
    [0, 2, 1],
    [0, 3, 2],
    [4, 5, 6],
    [4, 6, 7],
    [0, 1, 5],
    [0, 5, 4],
    [1, 2, 6],
    [1, 6, 5],
    [2, 3, 7],
    [2, 7, 6],
    [3, 0, 4],
    [3, 4, 7],
  ];
  return faces.slice(0, faces.length - dropLast).map((f) => f.map((i) => v[i]));
}

/**
 * A closed prism: the polygon (counter-clockwise, seen from above, every corner visible from the
 * first) extruded from z = 0 to `height`.
 */
export function prismTriangles(polygon, height) {
  const bottom = polygon.map(([x, y]) => [x, y, 0]);
  const top = polygon.map(([x, y]) => [x, y, height]);
  const tris = [];
  for (let i = 1; i + 1 < polygon.length; i++) {
    tris.push([bottom[0], bottom[i + 1], bottom[i]]);
    tris.push([top[0], top[i], top[i + 1]]);
  }
  for (let i = 0; i < polygon.length; i++) {
    const j = (i + 1) % polygon.length;
    tris.push([bottom[i], bottom[j], top[j]], [bottom[i], top[j], top[i]]);
  }
  return tris;
}

/** An L-shaped block: 30 × 30 mm arms 10 mm wide, 10 mm high. */
export const lBlockTriangles = () =>
  prismTriangles(
    [
      [0, 0],
      [30, 0],
      [30, 10],
      [10, 10],
      [10, 30],
      [0, 30],
    ],
    10,
  );

/** A sphere of `radius` mm around (radius, radius, radius): an icosahedron subdivided `levels` times. */
export function sphereTriangles(radius = 15, levels = 3) {
  const t = (1 + Math.sqrt(5)) / 2;
  let verts = [
    [-1, t, 0],
    [1, t, 0],
    [-1, -t, 0],
    [1, -t, 0],
    [0, -1, t],
    [0, 1, t],
    [0, -1, -t],
    [0, 1, -t],
    [t, 0, -1],
    [t, 0, 1],
    [-t, 0, -1],
    [-t, 0, 1],
  ];
  let faces = [
    [0, 11, 5],
    [0, 5, 1],
    [0, 1, 7],
    [0, 7, 10],
    [0, 10, 11],
    [1, 5, 9],
    [5, 11, 4],
    [11, 10, 2],
    [10, 7, 6],
    [7, 1, 8],
    [3, 9, 4],
    [3, 4, 2],
    [3, 2, 6],
    [3, 6, 8],
    [3, 8, 9],
    [4, 9, 5],
    [2, 4, 11],
    [6, 2, 10],
    [8, 6, 7],
    [9, 8, 1],
  ];
  const unit = (p) => {
    const l = Math.hypot(...p);
    return p.map((c) => c / l);
  };
  verts = verts.map(unit);
  for (let level = 0; level < levels; level++) {
    const mid = new Map();
    const midpoint = (a, b) => {
      const key = a < b ? `${a}-${b}` : `${b}-${a}`;
      if (!mid.has(key)) {
        verts.push(unit(verts[a].map((c, k) => (c + verts[b][k]) / 2)));
        mid.set(key, verts.length - 1);
      }
      return mid.get(key);
    };
    faces = faces.flatMap(([a, b, c]) => {
      const ab = midpoint(a, b);
      const bc = midpoint(b, c);
      const ca = midpoint(c, a);
      return [
        [a, ab, ca],
        [b, bc, ab],
        [c, ca, bc],
        [ab, bc, ca],
      ];
    });
  }
  return faces.map((f) => f.map((i) => verts[i].map((c) => c * radius + radius)));
}

/** The extents {x, y, z} (mm) of a binary STL file. */
export function stlExtents(file) {
  const buf = readFileSync(file);
  const n = buf.readUInt32LE(80);
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < n; i++)
    for (let corner = 0; corner < 3; corner++)
      for (let k = 0; k < 3; k++) {
        const c = buf.readFloatLE(84 + 50 * i + 12 + 12 * corner + 4 * k);
        min[k] = Math.min(min[k], c);
        max[k] = Math.max(max[k], c);
      }
  return { x: max[0] - min[0], y: max[1] - min[1], z: max[2] - min[2] };
}
