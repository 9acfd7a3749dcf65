// The workers behind the one-click flow's steps: the photo save and one executor per working step,
// each doing its step through the bridge, the cloud and the slicing page's configuration and
// answering with what it made, or failing with the raw text of what went wrong.
import { hasHost } from '../services/host';
import { createLogger } from '../services/logger';
import { downloadImageTo } from '../services/downloadImage';
import { extOfUrl } from '../services/modelSource';
import { runSidecar } from '../services/sidecar';
import { sameTaskId, type HeldKey, type KeySlot } from '../services/cloud/paidRequest';
import { uploadImage } from '../services/cloud/upload';
import { useAi3DStore } from './modeling/useAi3DStore';
import { datedOutputDir, todayYmd } from './useSettingsStore';
import {
  gcodeSliceParams,
  sliceFailure,
  toSliceResult,
  useSliceParamsStore,
  type SliceResult,
} from './printing/useSliceParamsStore';
import { createToolRuns } from './tools/toolRun';

const log = createLogger('OneClick');

export type StepEngine = 'real' | 'mock' | 'estimate';

/** Paths and addresses handed from step to step. */
export interface RunContext {
  localImagePath?: string;
  processedImagePath?: string;
  publicImageUrl?: string;
  /** The cloud task of this run, kept so that a retry follows it instead of paying for another. */
  cloudTaskId?: string;
  /** The key of the task's creation while its answer is outstanding: a retry sends it again. */
  generateKey?: HeldKey;
  /** The finished task's model, kept so that a retry repeats only the download. */
  cloudModelUrl?: string;
  localModelPath?: string;
  repairedPath?: string;
  stlPath?: string;
  gcodePath?: string;
}

export interface StepOutcome {
  output: string;
  ctxPatch?: Partial<RunContext>;
  engine: StepEngine;
  warning?: string;
}

export interface StepTools {
  onProgress(percent: number, phase?: string): void;
  /** Merges keys into the run's context before the step ends (what a retry must not lose). */
  keep(patch: Partial<RunContext>): void;
  /** False once the run was reset: the step stops where it can and its outcome is dropped. */
  isCurrent(): boolean;
}

export type StepExecutor = (ctx: RunContext, tools: StepTools) => Promise<StepOutcome>;

export const DESKTOP_ONLY = '一键出片需要读写本地文件，请在桌面应用中使用（浏览器预览模式不支持）';
export const GENERATE_TIMEOUT_MS = 900_000;
export const GENERATE_POLL_MS = 3_000;
export const GENERATE_TIMEOUT = 'AI 3D 生成超时（超过 15 分钟），任务可能仍在云端排队，请到「AI 3D 生成」页查看';
export const GENERATE_WAITING = '等待「AI 3D 生成」页的任务完成…';
export const SLICE_ESTIMATE_ONLY = '本次仅完成耗时/耗材估算，未生成可打印 G-code';
export const SLICE_ADVICE =
  SLICE_ESTIMATE_ONLY + '；请安装 OrcaSlicer / PrusaSlicer / Bambu Studio 后到「切片参数」页重试';

/** Thrown into a step whose run was reset; the runner drops it. */
export class RunSuperseded extends Error {
  constructor() {
    super('run superseded');
    this.name = 'RunSuperseded';
  }
}

