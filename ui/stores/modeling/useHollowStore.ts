// The hollowing page's store: the "hollow" bridge action with its four strategies, the figures of
// the last run, and the hand-over of the hollowed file to pipeline and library.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { booleanOr, numberOr, textOr } from '../../services/bridgeResult';
import { toolOutputPath } from '../../services/toolOutput';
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
import { usePipelineStore } from '../usePipelineStore';
import { datedOutputDir } from '../useSettingsStore';

export type HollowStrategy = 'shell' | 'infill' | 'drain_holes' | 'support';
export type HollowFormat = 'stl' | 'obj' | 'glb';
export type InfillPattern = 'gyroid' | 'grid' | 'honeycomb' | 'cubic';
export type HollowStatus = 'idle' | 'running' | 'completed' | 'failed';

export const HOLLOW_STRATEGIES: ReadonlyArray<{
  key: HollowStrategy;
  icon: string;
  label: string;
  description: string;
}> = [
  {
    key: 'shell',
    icon: '🐚',
    label: '外壳掏空',
    description: '仅保留外壳，内部完全挖空。适合装饰性模型，节省材料最多',
  },
  {
    key: 'infill',
    icon: '🕸️',
    label: '网格填充',
    description: '挖空后腔内填充网格结构（螺旋/网格/蜂窝/立方），保持强度。适合功能性部件',
  },
  { key: 'drain_holes', icon: '💧', label: '排液孔', description: '挖空内部并沿实测底面开排液孔，适合树脂打印后排液' },
  {
    key: 'support',
    icon: '🏗️',
    label: '内支撑',
    description: '挖空内部并布设立柱支撑（柱端嵌入内外壁），适合大型空心模型防塌陷',
  },
];

export const INFILL_PATTERNS: ReadonlyArray<{ key: InfillPattern; label: string }> = [
  { key: 'gyroid', label: '螺旋 (Gyroid)' },
  { key: 'grid', label: '网格 (Grid)' },
  { key: 'honeycomb', label: '蜂窝 (Honeycomb)' },
  { key: 'cubic', label: '立方 (Cubic)' },
];

export const strategyLabel = (key: HollowStrategy) => HOLLOW_STRATEGIES.find((s) => s.key === key)?.label ?? key;

export interface HollowParams {
  inputPath: string;
  strategy: HollowStrategy;
  /** mm */
  wallThickness: number;
  outputFormat: HollowFormat;
  /** percent */
  infillDensity: number;
  infillPattern: InfillPattern;
  /** mm */
  drainHoleDiameter: number;
  drainHoleCount: number;
  /** fraction */
  innerSupportDensity: number;
}

export interface HollowResult {
  /** null: the engine named no file, so nothing was handed over. */
  outputPath: string | null;
  /** Seconds. */
  elapsed: number;
  /** cm³ */
  originalVolume: number | null;
  hollowVolume: number | null;
  /** percent */
  savingsRate: number | null;
  originalFaces: number | null;
  hollowFaces: number | null;
  /** bytes */
  originalFileSize: number | null;
  hollowFileSize: number | null;
  volumeEstimated: boolean;
  structNote: string | null;
  outerWallDeviation: { meanMm: number | null; p99Mm: number | null } | null;
  engine: string | null;
  /** The settings of the run that made this result (the form may have changed since). */
  strategy: HollowStrategy;
  wallThickness: number;
}

type HollowFields = ModelToolFields<HollowParams, HollowResult, HollowStatus>;

export interface HollowState extends HollowFields, OwnedFields {
  setInputPath(path: string, name: string): void;
  setStrategy(strategy: HollowStrategy): void;
  setWallThickness(mm: number): void;
  setInfillDensity(percent: number): void;
  setInfillPattern(pattern: InfillPattern): void;
  setDrainHoleDiameter(mm: number): void;
  setDrainHoleCount(count: number): void;
  setInnerSupportDensity(fraction: number): void;
  setOutputFormat(format: HollowFormat): void;
  reset(): void;
  startHollow(): Promise<void>;
}

export const DEFAULT_HOLLOW_PARAMS: HollowParams = {
  inputPath: '',
  strategy: 'shell',
  wallThickness: 2,
  outputFormat: 'stl',
  infillDensity: 15,
  infillPattern: 'gyroid',
  drainHoleDiameter: 5,
  drainHoleCount: 4,
  innerSupportDensity: 0.3,
};

const initialFields = (): HollowFields => freshModelToolFields({ ...DEFAULT_HOLLOW_PARAMS });

/** The bridge parameters, in the order the bridge documents them; `input` is the local file. */
export function hollowBridgeParams(p: HollowParams, input: string): Record<string, unknown> {
  const params: Record<string, unknown> = {
    input,
    strategy: p.strategy,
    wall_thickness: p.wallThickness,
    output_format: p.outputFormat,
    allow_mock: false,
  };
  if (p.strategy === 'infill')
    Object.assign(params, { infill_density: p.infillDensity / 100, infill_pattern: p.infillPattern });
  if (p.strategy === 'drain_holes')
    Object.assign(params, { drain_hole_diameter: p.drainHoleDiameter, drain_hole_count: p.drainHoleCount });
  if (p.strategy === 'support') params.inner_support_density = p.innerSupportDensity;
  const folder = datedOutputDir();
  if (folder) params.output = toolOutputPath(input, `_hollow.${p.outputFormat}`, folder);
  return params;
}

