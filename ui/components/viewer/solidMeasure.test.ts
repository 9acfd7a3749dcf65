// Volume and closure on plain arrays: the shapes that take the pass's less common roads (a vertex
// with many edges, a welding table that has to grow, coordinates far from the origin).
import { describe, expect, it } from 'vitest';
import { measureSolidMeshes, type SolidMeshInput } from './solidMeasure';

type Point = [number, number, number];

/** A closed cone standing on an n-gon fan: the apex and the base centre each have n edges. */
function cone(n: number, r = 1, h = 1): { positions: Point[]; triangles: Array<[number, number, number]> } {
  const positions: Point[] = [
    [0, 0, h],
    [0, 0, 0],
  ];
  for (let k = 0; k < n; k++)
    positions.push([r * Math.cos((2 * Math.PI * k) / n), r * Math.sin((2 * Math.PI * k) / n), 0]);
  const rim = (k: number) => 2 + (k % n);
  const triangles: Array<[number, number, number]> = [];
  for (let k = 0; k < n; k++) {
    triangles.push([0, rim(k), rim(k + 1)]);
    triangles.push([1, rim(k + 1), rim(k)]);
  }
  return { positions, triangles };
}
const coneVolume = (n: number) => ((n / 2) * Math.sin((2 * Math.PI) / n)) / 3;

const indexed = ({ positions, triangles }: ReturnType<typeof cone>): SolidMeshInput => ({
  positions: new Float32Array(positions.flat()),
  index: new Uint32Array(triangles.flat()),
  matrix: null,
});

/** Unit tetrahedra side by side, every triangle with its own three corners (as an STL file holds them). */
function tetrahedronSoup(count: number, dropLast = false, offset: Point = [0, 0, 0]): SolidMeshInput {
  const corners: Point[] = [
    [0, 0, 0],
    [1, 0, 0],
    [0, 1, 0],
    [0, 0, 1],
  ];
  const faces = [
    [0, 2, 1],
    [0, 1, 3],
    [0, 3, 2],
    [1, 2, 3],
  ];
  const out: number[] = [];
  for (let i = 0; i < count; i++)
    for (const face of faces)
      for (const c of face)
        out.push(corners[c][0] + 3 * i + offset[0], corners[c][1] + offset[1], corners[c][2] + offset[2]);
  if (dropLast) out.length -= 9;
  return { positions: new Float32Array(out), index: null, matrix: null };
}

describe('volume and closure on plain arrays', () => {
  const doubledSide = () => {
    const c = cone(24);
    c.triangles.push(c.triangles[0]);
    return c;
  };
  // Two faces back to back from the apex across the base: only the apex's list shows the fault.
  const foldedSheet = () => {
    const c = cone(24);
    c.triangles.push([0, 2, 14], [0, 14, 2]);
    return c;
  };
  // Volume null: not checked (far from the origin the sum of tetrahedra loses its digits).
  const cases: Array<[string, () => SolidMeshInput[], number | null, boolean]> = [
    ['a cone whose apex has more edges than a short list holds', () => [indexed(cone(24))], coneVolume(24), true],
    [
      'the same cone with one side twice (its edges used three times)',
      () => [indexed(doubledSide())],
      (coneVolume(24) * 25) / 24,
      false,
    ],
    [
      'the same cone with a sheet folded in at the apex (two of its edges used four times)',
      () => [indexed(foldedSheet())],
      coneVolume(24),
      false,
    ],
    ['300 separate tetrahedra in one soup (the welding table grows)', () => [tetrahedronSoup(300)], 300 / 6, true],
    ['the same with its last triangle gone', () => [tetrahedronSoup(300, true)], null, false],
    [
      'tetrahedra a million units from the origin (grid cells beyond 32-bit integers)',
      () => [tetrahedronSoup(4, false, [1e6, -1e6, 1e6])],
      null,
      true,
    ],
  ];
  it.each(cases)('%s', (_what, meshes, volume, watertight) => {
    const solid = measureSolidMeshes(meshes());
    expect(solid.watertight).toBe(watertight);
    if (volume !== null) expect(solid.volume).toBeCloseTo(volume, 4);
  });
});
