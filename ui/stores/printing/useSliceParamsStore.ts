// The slicing workflow's one store: the model to slice, its configuration and saved presets, the
// material/time/cost estimate ("slice_estimate", else a local formula) and the last real slice
// ("gcode_slice"). The relief page and the Bambu page use it too; the one-click flow reads its
// configuration for a slice of its own.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr } from '../../services/bridgeResult';
import { ownedByUser, resetKeeping } from '../formOwner';
import { localJsonStorage, oneOf, overDefaults } from '../persist';
import { codeOf, messageOf } from '../../services/errors';
import { createToolRuns } from '../tools/toolRun';

export type SliceMaterial = 'PLA' | 'ABS' | 'PETG' | 'TPU' | 'Resin';
export type InfillPatternKey = 'grid' | 'gyroid' | 'honeycomb' | 'lines' | 'cubic';

export interface SliceConfig {
  layerHeight: number;
  infillDensity: number;
  infillPattern: InfillPatternKey;
  wallCount: number;
  topLayers: number;
  bottomLayers: number;
  printSpeed: number;
  travelSpeed: number;
  nozzleTemp: number;
  bedTemp: number;
  material: SliceMaterial;
  supportEnabled: boolean;
  printerPreset: string;
}

export const defaultSliceConfig: Readonly<SliceConfig> = Object.freeze({
  layerHeight: 0.2,
  infillDensity: 20,
  infillPattern: 'grid',
  wallCount: 3,
  topLayers: 4,
  bottomLayers: 4,
  printSpeed: 60,
  travelSpeed: 150,
  nozzleTemp: 210,
  bedTemp: 60,
  material: 'PLA',
  supportEnabled: true,
  printerPreset: 'generic_fdm',
});

export const materialPresets: Record<SliceMaterial, Pick<SliceConfig, 'nozzleTemp' | 'bedTemp' | 'printSpeed'>> = {
  PLA: { nozzleTemp: 210, bedTemp: 60, printSpeed: 60 },
  ABS: { nozzleTemp: 240, bedTemp: 100, printSpeed: 50 },
  PETG: { nozzleTemp: 235, bedTemp: 80, printSpeed: 45 },
  TPU: { nozzleTemp: 225, bedTemp: 50, printSpeed: 25 },
  Resin: { nozzleTemp: 0, bedTemp: 0, printSpeed: 0 },
};

export interface PrinterPreset {
  value: string;
  label: string;
  /** mm/s; only the travel speed is derived from it. */
  speed: number;
}

export const printerPresets: readonly PrinterPreset[] = [
  { value: 'bambu_a1', label: '拓竹 A1', speed: 300 },
  { value: 'bambu_p1s', label: '拓竹 P1S', speed: 500 },
  { value: 'bambu_x1c', label: '拓竹 X1C', speed: 500 },
  { value: 'prusa_mk4', label: 'Prusa MK4', speed: 200 },
  { value: 'generic_fdm', label: '通用 FDM', speed: 60 },
  { value: 'generic_resin', label: '通用光固化', speed: 0 },
];

const INFILL_PATTERNS: readonly InfillPatternKey[] = ['grid', 'gyroid', 'honeycomb', 'lines', 'cubic'];

/**
 * A stored or preset configuration key by key: a key it lacks, or whose value is of the wrong kind
 * or names no known pattern, material or printer, takes the default.
 */
export function sliceConfigFrom(stored: unknown): SliceConfig {
  return overDefaults<SliceConfig>(
    stored,
    { ...defaultSliceConfig },
    {
      infillPattern: oneOf(INFILL_PATTERNS),
      material: oneOf(Object.keys(materialPresets)),
      printerPreset: oneOf(printerPresets.map((p) => p.value)),
    },
  );
}

/** Saved presets as restored: entries that are no preset are left out, each configuration made whole. */
function presetsFrom(stored: unknown): SlicePreset[] {
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((p): p is SlicePreset => typeof p?.id === 'string' && typeof p?.name === 'string')
    .map((p) => ({ ...p, config: sliceConfigFrom(p.config) }));
}

export interface SlicePreset {
  id: string;
  name: string;
  config: SliceConfig;
  createdAt: string;
}

export interface SliceResult {
  /** "" when the bridge named no file: the slice was estimate-only. */
  outputPath: string;
  fileSize: number;
  /** Minutes. */
  estimatedTime: number;
  /** Grams. */
  estimatedMaterial: number;
  layerCount: number;
  /** "" when the bridge named none. */
  engine: string;
}

