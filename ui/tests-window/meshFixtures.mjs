// Small binary STL models generated for the real-app tests, and a reader of an STL's extents.
import { readFileSync, writeFileSync } from 'node:fs';
import { binaryStl, cubeTriangles } from '../tests-chromium/viewerFixtures.mjs';

export { boxTriangles, cubeTriangles, sphereStl } from '../tests-chromium/viewerFixtures.mjs';

/** Writes triangles (each three [x, y, z] corners, counter-clockwise seen from outside) as binary STL. */
export function writeStl(file, triangles) {
  writeFileSync(file, binaryStl(triangles));
}

/** A cube of `size` mm with its corner at the origin; `dropLast` leaves out faces to make a hole. */
export function holedCubeTriangles(size, dropLast) {
  const faces = cubeTriangles(size);
  return faces.slice(0, faces.length - dropLast);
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

/**
 * What a binary STL file encloses: `closed` when every edge is shared by exactly two triangles that
 * run it in opposite directions, and the enclosed `volume` (mm³, by the divergence theorem).
 */
export function stlSolid(file) {
  const buf = readFileSync(file);
  const n = buf.readUInt32LE(80);
  const edges = new Map();
  let volume = 0;
  for (let i = 0; i < n; i++) {
    const corners = [0, 1, 2].map((c) => [0, 1, 2].map((k) => buf.readFloatLE(84 + 50 * i + 12 + 12 * c + 4 * k)));
    const [a, b, c] = corners;
    volume +=
      (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
      6;
    const keys = corners.map((p) => p.map((v) => v.toFixed(3)).join(','));
    for (let e = 0; e < 3; e++) {
      const [from, to] = [keys[e], keys[(e + 1) % 3]];
      const key = from < to ? from + '|' + to : to + '|' + from;
      edges.set(key, (edges.get(key) ?? 0) + (from < to ? 1 : -1) + 1000);
    }
  }
  // Each edge: two uses (2000) in opposite directions (+1 and -1 cancel).
  const closed = [...edges.values()].every((v) => v === 2000);
  return { closed, volume, triangles: n };
}
