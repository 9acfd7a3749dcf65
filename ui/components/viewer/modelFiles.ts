/**
 * The readers of the viewer's three formats, on whatever thread calls them: the reading worker runs
 * them, and the page runs them itself for files the worker hands back (compressed glTF, whose
 * decoders only the page has) or where no worker may start. Nothing here touches the page's document.
 */
import * as THREE from 'three';
import { GLTFLoader, type GLTF } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { readBinaryStl } from './binaryStl';

export type ReaderKind = 'stl' | 'obj' | 'gltf';

/** What a reader gives: a geometry (STL) or an object tree (OBJ, GLB/GLTF). */
export type LoadedModel =
  { kind: 'stl'; geometry: THREE.BufferGeometry } | { kind: 'obj' | 'gltf'; scene: THREE.Object3D };

/**
 * Print files (STL, OBJ) have Z up, as the bridge and the slicers read them; the stage has Y up. A
 * quarter turn back about X stands them upright, so width is X, depth Y and height the file's Z.
 */
const STAND_UPRIGHT = -Math.PI / 2;

export function readStl(data: ArrayBuffer): THREE.BufferGeometry {
  const upright = new THREE.Matrix4().makeRotationX(STAND_UPRIGHT);
  const plain = readBinaryStl(data, upright);
  if (plain) return plain;
  const geometry = new STLLoader().parse(data);
  // STL facets are flat: the material shades them flat without the file's normals, which would
  // only double what goes to the graphics card (a million triangles: 36 MB more).
  geometry.deleteAttribute('normal');
  geometry.applyMatrix4(upright);
  return geometry;
}

export function readObj(data: ArrayBuffer): THREE.Object3D {
  const scene = new OBJLoader().parse(new TextDecoder().decode(data));
  scene.traverse((o) => (o as THREE.Mesh).geometry?.rotateX(STAND_UPRIGHT));
  return scene;
}

/** Reads a GLB or glTF document; relative addresses inside it resolve against `folder`. */
export async function readGltf(data: ArrayBuffer, folder: string, loader = new GLTFLoader()): Promise<THREE.Object3D> {
  const gltf: GLTF = await loader.parseAsync(data, folder);
  return gltf.scene ?? gltf.scenes?.[0] ?? new THREE.Group();
}

/** A texture's picture as its file's bytes, still to be decoded (on the page). */
export class EncodedPicture {
  constructor(readonly blob: Blob) {}
}

/**
 * A glTF reader whose textures keep their pictures encoded: a picture decoded in a worker and
 * handed to the page draws black in the desktop's web view, so the page decodes it itself.
 */
export function encodedPictureGltfLoader(): GLTFLoader {
  const pictures = {
    // Read as the image-bitmap reader is: the glTF reader wraps what it gives in a texture.
    isImageBitmapLoader: true,
    load(url: string, onLoad: (picture: EncodedPicture) => void, _progress: unknown, onError: (e: unknown) => void) {
      fetch(url)
        .then((answer) => {
          if (!answer.ok) throw new Error(`picture ${url}: HTTP ${answer.status}`);
          return answer.blob();
        })
        .then((blob) => onLoad(new EncodedPicture(blob)), onError);
    },
  };
  return new GLTFLoader().register((parser) => {
    (parser as unknown as { textureLoader: unknown }).textureLoader = pictures;
    return { name: 'corvela_encoded_pictures' };
  });
}

const GLB_MAGIC = 0x46546c67; // "glTF"
const JSON_CHUNK = 0x4e4f534a; // "JSON"

/** The extensions a GLB or glTF document says it uses; empty when it is not one. */
export function gltfExtensionsUsed(data: ArrayBuffer): string[] {
  try {
    let text: string;
    const view = new DataView(data);
    if (data.byteLength >= 20 && view.getUint32(0, true) === GLB_MAGIC) {
      if (view.getUint32(16, true) !== JSON_CHUNK) return [];
      text = new TextDecoder().decode(new Uint8Array(data, 20, view.getUint32(12, true)));
    } else {
      text = new TextDecoder().decode(data);
    }
    const doc = JSON.parse(text) as { extensionsUsed?: unknown };
    return Array.isArray(doc.extensionsUsed)
      ? doc.extensionsUsed.filter((e): e is string => typeof e === 'string')
      : [];
  } catch {
    return [];
  }
}

/** Compressed geometry: its decoders are WebAssembly modules shipped with the page's assets. */
export const PAGE_ONLY_EXTENSIONS = ['KHR_draco_mesh_compression', 'EXT_meshopt_compression'];
