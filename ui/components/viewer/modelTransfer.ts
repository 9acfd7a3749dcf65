/**
 * A read model as plain arrays and records that move between threads without a copy (the arrays'
 * buffers are transferred; textures' pictures travel as their encoded files), and the three.js
 * objects made again from them on the page, which decodes the pictures with `createImageBitmap`.
 * Bounds are worked out where the model was read, so the page never walks a large model's
 * vertices to fit it.
 */
import * as THREE from 'three';
import { EncodedPicture, type LoadedModel } from './modelFiles';

type Numbers = THREE.TypedArray;

export interface PackedAttribute {
  array: Numbers;
  itemSize: number;
  normalized: boolean;
  name: string;
}

export interface PackedGeometry {
  name: string;
  attributes: Record<string, PackedAttribute>;
  morphAttributes: Record<string, PackedAttribute[]>;
  morphTargetsRelative: boolean;
  index: Numbers | null;
  groups: { start: number; count: number; materialIndex?: number }[];
  /** min x, y, z, max x, y, z */
  box: number[] | null;
  /** centre x, y, z, radius */
  sphere: number[] | null;
  userData: unknown;
}

export interface PackedTexture {
  /** The picture's file. */
  picture: Blob;
  props: Record<string, unknown>;
}

export interface PackedMaterial {
  type: string;
  props: Record<string, unknown>;
  /** Colours as their linear r, g, b. */
  colors: Record<string, number[]>;
  vectors: Record<string, number[]>;
  /** Texture slots by index into the model's textures. */
  maps: Record<string, number>;
  userData: unknown;
}

export interface PackedNode {
  kind: NodeKind;
  name: string;
  position: number[];
  quaternion: number[];
  scale: number[];
  visible: boolean;
  renderOrder: number;
  userData: unknown;
  geometry?: number;
  material?: number | number[];
  morphTargetInfluences?: number[];
  morphTargetDictionary?: Record<string, number>;
  children: PackedNode[];
}

export type PackedModel =
  | { kind: 'stl'; geometry: PackedGeometry }
  | {
      kind: 'obj' | 'gltf';
      root: PackedNode;
      geometries: PackedGeometry[];
      materials: PackedMaterial[];
      textures: PackedTexture[];
    };

const NODE_KINDS = {
  Group: THREE.Group,
  Object3D: THREE.Object3D,
  Bone: THREE.Bone,
  Mesh: THREE.Mesh,
  Line: THREE.Line,
  LineSegments: THREE.LineSegments,
  LineLoop: THREE.LineLoop,
  Points: THREE.Points,
} as const;
type NodeKind = keyof typeof NODE_KINDS;

const MATERIAL_KINDS: Record<string, new () => THREE.Material> = {
  MeshStandardMaterial: THREE.MeshStandardMaterial,
  MeshPhysicalMaterial: THREE.MeshPhysicalMaterial,
  MeshBasicMaterial: THREE.MeshBasicMaterial,
  MeshPhongMaterial: THREE.MeshPhongMaterial,
  MeshLambertMaterial: THREE.MeshLambertMaterial,
  LineBasicMaterial: THREE.LineBasicMaterial,
  PointsMaterial: THREE.PointsMaterial,
};

const TEXTURE_FIELDS = [
  'name',
  'mapping',
  'channel',
  'wrapS',
  'wrapT',
  'magFilter',
  'minFilter',
  'anisotropy',
  'format',
  'type',
  'rotation',
  'generateMipmaps',
  'premultiplyAlpha',
  'flipY',
  'unpackAlignment',
  'colorSpace',
] as const;
const TEXTURE_VECTORS = ['offset', 'repeat', 'center'] as const;

/** Plain data only: what survives the trip between threads unchanged. */
const plainCopy = (value: unknown): unknown => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

/** The object tree cannot travel as arrays (skinning, instancing, lights, cameras, other materials). */
class NotPackable extends Error {}

