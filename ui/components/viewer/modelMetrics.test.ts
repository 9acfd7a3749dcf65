// Measuring a read model and fitting it to the stage.
import * as THREE from 'three';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fitAndMeasure, measureSolid, OFF_THREAD_TRIANGLES, reportMetrics, type ModelMetrics } from './modelMetrics';
import { measureSolidMeshes, type SolidMeshInput } from './solidMeasure';

// A cube of side s with corner (0,0,0), 8 positions, 12 outward-facing triangles.
const CUBE_POS = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1];
const CUBE_IDX = [
  0,
  2,
  1,
  0,
  3,
  2, // z = 0, facing -z
  4,
  5,
  6,
  4,
  6,
  7, // z = 1
  0,
  1,
  5,
  0,
  5,
  4, // y = 0
  3,
  7,
  6,
  3,
  6,
  2, // y = 1
  0,
  4,
  7,
  0,
  7,
  3, // x = 0
  1,
  2,
  6,
  1,
  6,
  5, // x = 1
];

function indexedCube(s = 1, offset = [0, 0, 0], dropTriangles = 0): THREE.BufferGeometry {
  const g = new THREE.BufferGeometry();
  g.setAttribute(
    'position',
    new THREE.Float32BufferAttribute(
      CUBE_POS.map((v, i) => v * s + offset[i % 3]),
      3,
    ),
  );
  g.setIndex(CUBE_IDX.slice(0, CUBE_IDX.length - 3 * dropTriangles));
  return g;
}

const mesh = (g: THREE.BufferGeometry) => new THREE.Mesh(g, new THREE.MeshBasicMaterial());
const group = (...children: THREE.Object3D[]) => {
  const g = new THREE.Group();
  g.add(...children);
  return g;
};
const flipped = (g: THREE.BufferGeometry) => {
  const idx = Array.from(g.getIndex()!.array);
  for (let i = 0; i < idx.length; i += 3) [idx[i + 1], idx[i + 2]] = [idx[i + 2], idx[i + 1]];
  g.setIndex(idx);
  return g;
};

function metricsOf(object: THREE.Object3D, extended = false): Promise<ModelMetrics> {
  return new Promise((resolve) =>
    reportMetrics(fitAndMeasure(object, new THREE.PerspectiveCamera(), extended), resolve),
  );
}

