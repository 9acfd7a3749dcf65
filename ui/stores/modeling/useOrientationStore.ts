// The orientation page's store: the "orientation_optimize" bridge action raced against 120 s, its
// scored candidates and the selected one. Writes no file and fills no pipeline slot.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr, textOr } from '../../services/bridgeResult';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage } from '../persist';
import { createToolRuns, listOf, mergeRestored, nullOr, recordOf, statusWords } from '../tools/toolRun';

export const ORIENTATION_TIME_LIMIT_MS = 120_000;

export type OrientationStatus = 'idle' | 'loading' | 'success' | 'error';

export interface Rotation {
  x: number | null;
  y: number | null;
  z: number | null;
}

/**
 * The viewer's rotation that shows a candidate as the bridge means it. The bridge turns the model
 * about the file's own axes and then prints with the file's up axis up: Z for STL, OBJ and the other
 * print formats, Y for glTF. The viewer already stands a Z-up file upright (a quarter turn back about
 * X), so the candidate's turns about the file's Y and Z are made about the viewer's -Z and Y:
 * Rx(x)·Rz(-y)·Ry(z), the engine's "XZY" order.
 */
export function viewerRotation(
  rotation: Rotation,
  modelPath: string,
): { x: number; y: number; z: number; order: 'XYZ' | 'XZY' } {
  const x = rotation.x ?? 0;
  const y = rotation.y ?? 0;
  const z = rotation.z ?? 0;
  const yUp = /\.(glb|gltf)$/i.test(modelPath.split(/[?#]/)[0]);
  return yUp ? { x, y, z, order: 'XYZ' } : { x, y: z, z: -y, order: 'XZY' };
}

export interface OrientationCandidate {
  id: string;
  label: string;
  /** Degrees. */
  rotation: Rotation;
  /** mm³ */
  supportVolume: number | null;
  /** Minutes. */
  printTime: number | null;
  /** 0 to 100. */
  surfaceQuality: number | null;
  overallScore: number | null;
  recommendation: string | null;
}

export interface OrientationResult {
  candidates: OrientationCandidate[];
  engine: string | null;
}

export interface OrientationGeometry {
  width: number;
  height: number;
  depth: number;
  faces: number;
  vertices: number;
}

interface OrientationFields {
  inputPath: string;
  modelName: string;
  layerHeight: number;
  nozzleDiameter: number;
  result: OrientationResult | null;
  selectedId: string | null;
  status: OrientationStatus;
  error: string | null;
  progress: number;
  phase: string;
  viewerGeometry: OrientationGeometry | null;
}

export interface OrientationState extends OrientationFields, OwnedFields {
  setInputPath(path: string, name: string): void;
  setLayerHeight(mm: number): void;
  setNozzleDiameter(mm: number): void;
  selectCandidate(id: string): void;
  setViewerGeometry(geometry: OrientationGeometry | null): void;
  reset(): void;
  optimize(): Promise<void>;
}

export const GRADES: Record<string, { label: string; tone: 'green' | 'blue' | 'yellow' | 'red' }> = {
  best: { label: '最佳', tone: 'green' },
  good: { label: '良好', tone: 'blue' },
  acceptable: { label: '可用', tone: 'yellow' },
  poor: { label: '不推荐', tone: 'red' },
};

/** A print time in minutes as "1h 30m"; the total is rounded first, so 59.6 minutes read "1h 0m". */
export function formatPrintTime(minutes: number | null): string {
  if (minutes === null) return '—';
  const total = Math.round(minutes);
  return `${Math.floor(total / 60)}h ${total % 60}m`;
}

const numberOrNone = nullOr('number');
const isCandidate = recordOf({
  id: 'string',
  label: 'string',
  rotation: recordOf({ x: numberOrNone, y: numberOrNone, z: numberOrNone }),
  supportVolume: numberOrNone,
  printTime: numberOrNone,
  surfaceQuality: numberOrNone,
  overallScore: numberOrNone,
  recommendation: nullOr('string'),
});

// The whole state is kept; a result or a measurement is taken back only whole.
const RESTORE_RULES = {
  result: nullOr(recordOf({ candidates: listOf(isCandidate), engine: nullOr('string') })),
  viewerGeometry: nullOr(
    recordOf({ width: 'number', height: 'number', depth: 'number', faces: 'number', vertices: 'number' }),
  ),
};

const initialFields = (): OrientationFields => ({
  inputPath: '',
  modelName: '',
  layerHeight: 0.2,
  nozzleDiameter: 0.4,
  result: null,
  selectedId: null,
  status: 'idle',
  error: null,
  progress: 0,
  phase: '',
  viewerGeometry: null,
});

function toCandidate(value: unknown, index: number): OrientationCandidate {
  const c = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const r = c.rotation !== null && typeof c.rotation === 'object' ? (c.rotation as Record<string, unknown>) : {};
  return {
    id: c.id === undefined || c.id === null ? `candidate-${index + 1}` : String(c.id),
    label: textOr(c.label) ?? '—',
    rotation: { x: numberOr(r.x), y: numberOr(r.y), z: numberOr(r.z) },
    supportVolume: numberOr(c.support_volume),
    printTime: numberOr(c.print_time),
    surfaceQuality: numberOr(c.surface_quality),
    overallScore: numberOr(c.overall_score),
    recommendation: textOr(c.recommendation),
  };
}

export function toOrientationResult(data: Record<string, unknown>): OrientationResult {
  return {
    candidates: Array.isArray(data.candidates) ? data.candidates.map(toCandidate) : [],
    engine: textOr(data.engine),
  };
}

export const useOrientationStore = create<OrientationState>()(
  persist(
    (set, get) => {
      const runs = createToolRuns<OrientationFields>(set, {
        tag: 'Orientation',
        words: statusWords('loading', 'success', 'error', '启动朝向优化引擎…'),
        timeLimit: { ms: ORIENTATION_TIME_LIMIT_MS, message: '朝向优化引擎响应超时' },
      });
      return {
        ...initialFields(),
        ownerId: null,
        setInputPath(inputPath, modelName) {
          runs.supersede();
          set({
            inputPath,
            modelName,
            result: null,
            selectedId: null,
            viewerGeometry: null,
            status: 'idle',
            progress: 0,
          });
        },
        setLayerHeight: (layerHeight) => set({ layerHeight }),
        setNozzleDiameter: (nozzleDiameter) => set({ nozzleDiameter }),
        selectCandidate: (selectedId) => set({ selectedId }),
        setViewerGeometry: (viewerGeometry) => set({ viewerGeometry }),
        reset() {
          runs.supersede();
          set(initialFields());
        },
        async optimize() {
          const { inputPath, layerHeight, nozzleDiameter } = get();
          if (!inputPath) {
            runs.supersede();
            set({ status: 'error', error: '请先选择一个模型' });
            return;
          }
          await runs.run({
            action: 'orientation_optimize',
            inputs: [inputPath],
            params: ([input]) => ({ input, layer_height: layerHeight, nozzle_diameter: nozzleDiameter }),
            done({ data }, run) {
              const result = toOrientationResult(data);
              run.finish({ result, selectedId: result.candidates[0]?.id ?? null });
            },
          });
        },
      };
    },
    {
      name: 'halvard-orientation',
      storage: localJsonStorage,
      merge: mergeRestored<OrientationState>(['loading'], { status: 'idle', progress: 0, phase: '' }, RESTORE_RULES),
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(useOrientationStore, (s, store) => {
  s.setInputPath('', '');
  store.setState({ error: null });
});
