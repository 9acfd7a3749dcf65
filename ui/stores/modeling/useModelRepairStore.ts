// The repair page's store: the "repair" bridge action with its repair items, the face-target
// advice made from the viewer's measurements, and the hand-over of the repaired file.
import { booleanOr, numberOr, textOr } from '../../services/bridgeResult';
import { toolOutputPath } from '../../services/toolOutput';
import { createSidecarStore } from '../tools/createSidecarStore';
import { listOf, pageModel, type HandedModel, type HandOver } from '../tools/toolRun';
import { usePipelineStore } from '../usePipelineStore';
import { datedOutputDir } from '../useSettingsStore';

export type RepairKey = 'normalize' | 'unify_normals' | 'watertight' | 'simplify' | 'print_suitability';

export interface RepairItem {
  key: RepairKey;
  label: string;
  icon: string;
  description: string;
  ticked: boolean;
}

/** The repair items in the page's order. */
export const REPAIR_ITEMS: readonly RepairItem[] = [
  { key: 'normalize', label: '归一化尺寸', icon: '📐', description: '统一模型坐标系到标准单位（mm）', ticked: true },
  {
    key: 'unify_normals',
    label: '法线统一',
    icon: '🔄',
    description: '修复法线朝向不一致导致的渲染异常',
    ticked: true,
  },
  { key: 'watertight', label: '水密性修复', icon: '💧', description: '封闭网格漏洞，确保模型可切片打印', ticked: true },
  { key: 'simplify', label: '网格简化', icon: '🔺', description: '智能减面优化性能，保持视觉细节', ticked: false },
  {
    key: 'print_suitability',
    label: '打印适宜性',
    icon: '🖨️',
    description: '综合评估 FDM/SLA 打印可行性',
    ticked: false,
  },
];

/** How the report names each item type, including two the bridge may report unasked. */
export const REPORT_LABELS: Record<string, string> = {
  normalize: '归一化尺寸',
  unify_normals: '统一法线方向',
  watertight: '修复水密性',
  simplify: '简化网格',
  print_suitability: '打印适宜性',
  thicken: '壁厚加固',
  wall_thickness: '壁厚检测',
};

// Item types the page never asks for; dropped before sending if a stored list still holds them.
const NEVER_SENT = new Set(['wall_thickness', 'thicken']);

export const SIMPLIFY_ABOVE = 50_000;
export const DEFAULT_TARGET_FACES = 10_000;

export interface RepairParams {
  inputPath: string;
  repairs: string[];
  targetFaces?: number;
}

export interface RepairReportItem {
  type: string;
  /** "success", "warning" or "failed" (anything else reads as failed). */
  status: string;
  message: string;
}

export interface RepairReport {
  items: RepairReportItem[];
  originalFaces: number | null;
  repairedFaces: number | null;
  /** null: neither the bridge nor a "watertight" item said. */
  watertight: boolean | null;
  /** null: the bridge said nothing and reported no items. */
  printReady: boolean | null;
  warnings: string[];
}

export interface RepairResult {
  outputPath: string;
  report: RepairReport;
  /** Seconds. */
  elapsed: number;
}

export interface FaceRecommendation {
  targetFaces: number;
  shouldSimplify: boolean;
  source: { faceCount: number; minDim: number };
}

interface RepairExtra {
  recommended: FaceRecommendation | null;
  targetFacesTouched: boolean;
  simplifyTouched: boolean;
  applyModelMetrics(metrics: { faceCount: number; minDim: number }): void;
  toggleRepair(key: string): void;
  setTargetFaces(n: number): void;
  repair(): Promise<void>;
}

const roundThousand = (n: number) => Math.floor(n / 1000 + 0.5) * 1000;

/** The face target advised for a model of `faceCount` triangles. */
export function recommendTargetFaces(faceCount: number): { targetFaces: number; shouldSimplify: boolean } {
  if (faceCount > SIMPLIFY_ABOVE) {
    const ratio = faceCount <= 100_000 ? 0.5 : faceCount <= 300_000 ? 0.4 : 0.3;
    return { targetFaces: Math.min(50_000, Math.max(10_000, roundThousand(faceCount * ratio))), shouldSimplify: true };
  }
  return { targetFaces: Math.max(1000, roundThousand(faceCount)), shouldSimplify: false };
}

export function repairOutputPath(inputPath: string): string {
  return toolOutputPath(inputPath, '_repaired.stl', datedOutputDir());
}

function reportItems(list: unknown): RepairReportItem[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((e): e is Record<string, unknown> => e !== null && typeof e === 'object')
    .map((e) => ({
      type: String(e.type ?? ''),
      status: typeof e.status === 'string' && e.status ? e.status : 'success',
      message: typeof e.message === 'string' ? e.message : '',
    }));
}

