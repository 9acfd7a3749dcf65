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
    expect(Array.from(model.geometry.getAttribute('position').array)).toEqual([3, 0, 0, 4, 0, 0, 3, 1, 0]);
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
    expect((error as Error).message).toBe(UNREADABLE_MODEL);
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
