// The size tool's store: the "size_tool" bridge action (measure, check against a build volume,
// write a scaled copy), the scale settings in percent or per axis, and the live preview algebra.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { booleanOr, numberOr, textOr } from '../../services/bridgeResult';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage, oneOf } from '../persist';
import {
  createToolRuns,
  freshModelToolFields,
  mergeRestored,
  pageModel,
  statusWords,
  withInputChosen,
  type HandedModel,
  type HandOver,
  type ModelToolFields,
} from '../tools/toolRun';
import { useOneClickStore } from '../useOneClickStore';
import { usePipelineStore } from '../usePipelineStore';

export const SIZE_TIME_LIMIT_MS = 120_000;

export type SizeAxis = 'width' | 'height' | 'depth';
export const AXES: readonly SizeAxis[] = ['width', 'depth', 'height'];
export type Size3 = Record<SizeAxis, number>;
export type DisplayUnit = 'mm' | 'cm' | 'inch';
export type FileUnit = 'auto' | 'mm' | 'cm' | 'm' | 'inch';
export type ScaleMode = 'percent' | 'targetSize';
export type SizeStatus = 'idle' | 'loading' | 'success' | 'error';

export interface BuildVolume {
  x: number;
  y: number;
  z: number;
}

export const PRINTER_PRESETS: ReadonlyArray<{ name: string } & BuildVolume> = [
  { name: 'Ender 3 / Creality', x: 220, y: 220, z: 250 },
  { name: 'Bambu Lab P1S', x: 256, y: 256, z: 256 },
  { name: 'Prusa MK4', x: 250, y: 210, z: 220 },
  { name: 'Elegoo Neptune 4', x: 225, y: 225, z: 265 },
  { name: 'Anycubic Kobra 3', x: 250, y: 250, z: 260 },
  { name: 'Resin (Mars 4)', x: 153, y: 77, z: 165 },
  { name: 'Resin (Saturn 3)', x: 219, y: 123, z: 260 },
  { name: '自定义', x: 300, y: 300, z: 400 },
];

export const FILE_UNITS: ReadonlyArray<{ key: FileUnit; label: string }> = [
  { key: 'auto', label: '自动' },
  { key: 'mm', label: '毫米' },
  { key: 'cm', label: '厘米' },
  { key: 'm', label: '米' },
  { key: 'inch', label: '英寸' },
];

/** Display units per millimetre. */
export const DISPLAY_FACTOR: Record<DisplayUnit, number> = { mm: 1, cm: 0.1, inch: 1 / 25.4 };

/** The preset whose build volume is `volume`; the last one ("自定义") when none matches. */
export function presetIndexOf(volume: BuildVolume): number {
  const i = PRINTER_PRESETS.findIndex((p) => p.x === volume.x && p.y === volume.y && p.z === volume.z);
  return i < 0 ? PRINTER_PRESETS.length - 1 : i;
}

export interface SizeParams {
  inputPath: string;
  operation: 'analyze' | 'scale';
  scaleFactor: number;
  /** mm; 0 = free */
  targetSize: Size3;
  lockAspectRatio: boolean;
  /** The target axis typed last; with the lock on the others follow its ratio. */
  typedAxis: SizeAxis | null;
  unit: DisplayUnit;
  inputUnit: FileUnit;
  validateForPrint: boolean;
  /** mm */
  minWallThickness: number;
  /** mm */
  maxPrintSize: BuildVolume;
}

type Figures = Record<SizeAxis, number | null>;

export interface SizeResult {
  /** mm and cm³ as measured; null where the bridge gave no figure. */
  original: Figures & { volumeCm3: number | null };
  scaled: Figures;
  warnings: string[];
  printable: boolean;
  outputPath: string | null;
  engine: string | null;
  /** A scaled copy was written and handed to pipeline and library. */
  written: boolean;
  /** The file unit the figures were measured in; null when not known. */
  inputUnit: FileUnit | null;
}

export interface ViewerGeometry {
  width: number;
  height: number;
  depth: number;
  faces: number;
  vertices: number;
}

interface SizeFields extends ModelToolFields<SizeParams, SizeResult, SizeStatus> {
  scaleMode: ScaleMode;
  viewerGeometry: ViewerGeometry | null;
  prefilledInputPath: string | null;
  /**
   * The model another page asked a scaled copy of (one-click's STL too large to slice): its runs
   * write a copy while it is the input, the user's "写出缩放后模型" left as it is. Not stored.
   */
  copyAskedFor: string | null;
}