/** The stored result of a "complete" event; `requestedOutput` stands in for a missing "output_path". */
export function toRepairResult(data: Record<string, unknown>, requestedOutput: string, elapsed: number): RepairResult {
  const items = reportItems(data.report);
  const watertightItem = items.find((i) => i.type === 'watertight');
  return {
    outputPath: textOr(data.output_path) ?? requestedOutput,
    report: {
      items,
      originalFaces: numberOr(data.original_faces),
      repairedFaces: numberOr(data.repaired_faces),
      watertight: booleanOr(data.watertight) ?? (watertightItem ? watertightItem.status === 'success' : null),
      printReady: booleanOr(data.print_ready) ?? (items.length ? !items.some((i) => i.status === 'failed') : null),
      warnings: items.filter((i) => i.status === 'warning').map((i) => i.message),
    },
    elapsed,
  };
}

/** A repaired file goes to the pipeline and the library; it belongs to the model the run started with. */
function handOver(result: RepairResult, params: RepairParams): HandOver | void {
  const outputPath = result.outputPath;
  if (!outputPath) return;
  return {
    slot: () => usePipelineStore.getState().setRepairedModel(outputPath),
    library:
      outputPath === params.inputPath
        ? undefined
        : {
            outputPath,
            inputPath: params.inputPath,
            options: { tag: '模型修复', nameSuffix: '（修复后）' },
            savedNotice: '修复后模型已自动存入模型库',
          },
  };
}

export const DEFAULT_REPAIRS = REPAIR_ITEMS.filter((i) => i.ticked).map((i) => i.key as string);

export const useModelRepairStore = createSidecarStore<RepairParams, RepairResult, RepairExtra>({
  name: 'halvard-model-repair',
  version: 1,
  action: 'repair',
  initialPhase: '启动修复引擎...',
  inputKey: 'inputPath',
  defaultParams: { inputPath: '', repairs: DEFAULT_REPAIRS },
  validateInput: (p) => (p.repairs.length === 0 ? '请至少选择一项修复操作' : null),
  buildSidecarParams: (p) => ({
    input: p.inputPath,
    repairs: p.repairs.filter((r) => !NEVER_SENT.has(r)),
    output: p.inputPath ? repairOutputPath(p.inputPath) : undefined,
    target_faces: p.targetFaces,
  }),
  transformResult: (data, _params, run) =>
    toRepairResult(data, typeof run.sent.output === 'string' ? run.sent.output : '', run.elapsedSeconds),
  onSuccess: handOver,
  forgetForNewUser: (s) => s.setInputPath('', ''),
  partialize: (s) => ({
    params: s.params,
    modelName: s.modelName,
    targetFacesTouched: s.targetFacesTouched,
    simplifyTouched: s.simplifyTouched,
  }),
  restoreRules: {
    params: {
      repairs: listOf((key) => REPAIR_ITEMS.some((i) => i.key === key)),
      // Set once the user or the model's measurements chose a face target.
      targetFaces: (n) => Number.isInteger(n) && (n as number) > 0,
    },
  },
  // Another model's measurements and the user's choices for it do not carry over.
  inputFields: () => ({ recommended: null, targetFacesTouched: false, simplifyTouched: false }),
  extend: (set, get) => ({
    recommended: null,
    targetFacesTouched: false,
    simplifyTouched: false,
    applyModelMetrics({ faceCount, minDim }) {
      const advice = recommendTargetFaces(faceCount);
      const s = get();
      const params = { ...s.params };
      if (!s.targetFacesTouched) params.targetFaces = advice.targetFaces;
      if (advice.shouldSimplify && !params.repairs.includes('simplify') && !s.simplifyTouched)
        params.repairs = [...params.repairs, 'simplify'];
      set({ params, recommended: { ...advice, source: { faceCount, minDim } } });
    },
    toggleRepair(key) {
      set((s) => ({
        params: {
          ...s.params,
          repairs: s.params.repairs.includes(key)
            ? s.params.repairs.filter((r) => r !== key)
            : [...s.params.repairs, key],
        },
        simplifyTouched: s.simplifyTouched || key === 'simplify',
      }));
    },
    setTargetFaces(n) {
      set((s) => ({ params: { ...s.params, targetFaces: n }, targetFacesTouched: true }));
    },
    repair() {
      return get().execute();
    },
  }),
});

/** The model the page hands on: the repaired file beside the model it was made from, else that model. */
export function repairHandOn(s: ReturnType<typeof useModelRepairStore.getState>): HandedModel | null {
  const repaired = s.status === 'success' ? s.result?.outputPath : null;
  return pageModel({ path: repaired, madeFrom: s.madeFrom }, s.params.inputPath, s.modelName);
}