interface SliceFields {
  modelPath: string | null;
  modelName: string;
  config: SliceConfig;
  presets: SlicePreset[];
  estimatedMaterial: number;
  estimatedTime: number;
  estimatedCost: number;
  estimating: boolean;
  /** Where the figures came from: the bridge, or the local formula when the bridge cannot start. */
  estimateSource: 'bridge' | 'local' | null;
  /** The bridge's refusal of the last estimate ("无法估算：" on the page). */
  estimateError: string | null;
  realSlice: boolean;
  slicing: boolean;
  sliceResult: SliceResult | null;
  sliceError: string | null;
  /** The bridge's code of the last slicing failure ("SLICER_NOT_FOUND", "MODEL_TOO_LARGE", ...). */
  sliceErrorCode: string | null;
}

export interface SliceParamsState extends SliceFields {
  setModelPath(path: string | null, name?: string): void;
  setConfig(partial: Partial<SliceConfig>): void;
  setMaterial(material: SliceMaterial): void;
  setPrinterPreset(value: string): void;
  estimate(): Promise<void>;
  setRealSlice(on: boolean): void;
  runSlice(): Promise<void>;
  savePreset(name: string): void;
  loadPreset(id: string): void;
  removePreset(id: string): void;
  reset(): void;
}

export const NO_MODEL_ERROR = '请先选择模型文件';
/** An estimate starts once the settings have stayed unchanged this long (a slider drag is one). */
export const ESTIMATE_SETTLE_MS = 400;
export const SLICE_FALLBACK_ERROR = '真实切片不可用，已回退本地估算';

const initialFields = (): SliceFields => ({
  modelPath: null,
  modelName: '',
  config: { ...defaultSliceConfig },
  presets: [],
  estimatedMaterial: 0,
  estimatedTime: 0,
  estimatedCost: 0,
  estimating: false,
  estimateSource: null,
  estimateError: null,
  realSlice: false,
  slicing: false,
  sliceResult: null,
  sliceError: null,
  sliceErrorCode: null,
});

/** Nearest integer, halves upwards. */
const round = (x: number) => Math.floor(x + 0.5);
const oneDecimal = (x: number) => round(x * 10) / 10;

export interface SliceEstimate {
  estimatedMaterial: number;
  estimatedTime: number;
  estimatedCost: number;
}

/**
 * The estimate worked out without the bridge. A print speed of 0 (resin) has no time by this
 * formula, so time and cost stay 0 there rather than becoming infinite.
 */
export function localSliceEstimate(config: SliceConfig): SliceEstimate {
  const m0 = oneDecimal(((50 * config.infillDensity) / 100) * 1.24);
  const material = m0 + config.wallCount * 5;
  if (!(config.printSpeed > 0)) return { estimatedMaterial: material, estimatedTime: 0, estimatedCost: 0 };
  const t = round((50 * 1000) / (config.printSpeed * 60) + (config.layerHeight < 0.15 ? 120 : 60));
  return { estimatedMaterial: material, estimatedTime: t, estimatedCost: round(m0 * 0.15 + t * 0.02) };
}

/** The engine real slicing asks for, by printer preset; undefined leaves the key out. */
export function sliceEngineFor(printerPreset: string): 'bambu' | 'prusa' | undefined {
  if (printerPreset.startsWith('bambu')) return 'bambu';
  if (printerPreset.startsWith('prusa')) return 'prusa';
  return undefined;
}

const orZero = (v: unknown) => numberOr(v) ?? 0;

/** The "gcode_slice" parameters of `modelPath` with `config`: the whole configuration, and the engine its printer asks for. */
export function gcodeSliceParams(modelPath: string, config: SliceConfig): Record<string, unknown> {
  const params: Record<string, unknown> = { input: modelPath, config: { ...config } };
  const engine = sliceEngineFor(config.printerPreset);
  if (engine) params.engine = engine;
  return params;
}

/** What a failed real slice leaves: its text (the fallback when it came without a message) and its code. */
export function sliceFailure(text: string, error?: unknown): { sliceError: string; sliceErrorCode: string | null } {
  return { sliceError: messageOf(error) ? text : SLICE_FALLBACK_ERROR, sliceErrorCode: codeOf(error) };
}

export function toSliceResult(data: Record<string, unknown>): SliceResult {
  return {
    outputPath: typeof data.output_path === 'string' ? data.output_path : '',
    fileSize: orZero(data.file_size),
    estimatedTime: orZero(data.estimated_time),
    estimatedMaterial: orZero(data.estimated_material),
    layerCount: orZero(data.layer_count),
    engine: typeof data.engine === 'string' ? data.engine : '',
  };
}

