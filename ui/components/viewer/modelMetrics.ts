/**
 * Measuring a freshly loaded model and fitting it to the viewer's stage: the largest side becomes
 * 2 scene units, the model stands centred on y = 0 and the camera looks at it from (5, 4, 5).
 */
import * as THREE from 'three';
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

function isTriangleMesh(o: THREE.Object3D): o is THREE.Mesh {
  return (o as THREE.Mesh).isMesh === true;
}

function isIdentity(m: THREE.Matrix4): boolean {
  const e = m.elements;
  for (let i = 0; i < 16; i++) if (e[i] !== (i % 5 === 0 ? 1 : 0)) return false;
  return true;
}

/** Position data of one attribute as packed x, y, z; copies only when the layout needs it. */
function packedPositions(
  attr: THREE.BufferAttribute | THREE.InterleavedBufferAttribute,
  forTransfer: boolean,
): Float32Array {
  const plain =
    !(attr as THREE.InterleavedBufferAttribute).isInterleavedBufferAttribute &&
    attr.itemSize === 3 &&
    attr.array instanceof Float32Array &&
    !attr.normalized;
  if (plain) {
    const a = attr.array as Float32Array;
    const used = a.subarray(0, attr.count * 3);
    return forTransfer ? used.slice() : used;
  }
  const out = new Float32Array(attr.count * 3);
  for (let i = 0; i < attr.count; i++) {
    out[3 * i] = attr.getX(i);
    out[3 * i + 1] = attr.getY(i);
    out[3 * i + 2] = attr.getZ(i);
  }
  return out;
}

/** The triangle meshes of the object tree as plain arrays, with their current world transforms. */
export function solidInputs(object: THREE.Object3D, forTransfer = false): SolidMeshInput[] {
  object.updateMatrixWorld(true);
  const meshes: SolidMeshInput[] = [];
  object.traverse((o) => {
    if (!isTriangleMesh(o) || !o.geometry) return;
    const position = o.geometry.getAttribute('position');
    if (!position) return;
    const index = o.geometry.getIndex();
    meshes.push({
      positions: packedPositions(position, forTransfer),
      index: index
        ? forTransfer
          ? Uint32Array.from(index.array as ArrayLike<number>)
          : (index.array as ArrayLike<number>)
        : null,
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
 * Volume and closure in a worker (on the calling thread for small models, or where workers are
 * not available). Takes a snapshot of the geometry and transforms now, so the object may be fitted
 * or moved while the worker runs.
 */
export function measureSolidAsync(object: THREE.Object3D): SolidJob {
  const inputs = solidInputs(object, true);
  if (triangleCount(inputs) <= OFF_THREAD_TRIANGLES || typeof Worker === 'undefined') {
    return { result: Promise.resolve(measureSolidMeshes(inputs)), cancel() {} };
  }
  let worker: Worker | null = null;
  const result = new Promise<SolidMeasure>((resolve) => {
    const fallback = () => {
      worker?.terminate();
      worker = null;
      resolve(measureSolidMeshes(inputs));
    };
    try {
      worker = new Worker(new URL('./modelMetrics.worker.ts', import.meta.url), { type: 'module' });
    } catch {
      fallback();
      return;
    }
    worker.onmessage = (e: MessageEvent<SolidMeasure>) => {
      worker?.terminate();
      worker = null;
      resolve(e.data);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      fallback();
    };
    const transfer: Transferable[] = [];
    for (const m of inputs) {
      transfer.push((m.positions as Float32Array).buffer);
      if (m.index) transfer.push((m.index as Uint32Array).buffer);
    }
    worker.postMessage(inputs, transfer);
  });
  return {
    result,
    cancel() {
      worker?.terminate();
      worker = null;
    },
  };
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