describe('measuring', () => {
  it('a closed cube of side 10, indexed and unindexed', async () => {
    expect(await metricsOf(mesh(indexedCube(10)), true)).toEqual({
      faceCount: 12,
      vertexCount: 8,
      boundingBox: { width: 10, height: 10, depth: 10 },
      volume: 1000,
      watertight: true,
    });
    const soup = await metricsOf(mesh(indexedCube(10).toNonIndexed()), true);
    expect(soup).toMatchObject({ faceCount: 12, vertexCount: 36, watertight: true });
    expect(soup.volume).toBeCloseTo(1000, 6);
  });

  const solids: Array<[string, () => THREE.Object3D, number, boolean]> = [
    ['a cube with one triangle removed', () => mesh(indexedCube(10, [0, 0, 0], 1)), 1000 - 1000 / 6, false],
    ['a cube facing inwards', () => mesh(flipped(indexedCube(10))), 1000, true],
    ['two closed parts', () => group(mesh(indexedCube(1)), mesh(indexedCube(2, [5, 0, 0]))), 9, true],
    [
      'a closed part inside a larger inward-facing one',
      () => group(mesh(indexedCube(1)), mesh(flipped(indexedCube(2, [5, 0, 0])))),
      7,
      true,
    ],
    [
      'nothing but a line',
      () => new THREE.Line(new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(), new THREE.Vector3(1, 1, 1)])),
      0,
      true,
    ],
    ['an empty group', () => new THREE.Group(), 0, true],
  ];
  it.each(solids)('%s', (_what, make, volume, watertight) => {
    const solid = measureSolid(make());
    expect(solid.volume).toBeCloseTo(volume, 6);
    expect(solid.watertight).toBe(watertight);
  });

  it('counts edges per mesh: two open halves meeting on a seam are not closed', () => {
    const cube = indexedCube(1);
    const idx = Array.from(cube.getIndex()!.array);
    const half = (from: number, to: number) => {
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', cube.getAttribute('position').clone());
      g.setIndex(idx.slice(from, to));
      return mesh(g);
    };
    expect(measureSolid(group(half(0, 18), half(18, 36)))).toMatchObject({ watertight: false });
    expect(measureSolid(group(half(0, 18), half(18, 36))).volume).toBeCloseTo(1, 6);
  });

  it('welds corners by their grid cell, not by their distance', () => {
    // A cube whose x = 1 face is moved apart by a small offset on one copy of its vertices.
    const soupWith = (a: number, b: number) => {
      const g = indexedCube(1).toNonIndexed();
      const p = g.getAttribute('position') as THREE.BufferAttribute;
      for (let i = 0; i < p.count; i++) if (p.getX(i) === 0) p.setX(i, i % 2 ? a : b);
      return mesh(g);
    };
    expect(measureSolid(soupWith(0.00004, 0.00006)).watertight).toBe(false);
    expect(measureSolid(soupWith(0.00006, 0.00014)).watertight).toBe(true);
  });

  it('counts both uses of the one remaining edge of a sliver triangle', () => {
    // A closed cube plus a sliver on its edge (0,0,0)-(1,0,0) whose third corner welds to (0,0,0).
    const g = indexedCube(1).toNonIndexed();
    const pos = Array.from(g.getAttribute('position').array);
    pos.push(0, 0, 0, 1, 0, 0, 0.00001, 0, 0);
    const sliver = new THREE.BufferGeometry();
    sliver.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
    // The edge now has four uses: the cube's two and the sliver's two.
    expect(measureSolid(mesh(sliver)).watertight).toBe(false);
  });

  it("measures through node transforms but welds in each mesh's own coordinates", async () => {
    const m = mesh(indexedCube(1));
    m.scale.set(2, 3, 4);
    m.rotation.y = Math.PI / 2;
    const metrics = await metricsOf(group(m), true);
    expect(metrics.volume).toBeCloseTo(24, 6);
    expect(metrics.watertight).toBe(true);
    expect(metrics.boundingBox.width).toBeCloseTo(4, 6);
    expect(metrics.boundingBox.height).toBeCloseTo(3, 6);
    expect(metrics.boundingBox.depth).toBeCloseTo(2, 6);
  });

  it('counts triangles and positions of meshes only; lines widen the box', async () => {
    const line = new THREE.Line(
      new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(0, 0, 0), new THREE.Vector3(0, 20, 0)]),
    );
    const metrics = await metricsOf(group(mesh(indexedCube(10)), line));
    expect(metrics).toEqual({ faceCount: 12, vertexCount: 8, boundingBox: { width: 10, height: 20, depth: 10 } });
  });
});