export const useSliceParamsStore = create<SliceParamsState>()(
  persist(
    (set, get) => {
      // An older estimate or slice never writes over a newer one, another model or a reset.
      const estimates = createToolRuns<SliceFields>(set, {
        tag: 'SliceEstimate',
        words: {
          started: { estimating: true },
          finished: { estimating: false },
          // A refused model has no estimate.
          failed: (estimateError) => ({
            estimatedMaterial: 0,
            estimatedTime: 0,
            estimatedCost: 0,
            estimateSource: null,
            estimateError,
            estimating: false,
          }),
        },
      });
      const slices = createToolRuns<SliceFields>(set, {
        tag: 'Slice',
        words: {
          started: { slicing: true, sliceError: null, sliceErrorCode: null, sliceResult: null },
          finished: { slicing: false },
          failed: (text, e) => ({ slicing: false, ...sliceFailure(text, e) }),
        },
      });
      return {
        ...initialFields(),
        setModelPath(modelPath, modelName = '') {
          if (modelPath !== get().modelPath) {
            estimates.supersede();
            slices.supersede();
            // Another model's outcome must not show under this one.
            set({ estimating: false, slicing: false, sliceResult: null, sliceError: null, sliceErrorCode: null });
          }
          set({ modelPath, modelName });
        },
        setConfig: (partial) => set((s) => ({ config: { ...s.config, ...partial } })),
        setMaterial: (material) => set((s) => ({ config: { ...s.config, material, ...materialPresets[material] } })),
        setPrinterPreset(value) {
          const preset = printerPresets.find((p) => p.value === value);
          set((s) => ({
            config: {
              ...s.config,
              printerPreset: value,
              ...(preset ? { travelSpeed: round(preset.speed * 0.6) } : {}),
            },
          }));
        },
        async estimate() {
          // A newer estimate ends the bridge process of this one.
          const run = estimates.start();
          run.write(estimates.words.started);
          await new Promise((resolve) => setTimeout(resolve, ESTIMATE_SETTLE_MS));
          if (!run.isCurrent()) return;
          const { config, modelPath } = get();
          const params: Record<string, unknown> = { config: { ...config } };
          if (modelPath) params.input = modelPath;
          await estimates.call(run, {
            action: 'slice_estimate',
            params: () => params,
            cancellable: true,
            done: ({ data }, run) =>
              run.finish({
                estimatedMaterial: orZero(Number(data.estimated_material)),
                estimatedTime: orZero(Number(data.estimated_time)),
                estimatedCost: orZero(Number(data.estimated_cost)),
                estimateSource: 'bridge',
                estimateError: null,
              }),
            standIn: () => ({
              ...localSliceEstimate(config),
              estimateSource: 'local',
              estimateError: null,
              estimating: false,
            }),
          });
        },
        setRealSlice: (realSlice) => set({ realSlice }),
        async runSlice() {
          const { config, modelPath } = get();
          if (!modelPath) {
            set({ sliceError: NO_MODEL_ERROR, sliceErrorCode: null });
            return;
          }
          const params = gcodeSliceParams(modelPath, config);
          const run = await slices.run({
            action: 'gcode_slice',
            params: () => params,
            done({ data }, run) {
              const result = toSliceResult(data);
              const s = get();
              // The figures shown are the slice's own, its price included, where it gave them.
              run.finish({
                sliceResult: result,
                estimatedTime: result.estimatedTime || s.estimatedTime,
                estimatedMaterial: result.estimatedMaterial || s.estimatedMaterial,
                estimatedCost: orZero(data.estimated_cost) || s.estimatedCost,
              });
            },
          });
          // A failed slice still leaves an estimate.
          if (run.isCurrent() && get().sliceError !== null) await get().estimate();
        },
        savePreset(name) {
          const now = new Date();
          const preset: SlicePreset = {
            id: 'preset-' + now.getTime(),
            name,
            config: { ...get().config },
            createdAt: now.toISOString(),
          };
          set((s) => ({ presets: [...s.presets, preset] }));
        },
        loadPreset(id) {
          const preset = get().presets.find((p) => p.id === id);
          if (preset) set({ config: sliceConfigFrom(preset.config) });
        },
        removePreset: (id) => set((s) => ({ presets: s.presets.filter((p) => p.id !== id) })),
        reset() {
          estimates.supersede();
          slices.supersede();
          set(initialFields());
        },
      };
    },
    {
      name: 'halvard-slice-params',
      storage: localJsonStorage,
      partialize: (s) => ({ config: s.config, presets: s.presets }),
      // Each stored key that this version cannot use takes its default.
      merge: (stored, current) => {
        const saved = (stored ?? {}) as Partial<Record<keyof SliceFields, unknown>>;
        return {
          ...current,
          ...(saved.config ? { config: sliceConfigFrom(saved.config) } : {}),
          ...(Array.isArray(saved.presets) ? { presets: presetsFrom(saved.presets) } : {}),
        };
      },
    },
  ),
);

// The model, its estimate and slice are the user's; the configuration and presets stay.
ownedByUser(useSliceParamsStore, resetKeeping('config', 'presets', 'realSlice'));
