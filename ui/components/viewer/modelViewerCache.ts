/**
 * The viewer's readers and their cache. A file is read once per address and shared by every
 * viewer that shows it; each viewer works on its own copy. Entries are counted by their users:
 * an entry nobody shows any more is dropped when its address is let go, and at most a few
 * finished, unused reads are kept at any time, so memory does not grow with every model shown.
 */
import * as THREE from 'three';
import { DRACO_GLTF_CONFIG, DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
// Shipped as a file of its own and imported by address at first use: bundled, it would compile
// its WebAssembly as soon as the 3D chunk loads, which the app's policy refuses.
import meshoptDecoderUrl from 'three/examples/jsm/libs/meshopt_decoder.module.js?url';
import { messageOf } from '../../services/errors';
import { createLogger } from '../../services/logger';
import { readGltf, readObj, readStl, type LoadedModel, type ReaderKind } from './modelFiles';
import { readOffThread } from './modelReaderClient';
import { unpackModel } from './modelTransfer';

export type { LoadedModel, ReaderKind } from './modelFiles';

const log = createLogger('ModelViewer');

/** What the user reads when a reader cannot make sense of a file; the reader's own words go to the log. */
export const UNREADABLE_MODEL = '模型文件无法解析，可能已损坏或格式不受支持';

interface Entry {
  promise: Promise<LoadedModel>;
  users: number;
  settled: boolean;
  value?: LoadedModel;
  failed: boolean;
  /** Let go by its viewer: dropped as soon as nobody uses it. */
  dropWhenUnused: boolean;
  lastUsed: number;
}

/** Finished reads that nobody shows, kept for a quick second look. */
export const MAX_UNUSED_ENTRIES = 3;

const entries = new Map<string, Entry>();
let clock = 0;

const keyOf = (kind: ReaderKind, url: string) => kind + ' ' + url;

interface DracoWorker extends Worker {
  _callbacks: Record<number, { resolve(v: unknown): void; reject(e: unknown): void }>;
  _guarded?: boolean;
}

/**
 * The DRACO reader, failing instead of waiting for ever when its decoder worker cannot start
 * (a policy that refuses workers from object addresses or WebAssembly): the stock reader listens
 * only for the worker's answers, so such a file would keep the viewer loading without an end.
 */
class GuardedDracoLoader extends DRACOLoader {
  _getWorker(taskId: number, taskCost: number): Promise<DracoWorker> {
    const base = (DRACOLoader.prototype as unknown as { _getWorker(id: number, cost: number): Promise<DracoWorker> })
      ._getWorker;
    return base.call(this, taskId, taskCost).then((worker) => {
      if (!worker._guarded) {
        worker._guarded = true;
        worker.addEventListener('error', (e) => {
          e.preventDefault();
          const failure = new Error('DRACO 压缩模型解码失败：解码组件无法启动');
          for (const callback of Object.values(worker._callbacks)) callback.reject(failure);
          worker._callbacks = {};
        });
      }
      return worker;
    });
  }
}

let dracoLoader: DRACOLoader | null = null;

// meshopt's decoder compiles WebAssembly as soon as its module runs; load it only for a file
// that is actually compressed that way.
const lazyMeshoptDecoder = {
  supported: true,
  async decodeGltfBufferAsync(
    count: number,
    stride: number,
    source: Uint8Array,
    mode: string,
    filter?: string,
  ): Promise<Uint8Array> {
    const { MeshoptDecoder } = (await import(
      /* @vite-ignore */ meshoptDecoderUrl
    )) as typeof import('three/examples/jsm/libs/meshopt_decoder.module.js');
    await MeshoptDecoder.ready;
    const out = new Uint8Array(count * stride);
    MeshoptDecoder.decodeGltfBuffer(out, count, stride, source, mode, filter);
    return out;
  },
};

function gltfLoader(): GLTFLoader {
  const loader = new GLTFLoader();
  // The decoder files come with the app's own assets (bundled next to the loader), never from a CDN.
  dracoLoader ??= new GuardedDracoLoader().setDecoderPath(DRACO_GLTF_CONFIG);
  loader.setDRACOLoader(dracoLoader);
  loader.setMeshoptDecoder(lazyMeshoptDecoder as unknown as Parameters<GLTFLoader['setMeshoptDecoder']>[0]);
  return loader;
}

// Bytes the page already holds, under the addresses `holdBytes` made for them.
const held = new Map<string, Uint8Array>();
let heldCount = 0;

/**
 * Gives bytes the page already holds an address the readers take them from directly, so they are
 * not copied into the browser's blob store and read back; `releaseBytes` lets them go.
 */
export function holdBytes(bytes: Uint8Array): string {
  const address = `held:${++heldCount}`;
  held.set(address, bytes);
  return address;
}

export function releaseBytes(address: string) {
  held.delete(address);
}

async function bytesAt(url: string): Promise<ArrayBuffer> {
  const bytes = held.get(url);
  if (!bytes) return new THREE.FileLoader().setResponseType('arraybuffer').loadAsync(url) as Promise<ArrayBuffer>;
  // The readers take a whole buffer; a view of part of one is copied out (rare: the host hands
  // whole buffers).
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return (whole ? bytes.buffer : bytes.slice().buffer) as ArrayBuffer;
}

/** A relative address inside a glTF document resolves against the document's own folder. */
const folderOf = (url: string) => (held.has(url) ? '' : THREE.LoaderUtils.extractUrlBase(url));

async function read(kind: ReaderKind, url: string): Promise<LoadedModel> {
  let data = await bytesAt(url);
  try {
    // Parsing a large file takes the page's thread for a noticeable moment: a worker parses it and
    // hands the arrays over. Bytes the page holds for the address are lent and come back.
    const lent = held.get(url)?.buffer === data;
    const answer = await readOffThread({ kind, bytes: data, folder: folderOf(url), lent });
    if (answer?.bytes) {
      data = answer.bytes;
      // Bytes let go of meanwhile stay let go.
      if (lent && held.has(url)) held.set(url, new Uint8Array(data));
    }
    if (answer && 'model' in answer) return await unpackModel(answer.model);
    if (answer && 'failure' in answer) throw new Error(answer.failure);
    return await parse(kind, url, data);
  } catch (e) {
    // The viewer's own failures are already worded for the user; a reader's are not.
    const message = messageOf(e);
    if (/[\u4e00-\u9fff]/.test(message)) throw e;
    log.warn('模型文件解析失败:', message);
    throw new Error(UNREADABLE_MODEL, { cause: e });
  }
}

/** The page's own read: compressed glTF (its decoders are the page's), or where no worker starts. */
async function parse(kind: ReaderKind, url: string, data: ArrayBuffer): Promise<LoadedModel> {
  switch (kind) {
    case 'stl':
      return { kind, geometry: readStl(data) };
    case 'obj':
      return { kind, scene: readObj(data) };
    default:
      return { kind, scene: await readGltf(data, folderOf(url), gltfLoader()) };
  }
}

function disposeLoaded(model: LoadedModel) {
  if (model.kind === 'stl') {
    model.geometry.dispose();
    return;
  }
  model.scene.traverse((o) => {
    const m = o as THREE.Mesh;
    m.geometry?.dispose();
    const materials = Array.isArray(m.material) ? m.material : m.material ? [m.material] : [];
    for (const mat of materials) {
      for (const value of Object.values(mat))
        if ((value as THREE.Texture)?.isTexture) (value as THREE.Texture).dispose();
      mat.dispose();
    }
  });
}

function evict(key: string) {
  const entry = entries.get(key);
  if (!entry) return;
  entries.delete(key);
  if (entry.value) disposeLoaded(entry.value);
}

function trim() {
  const unused = [...entries.entries()]
    .filter(([, e]) => e.users === 0 && e.settled)
    .sort((a, b) => a[1].lastUsed - b[1].lastUsed);
  for (const [key, e] of unused) if (e.dropWhenUnused) evict(key);
  const left = unused.filter(([key, e]) => entries.has(key) && !e.failed);
  for (let i = 0; i < left.length - MAX_UNUSED_ENTRIES; i++) evict(left[i][0]);
}

/** The read of `url` by the reader of `kind`: the same promise for every caller until it is dropped. */
export function loadModel(kind: ReaderKind, url: string): Promise<LoadedModel> {
  const key = keyOf(kind, url);
  let entry = entries.get(key);
  if (!entry) {
    const created: Entry = {
      promise: read(kind, url),
      users: 0,
      settled: false,
      failed: false,
      dropWhenUnused: false,
      lastUsed: ++clock,
    };
    created.promise.then(
      (value) => {
        created.settled = true;
        if (entries.get(key) === created) {
          created.value = value;
          trim();
        } else {
          disposeLoaded(value); // dropped while it was being read
        }
      },
      () => {
        // The failure stays cached (a fresh read on every render would never end) until the
        // viewer asks for a new attempt or lets the address go.
        created.settled = true;
        created.failed = true;
      },
    );
    entries.set(key, created);
    entry = created;
  }
  entry.lastUsed = ++clock;
  return entry.promise;
}

/** Forgets failed reads, so that the next attempt reads those files again. */
export function forgetFailedReads() {
  for (const [key, e] of entries) if (e.failed) entries.delete(key);
}

/** Marks one viewer copy as using the read; returns the release. */
export function retainModel(kind: ReaderKind, url: string): () => void {
  const key = keyOf(kind, url);
  const entry = entries.get(key);
  if (!entry) return () => {};
  entry.users++;
  entry.dropWhenUnused = false;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    entry.users--;
    entry.lastUsed = ++clock;
    if (entries.get(key) === entry) trim();
  };
}

