/**
 * The stage of the model viewer: canvas, lights, grid, orbit camera, the model (or the placeholder
 * cube) with dragging and rotation, camera coupling. One stage per model address.
 */
import { Grid } from '@react-three/drei/core/Grid';
import { OrbitControls } from '@react-three/drei/core/OrbitControls';
import { Canvas, useFrame, useThree, type ThreeEvent } from '@react-three/fiber';
import { Component, memo, Suspense, use, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as THREE from 'three';
import type { OrbitControls as OrbitControlsImpl } from 'three-stdlib';
import { messageOf } from '../../services/errors';
import { createLogger } from '../../services/logger';
import { useLatest } from '../useLatest';
import { EndlessMotion } from '../ui/EndlessMotion';
import type { CameraBus } from './cameraBus';
import { fitAndMeasure, reportMetrics, type ModelMetrics, type StagedModel } from './modelMetrics';
import {
  forgetFailedReads,
  loadModel,
  makeCopy,
  retainModel,
  setWireframe,
  type ModelCopy,
  type ReaderKind,
} from './modelViewerCache';

const log = createLogger('ModelViewer');

export type RenderMode = 'solid' | 'wireframe' | 'both';

export interface ModelRotation {
  x?: number;
  y?: number;
  z?: number;
  /** The order the three turns are made in; the engine's default "XYZ" when absent. */
  order?: 'XYZ' | 'XZY';
}

// Sender ids on camera buses: one counter for the whole page, never reused.
let nextSenderId = 1;

const FIT_CAMERA_DISTANCE = Math.sqrt(5 * 5 + 4 * 4 + 5 * 5);
const SNAP_RADIANS = 0.003;
const TURN_SHARE = 0.15;

export interface StageProps {
  /** The resolved address, or null while resolving; ignored without a model. */
  url: string | null;
  hasModel: boolean;
  reader: ReaderKind;
  renderMode: RenderMode;
  showGrid: boolean;
  extendedMetrics: boolean;
  cameraSync?: CameraBus;
  verticalAlign: 'center' | 'bottom';
  lockCenter: boolean;
  draggable: boolean;
  modelRotation?: ModelRotation;
  box: ModelMetrics['boundingBox'] | null;
  loading: boolean;
  onMetrics(metrics: ModelMetrics): void;
  onFailure(message: string): void;
}

const sameRotation = (a?: ModelRotation, b?: ModelRotation) =>
  a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.z === b.z && a.order === b.order);

/** Whether two renders of the stage show the same; a page gives the rotation as a new object each time. */
function sameStage(a: StageProps, b: StageProps): boolean {
  const keys = Object.keys(b) as (keyof StageProps)[];
  if (Object.keys(a).length !== keys.length) return false;
  return keys.every((key) =>
    key === 'modelRotation' ? sameRotation(a.modelRotation, b.modelRotation) : Object.is(a[key], b[key]),
  );
}

/**
 * A page drawn anew for a change beside the view (a character typed into one of its fields) does not
 * reach the scene: it is neither compared again nor drawn.
 */
export const ModelViewerStage = memo(Stage, sameStage);

