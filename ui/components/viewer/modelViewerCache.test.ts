// The readers' shared cache and the viewer's own copies of a read model.
import * as THREE from 'three';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  cacheSnapshot,
  dropModel,
  holdBytes,
  loadModel,
  makeCopy,
  MAX_UNUSED_ENTRIES,
  releaseBytes,
  retainModel,
  setWireframe,
  STANDARD_MATERIAL,
  UNREADABLE_MODEL,
} from './modelViewerCache';
import { measureBasic } from './modelMetrics';

// A binary STL of one triangle, as a data address (each `n` gives a different address).
function stlAddress(n: number): string {
  const buf = new ArrayBuffer(84 + 50);
  const view = new DataView(buf);
  view.setUint32(80, 1, true);
  [0, 0, 1, n, 0, 0, n + 1, 0, 0, n, 1, 0].forEach((v, i) => view.setFloat32(84 + 4 * i, v, true));
  return 'data:model/stl;base64,' + Buffer.from(buf).toString('base64');
}

const OBJ_ADDRESS =
  'data:model/obj;base64,' +
  Buffer.from('o face\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no edge\nl 1 2\n').toString('base64');

afterEach(() => {
  for (const { key } of cacheSnapshot()) {
    const [kind, url] = [key.slice(0, key.indexOf(' ')), key.slice(key.indexOf(' ') + 1)];
    dropModel(kind as 'stl', url);
  }
});

describe("the readers' cache", () => {
  it('reads an address once for every viewer that shows it', async () => {
    const url = stlAddress(1);
    const first = loadModel('stl', url);
    expect(loadModel('stl', url)).toBe(first);
    const model = await first;
    expect(model.kind).toBe('stl');
  });

  it.each([
    ['a whole buffer', (b: Uint8Array) => b],
    ['a view into a larger buffer', (b: Uint8Array) => new Uint8Array([9, 9, ...b, 9]).subarray(2, 2 + b.length)],
  ])('reads bytes the page holds (%s) without fetching them', async (_, shape) => {
    const bytes = shape(new Uint8Array(Buffer.from(stlAddress(3).split(',')[1], 'base64')));
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const address = holdBytes(bytes);
    const model = await loadModel('stl', address);
    if (model.kind !== 'stl') throw new Error('not an STL read');
    // The file's triangle (3,0,0) (4,0,0) (3,1,0), stood upright: its y is the stage's -z.
    const read = Array.from(model.geometry.getAttribute('position').array, (v) => Math.round(v * 1e6) / 1e6 + 0);
    expect(read).toEqual([3, 0, 0, 4, 0, 0, 3, 0, -1]);
    expect(fetchSpy).not.toHaveBeenCalled();
    releaseBytes(address);
    dropModel('stl', address);
    // Let go: the address no longer names the bytes.
    await expect(loadModel('stl', address)).rejects.toThrow();
    fetchSpy.mockRestore();
  });

  it('releases a read once its last user lets the address go', async () => {
    const url = stlAddress(2);
    const model = await loadModel('stl', url);
    if (model.kind !== 'stl') throw new Error('not an STL read');
    const dispose = vi.spyOn(model.geometry, 'dispose');
    const releaseA = retainModel('stl', url);
    const releaseB = retainModel('stl', url);
    dropModel('stl', url);
    releaseA();
    expect(dispose).not.toHaveBeenCalled();
    releaseB();
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(cacheSnapshot()).toEqual([]);
  });

  it('keeps only a few finished reads that nobody shows', async () => {
    const urls = Array.from({ length: MAX_UNUSED_ENTRIES + 3 }, (_, i) => stlAddress(10 + i));
    const disposals: string[] = [];
    for (const url of urls) {
      const model = await loadModel('stl', url);
      if (model.kind === 'stl') model.geometry.addEventListener('dispose', () => disposals.push(url));
      retainModel('stl', url)();
    }
    expect(cacheSnapshot()).toHaveLength(MAX_UNUSED_ENTRIES);
    expect(disposals).toEqual(urls.slice(0, 3));
  });

  it('disposes a read that arrives after its address was let go', async () => {
    const dispose = vi.spyOn(THREE.BufferGeometry.prototype, 'dispose');
    const url = stlAddress(30);
    const pending = loadModel('stl', url);
    dropModel('stl', url);
    expect(cacheSnapshot()).toEqual([]);
    const model = await pending;
    await Promise.resolve();
    if (model.kind !== 'stl') throw new Error('not an STL read');
    expect(dispose.mock.contexts).toContain(model.geometry);
    dispose.mockRestore();
  });

  it.each([
    ['a GLB of garbage', 'gltf' as const, new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])],
    ['an STL cut short', 'stl' as const, new Uint8Array(new Uint32Array([...new Array(20).fill(0), 1e6, 0]).buffer)],
  ])("%s fails in the user's words, not the reader's", async (_what, kind, bytes) => {
    const address = holdBytes(bytes);
    const error = await loadModel(kind, address).catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error).toHaveProperty('message', UNREADABLE_MODEL);
    dropModel(kind, address);
    releaseBytes(address);
  });

  it('keeps a failed read until the address is let go, so it is not read again on every draw', async () => {
    const url = 'data:model/stl;base64,';
    const failed = loadModel('stl', url).catch((e) => e);
    await failed;
    expect(loadModel('stl', url)).toBe(loadModel('stl', url));
    dropModel('stl', url);
    expect(cacheSnapshot().some((e) => e.key.endsWith(url))).toBe(false);
  });
});