/** The viewer lets go of an address: its read goes once nobody shows it. */
export function dropModel(kind: ReaderKind, url: string) {
  const key = keyOf(kind, url);
  const entry = entries.get(key);
  if (!entry) return;
  if (entry.users === 0 && !entry.settled) {
    entries.delete(key); // still reading: the result is disposed when it arrives
    return;
  }
  entry.dropWhenUnused = true;
  trim();
}

/** For tests and the bench: what the cache holds. */
export function cacheSnapshot(): Array<{ key: string; users: number; settled: boolean }> {
  return [...entries.entries()].map(([key, e]) => ({ key, users: e.users, settled: e.settled }));
}

export const STANDARD_MATERIAL = { color: '#8b9dc3', metalness: 0.25, roughness: 0.6 } as const;

export interface ModelCopy {
  object: THREE.Object3D;
  /** Materials made or copied for this copy; the wireframe flag is set on these. */
  materials: THREE.Material[];
  dispose(): void;
}

const shadowed = (m: THREE.Mesh) => {
  m.castShadow = true;
  m.receiveShadow = true;
};

/** A private copy of a read model with materials of its own, for one viewer. */
export function makeCopy(model: LoadedModel): ModelCopy {
  const materials: THREE.Material[] = [];
  const standard = () => {
    const m = new THREE.MeshStandardMaterial(STANDARD_MATERIAL);
    materials.push(m);
    return m;
  };
  let object: THREE.Object3D;
  if (model.kind === 'stl') {
    const material = standard();
    material.flatShading = true;
    const mesh = new THREE.Mesh(model.geometry, material);
    shadowed(mesh);
    object = mesh;
  } else {
    object = model.scene.clone(true);
    object.traverse((o) => {
      const mesh = o as THREE.Mesh;
      if (!mesh.isMesh) return;
      shadowed(mesh);
      if (model.kind === 'obj') {
        mesh.material = standard();
      } else if (Array.isArray(mesh.material)) {
        mesh.material = mesh.material.map((mat) => {
          const copy = mat.clone();
          materials.push(copy);
          return copy;
        });
      } else if (mesh.material) {
        mesh.material = mesh.material.clone();
        materials.push(mesh.material);
      }
    });
  }
  return {
    object,
    materials,
    dispose() {
      for (const m of materials) m.dispose();
    },
  };
}

/** Sets the copy's wireframe flag; true when a material changed. */
export function setWireframe(copy: ModelCopy, wireframe: boolean): boolean {
  let changed = false;
  for (const m of copy.materials) {
    if (!('wireframe' in m) || (m as THREE.MeshStandardMaterial).wireframe === wireframe) continue;
    (m as THREE.MeshStandardMaterial).wireframe = wireframe;
    changed = true;
  }
  return changed;
}
