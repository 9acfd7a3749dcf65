// A read model packed into arrays on one thread and made again on the other is the same model.
import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { readGltf, readObj, readStl, type LoadedModel } from './modelFiles';
import { packModel, unpackModel } from './modelTransfer';

const STL = (() => {
  const buf = new ArrayBuffer(84 + 50 * 2);
  const view = new DataView(buf);
  view.setUint32(80, 2, true);
  [0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 4, 3, 5].forEach((v, i) =>
    view.setFloat32(84 + 12 + 50 * Math.floor(i / 9) + 4 * (i % 9), v, true),
  );
  return buf;
})();

const OBJ = Uint8Array.from(
  Buffer.from('o face\nv 0 0 0\nv 1 0 0\nv 0 1 2\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\no edge\nl 1 2\n'),
).buffer;

/** Two nodes sharing one mesh, one moved and turned, with a coloured material of its own. */
const GLTF = (() => {
  const positions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 2, 0]);
  const gltf = {
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [
      { name: 'parent', children: [1, 2], scale: [2, 2, 2] },
      { name: 'a', mesh: 0 },
      { name: 'b', mesh: 0, translation: [5, 0, 0], rotation: [0, 0.7071068, 0, 0.7071068] },
    ],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, material: 0 }] }],
    materials: [
      {
        name: 'paint',
        pbrMetallicRoughness: { baseColorFactor: [0.2, 0.4, 0.6, 1], metallicFactor: 0.3, roughnessFactor: 0.7 },
        alphaMode: 'MASK',
        alphaCutoff: 0.25,
        doubleSided: true,
      },
    ],
    buffers: [
      {
        byteLength: positions.byteLength,
        uri: 'data:application/octet-stream;base64,' + Buffer.from(positions.buffer).toString('base64'),
      },
    ],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: positions.byteLength }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: 'VEC3', min: [0, 0, 0], max: [1, 2, 0] }],
  };
  return Uint8Array.from(Buffer.from(JSON.stringify(gltf))).buffer;
})();

/** What the stage sees of a model: every object's kind, name, place, geometry and material. */
function described(model: LoadedModel) {
  const root = model.kind === 'stl' ? new THREE.Mesh(model.geometry) : model.scene;
  root.updateMatrixWorld(true);
  const out: unknown[] = [];
  root.traverse((o) => {
    const drawn = o as THREE.Mesh;
    const material = drawn.material as THREE.MeshStandardMaterial | undefined;
    out.push({
      type: o.type,
      name: o.name,
      matrix: o.matrixWorld.elements.map((v) => Math.round(v * 1e6) / 1e6),
      attributes: drawn.geometry
        ? Object.fromEntries(Object.entries(drawn.geometry.attributes).map(([k, a]) => [k, Array.from(a.array)]))
        : null,
      index: drawn.geometry?.index ? Array.from(drawn.geometry.index.array) : null,
      material: material && {
        type: material.type,
        name: material.name,
        color: material.color?.toArray(),
        metalness: material.metalness,
        roughness: material.roughness,
        alphaTest: material.alphaTest,
        side: material.side,
      },
    });
  });
  return out;
}

async function bothWays(read: () => Promise<LoadedModel> | LoadedModel) {
  const direct = await read();
  const packed = packModel(await read())!;
  return { direct, packed, again: await unpackModel(structuredClone(packed.packed)) };
}

describe('packed and made again', () => {
  it.each([
    ['an STL', () => ({ kind: 'stl' as const, geometry: readStl(STL.slice(0)) })],
    ['an OBJ with a face and an edge', () => ({ kind: 'obj' as const, scene: readObj(OBJ.slice(0)) })],
    ['a glTF with one mesh in two places', async () => ({ kind: 'gltf' as const, scene: await readGltf(GLTF, '') })],
  ])('%s is the same model', async (_, read) => {
    const { direct, packed, again } = await bothWays(read);
    expect(described(again)).toEqual(described(direct));
    // Every buffer moves once.
    expect(new Set(packed.transfer).size).toBe(packed.transfer.length);
  });

  it('shares one geometry and one material wherever the file shares them', async () => {
    const { again } = await bothWays(async () => ({ kind: 'gltf' as const, scene: await readGltf(GLTF, '') }));
    const meshes: THREE.Mesh[] = [];
    if (again.kind !== 'stl') again.scene.traverse((o) => (o as THREE.Mesh).isMesh && meshes.push(o as THREE.Mesh));
    expect(meshes).toHaveLength(2);
    expect(meshes[0].geometry).toBe(meshes[1].geometry);
    expect(meshes[0].material).toBe(meshes[1].material);
  });

  it('brings the bounds along, so the page does not walk the vertices for them', async () => {
    const { direct, again } = await bothWays(() => ({ kind: 'stl' as const, geometry: readStl(STL.slice(0)) }));
    if (again.kind !== 'stl' || direct.kind !== 'stl') throw new Error('not an STL');
    direct.geometry.computeBoundingBox();
    direct.geometry.computeBoundingSphere();
    expect(again.geometry.boundingBox).toEqual(direct.geometry.boundingBox);
    expect(again.geometry.boundingSphere).toEqual(direct.geometry.boundingSphere);
  });

  it.each([
    ['a camera', () => new THREE.PerspectiveCamera()],
    ['a light', () => new THREE.DirectionalLight()],
    ['a skinned mesh', () => new THREE.SkinnedMesh(new THREE.BufferGeometry(), new THREE.MeshStandardMaterial())],
    ['a shader material', () => new THREE.Mesh(new THREE.BufferGeometry(), new THREE.ShaderMaterial())],
  ])('a tree holding %s is left to the page', (_, make) => {
    const scene = new THREE.Group();
    scene.add(make());
    expect(packModel({ kind: 'gltf', scene })).toBeNull();
  });
});