describe('viewer copies', () => {
  it('give an STL its own standard material and OBJ meshes a new one each, lines keeping theirs', async () => {
    const stl = makeCopy(await loadModel('stl', stlAddress(40)));
    const mesh = stl.object as THREE.Mesh;
    expect(mesh.material).toMatchObject({
      metalness: STANDARD_MATERIAL.metalness,
      roughness: STANDARD_MATERIAL.roughness,
    });
    expect((mesh.material as THREE.MeshStandardMaterial).color.getHexString()).toBe('8b9dc3');
    expect([mesh.castShadow, mesh.receiveShadow]).toEqual([true, true]);
    // Facets shaded flat: only the positions go to the graphics card.
    expect((mesh.material as THREE.MeshStandardMaterial).flatShading).toBe(true);
    expect(Object.keys(mesh.geometry.attributes)).toEqual(['position']);

    const obj = await loadModel('obj', OBJ_ADDRESS);
    const a = makeCopy(obj);
    const b = makeCopy(obj);
    const meshesOf = (o: THREE.Object3D) => {
      const found: THREE.Mesh[] = [];
      o.traverse((c) => (c as THREE.Mesh).isMesh && found.push(c as THREE.Mesh));
      return found;
    };
    expect(meshesOf(a.object)[0].material).not.toBe(meshesOf(b.object)[0].material);
    setWireframe(a, true);
    expect((meshesOf(a.object)[0].material as THREE.MeshStandardMaterial).wireframe).toBe(true);
    expect((meshesOf(b.object)[0].material as THREE.MeshStandardMaterial).wireframe).toBe(false);
    let line: THREE.Line | undefined;
    a.object.traverse((c) => {
      if ((c as THREE.Line).isLine) line = c as THREE.Line;
    });
    expect(line).toBeDefined();
    expect(a.materials).not.toContain(line!.material);
  });
});

// A box of width 10 (x), depth 20 and height 30 as a print file has it (Z up) and as glTF has it (Y up).
const BOX = { width: 10, depth: 20, height: 30 };
const CORNERS = [0, 1].flatMap((a) => [0, 1].flatMap((b) => [0, 1].map((c) => [a, b, c])));
const FACES = [
  [0, 1, 3], [0, 3, 2], [4, 6, 7], [4, 7, 5], [0, 4, 5], [0, 5, 1],
  [2, 3, 7], [2, 7, 6], [0, 2, 6], [0, 6, 4], [1, 5, 7], [1, 7, 3],
]; // prettier-ignore

function boxStl(): Uint8Array {
  const corners = CORNERS.map(([a, b, c]) => [a * BOX.width, b * BOX.depth, c * BOX.height]);
  const buf = new ArrayBuffer(84 + 50 * FACES.length);
  const view = new DataView(buf);
  view.setUint32(80, FACES.length, true);
  FACES.forEach((face, f) =>
    face.forEach((v, i) => corners[v].forEach((x, j) => view.setFloat32(84 + 50 * f + 12 + 12 * i + 4 * j, x, true))),
  );
  return new Uint8Array(buf);
}

function boxGltf(): Uint8Array {
  const positions = new Float32Array(CORNERS.flatMap(([a, b, c]) => [a * BOX.width, c * BOX.height, b * BOX.depth]));
  const indices = new Uint16Array(FACES.flat());
  const bytes = new Uint8Array(positions.byteLength + indices.byteLength);
  bytes.set(new Uint8Array(positions.buffer), 0);
  bytes.set(new Uint8Array(indices.buffer), positions.byteLength);
  const gltf = {
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [
      {
        byteLength: bytes.byteLength,
        uri: 'data:application/octet-stream;base64,' + Buffer.from(bytes).toString('base64'),
      },
    ],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positions.byteLength },
      { buffer: 0, byteOffset: positions.byteLength, byteLength: indices.byteLength },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 8, type: 'VEC3', min: [0, 0, 0], max: [10, 30, 20] },
      { bufferView: 1, componentType: 5123, count: indices.length, type: 'SCALAR' },
    ],
  };
  return Uint8Array.from(Buffer.from(JSON.stringify(gltf)));
}

describe('up axis', () => {
  it.each([
    ['an STL box', 'stl' as const, boxStl],
    ['its glTF twin', 'gltf' as const, boxGltf],
  ])('%s stands 30 high on a 10 × 20 footprint', async (_what, kind, bytes) => {
    const address = holdBytes(bytes());
    const copy = makeCopy(await loadModel(kind, address));
    const box = measureBasic(copy.object).boundingBox;
    expect([box.width, box.height, box.depth].map((v) => Math.round(v * 1e4) / 1e4)).toEqual([10, 30, 20]);
    copy.dispose();
    releaseBytes(address);
  });
});