/** Packs a read model; null when it holds what the page must read itself. */
export function packModel(model: LoadedModel): { packed: PackedModel; transfer: Transferable[] } | null {
  const buffers = new Set<ArrayBufferLike>();
  const transfer = () => [...buffers] as Transferable[];

  const packAttribute = (attribute: THREE.BufferAttribute | THREE.InterleavedBufferAttribute): PackedAttribute => {
    let array: Numbers;
    if ((attribute as THREE.InterleavedBufferAttribute).isInterleavedBufferAttribute) {
      // Each attribute gets its own values: interleaved buffers do not travel as such.
      const inter = attribute as THREE.InterleavedBufferAttribute;
      const source = inter.data.array as Numbers;
      const Kind = source.constructor as new (n: number) => Numbers;
      array = new Kind(inter.count * inter.itemSize);
      for (let i = 0; i < inter.count; i++)
        for (let k = 0; k < inter.itemSize; k++)
          array[i * inter.itemSize + k] = source[i * inter.data.stride + inter.offset + k];
    } else {
      array = (attribute as THREE.BufferAttribute).array as Numbers;
    }
    buffers.add(array.buffer);
    return { array, itemSize: attribute.itemSize, normalized: attribute.normalized, name: attribute.name };
  };

  const packGeometry = (geometry: THREE.BufferGeometry): PackedGeometry => {
    if (!geometry.boundingBox) geometry.computeBoundingBox();
    if (!geometry.boundingSphere) geometry.computeBoundingSphere();
    const box = geometry.boundingBox!;
    const sphere = geometry.boundingSphere!;
    const index = geometry.getIndex();
    if (index) buffers.add(index.array.buffer);
    return {
      name: geometry.name,
      attributes: Object.fromEntries(Object.entries(geometry.attributes).map(([k, a]) => [k, packAttribute(a)])),
      morphAttributes: Object.fromEntries(
        Object.entries(geometry.morphAttributes).map(([k, list]) => [k, list.map(packAttribute)]),
      ),
      morphTargetsRelative: geometry.morphTargetsRelative,
      index: index ? (index.array as Numbers) : null,
      groups: geometry.groups.map((g) => ({ ...g })),
      box: box.isEmpty() ? null : [...box.min.toArray(), ...box.max.toArray()],
      sphere: [...sphere.center.toArray(), sphere.radius],
      userData: plainCopy(geometry.userData),
    };
  };

  if (model.kind === 'stl') {
    return { packed: { kind: 'stl', geometry: packGeometry(model.geometry) }, transfer: transfer() };
  }

  const geometries: PackedGeometry[] = [];
  const materials: PackedMaterial[] = [];
  const textures: PackedTexture[] = [];
  const geometryIds = new Map<THREE.BufferGeometry, number>();
  const materialIds = new Map<THREE.Material, number>();
  const textureIds = new Map<THREE.Texture, number>();

  const textureId = (texture: THREE.Texture): number => {
    let id = textureIds.get(texture);
    if (id !== undefined) return id;
    const image = texture.image as unknown;
    if (!(image instanceof EncodedPicture)) throw new NotPackable('texture picture');
    const props: Record<string, unknown> = {};
    for (const field of TEXTURE_FIELDS) props[field] = texture[field];
    for (const field of TEXTURE_VECTORS) props[field] = texture[field].toArray();
    props.userData = plainCopy(texture.userData);
    id = textures.push({ picture: image.blob, props }) - 1;
    textureIds.set(texture, id);
    return id;
  };

  const materialId = (material: THREE.Material): number => {
    let id = materialIds.get(material);
    if (id !== undefined) return id;
    if (!MATERIAL_KINDS[material.type]) throw new NotPackable('material ' + material.type);
    const packed: PackedMaterial = {
      type: material.type,
      props: {},
      colors: {},
      vectors: {},
      maps: {},
      userData: plainCopy(material.userData),
    };
    const fields = material as unknown as Record<string, unknown>;
    for (const key of Object.keys(material)) {
      if (key === 'uuid' || key === 'id' || key === 'type' || key === 'version' || key === 'userData') continue;
      if (key.startsWith('is')) continue;
      // Backing fields of setters (alphaTest, clearcoat, sheen …) are set through the setter.
      const name = key.startsWith('_') ? key.slice(1) : key;
      if (key.startsWith('_') && !(name in material)) continue;
      const value = fields[key];
      if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'string')
        packed.props[name] = value;
      else if ((value as THREE.Color | null)?.isColor) packed.colors[name] = (value as THREE.Color).toArray();
      else if ((value as THREE.Vector2 | null)?.isVector2) packed.vectors[name] = (value as THREE.Vector2).toArray();
      else if ((value as THREE.Texture | null)?.isTexture) packed.maps[name] = textureId(value as THREE.Texture);
      else if (Array.isArray(value) && value.every((v) => typeof v === 'number')) packed.props[name] = [...value];
    }
    id = materials.push(packed) - 1;
    materialIds.set(material, id);
    return id;
  };

  const geometryId = (geometry: THREE.BufferGeometry): number => {
    let id = geometryIds.get(geometry);
    if (id === undefined) {
      id = geometries.push(packGeometry(geometry)) - 1;
      geometryIds.set(geometry, id);
    }
    return id;
  };

  const packNode = (object: THREE.Object3D): PackedNode => {
    const kind = object.constructor === THREE.Scene ? 'Group' : (object.type as NodeKind);
    if (!(kind in NODE_KINDS) || (object as THREE.InstancedMesh).isInstancedMesh) throw new NotPackable(object.type);
    const node: PackedNode = {
      kind,
      name: object.name,
      position: object.position.toArray(),
      quaternion: object.quaternion.toArray(),
      scale: object.scale.toArray(),
      visible: object.visible,
      renderOrder: object.renderOrder,
      userData: plainCopy(object.userData),
      children: object.children.map(packNode),
    };
    const drawn = object as THREE.Mesh;
    if (drawn.geometry) node.geometry = geometryId(drawn.geometry);
    if (drawn.material) {
      node.material = Array.isArray(drawn.material) ? drawn.material.map(materialId) : materialId(drawn.material);
    }
    if (drawn.morphTargetInfluences) node.morphTargetInfluences = [...drawn.morphTargetInfluences];
    if (drawn.morphTargetDictionary) node.morphTargetDictionary = { ...drawn.morphTargetDictionary };
    return node;
  };

  try {
    const root = packNode(model.scene);
    return { packed: { kind: model.kind, root, geometries, materials, textures }, transfer: transfer() };
  } catch (e) {
    if (e instanceof NotPackable) return null;
    throw e;
  }
}