export interface SizeToolState extends SizeFields, OwnedFields {
  setInputPath(path: string, name: string): void;
  setViewerGeometry(geometry: ViewerGeometry | null): void;
  setOperation(operation: SizeParams['operation']): void;
  /** Runs on `path` write a scaled copy, without turning the user's "写出缩放后模型" on. */
  askCopyOf(path: string): void;
  setLockAspectRatio(on: boolean): void;
  setUnit(unit: DisplayUnit): void;
  setInputUnit(unit: FileUnit): void;
  setValidateForPrint(on: boolean): void;
  setScaleFactor(f: number): void;
  setScalePercent(p: number): void;
  setScaleMode(mode: ScaleMode): void;
  setTargetSize(axis: SizeAxis, value: number): void;
  setMinWallThickness(w: number): void;
  setPrinterPreset(index: number): void;
  reset(): void;
  analyze(): Promise<void>;
}

export const DEFAULT_SIZE_PARAMS: SizeParams = {
  inputPath: '',
  operation: 'analyze',
  scaleFactor: 1,
  targetSize: { width: 0, height: 0, depth: 0 },
  lockAspectRatio: true,
  typedAxis: null,
  unit: 'mm',
  inputUnit: 'auto',
  validateForPrint: true,
  minWallThickness: 0.8,
  maxPrintSize: { x: 220, y: 220, z: 250 },
};

const freeTargets = (): Size3 => ({ ...DEFAULT_SIZE_PARAMS.targetSize });

const initialFields = (): SizeFields => ({
  ...freshModelToolFields({
    ...DEFAULT_SIZE_PARAMS,
    targetSize: { ...DEFAULT_SIZE_PARAMS.targetSize },
    maxPrintSize: { ...DEFAULT_SIZE_PARAMS.maxPrintSize },
  }),
  scaleMode: 'percent',
  viewerGeometry: null,
  prefilledInputPath: null,
  copyAskedFor: null,
});

const round1 = (n: number) => Math.round(n * 10) / 10;
const round4 = (n: number) => Math.round(n * 10_000) / 10_000;
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** What a run does now: write a copy where another page asked one of this input, else the user's choice. */
export function sizeOperation(s: Pick<SizeFields, 'params' | 'copyAskedFor'>): SizeParams['operation'] {
  return s.copyAskedFor !== null && s.copyAskedFor === s.params.inputPath ? 'scale' : s.params.operation;
}

/** The measured size in mm (a missing figure counts as 0 for the algebra). */
export function originalSize(result: SizeResult | null): Size3 | null {
  if (!result) return null;
  const o = result.original;
  return { width: o.width ?? 0, height: o.height ?? 0, depth: o.depth ?? 0 };
}

const scaledBy = (size: Size3, f: number): Size3 => ({
  width: round1(size.width * f),
  height: round1(size.height * f),
  depth: round1(size.depth * f),
});

/** The size the preview shows per axis: the target where one is set, else the original times the factor. */
export function previewSize(result: SizeResult | null, params: SizeParams): Size3 | null {
  const original = originalSize(result);
  if (!original) return null;
  const out = {} as Size3;
  for (const a of AXES)
    out[a] = params.targetSize[a] > 0 ? params.targetSize[a] : round1(original[a] * params.scaleFactor);
  return out;
}

/** The previewed volume in cm³: the measured volume times each axis's change (an unmeasured axis counts 1). */
export function previewVolume(result: SizeResult | null, params: SizeParams): number | null {
  const original = originalSize(result);
  const preview = previewSize(result, params);
  if (!original || !preview || result?.original.volumeCm3 == null) return null;
  return AXES.reduce((v, a) => v * (original[a] > 0 ? preview[a] / original[a] : 1), result.original.volumeCm3);
}

/**
 * Whether the preview no longer shows what the last analysis measured for the scaled model. Only
 * axes the bridge sized count: one it gave no figure for has nothing to differ from.
 */
export function previewChanged(result: SizeResult | null, params: SizeParams): boolean {
  const preview = previewSize(result, params);
  if (!result || !preview) return false;
  return AXES.some((a) => {
    const scaled = result.scaled[a];
    return scaled !== null && Math.abs(preview[a] - scaled) > 0.05;
  });
}

