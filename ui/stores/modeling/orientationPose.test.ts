// A candidate's preview shows the pose the bridge scores: an L-shaped block's turns, in STL and glTF.
import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { viewerRotation } from './useOrientationStore';

// An L-shaped block as a print file has it (Z up): 30 × 30 mm arms 10 mm wide, 10 mm high. Lying
// flat, its L-shaped face on the bed, is its best pose: no overhang at all.
const L_FOOTPRINT = [
  [0, 0],
  [30, 0],
  [30, 10],
  [10, 10],
  [10, 30],
  [0, 30],
];
const lBlockZUp = () => L_FOOTPRINT.flatMap(([x, y]) => [new THREE.Vector3(x, y, 0), new THREE.Vector3(x, y, 10)]);

// The bridge's turn: Rx · Ry · Rz about the file's axes (degrees).
function bridgeTurn(points: THREE.Vector3[], r: { x: number; y: number; z: number }) {
  const k = Math.PI / 180;
  const m = new THREE.Matrix4()
    .makeRotationX(r.x * k)
    .multiply(new THREE.Matrix4().makeRotationY(r.y * k))
    .multiply(new THREE.Matrix4().makeRotationZ(r.z * k));
  return points.map((p) => p.clone().applyMatrix4(m));
}

// Where the bridge puts a glTF file's points for printing: its Y up becomes the printer's Z up.
const gltfToPrint = (p: THREE.Vector3) => new THREE.Vector3(p.x, -p.z, p.y);
const printToGltf = (p: THREE.Vector3) => new THREE.Vector3(p.x, p.z, -p.y);
// What the viewer shows of a pose on the printer: the printer's Z up is the viewer's Y up.
const printToViewer = printToGltf;

// The viewer's turn: the rotation group, in the order it is given.
function viewerTurn(points: THREE.Vector3[], r: { x: number; y: number; z: number; order?: 'XYZ' | 'XZY' }) {
  const k = Math.PI / 180;
  const group = new THREE.Object3D();
  group.rotation.set(r.x * k, r.y * k, r.z * k, r.order ?? 'XYZ');
  group.updateMatrixWorld(true);
  return points.map((p) => p.clone().applyMatrix4(group.matrixWorld));
}

const rounded = (points: THREE.Vector3[]) => points.map((p) => p.toArray().map((v) => Math.round(v * 1e6) / 1e6 + 0));
const heightOf = (points: THREE.Vector3[]) => Math.max(...points.map((p) => p.y)) - Math.min(...points.map((p) => p.y));

// The bridge's candidates for each kind of file.
const Z_UP = [
  [0, 0, 0],
  [180, 0, 0],
  [90, 0, 0],
  [-90, 0, 0],
  [0, 90, 0],
  [0, -90, 0],
];
const Y_UP = [
  [0, 0, 0],
  [180, 0, 0],
  [90, 0, 0],
  [-90, 0, 0],
  [0, 0, 90],
  [0, 0, -90],
];

describe('the viewer shows the pose each candidate prints in', () => {
  // What the viewer reads: a Z-up file stood upright, a glTF file as it is.
  const cases: Array<
    [string, string, number[][], () => THREE.Vector3[], (p: THREE.Vector3) => THREE.Vector3, boolean]
  > = [
    ['an STL file', '/models/l-block.stl', Z_UP, lBlockZUp, (p) => p, true],
    ['an OBJ file', 'C:\\models\\l-block.OBJ', Z_UP, lBlockZUp, (p) => p, true],
    ['a glTF file', '/models/l-block.glb?v=1', Y_UP, () => lBlockZUp().map(printToGltf), gltfToPrint, false],
  ];
  const oblique = [
    [30, 45, 60],
    [-20, 70, 10],
  ];
  for (const [what, path, candidates, file, toPrint, zUp] of cases) {
    it.each([...candidates, ...oblique])(`${what} turned by (%i, %i, %i)`, (x, y, z) => {
      const r = { x, y, z };
      const printed = bridgeTurn(file(), r).map(toPrint).map(printToViewer);
      const shown = zUp ? file().map(printToViewer) : file();
      expect(rounded(viewerTurn(shown, viewerRotation(r, path)))).toEqual(rounded(printed));
    });
  }

  it('the best pose of the L-shaped block lies flat in the viewer', () => {
    const shown = lBlockZUp().map(printToViewer);
    expect(heightOf(viewerTurn(shown, viewerRotation({ x: 0, y: 0, z: 0 }, 'l-block.stl')))).toBeCloseTo(10, 9);
  });

  it('a missing axis counts as 0', () => {
    expect(viewerRotation({ x: null, y: 15, z: null }, 'part.stl')).toEqual({ x: 0, y: 0, z: -15, order: 'XZY' });
  });
});