/** The last component of a path, after the last "/" or "\". */
export function baseName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** The path without a final extension (one with no ".", "/" or "\" after its dot). */
export function withoutExtension(path: string): string {
  return path.replace(/\.[^./\\]*$/, '');
}

/** The photo's extension in lower case, "jpg" when its name has none. */
export function photoExtension(fileName: string): string {
  return /\.([A-Za-z0-9]+)$/.exec(fileName)?.[1]?.toLowerCase() ?? 'jpg';
}

const engineOf = (result: Record<string, unknown>): StepEngine => (result.engine === 'mock' ? 'mock' : 'real');
const textOf = (value: unknown) => (typeof value === 'string' && value ? value : null);

function requireHost() {
  if (!hasHost()) throw new Error(DESKTOP_ONLY);
}

/** The run's output folder, created when missing. */
async function outputFolder(): Promise<string> {
  const fs = await import('../platform/fs');
  let dir = datedOutputDir();
  if (!dir) {
    const { appDataDir } = await import('../platform/path');
    dir = (await appDataDir()) + '/oneclick/' + todayYmd();
  }
  if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
  return dir;
}

/** A bridge that says "complete" without having written its product has not made it. */
async function requireProduct(path: string) {
  const { exists } = await import('../platform/fs');
  if (!(await exists(path))) throw new Error('未找到产物文件: ' + path);
}

/** Writes the chosen photo into the output folder. */
export async function savePhoto(file: File): Promise<{ localPath: string; fileName: string }> {
  requireHost();
  const dir = await outputFolder();
  const fileName = 'oneclick_' + Date.now() + '.' + photoExtension(file.name);
  const localPath = dir + '/' + fileName;
  const { writeFile } = await import('../platform/fs');
  await writeFile(localPath, new Uint8Array(await file.arrayBuffer()));
  log.info('照片已落盘: ' + localPath);
  return { localPath, fileName };
}

const preprocess: StepExecutor = async (ctx, { onProgress, isCurrent }) => {
  requireHost();
  const input = ctx.localImagePath;
  if (!input) throw new Error('缺少已上传的照片，请重新上传');
  const requested = withoutExtension(input) + '_processed.png';
  const { data, logs } = await runSidecar(
    {
      action: 'image_process',
      params: {
        input,
        operations: [{ type: 'auto_enhance' }, { type: 'remove_bg' }],
        output: requested,
        output_format: 'png',
        quality: 95,
      },
    },
    (percent, phase) => onProgress(percent * 0.6, phase),
  );
  const processed = textOf(data.output_path) ?? requested;
  await requireProduct(processed);
  const skipped = logs.find((line) => line.includes('跳过'));

  // A run reset meanwhile asks for no consent and uploads nothing.
  if (!isCurrent()) throw new RunSuperseded();
  onProgress(70, '上传照片到云端');
  const { readFile } = await import('../platform/fs');
  const bytes = await readFile(processed);
  const file = new File([bytes as BlobPart], baseName(processed), { type: 'image/png' });
  const { data: uploaded } = await uploadImage(file, { sensitive: true });
  const publicImageUrl = uploaded?.url;
  if (!publicImageUrl) throw new Error('照片上传成功但未返回访问地址，请重试');

  onProgress(100, '预处理完成');
  return {
    output: baseName(processed),
    ctxPatch: { processedImagePath: processed, publicImageUrl },
    engine: engineOf(data),
    ...(skipped ? { warning: '部分增强操作未生效（' + skipped + '），已使用原图效果继续' } : {}),
  };
};

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Waits until `ended` resolves, looking every 3 s whether the run was reset (then the step stops,
 * and the cloud task goes on in the generation store) and, when `deadline` is given, whether its
 * time is up. Resolves false when the time ran out first.
 */
async function waitForEnd(ended: () => Promise<unknown>, tools: StepTools, deadline?: number): Promise<boolean> {
  const end = ended().then(() => true);
  for (;;) {
    if (!tools.isCurrent()) throw new RunSuperseded();
    if (deadline !== undefined && Date.now() > deadline) return false;
    if (await Promise.race([end, wait(GENERATE_POLL_MS).then(() => false)])) return true;
  }
}

/**
 * The cloud model of this run. The generation store follows the task; this run waits for its end.
 * A kept task is followed again, a new one is created only when the run has none, and never over
 * another generation under way (the AI 3D page's): that one is waited for first. A task the cloud
 * reported failed is forgotten, so that the next try makes a new one (the flow asks before that).
 */
async function generatedModelUrl(ctx: RunContext, publicImageUrl: string, tools: StepTools): Promise<string> {
  const ai = useAi3DStore.getState;
  let taskId = ctx.cloudTaskId;
  if (taskId !== undefined) {
    const s = ai();
    if (sameTaskId(s.currentTask?.taskId, taskId) && s.status === 'success' && s.modelUrl) return s.modelUrl;
  }
  const other = ai().taskUnderWay();
  if (other !== undefined && other !== taskId) {
    tools.onProgress(0, GENERATE_WAITING);
    await waitForEnd(() => ai().ended(), tools);
  }

  if (taskId === undefined) {
    ai().reset();
    ai().setMode('image_to_3d');
    ai().setInputImage(publicImageUrl);
    tools.onProgress(5, '提交 AI 建模任务');
    // The run keeps the creation's key: "重试" after a lost answer gets the task paid for then.
    let held: HeldKey | null = ctx.generateKey ?? null;
    const keySlot: KeySlot = {
      get: () => held,
      set: (key) => {
        held = key;
        tools.keep({ generateKey: key ?? undefined });
      },
    };
    const created = await ai().createTask({ keySlot, intervalMs: GENERATE_POLL_MS });
    if (created === null) {
      if (!tools.isCurrent()) throw new RunSuperseded();
      throw new Error(ai().error || '创建 AI 3D 生成任务失败（请检查登录状态与金币余额）');
    }
    taskId = created;
    tools.keep({ cloudTaskId: taskId });
  } else if (ai().taskUnderWay() !== taskId) {
    ai().resumeTask(taskId, publicImageUrl, { intervalMs: GENERATE_POLL_MS });
    tools.onProgress(5, 'AI 建模中');
  }

  // The clock starts once the task exists; the store's reads move the step's progress.
  const id = taskId;
  const stopProgress = useAi3DStore.subscribe((s) => {
    if (tools.isCurrent() && ai().taskUnderWay() === id) tools.onProgress(Math.min(80, s.progress * 0.8), 'AI 建模中');
  });
  try {
    if (!(await waitForEnd(() => ai().ended(id), tools, Date.now() + GENERATE_TIMEOUT_MS))) {
      ai().markGenerateInterrupted('一键出片等待超时', id);
      throw new Error(GENERATE_TIMEOUT);
    }
  } finally {
    stopProgress();
  }

  const s = ai();
  const mine = sameTaskId(s.currentTask?.taskId, id);
  if (mine && s.status === 'success' && s.modelUrl) return s.modelUrl;
  if (mine && s.currentTask?.status === 'failed') tools.keep({ cloudTaskId: undefined });
  throw new Error(s.error || 'AI 3D 生成失败，请更换照片后重试');
}

const generate: StepExecutor = async (ctx, tools) => {
  requireHost();
  const publicImageUrl = ctx.publicImageUrl;
  if (!publicImageUrl) throw new Error('缺少可提交的照片地址，请重新执行预处理');
  const modelUrl = ctx.cloudModelUrl ?? (await generatedModelUrl(ctx, publicImageUrl, tools));
  if (!tools.isCurrent()) throw new RunSuperseded();
  tools.keep({ cloudModelUrl: modelUrl });

  tools.onProgress(85, '下载模型到本地');
  const dir = await outputFolder();
  const ext = extOfUrl(modelUrl) || 'glb';
  const saved = await downloadImageTo(modelUrl, 'oneclick_model_' + Date.now() + '.' + ext, dir);
  tools.onProgress(100, '生成完成');
  return { output: saved.fileName, ctxPatch: { localModelPath: saved.localPath }, engine: 'real' };
};

const repair: StepExecutor = async (ctx, { onProgress }) => {
  const input = ctx.localModelPath;
  if (!input) throw new Error('缺少已生成的模型文件，请重新执行 AI 3D 生成');
  const requested = withoutExtension(input) + '_repaired.glb';
  const { data } = await runSidecar(
    { action: 'repair', params: { input, repairs: ['normalize', 'unify_normals', 'watertight'], output: requested } },
    onProgress,
  );
  const repaired = textOf(data.output_path) ?? requested;
  await requireProduct(repaired);
  const engine = engineOf(data);
  const warning =
    engine === 'mock'
      ? '修复引擎不可用，本步未对模型做实际改动'
      : data.watertight === false
        ? '模型仍非水密，打印可能出现破面，建议到「模型修复」页手动处理'
        : undefined;
  return { output: baseName(repaired), ctxPatch: { repairedPath: repaired }, engine, ...(warning ? { warning } : {}) };
};

const convert: StepExecutor = async (ctx, { onProgress }) => {
  const input = ctx.repairedPath ?? ctx.localModelPath;
  if (!input) throw new Error('缺少待转换的模型文件');
  const requested = withoutExtension(input) + '_print.stl';
  const { data } = await runSidecar(
    { action: 'convert', params: { input, output: requested, print3d: true } },
    onProgress,
  );
  const stlPath = textOf(data.stl_path) ?? requested;
  await requireProduct(stlPath);
  return { output: baseName(stlPath), ctxPatch: { stlPath }, engine: engineOf(data) };
};

interface OwnSlice {
  sliceResult: SliceResult | null;
  sliceError: string | null;
  sliceErrorCode: string | null;
}

/**
 * Slices the run's STL in a run of the flow's own, with the slicing page's configuration as it
 * stands now. The page's model, result and "真实切片" switch stay the user's: a model handed to the
 * page or a slice started there meanwhile neither ends this slice nor takes its place.
 */
async function sliceOwn(stlPath: string): Promise<OwnSlice> {
  let sliced: OwnSlice = { sliceResult: null, sliceError: null, sliceErrorCode: null };
  const runs = createToolRuns<OwnSlice>((change) => (sliced = { ...sliced, ...change }), {
    tag: 'OneClick',
    words: { started: {}, failed: sliceFailure },
  });
  const { config } = useSliceParamsStore.getState();
  await runs.run({
    action: 'gcode_slice',
    params: () => gcodeSliceParams(stlPath, config),
    done: ({ data }, run) => run.finish({ sliceResult: toSliceResult(data) }),
  });
  return sliced;
}

const slice: StepExecutor = async (ctx, { onProgress }) => {
  const stlPath = ctx.stlPath;
  if (!stlPath) throw new Error('缺少待切片的 STL 文件');
  onProgress(20, '调用切片器');
  const { sliceResult, sliceError, sliceErrorCode } = await sliceOwn(stlPath);
  onProgress(100, '切片完成');
  // A model that does not fit the printer is no estimate: the run stops with the sizes, and the
  // page offers the size tool.
  if (sliceErrorCode === 'MODEL_TOO_LARGE') throw new Error(sliceError ?? '模型尺寸超出打印机成型空间');
  const gcode = sliceResult?.outputPath ?? '';
  let missing: string | null = null;
  if (gcode) {
    if (sliceResult?.engine === 'mock') return { output: baseName(gcode), engine: 'mock' };
    if (hasHost()) {
      const { exists } = await import('../platform/fs');
      if (await exists(gcode)) return { output: baseName(gcode), ctxPatch: { gcodePath: gcode }, engine: 'real' };
    }
    missing = '未找到产物文件: ' + gcode;
  }
  const cause = sliceError ?? missing;
  // Installing a slicer helps only when none was found.
  const noSlicer = !cause || sliceErrorCode === 'SLICER_NOT_FOUND';
  return {
    output: baseName(stlPath),
    engine: 'estimate',
    warning: (cause ? cause + '。' : '未检测到切片器。') + (noSlicer ? SLICE_ADVICE : SLICE_ESTIMATE_ONLY),
  };
};

export const STEP_EXECUTORS = { preprocess, generate, repair, convert, slice } as const;

export type WorkingStep = keyof typeof STEP_EXECUTORS;