describe('fitting', () => {
  it('shows a 100 x 50 x 20 part 2 x 1 x 0.4 large, standing centred on y = 0', async () => {
    const g = new THREE.BoxGeometry(100, 50, 20);
    g.translate(300, -40, 7);
    const part = mesh(g);
    const camera = new THREE.PerspectiveCamera();
    const { metrics, solid } = fitAndMeasure(part, camera);
    expect(metrics.boundingBox).toEqual({ width: 100, height: 50, depth: 20 });
    expect(solid).toBeNull();
    const box = new THREE.Box3().setFromObject(part);
    expect(box.min.toArray().map((v) => +v.toFixed(6))).toEqual([-1, 0, -0.2]);
    expect(box.max.toArray().map((v) => +v.toFixed(6))).toEqual([1, 1, 0.2]);
    expect(camera.position.toArray()).toEqual([5, 4, 5]);
  });

  it('stands a flat part on its plane and keeps the scale of an object without geometry', () => {
    const plane = new THREE.PlaneGeometry(4, 2).rotateX(-Math.PI / 2);
    plane.translate(0, 3, 0);
    const flat = mesh(plane);
    fitAndMeasure(flat, null);
    const box = new THREE.Box3().setFromObject(flat);
    expect(box.min.y).toBeCloseTo(0, 9);
    expect(box.max.y).toBeCloseTo(0, 9);
    expect(box.max.x).toBeCloseTo(1, 9);

    const empty = new THREE.Group();
    empty.scale.set(3, 3, 3);
    expect(fitAndMeasure(empty, null).metrics).toEqual({
      faceCount: 0,
      vertexCount: 0,
      boundingBox: { width: 0, height: 0, depth: 0 },
    });
    expect(empty.scale.toArray()).toEqual([3, 3, 3]);
  });

  it('reports once the volume pass ends, and never after a cancel', async () => {
    const seen = vi.fn();
    const staged = fitAndMeasure(mesh(indexedCube(10)), null, true);
    reportMetrics(staged, seen);
    expect(seen).not.toHaveBeenCalled();
    await staged.solid!.result;
    await vi.waitFor(() => expect(seen).toHaveBeenCalledWith(expect.objectContaining({ volume: 1000 })));

    const dropped = vi.fn();
    const again = fitAndMeasure(mesh(indexedCube(10)), null, true);
    reportMetrics(again, dropped)();
    await again.solid!.result;
    await new Promise((r) => setTimeout(r, 0));
    expect(dropped).not.toHaveBeenCalled();
  });

  it("measures the volume of a large model in the file's units even though the fit happens first", async () => {
    // Enough triangles to take the off-thread road (the page's thread here, where there are no workers).
    const sphere = new THREE.SphereGeometry(10, 256, Math.ceil(OFF_THREAD_TRIANGLES / 512) + 1);
    const m = mesh(sphere);
    expect(sphere.getIndex()!.count / 3).toBeGreaterThan(OFF_THREAD_TRIANGLES);
    const staged = fitAndMeasure(m, null, true);
    const solid = await staged.solid!.result;
    expect(solid.volume).toBeGreaterThan(4100);
    expect(solid.volume).toBeLessThan((4 / 3) * Math.PI * 1000);
    expect(solid.watertight).toBe(true);
  });
});

describe('the volume pass in a worker', () => {
  type Behaviour = 'answers' | 'fails after the arrays were handed over' | 'cannot be made';
  let behaviour: Behaviour;
  let terminated = 0;

  /** Stands in for the worker: takes the arrays as a real worker would (moved, gone from the page). */
  class FakeWorker {
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: ((e: { preventDefault(): void }) => void) | null = null;
    constructor() {
      if (behaviour === 'cannot be made') throw new Error('refused by the policy');
    }
    postMessage(data: SolidMeshInput[], transfer: Transferable[]) {
      const moved = structuredClone(data, { transfer });
      setTimeout(() => {
        if (behaviour === 'answers') this.onmessage?.({ data: measureSolidMeshes(moved) });
        else this.onerror?.({ preventDefault() {} });
      }, 0);
    }
    terminate() {
      terminated++;
    }
  }

  const sphere = () => mesh(new THREE.SphereGeometry(10, 256, Math.ceil(OFF_THREAD_TRIANGLES / 512) + 1));

  beforeEach(() => {
    terminated = 0;
    vi.stubGlobal('Worker', FakeWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  const behaviours: Behaviour[] = ['answers', 'fails after the arrays were handed over', 'cannot be made'];
  it.each(behaviours)('a worker that %s: the figures of the page, the geometry untouched', async (b) => {
    behaviour = b;
    const expected = measureSolid(sphere());
    const model = sphere();
    const positions = (model.geometry.getAttribute('position') as THREE.BufferAttribute).array;
    const length = positions.length;
    const staged = fitAndMeasure(model, null, true);
    expect(await staged.solid!.result).toEqual(expected);
    expect(positions.length).toBe(length);
  });

  it('a cancel stops the worker and drops the report', async () => {
    behaviour = 'answers';
    const seen = vi.fn();
    const staged = fitAndMeasure(sphere(), null, true);
    reportMetrics(staged, seen)();
    staged.solid!.cancel();
    expect(terminated).toBe(1);
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).not.toHaveBeenCalled();
  });
});
