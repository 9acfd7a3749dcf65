/**
 * Measuring a freshly loaded model and fitting it to the viewer's stage: the largest side becomes
 * 2 scene units, the model stands centred on y = 0 and the camera looks at it from (5, 4, 5).
 */
import * as THREE from 'three';
import { createLogger } from '../../services/logger';
import SolidWorker from './modelMetrics.worker?worker&inline';
import { measureSolidMeshes, triangleCount, type SolidMeasure, type SolidMeshInput } from './solidMeasure';

export { WELD_SCALE } from './solidMeasure';

export interface ModelMetrics {
  faceCount: number;
  vertexCount: number;
  /** Extents along x, y and z in the model's own units, before fitting. */
  boundingBox: { width: number; height: number; depth: number };
  volume?: number;
  watertight?: boolean;
}

export const FIT_SIZE = 2;
export const CAMERA_DISTANCE_FACTOR = 2.5;
export const CAMERA_HEIGHT_FACTOR = 0.8;

/**
 * Above this many triangles the volume and closure pass runs in a worker: on the page's thread a
 * model of half a million faces would stall the interface for a noticeable moment.
 */
export const OFF_THREAD_TRIANGLES = 50_000;

const log = createLogger('ModelViewer');

function isTriangleMesh(o: THREE.Object3D): o is THREE.Mesh {
  return (o as THREE.Mesh).isMesh === true;
}

function isIdentity(m: THREE.Matrix4): boolean {
  const e = m.elements;
  for (let i = 0; i < 16; i++) if (e[i] !== (i % 5 === 0 ? 1 : 0)) return false;
  return true;
}

/** Position data of one attribute as packed x, y, z; copies only when the layout needs it. */
function packedPositions(attr: THREE.BufferAttribute | THREE.InterleavedBufferAttribute): Float32Array {
  const plain =
    !(attr as THREE.InterleavedBufferAttribute).isInterleavedBufferAttribute &&
    attr.itemSize === 3 &&
    attr.array instanceof Float32Array &&
    !attr.normalized;
  if (plain) return (attr.array as Float32Array).subarray(0, attr.count * 3);
  const out = new Float32Array(attr.count * 3);
  for (let i = 0; i < attr.count; i++) {
    out[3 * i] = attr.getX(i);
    out[3 * i + 1] = attr.getY(i);
    out[3 * i + 2] = attr.getZ(i);
  }
  return out;
}

/** Triangle corners as a typed array; copies only a list that is none. */
function packedIndex(index: THREE.BufferAttribute): Uint16Array | Uint32Array {
  const used = index.array.subarray(0, index.count);
  return used instanceof Uint16Array || used instanceof Uint32Array ? used : Uint32Array.from(used);
}

/** One triangle mesh as the volume pass reads it. */
interface PackedMesh extends SolidMeshInput {
  positions: Float32Array;
  index: Uint16Array | Uint32Array | null;
}

/**
 * The triangle meshes of the object tree as plain arrays (the geometry's own where their layout
 * allows), with their current world transforms.
 */
export function solidInputs(object: THREE.Object3D): PackedMesh[] {
  object.updateMatrixWorld(true);
  const meshes: PackedMesh[] = [];
  object.traverse((o) => {
    if (!isTriangleMesh(o) || !o.geometry) return;
    const position = o.geometry.getAttribute('position');
    if (!position) return;
    const index = o.geometry.getIndex();
    meshes.push({
      positions: packedPositions(position),
      index: index ? packedIndex(index) : null,
      matrix: isIdentity(o.matrixWorld) ? null : Array.from(o.matrixWorld.elements),
    });
  });
  return meshes;
}

/** Volume and closure of the object's triangle meshes, on the calling thread. */
export function measureSolid(object: THREE.Object3D): SolidMeasure {
  return measureSolidMeshes(solidInputs(object));
}

export interface SolidJob {
  result: Promise<SolidMeasure>;
  cancel(): void;
}

/**
 * Volume and closure in a worker (on the calling thread for small models, or where no worker can
 * start). Takes the geometry and transforms as they are now, so the object may be fitted, drawn
 * or moved while the worker runs. The worker gets copies of the arrays, moved to it without a
 * further copy: the page's thread pays for one copy and nothing else. It comes inlined with this
 * module, so it starts in any page that lets workers come from object addresses, whatever page
 * the module itself was loaded into.
 */
