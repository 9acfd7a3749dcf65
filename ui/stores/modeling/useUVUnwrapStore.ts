// The UV unwrap page's store: texture coordinates for a model from the "uv_unwrap" bridge action,
// written as a GLB beside the model.
import { numberOr, textOr } from '../../services/bridgeResult';
import { toolOutputPath } from '../../services/toolOutput';
import { createSidecarStore } from '../tools/createSidecarStore';
import { pageModel, type HandedModel } from '../tools/toolRun';

export type UVMethod = 'smart' | 'box' | 'cylinder' | 'sphere';

export const UV_METHODS: ReadonlyArray<{ key: UVMethod; label: string; description: string }> = [
  { key: 'smart', label: '智能展开', description: '自动检测接缝，适合复杂模型' },
  { key: 'box', label: '方体投影', description: '6面投影，适合方块状模型' },
  { key: 'cylinder', label: '圆柱投影', description: '圆柱展开，适合管状模型' },
  { key: 'sphere', label: '球体投影', description: '球面展开，适合球状模型' },
];

export interface UVUnwrapParams {
  inputPath: string;
  method: UVMethod;
  texelDensity: number;
  seamTolerance: number;
}

export interface UVUnwrapResult {
  outputPath: string;
  /** Null when the bridge gave no figure. */
  islandCount: number | null;
  /** Fraction 0..1 of the UV square the islands cover; null when the bridge gave no figure. */
  coverage: number | null;
  /** Seconds, measured from start to completion. */
  elapsed: number;
}

interface UVUnwrapExtra {
  setMethod(method: UVMethod): void;
  setTexelDensity(n: number): void;
  setSeamTolerance(x: number): void;
  unwrap(): Promise<void>;
}

export const DEFAULT_UV_PARAMS: UVUnwrapParams = {
  inputPath: '',
  method: 'smart',
  texelDensity: 1024,
  seamTolerance: 0.01,
};

export const uvOutputPath = (model: string) => toolOutputPath(model, '_uv.glb');

/** "UV 覆盖率" as shown: the percentage with one decimal; "—" without a figure. */
export const coveragePercent = (coverage: number | null) =>
  coverage === null ? '—' : (coverage * 100).toFixed(1) + '%';

/** How full the seam-quality bar is, in percent; null without a coverage figure. */
export const seamQualityPercent = (coverage: number | null) => (coverage === null ? null : (1 - coverage * 0.1) * 100);

export const useUVUnwrapStore = createSidecarStore<UVUnwrapParams, UVUnwrapResult, UVUnwrapExtra>({
  name: 'halvard-uv-unwrap',
  action: 'uv_unwrap',
  forgetForNewUser: (s) => s.setInputPath('', ''),
  initialPhase: '启动UV展开引擎...',
  inputKey: 'inputPath',
  defaultParams: DEFAULT_UV_PARAMS,
  validateInput: (p) => (p.inputPath ? null : '请先选择模型文件'),
  buildSidecarParams: (p) => ({
    input: p.inputPath,
    method: p.method,
    texel_density: p.texelDensity,
    seam_tolerance: p.seamTolerance,
    output: uvOutputPath(p.inputPath),
  }),
  transformResult: (data, _params, run) => ({
    outputPath: textOr(data.output_path) ?? textOr(run.sent.output) ?? '',
    islandCount: numberOr(data.island_count),
    coverage: numberOr(data.coverage),
    elapsed: run.elapsedSeconds,
  }),
  extend: (set, get) => ({
    setMethod: (method) => set((s) => ({ params: { ...s.params, method } })),
    setTexelDensity: (texelDensity) => set((s) => ({ params: { ...s.params, texelDensity } })),
    setSeamTolerance: (seamTolerance) => set((s) => ({ params: { ...s.params, seamTolerance } })),
    unwrap: () => get().execute(),
  }),
});

/** The model the page hands on: the unwrapped file beside the model it was made from, else that model. */
export function uvHandOn(s: ReturnType<typeof useUVUnwrapStore.getState>): HandedModel | null {
  return pageModel({ path: s.result?.outputPath, madeFrom: s.madeFrom }, s.params.inputPath, s.modelName);
}