/**
 * What the print check says of a result: "✅ 可打印", or why not. A size that fits the build volume in
 * some turn leaves the walls as the reason (the bridge's checks are the size and the thinnest wall).
 */
export function printVerdict(result: SizeResult, volume: BuildVolume): string {
  if (result.printable) return '✅ 可打印';
  const size = [result.scaled.width, result.scaled.depth, result.scaled.height];
  if (size.some((v) => v === null)) return '❌ 尺寸超限';
  const model = (size as number[]).sort((a, b) => a - b);
  const room = [volume.x, volume.y, volume.z].sort((a, b) => a - b);
  return model.every((v, i) => v <= room[i]) ? '❌ 壁厚不足' : '❌ 尺寸超限';
}

/** The target axis the others follow with the lock on: the one typed last, else the first set; null for none. */
export function referenceAxis(p: SizeParams): SizeAxis | null {
  if (p.typedAxis && p.targetSize[p.typedAxis] > 0) return p.typedAxis;
  return AXES.find((a) => p.targetSize[a] > 0) ?? null;
}

/**
 * The measured size of this input that a locked target needs; null when the run must measure the
 * model first (no analysis, or one in another file unit).
 */
export function analysedSize(result: SizeResult | null, p: SizeParams): Size3 | null {
  if (!result || result.inputUnit !== p.inputUnit) return null;
  return originalSize(result);
}

/** Whether a run of `mode` must measure the model before it can send the targets. */
export function needsMeasuring(p: SizeParams, mode: ScaleMode, original: Size3 | null): boolean {
  const axis = referenceAxis(p);
  return mode === 'targetSize' && p.lockAspectRatio && axis !== null && !(original !== null && original[axis] > 0);
}

/**
 * The one way the store's settings become the bridge's parameters. Percent mode sends the factor.
 * Target mode with the lock on sends all three axes as the measured size (`original`) times the
 * ratio of the reference axis, so the copy keeps its proportions whatever the other fields hold;
 * with the lock off (or nothing measured) the targets go as typed, a free axis taking the factor.
 */
export function sizeBridgeParams(
  p: SizeParams,
  mode: ScaleMode,
  input: string,
  original: Size3 | null = null,
): Record<string, unknown> {
  const params: Record<string, unknown> = { input, operation: p.operation, scale_factor: p.scaleFactor };
  const axis = referenceAxis(p);
  if (mode === 'targetSize' && axis !== null) {
    if (p.lockAspectRatio && original && original[axis] > 0) {
      const ratio = p.targetSize[axis] / original[axis];
      params.scale_factor = ratio;
      params.target_size = {
        width: original.width * ratio,
        height: original.height * ratio,
        depth: original.depth * ratio,
      };
    } else params.target_size = { ...p.targetSize };
  }
  Object.assign(params, {
    unit: p.unit,
    input_unit: p.inputUnit,
    validate_for_print: p.validateForPrint,
    min_wall_thickness: p.minWallThickness,
  });
  if (p.validateForPrint) params.max_print_size = { ...p.maxPrintSize };
  return params;
}