function Stage(props: StageProps) {
  const { hasModel, draggable, loading } = props;
  const [dragged, setDragged] = useState(false);
  const [resetCount, setResetCount] = useState(0);
  const dragActive = draggable && hasModel;

  return (
    <div className="model-viewer relative h-full w-full" data-testid="model-viewer-stage">
      <StageErrorGuard onFailure={props.onFailure}>
        <Canvas
          shadows
          frameloop="demand"
          camera={{ fov: 50, position: [2, 1.5, 2] }}
          gl={{ antialias: true, alpha: false, preserveDrawingBuffer: false }}
          onCreated={({ gl }) => {
            gl.setClearColor('#111827', 1);
            gl.toneMapping = THREE.ACESFilmicToneMapping;
            gl.toneMappingExposure = 1.2;
          }}
          style={{ width: '100%', height: '100%' }}
        >
          <color attach="background" args={['#111827']} />
          <ambientLight intensity={0.5} />
          <directionalLight position={[5, 8, 5]} intensity={1.2} castShadow shadow-mapSize={[2048, 2048]} />
          <directionalLight position={[-3, 4, -3]} intensity={0.4} />
          <hemisphereLight args={['#b1e1ff', '#312e81', 0.3]} />
          <DragGroup active={dragActive} resetCount={resetCount} onDragged={() => setDragged(true)}>
            <RotationGroup rotation={props.modelRotation}>
              {!hasModel ? (
                <PlaceholderCube />
              ) : props.url ? (
                <Suspense fallback={null}>
                  <ModelContent
                    reader={props.reader}
                    url={props.url}
                    mode={props.renderMode === 'both' ? 'solid' : props.renderMode}
                    extendedMetrics={props.extendedMetrics}
                    onMetrics={props.onMetrics}
                  />
                  {props.renderMode === 'both' && (
                    <ModelContent reader={props.reader} url={props.url} mode="wireframe" />
                  )}
                </Suspense>
              ) : null}
            </RotationGroup>
          </DragGroup>
          {props.showGrid && (
            <Grid
              args={[10, 10]}
              cellSize={0.5}
              cellColor="#374151"
              sectionSize={2}
              sectionColor="#4b5563"
              infiniteGrid
              fadeDistance={15}
            />
          )}
          <OrbitControls
            makeDefault
            enableRotate
            enableZoom
            enablePan={!props.lockCenter}
            minDistance={0.5}
            maxDistance={20}
          />
          <OrbitCentre box={props.box} lockCenter={props.lockCenter} verticalAlign={props.verticalAlign} />
          {props.cameraSync && <CameraCoupling bus={props.cameraSync} />}
          <ContextLossWatch />
        </Canvas>
      </StageErrorGuard>
      {hasModel && loading && (
        <div
          className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-2 text-sm text-gray-300"
          data-testid="model-viewer-loading"
        >
          <EndlessMotion
            motion="animate-spin"
            as="div"
            className="h-8 w-8 rounded-full border-4 border-gray-600 border-t-blue-500"
          />
          加载模型中…
        </div>
      )}
      {dragActive && dragged && (
        <button
          type="button"
          title="模型回到初始位置"
          onClick={() => {
            setDragged(false);
            setResetCount((n) => n + 1);
          }}
          className="absolute right-3 top-3 rounded-lg border border-gray-700 bg-gray-900/80 px-3 py-1 text-xs text-gray-200 hover:bg-gray-800"
        >
          重置位置
        </button>
      )}
    </div>
  );
}

/** Catches what the readers throw; "重新加载" draws the canvas again (and the file is read again). */
class StageErrorGuard extends Component<
  { onFailure(message: string): void; children: ReactNode },
  { message: string | null }
> {
  state = { message: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { message: messageOf(error) };
  }

  componentDidCatch(error: unknown) {
    const message = messageOf(error);
    log.warn('3D Viewer error:', message);
    this.props.onFailure(message);
  }

  render() {
    if (this.state.message === null) return this.props.children;
    return (
      <div
        className="flex h-full w-full flex-col items-center justify-center gap-2 bg-gray-900 p-4 text-center"
        data-testid="model-viewer-failed"
      >
        <div className="text-sm font-medium text-red-400">❌ 3D 模型加载失败</div>
        <div className="max-w-full truncate text-xs text-gray-400" title={this.state.message}>
          {this.state.message}
        </div>
        <button
          type="button"
          onClick={() => {
            forgetFailedReads();
            this.setState({ message: null });
          }}
          className="mt-1 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1 text-xs text-gray-200 hover:bg-gray-700"
        >
          重新加载
        </button>
      </div>
    );
  }
}

function PlaceholderCube() {
  return (
    <mesh position={[0, 0.5, 0]} castShadow receiveShadow>
      <boxGeometry args={[1, 1, 1]} />
      <meshStandardMaterial color="#3b82f6" metalness={0.3} roughness={0.7} />
    </mesh>
  );
}

interface Prepared extends StagedModel {
  copy: ModelCopy;
}