export function measureSolidAsync(object: THREE.Object3D): SolidJob {
  const inputs = solidInputs(object);
  const onThePage = (): SolidJob => ({ result: Promise.resolve(measureSolidMeshes(inputs)), cancel() {} });
  if (triangleCount(inputs) <= OFF_THREAD_TRIANGLES || typeof Worker === 'undefined') return onThePage();
  let worker: Worker | null;
  try {
    worker = new SolidWorker();
  } catch {
    return onThePage();
  }
  const running = worker;
  const stop = () => {
    worker?.terminate();
    worker = null;
  };
  const result = new Promise<SolidMeasure>((resolve) => {
    running.onmessage = (e: MessageEvent<SolidMeasure>) => {
      stop();
      resolve(e.data);
    };
    running.onerror = (e) => {
      e.preventDefault();
      stop();
      log.warn('体积与闭合检查无法在后台线程运行，改在页面线程计算');
      // The copies went with the worker; the geometry's own arrays never left the page.
      resolve(measureSolidMeshes(inputs));
    };
    const transfer: Transferable[] = [];
    const copies = inputs.map((m) => {
      const copy = { ...m, positions: m.positions.slice(), index: m.index?.slice() ?? null };
      transfer.push(copy.positions.buffer);
      if (copy.index) transfer.push(copy.index.buffer);
      return copy;
    });
    running.postMessage(copies, transfer);
  });
  return { result, cancel: stop };
}

/** The box of every geometry in the tree, each taken through its world transform. */
function boxOf(object: THREE.Object3D): THREE.Box3 {
  object.updateMatrixWorld(true);
  return new THREE.Box3().setFromObject(object);
}

/** Face count, vertex count and box of a freshly loaded object, in its own units. */
export function measureBasic(object: THREE.Object3D): ModelMetrics {
  const box = boxOf(object);
  const size = box.isEmpty() ? new THREE.Vector3() : box.getSize(new THREE.Vector3());
  let faces = 0;
  let vertices = 0;
  object.traverse((o) => {
    if (!isTriangleMesh(o) || !o.geometry) return;
    const index = o.geometry.getIndex();
    const position = o.geometry.getAttribute('position');
    if (index) faces += index.count / 3;
    else if (position) faces += position.count / 3;
    if (position) vertices += position.count;
  });
  return {
    faceCount: Math.round(faces),
    vertexCount: vertices,
    boundingBox: { width: size.x, height: size.y, depth: size.z },
  };
}

/** Scales, centres and grounds the object and places the camera; the object is its own root. */
export function fitToStage(
  object: THREE.Object3D,
  camera: THREE.Camera | null | undefined,
  measured: ModelMetrics['boundingBox'],
) {
  const largest = Math.max(measured.width, measured.height, measured.depth);
  const factor = largest > 0 ? FIT_SIZE / largest : 1;
  object.scale.multiplyScalar(factor);

  const box = boxOf(object);
  const center = box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());
  const size = box.isEmpty() ? new THREE.Vector3() : box.getSize(new THREE.Vector3());
  object.position.sub(center);
  object.position.y += size.y / 2;
  object.updateMatrixWorld(true);

  if (camera && (camera as THREE.PerspectiveCamera).isPerspectiveCamera) {
    const d = FIT_SIZE * CAMERA_DISTANCE_FACTOR;
    camera.position.set(d, d * CAMERA_HEIGHT_FACTOR, d);
    camera.lookAt(0, size.y / 2, 0);
  }
}

/** A read object as the stage shows it: its metrics, and the volume pass still running if asked for. */
export interface StagedModel {
  metrics: ModelMetrics;
  solid: SolidJob | null;
}

/**
 * Measures a freshly read object, then fits it and the camera. The volume snapshot is taken before
 * the fit, so the volume is in the file's own units. Nothing is reported here: the stage measures
 * while it renders and reports only once the model is in place (`reportMetrics`).
 */
export function fitAndMeasure(
  object: THREE.Object3D,
  camera: THREE.Camera | null | undefined,
  extended = false,
): StagedModel {
  const metrics = measureBasic(object);
  const solid = extended ? measureSolidAsync(object) : null;
  fitToStage(object, camera, metrics.boundingBox);
  return { metrics, solid };
}

/**
 * Hands the metrics over: at once without a volume pass, else when it has finished. Returns a cancel
 * that drops a report still pending (the volume pass itself goes on until `solid.cancel()`).
 */
export function reportMetrics(staged: StagedModel, onMetrics: (metrics: ModelMetrics) => void): () => void {
  let cancelled = false;
  if (staged.solid) {
    void staged.solid.result.then((solid) => {
      if (!cancelled) onMetrics({ ...staged.metrics, ...solid });
    });
  } else {
    onMetrics(staged.metrics);
  }
  return () => {
    cancelled = true;
  };
}