function figures(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

export function toSizeResult(data: Record<string, unknown>): SizeResult {
  const o = figures(data.original);
  const sc = figures(data.scaled);
  return {
    original: {
      width: numberOr(o.width),
      height: numberOr(o.height),
      depth: numberOr(o.depth),
      volumeCm3: numberOr(o.volume_cm3),
    },
    scaled: { width: numberOr(sc.width), height: numberOr(sc.height), depth: numberOr(sc.depth) },
    warnings: Array.isArray(data.warnings) ? data.warnings.filter((w): w is string => typeof w === 'string') : [],
    printable: booleanOr(data.printable) !== false,
    outputPath: textOr(data.output_path),
    engine: textOr(data.engine),
    written: false,
    inputUnit: null,
  };
}

function handOver(outputPath: string, inputPath: string): HandOver {
  return {
    slot() {
      usePipelineStore.getState().setScaledModel(outputPath);
      // A one-click run stopped at a model too large to slice goes on with this copy.
      useOneClickStore.getState().takeScaledCopy(inputPath, outputPath);
    },
    library: {
      outputPath,
      inputPath,
      options: { tag: '尺寸缩放', nameSuffix: '（缩放后）' },
      savedNotice: '缩放后模型已自动存入模型库',
    },
    notice: '缩放后模型已生成并推入管线',
  };
}

/** The targets after a target-size run: the size the bridge wrote, where it gave one. */
function writtenTargets(targets: Size3, scaled: SizeResult['scaled']): Size3 | null {
  if (!AXES.some((a) => finite(scaled[a]) && scaled[a] > 0)) return null;
  const out = { ...targets };
  for (const a of AXES) {
    const v = scaled[a];
    if (finite(v) && v > 0) out[a] = round1(v);
  }
  return out;
}

export const useSizeToolStore = create<SizeToolState>()(
  persist(
    (set, get) => {
      const runs = createToolRuns<SizeFields>(set, {
        tag: 'SizeTool',
        words: statusWords('loading', 'success', 'error', '启动尺寸引擎...'),
        timeLimit: { ms: SIZE_TIME_LIMIT_MS, message: '尺寸引擎响应超时' },
      });
      const setParams = (change: Partial<SizeParams>) => set((s) => ({ params: { ...s.params, ...change } }));
      const setScaleFactor = (f: number) => {
        if (!finite(f)) return;
        const factor = clamp(f, 0.01, 10);
        const original = originalSize(get().result);
        setParams(original ? { scaleFactor: factor, targetSize: scaledBy(original, factor) } : { scaleFactor: factor });
      };
      return {
        ...initialFields(),
        ownerId: null,
        setInputPath(path, name) {
          runs.supersede();
          set((s) => {
            const chosen = withInputChosen(s, path, name);
            const copyAskedFor = path === s.copyAskedFor ? path : null;
            if (path === s.params.inputPath) return { ...chosen, viewerGeometry: null, copyAskedFor };
            // Targets and factor measured on the last model mean nothing for this one: back to
            // "自动" and 100 % until its analysis fills them in.
            return {
              ...chosen,
              params: { ...chosen.params, targetSize: freeTargets(), scaleFactor: 1 },
              prefilledInputPath: null,
              viewerGeometry: null,
              copyAskedFor,
            };
          });
        },
        setViewerGeometry: (viewerGeometry) => set({ viewerGeometry }),
        setOperation(operation) {
          set({ copyAskedFor: null });
          setParams({ operation });
        },
        askCopyOf: (copyAskedFor) => set({ copyAskedFor }),
        setLockAspectRatio: (lockAspectRatio) => setParams({ lockAspectRatio }),
        setUnit: (unit) => setParams({ unit }),
        setInputUnit: (inputUnit) => setParams({ inputUnit }),
        setValidateForPrint: (validateForPrint) => setParams({ validateForPrint }),
        setScaleFactor,
        setScalePercent(p) {
          if (finite(p)) setScaleFactor(round4(clamp(p, 1, 1000) / 100));
        },
        setScaleMode(mode) {
          const { scaleMode, params, result } = get();
          if (mode === scaleMode) return;
          const original = originalSize(result);
          let { scaleFactor, targetSize } = params;
          if (mode === 'targetSize' && original) targetSize = scaledBy(original, scaleFactor);
          if (mode === 'percent' && original) {
            const axis = AXES.find((a) => targetSize[a] > 0 && original[a] > 0);
            if (axis) scaleFactor = round4(targetSize[axis] / original[axis]);
          }
          set({ scaleMode: mode, params: { ...params, scaleFactor: clamp(scaleFactor, 0.01, 10), targetSize } });
        },
        setTargetSize(axis, value) {
          const v = finite(value) && value > 0 ? round1(value) : 0;
          const { params, result } = get();
          const original = originalSize(result);
          const targetSize = { ...params.targetSize, [axis]: v };
          let { scaleFactor } = params;
          if (v > 0 && original && original[axis] > 0) {
            const f = v / original[axis];
            if (params.lockAspectRatio) for (const a of AXES) if (a !== axis) targetSize[a] = round1(original[a] * f);
            scaleFactor = round4(f);
          }
          const typedAxis = v > 0 ? axis : params.typedAxis === axis ? null : params.typedAxis;
          setParams({ targetSize, scaleFactor, typedAxis });
        },
        setMinWallThickness(w) {
          setParams({ minWallThickness: finite(w) ? clamp(w, 0.1, 10) : 0.8 });
        },
        setPrinterPreset(index) {
          const preset = PRINTER_PRESETS[index];
          if (preset) setParams({ maxPrintSize: { x: preset.x, y: preset.y, z: preset.z } });
        },
        reset() {
          runs.supersede();
          set(initialFields());
        },
        async analyze() {
          const state = get();
          const { scaleMode, result } = state;
          const params = { ...state.params, operation: sizeOperation(state) };
          if (!params.inputPath) {
            runs.supersede();
            set({ status: 'error', error: '请先选择模型文件' });
            return;
          }
          const run = runs.start();
          run.write({ ...runs.words.started, logs: [] });
          let original = analysedSize(result, params);
          if (needsMeasuring(params, scaleMode, original)) {
            // A locked target needs the model's own size: it is measured first, in the same run.
            let answered = false;
            await runs.call(run, {
              action: 'size_tool',
              inputs: [params.inputPath],
              params: ([input]) => sizeBridgeParams({ ...params, operation: 'analyze' }, 'percent', input),
              done({ data }) {
                answered = true;
                original = originalSize(toSizeResult(data));
              },
            });
            if (!answered || !run.isCurrent()) return;
            if (needsMeasuring(params, scaleMode, original))
              return run.fail('尺寸引擎未返回模型尺寸，无法按锁定比例缩放');
          }
          await runs.call(run, {
            action: 'size_tool',
            inputs: [params.inputPath],
            params: ([input]) => sizeBridgeParams(params, scaleMode, input, original),
            done({ data, logs }, run) {
              const out = textOr(data.output_path);
              const written = params.operation === 'scale' && out !== null && out !== params.inputPath;
              const result = { ...toSizeResult(data), written, inputUnit: params.inputUnit };
              if (run.isCurrent()) {
                const s = get();
                const original = originalSize(result);
                const allFree = AXES.every((a) => s.params.targetSize[a] === 0);
                // A target-size run keeps what it wrote, the typed axis included; a percent run's
                // preview starts from the original times the run's factor.
                const kept = scaleMode === 'targetSize' ? writtenTargets(s.params.targetSize, result.scaled) : null;
                const prefill = original && (params.inputPath !== s.prefilledInputPath || allFree);
                const targetSize = kept ?? (prefill ? scaledBy(original, params.scaleFactor) : null);
                run.finish({
                  logs,
                  result,
                  madeFrom: params.inputPath,
                  ...(targetSize ? { params: { ...s.params, targetSize }, prefilledInputPath: params.inputPath } : {}),
                });
              }
              if (written && out) run.handOver(handOver(out, params.inputPath));
            },
          });
        },
      };
    },
    {
      name: 'halvard-size-tool',
      storage: localJsonStorage,
      partialize: (s) => ({ params: s.params, scaleMode: s.scaleMode, ownerId: s.ownerId }),
      merge: mergeRestored<SizeToolState>(['loading'], undefined, {
        scaleMode: oneOf(['percent', 'targetSize']),
        params: {
          operation: oneOf(['analyze', 'scale']),
          unit: oneOf(['mm', 'cm', 'inch']),
          inputUnit: oneOf(['auto', 'mm', 'cm', 'm', 'inch']),
        },
      }),
    },
  ),
);

// The chosen model, its figures, targets and log belong to the user it was chosen for; the
// settings stay.
ownedByUser(useSizeToolStore, (s, store) => {
  s.setInputPath('', '');
  store.setState((now) => ({
    params: { ...now.params, targetSize: freeTargets(), scaleFactor: 1 },
    prefilledInputPath: null,
    logs: [],
    error: null,
  }));
});

/** Whether the target sizes shown are this input's analysed figures (the hint says so). */
export function targetsPrefilledFor(s: Pick<SizeToolState, 'params' | 'prefilledInputPath' | 'result'>): boolean {
  return s.result !== null && s.params.inputPath !== '' && s.prefilledInputPath === s.params.inputPath;
}

/** The model the page hands on: the scaled copy written from the model shown, else that model. */
export function sizeHandOn(s: SizeToolState): HandedModel | null {
  const scaled = s.result?.written ? s.result.outputPath : null;
  return pageModel({ path: scaled, madeFrom: s.madeFrom }, s.params.inputPath, s.modelName);
}