/** One shown copy of a read model: measured and fitted once, before it joins the stage. */
function ModelContent({
  reader,
  url,
  mode,
  extendedMetrics = false,
  onMetrics,
}: {
  reader: ReaderKind;
  url: string;
  mode: 'solid' | 'wireframe';
  extendedMetrics?: boolean;
  onMetrics?(metrics: ModelMetrics): void;
}) {
  const model = use(loadModel(reader, url));
  const camera = useThree((s) => s.camera);
  const invalidate = useThree((s) => s.invalidate);
  const onMetricsRef = useLatest(onMetrics);
  // The copy whose effect is in place, and the copy whose metrics went out: a remount at once
  // (development's double effects) must neither dispose the copy nor report it twice.
  const mountedCopy = useRef<Prepared | null>(null);
  const reportedCopy = useRef<Prepared | null>(null);

  // Metrics are measured with the options of the moment the copy is made; later changes of
  // extendedMetrics show only with the next read.
  const prepared = useMemo<Prepared>(() => {
    const copy = makeCopy(model);
    return { copy, ...fitAndMeasure(copy.object, camera, !!onMetrics && extendedMetrics) };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [model]);

  useEffect(() => {
    mountedCopy.current = prepared;
    const release = retainModel(reader, url);
    const stopReport = reportMetrics(prepared, (m) => {
      if (reportedCopy.current === prepared) return;
      reportedCopy.current = prepared;
      onMetricsRef.current?.(m);
    });
    // No frame is asked for here: joining the stage asked for one already, and a second full
    // draw of a large model would only delay what the user sees.
    return () => {
      stopReport();
      if (mountedCopy.current === prepared) mountedCopy.current = null;
      release();
      // A remount at once keeps the copy and the measuring.
      setTimeout(() => {
        if (mountedCopy.current === prepared) return;
        prepared.solid?.cancel();
        prepared.copy.dispose();
      }, 0);
    };
  }, [prepared, reader, url, onMetricsRef]);

  useEffect(() => {
    // A fresh copy is solid and is drawn as it joins the stage; only a change needs a frame.
    if (setWireframe(prepared.copy, mode === 'wireframe')) invalidate();
  }, [prepared, mode, invalidate]);

  return <primitive object={prepared.copy.object} />;
}

/** Dragging the model by hand in the plane facing the camera. */
function DragGroup({
  active,
  resetCount,
  onDragged,
  children,
}: {
  active: boolean;
  resetCount: number;
  onDragged(): void;
  children: ReactNode;
}) {
  const group = useRef<THREE.Group>(null);
  const { camera, invalidate, get } = useThree();
  const onDraggedRef = useLatest(onDragged);
  const drag = useRef<{ plane: THREE.Plane; hit: THREE.Vector3; offset: THREE.Vector3 } | null>(null);

  useEffect(() => {
    group.current?.position.set(0, 0, 0);
    invalidate();
  }, [resetCount, invalidate]);

  // The handlers keep their identity from one render to the next: the scene takes a new handler as
  // a change of the group and draws the whole stage again, so a page drawn anew for a character
  // typed into one of its fields had the model drawn again too (more than a core-second on the CPU
  // with a large model). The canvas and the orbit controls are changed by these handlers, so they
  // read them from the stage's state when the pointer moves rather than holding them from a render.
  const handlers = useMemo(() => {
    const controls = () => get().controls as OrbitControlsImpl | null;
    const cursor = (value: string) => {
      get().gl.domElement.style.cursor = value;
    };
    return {
      onPointerDown(e: ThreeEvent<PointerEvent>) {
        if (e.button !== 0 || !group.current) return;
        e.stopPropagation();
        const normal = camera.getWorldDirection(new THREE.Vector3());
        drag.current = {
          plane: new THREE.Plane().setFromNormalAndCoplanarPoint(normal, e.point),
          hit: e.point.clone(),
          offset: group.current.position.clone(),
        };
        (e.target as Element).setPointerCapture?.(e.pointerId);
        const orbit = controls();
        if (orbit) orbit.enabled = false;
        cursor('grabbing');
      },
      onPointerMove(e: ThreeEvent<PointerEvent>) {
        if (!drag.current) {
          cursor('grab');
          return;
        }
        e.stopPropagation();
        const at = e.ray.intersectPlane(drag.current.plane, new THREE.Vector3());
        if (!at || !group.current) return;
        group.current.position.copy(drag.current.offset).add(at.sub(drag.current.hit));
        onDraggedRef.current();
        invalidate();
      },
      onPointerUp(e: ThreeEvent<PointerEvent>) {
        if (!drag.current) return;
        e.stopPropagation();
        (e.target as Element).releasePointerCapture?.(e.pointerId);
        drag.current = null;
        const orbit = controls();
        if (orbit) orbit.enabled = true;
        cursor('grab');
      },
      onPointerOut() {
        if (!drag.current) cursor('');
      },
    };
  }, [camera, get, invalidate, onDraggedRef]);

  return (
    <group
      ref={group}
      onPointerDown={active ? handlers.onPointerDown : undefined}
      onPointerMove={active ? handlers.onPointerMove : undefined}
      onPointerUp={active ? handlers.onPointerUp : undefined}
      onPointerCancel={active ? handlers.onPointerUp : undefined}
      onPointerOut={active ? handlers.onPointerOut : undefined}
    >
      {children}
    </group>
  );
}

/** Turns the model smoothly to the given orientation about its base centre. */
function RotationGroup({ rotation, children }: { rotation?: ModelRotation; children: ReactNode }) {
  const group = useRef<THREE.Group>(null);
  const invalidate = useThree((s) => s.invalidate);
  const x = rotation?.x ?? 0;
  const y = rotation?.y ?? 0;
  const z = rotation?.z ?? 0;
  const order = rotation?.order ?? 'XYZ';

  useEffect(() => invalidate(), [x, y, z, order, invalidate]);

  useFrame(() => {
    const g = group.current;
    if (!g) return;
    const target = [x, y, z].map((deg) => (deg * Math.PI) / 180);
    const current = [g.rotation.x, g.rotation.y, g.rotation.z];
    const settled = current.every((v, i) => Math.abs(target[i] - v) < SNAP_RADIANS);
    if (settled) {
      if (current.some((v, i) => v !== target[i]) || g.rotation.order !== order)
        g.rotation.set(target[0], target[1], target[2], order);
      return; // at rest: no more frames until something changes
    }
    const [nx, ny, nz] = current.map((v, i) => v + (target[i] - v) * TURN_SHARE);
    g.rotation.set(nx, ny, nz, order);
    invalidate();
  });

  return <group ref={group}>{children}</group>;
}

/** Where the orbit camera turns around, once the model's box is known. */
function OrbitCentre({
  box,
  lockCenter,
  verticalAlign,
}: {
  box: StageProps['box'];
  lockCenter: boolean;
  verticalAlign: 'center' | 'bottom';
}) {
  const controls = useThree((s) => s.controls) as OrbitControlsImpl | null;
  const camera = useThree((s) => s.camera);
  const invalidate = useThree((s) => s.invalidate);

  useEffect(() => {
    if (!controls || !box) return;
    if (lockCenter) {
      const largest = Math.max(box.width, box.height, box.depth);
      const fittedHeight = largest > 0 ? (box.height / largest) * 2 : 0;
      controls.target.set(0, fittedHeight / 2, 0);
    } else if (verticalAlign === 'bottom') {
      const fov = (camera as THREE.PerspectiveCamera).isPerspectiveCamera
        ? (camera as THREE.PerspectiveCamera).fov
        : 50;
      const halfViewHeight = Math.tan(((fov / 2) * Math.PI) / 180) * FIT_CAMERA_DISTANCE;
      controls.target.set(0, 0.75 * halfViewHeight, 0);
    } else {
      return;
    }
    controls.update();
    invalidate();
  }, [controls, camera, box, lockCenter, verticalAlign, invalidate]);

  return null;
}

function CameraCoupling({ bus }: { bus: CameraBus }) {
  const controls = useThree((s) => s.controls) as OrbitControlsImpl | null;
  const camera = useThree((s) => s.camera);
  const invalidate = useThree((s) => s.invalidate);

  useEffect(() => {
    if (!controls) return;
    const id = nextSenderId++;
    let applying = false;
    const onChange = () => {
      if (applying) return;
      bus.publish(id, {
        position: camera.position.toArray() as [number, number, number],
        target: controls.target.toArray() as [number, number, number],
      });
    };
    controls.addEventListener('change', onChange);
    const unsubscribe = bus.subscribe((sender, state) => {
      if (sender === id) return;
      applying = true;
      try {
        camera.position.set(...state.position);
        controls.target.set(...state.target);
        controls.update();
      } finally {
        applying = false;
      }
      invalidate();
    });
    return () => {
      controls.removeEventListener('change', onChange);
      unsubscribe();
    };
  }, [bus, camera, controls, invalidate]);

  return null;
}

function ContextLossWatch() {
  const gl = useThree((s) => s.gl);
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => {
    const canvas = gl.domElement;
    const lost = (e: Event) => {
      e.preventDefault(); // lets the browser restore the context
      log.warn('WebGL 上下文丢失，等待自动恢复');
    };
    const restored = () => {
      log.info('WebGL 上下文已恢复');
      invalidate();
    };
    canvas.addEventListener('webglcontextlost', lost);
    canvas.addEventListener('webglcontextrestored', restored);
    return () => {
      canvas.removeEventListener('webglcontextlost', lost);
      canvas.removeEventListener('webglcontextrestored', restored);
    };
  }, [gl, invalidate]);
  return null;
}