/** The stored result of a "complete" event. */
export function toHollowResult(
  data: Record<string, unknown>,
  run: { elapsed: number; strategy: HollowStrategy; wallThickness: number },
): HollowResult {
  const deviation = data.outer_wall_deviation;
  const dev = deviation !== null && typeof deviation === 'object' ? (deviation as Record<string, unknown>) : null;
  return {
    outputPath: textOr(data.output_path),
    elapsed: run.elapsed,
    originalVolume: numberOr(data.original_volume),
    hollowVolume: numberOr(data.hollow_volume),
    savingsRate: numberOr(data.savings_rate),
    originalFaces: numberOr(data.original_faces),
    hollowFaces: numberOr(data.hollow_faces),
    originalFileSize: numberOr(data.original_file_size),
    hollowFileSize: numberOr(data.hollow_file_size),
    volumeEstimated: booleanOr(data.volume_estimated) === true,
    structNote: textOr(data.struct_note),
    outerWallDeviation: dev ? { meanMm: numberOr(dev.mean_mm), p99Mm: numberOr(dev.p99_mm) } : null,
    engine: textOr(data.engine),
    strategy: run.strategy,
    wallThickness: run.wallThickness,
  };
}

function handOver(outputPath: string, inputPath: string): HandOver {
  return {
    slot: () => usePipelineStore.getState().setHollowedModel(outputPath),
    library: {
      outputPath,
      inputPath,
      options: { tag: '模型掏空', nameSuffix: '（掏空后）' },
      savedNotice: '掏空后模型已自动存入模型库',
    },
  };
}

export const useHollowStore = create<HollowState>()(
  persist(
    (set, get) => {
      const runs = createToolRuns<HollowFields>(set, {
        tag: 'Hollow',
        words: statusWords('running', 'completed', 'failed', '启动掏空引擎...'),
      });
      const setParam =
        <K extends keyof HollowParams>(key: K) =>
        (value: HollowParams[K]) =>
          set((s) => ({ params: { ...s.params, [key]: value } }));
      return {
        ...initialFields(),
        ownerId: null,
        setInputPath(path, name) {
          runs.supersede();
          set((s) => withInputChosen(s, path, name));
        },
        setStrategy: setParam('strategy'),
        setWallThickness: setParam('wallThickness'),
        setInfillDensity: setParam('infillDensity'),
        setInfillPattern: setParam('infillPattern'),
        setDrainHoleDiameter: setParam('drainHoleDiameter'),
        setDrainHoleCount: setParam('drainHoleCount'),
        setInnerSupportDensity: setParam('innerSupportDensity'),
        setOutputFormat: setParam('outputFormat'),
        reset() {
          runs.supersede();
          set(initialFields());
        },
        async startHollow() {
          const params = get().params;
          if (!params.inputPath) {
            runs.supersede();
            set({ status: 'failed', error: '请先选择输入模型文件' });
            return;
          }
          await runs.run({
            action: 'hollow',
            inputs: [params.inputPath],
            params: ([input]) => hollowBridgeParams(params, input),
            started: { logs: [] },
            done({ data, logs, elapsed }, run) {
              const result = toHollowResult(data, {
                elapsed,
                strategy: params.strategy,
                wallThickness: params.wallThickness,
              });
              run.finish({ logs, result, madeFrom: params.inputPath });
              // Without a file from the engine there is nothing to hand over; the page says so.
              if (result.outputPath) run.handOver(handOver(result.outputPath, params.inputPath));
            },
          });
        },
      };
    },
    {
      name: 'halvard-hollow',
      version: 1,
      storage: localJsonStorage,
      partialize: (s) => ({ params: s.params, modelName: s.modelName, ownerId: s.ownerId }),
      merge: mergeRestored<HollowState>(['running'], undefined, {
        params: {
          strategy: oneOf(HOLLOW_STRATEGIES.map((x) => x.key)),
          infillPattern: oneOf(INFILL_PATTERNS.map((x) => x.key)),
          outputFormat: oneOf(['stl', 'obj', 'glb']),
        },
      }),
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(useHollowStore, (s, store) => {
  s.setInputPath('', '');
  store.setState({ logs: [], error: null });
});

/** The model the page hands on: the hollowed file beside the model it was made from, else that model. */
export function hollowHandOn(s: HollowState): HandedModel | null {
  const hollowed = s.status === 'completed' ? s.result?.outputPath : null;
  return pageModel({ path: hollowed, madeFrom: s.madeFrom }, s.params.inputPath, s.modelName);
}