function unpackAttribute(packed: PackedAttribute): THREE.BufferAttribute {
  const attribute = new THREE.BufferAttribute(packed.array, packed.itemSize, packed.normalized);
  attribute.name = packed.name;
  return attribute;
}

function unpackGeometry(packed: PackedGeometry): THREE.BufferGeometry {
  const geometry = new THREE.BufferGeometry();
  geometry.name = packed.name;
  for (const [name, attribute] of Object.entries(packed.attributes))
    geometry.setAttribute(name, unpackAttribute(attribute));
  for (const [name, list] of Object.entries(packed.morphAttributes))
    (geometry.morphAttributes as Record<string, THREE.BufferAttribute[]>)[name] = list.map(unpackAttribute);
  geometry.morphTargetsRelative = packed.morphTargetsRelative;
  if (packed.index) geometry.setIndex(new THREE.BufferAttribute(packed.index, 1));
  for (const g of packed.groups) geometry.addGroup(g.start, g.count, g.materialIndex);
  geometry.boundingBox = packed.box
    ? new THREE.Box3(new THREE.Vector3().fromArray(packed.box, 0), new THREE.Vector3().fromArray(packed.box, 3))
    : new THREE.Box3(); // empty, as computing it would leave it
  if (packed.sphere)
    geometry.boundingSphere = new THREE.Sphere(new THREE.Vector3().fromArray(packed.sphere), packed.sphere[3]);
  geometry.userData = (packed.userData ?? {}) as Record<string, unknown>;
  return geometry;
}

/** The read model again as three.js objects, on the page. */
export async function unpackModel(packed: PackedModel): Promise<LoadedModel> {
  if (packed.kind === 'stl') return { kind: 'stl', geometry: unpackGeometry(packed.geometry) };

  // Decoded as the glTF reader's image-bitmap reader decodes them.
  const pictures = await Promise.all(
    packed.textures.map(({ picture }) =>
      createImageBitmap(picture, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' }),
    ),
  );
  const textures = packed.textures.map(({ props }, i) => {
    const texture = new THREE.Texture(pictures[i] as unknown as HTMLImageElement);
    const fields = texture as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(props)) {
      if ((TEXTURE_VECTORS as readonly string[]).includes(key))
        (texture[key as (typeof TEXTURE_VECTORS)[number]] as THREE.Vector2).fromArray(value as number[]);
      else fields[key] = value;
    }
    texture.needsUpdate = true;
    return texture;
  });
  const materials = packed.materials.map((m) => {
    const material = new MATERIAL_KINDS[m.type]();
    const fields = material as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(m.props)) fields[key] = Array.isArray(value) ? [...value] : value;
    for (const [key, rgb] of Object.entries(m.colors)) (fields[key] as THREE.Color).fromArray(rgb);
    for (const [key, xy] of Object.entries(m.vectors)) (fields[key] as THREE.Vector2).fromArray(xy);
    for (const [key, id] of Object.entries(m.maps)) fields[key] = textures[id];
    material.userData = (m.userData ?? {}) as Record<string, unknown>;
    material.needsUpdate = true;
    return material;
  });
  const geometries = packed.geometries.map(unpackGeometry);

  const unpackNode = (node: PackedNode): THREE.Object3D => {
    let object: THREE.Object3D;
    if (node.geometry !== undefined) {
      const material = Array.isArray(node.material)
        ? node.material.map((id) => materials[id])
        : node.material !== undefined
          ? materials[node.material]
          : undefined;
      const Drawn = NODE_KINDS[node.kind] as unknown as new (
        g: THREE.BufferGeometry,
        m?: THREE.Material | THREE.Material[],
      ) => THREE.Mesh;
      object = new Drawn(geometries[node.geometry], material);
      const mesh = object as THREE.Mesh;
      if (node.morphTargetInfluences) mesh.morphTargetInfluences = node.morphTargetInfluences;
      if (node.morphTargetDictionary) mesh.morphTargetDictionary = node.morphTargetDictionary;
    } else {
      object = new (NODE_KINDS[node.kind] as new () => THREE.Object3D)();
    }
    object.name = node.name;
    object.position.fromArray(node.position);
    object.quaternion.fromArray(node.quaternion);
    object.scale.fromArray(node.scale);
    object.visible = node.visible;
    object.renderOrder = node.renderOrder;
    object.userData = (node.userData ?? {}) as Record<string, unknown>;
    for (const child of node.children) object.add(unpackNode(child));
    return object;
  };

  return { kind: packed.kind, scene: unpackNode(packed.root) };
}
