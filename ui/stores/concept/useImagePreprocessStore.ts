// Image pre-processing: one operation at a time on one image, locally through the bridge or paid in the cloud.
import { create } from 'zustand';
import { randomBase36 } from '../../services/assetIds';
import { cloudSession } from '../../services/cloud/api';
import { BAD_ANSWER, BAD_ANSWER_CODE, isRefusal, PaidKey } from '../../services/cloud/paidRequest';
import { cloudImageProcess, getCost, type CloudImageProcessResult } from '../../services/cloud/seedream';
import { uploadImage } from '../../services/cloud/upload';
import { downloadImageTo } from '../../services/downloadImage';
import { ApiError, messageOf } from '../../services/errors';
import { friendlyError } from '../../services/feedback/friendlyError';
import { toast } from '../../services/feedback/toast';
import { readLocalImage } from '../../services/imageFiles';
import { measureImageUrl } from '../../services/imageSize';
import { startWatchedSidecarTask } from '../../services/sidecar';
import { ownedByUser } from '../formOwner';
import { useAuthStore } from '../useAuthStore';
import { generatedName, useImageLibraryStore } from '../assets/useImageLibraryStore';
import { usePipelineStore } from '../usePipelineStore';
import { createToolRuns, runDuration, type ToolRun } from '../tools/toolRun';

export type PreprocessOperationType =
  | 'crop'
  | 'resize'
  | 'rotate'
  | 'brightness'
  | 'contrast'
  | 'sharpen'
  | 'denoise'
  | 'auto_enhance'
  | 'remove_bg'
  | 'upscale'
  | 'enhance_face'
  | 'style_transfer'
  | 'ai_repair';

export interface PreprocessOperationInfo {
  type: PreprocessOperationType;
  label: string;
  icon: string;
  desc: string;
  local: boolean;
  remote: boolean;
}

export const PREPROCESS_OPERATIONS: PreprocessOperationInfo[] = [
  { type: 'crop', label: '裁剪', icon: '✂️', desc: '裁剪图片区域', local: true, remote: false },
  { type: 'resize', label: '缩放', icon: '📐', desc: '调整图片分辨率', local: true, remote: false },
  { type: 'rotate', label: '旋转', icon: '🔄', desc: '旋转图片角度', local: true, remote: false },
  { type: 'brightness', label: '亮度', icon: '☀️', desc: '调整图片亮度', local: true, remote: false },
  { type: 'contrast', label: '对比度', icon: '🎨', desc: '调整图片对比度', local: true, remote: false },
  { type: 'sharpen', label: '锐化', icon: '🔍', desc: '增强图片细节清晰度', local: true, remote: false },
  { type: 'denoise', label: '降噪', icon: '🌫️', desc: '去除图片噪点', local: true, remote: false },
  { type: 'auto_enhance', label: '智能增强', icon: '✨', desc: '自动优化对比度与清晰度', local: true, remote: false },
  {
    type: 'remove_bg',
    label: '去背景',
    icon: '🖼️',
    desc: '移除背景（本地 GrabCut 前景分割）',
    local: true,
    remote: false,
  },
  {
    type: 'upscale',
    label: '超分放大',
    icon: '🔬',
    desc: '放大 2x/4x（本地 Lanczos 插值）',
    local: true,
    remote: true,
  },
  { type: 'enhance_face', label: '人脸增强', icon: '👤', desc: 'AI 增强人脸细节', local: false, remote: true },
  { type: 'style_transfer', label: '风格转换', icon: '🎭', desc: 'AI 艺术风格重绘', local: false, remote: true },
  { type: 'ai_repair', label: '深度修复', icon: '🩹', desc: 'AI 深度去噪 / 老照片修复', local: false, remote: true },
];

export const operationInfo = (type: string) => PREPROCESS_OPERATIONS.find((op) => op.type === type);
export const operationLabel = (type: string) => operationInfo(type)?.label ?? type;

/** An operation with the fields of its type (x, width, angle, value, scale, style, ...). */
export interface ImageOperation {
  type: string;
  [field: string]: unknown;
}

export interface ImageSize {
  width: number;
  height: number;
}

export interface QualityScore {
  sharpness: number;
  brightness: number;
  contrast: number;
  overall: number;
}

export interface ProcessResult {
  outputPath: string;
  elapsed: number;
  originalSize: ImageSize;
  outputSize: ImageSize;
  qualityScore?: QualityScore;
  engine?: string;
}

export interface ProcessHistoryEntry {
  inputPath: string;
  outputPath: string;
  operations: ImageOperation[];
  result: ProcessResult;
}

export type PreprocessStatus = 'idle' | 'running' | 'completed' | 'failed' | 'cancelled';
export type PreprocessMode = 'local' | 'remote';
export type BaseMode = 'chain' | 'original';
export type OutputFormat = 'png' | 'jpg' | 'webp';

interface RunState {
  status: PreprocessStatus;
  progress: number;
  currentPhase: string;
  currentStep: number | undefined;
  totalSteps: number | undefined;
  logs: string[];
  result: ProcessResult | null;
  error: string | null;
  savedToLibrary: boolean;
}

interface PreprocessFields extends RunState {
  inputPath: string;
  mode: string;
  baseMode: BaseMode;
  history: ProcessHistoryEntry[];
  operations: ImageOperation[];
  quality: number;
  outputFormat: OutputFormat;
}

interface PreprocessState extends PreprocessFields {
  setInputPath(path: string): void;
  setBaseMode(mode: BaseMode): void;
  getEffectiveInput(): string;
  undoLastStep(): void;
  setMode(mode: string): void;
  toggleOperation(op: ImageOperation): void;
  updateOperation(type: string, fields: Record<string, unknown>): void;
  removeOperation(type: string): void;
  clearOperations(): void;
  setQuality(value: number): void;
  setOutputFormat(value: OutputFormat): void;
  startProcess(): Promise<void>;
  cancelProcess(): void;
  reset(): void;
  /** Stores the result in the image library; the success is said once the row is stored. */
  saveResultToLibrary(): Promise<void>;
}

export const MAX_LOG_LINES = 300;
export const WATCHDOG_INTERVAL_MS = 10_000;
export const STALL_TIMEOUT_MS = 120_000;
export const CLOUD_RETRY_DELAY_MS = 3_000;
export const CLOUD_READY_OPERATIONS = ['upscale', 'style_transfer', 'ai_repair', 'enhance_face'];

const TIMEOUT_ERROR = '处理超时：本地引擎可能已崩溃，请重试';
const LOCAL_FILE_NEEDED = '本地处理需要本地图片文件，请先将该图片下载到本地或改用云端处理';
const RETRY_WORDS = ['超时', '网络', 'timeout', 'network', 'internalerror', '稍后重试'];

const isWebAddress = (path: string) => /^https?:\/\//i.test(path);

const initialRun = (): RunState => ({
  status: 'idle',
  progress: 0,
  currentPhase: '',
  currentStep: 0,
  totalSteps: 0,
  logs: [],
  result: null,
  error: null,
  savedToLibrary: false,
});

const initialFields = (): PreprocessFields => ({
  ...initialRun(),
  inputPath: '',
  mode: 'local',
  baseMode: 'chain',
  history: [],
  operations: [],
  quality: 90,
  outputFormat: 'png',
});

let savingToLibrary = false;

/** A download that outlived its run: nothing more is started, written or shown. */
class RunSuperseded extends Error {}

/**
 * The paid parts of a cloud chain, kept until it completes or its input, its steps or its user
 * change: the upload of its input, each step's idempotency key, and the answers of the steps that
 * succeeded. A re-run of the same chain after a failure sends the same upload and keys and reuses
 * the answers, so that no step is paid twice. A definite refusal drops that step's key.
 */
interface CloudChain {
  input: string;
  steps: string;
  user: string | null;
  upload: string | null;
  keys: PaidKey[];
  answers: ({ body: string; url: string; costGold?: number } | undefined)[];
}
let chain: CloudChain | null = null;

function chainFor(input: string, operations: ImageOperation[]): CloudChain {
  const steps = JSON.stringify(operations);
  const user = cloudSession().userId();
  if (chain && chain.input === input && chain.steps === steps && chain.user === user) return chain;
  chain = { input, steps, user, upload: null, keys: operations.map(() => new PaidKey()), answers: [] };
  return chain;
}

const isRetryable = (message: string) => {
  const lower = message.toLowerCase();
  return RETRY_WORDS.some((word) => lower.includes(word));
};

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function sizeOf(value: unknown): ImageSize {
  const v = value as Partial<ImageSize> | null | undefined;
  return v && typeof v === 'object'
    ? { width: Number(v.width) || 0, height: Number(v.height) || 0 }
    : { width: 0, height: 0 };
}

/**
 * The image a cloud step answered: an http(s) address or an image data URL. Anything else (a path
 * on the service's side, nothing at all) is no result, though the step may have been charged.
 */
function processedImageOf(answer: { data?: { url?: unknown } | null } | null | undefined): string {
  const url = answer?.data?.url;
  if (typeof url === 'string' && /^(https?:\/\/|data:image\/)/i.test(url.trim())) return url.trim();
  throw new ApiError(BAD_ANSWER_CODE, BAD_ANSWER);
}

/** The style-transfer body fields; no other cloud operation sends its own fields. */
function cloudBody(imageUrl: string, op: ImageOperation) {
  const body: Parameters<typeof cloudImageProcess>[0] = { imageUrl, operation: op.type };
  if (op.type !== 'style_transfer') return body;
  if (op.style) body.style = String(op.style);
  const prompt = typeof op.prompt === 'string' ? op.prompt.trim() : '';
  if (prompt) body.prompt = prompt;
  const negative = typeof op.negativePrompt === 'string' ? op.negativePrompt.trim() : '';
  if (negative) body.negativePrompt = negative;
  if (typeof op.strength === 'number') body.strength = op.strength;
  if (op.resolution) body.resolution = String(op.resolution);
  return body;
}

/** A local input uploaded (with the sensitive-data consent); a web address is used as it is. */
async function ensureRemoteImage(input: string): Promise<string> {
  if (isWebAddress(input)) return input;
  const name = input.split(/[/\\]/).pop() || 'input.png';
  const file = await readLocalImage(input, name);
  const { data } = await uploadImage(file, { sensitive: true });
  return data.url;
}

// One run at a time in either mode: a new run, a cancel, another input or a reset supersedes the
// one under way, which then writes nothing more (and stops listening to its bridge task).
const runs = createToolRuns<PreprocessFields>((change) => useImagePreprocessStore.setState(change), {
  tag: 'ImagePreprocess',
  words: {
    started: { ...initialRun(), status: 'running', currentPhase: '启动中…' },
    finished: { status: 'completed', progress: 100 },
    failed: (error) => ({ status: 'failed', error }),
  },
});

export const useImagePreprocessStore = create<PreprocessState>()((set, get) => {
  const appendLogs = (lines: string[]) => set((s) => ({ logs: [...s.logs, ...lines].slice(-MAX_LOG_LINES) }));
  const log = (line: string) => appendLogs([line]);

  /** The local image a run reads: a web address is downloaded first and replaces the input for good. */
  async function localImage(run: ToolRun<PreprocessFields>, input: string): Promise<string> {
    if (!isWebAddress(input)) return input;
    run.write({ currentPhase: '下载云端图片' });
    log('[本地] 输入为云端图片，正在自动下载到本地…');
    const downloaded = await downloadImageTo(input);
    if (!run.isCurrent()) throw new RunSuperseded();
    const path = downloaded.localPath;
    if (!path || /^(memory:|http:|https:|data:)/i.test(path)) throw new Error(LOCAL_FILE_NEEDED);
    run.write({ inputPath: path });
    log('[本地] 已下载到本地：' + downloaded.fileName);
    return path;
  }

  async function runLocalProcess(run: ToolRun<PreprocessFields>, input: string) {
    // What the step started from, for its history entry.
    let stepInput = input;
    const stepOperations = get().operations.map((op) => ({ ...op }));
    const { operations, quality, outputFormat } = get();
    await runs.follow(run, {
      async start(onEvent) {
        stepInput = await localImage(run, input);
        return startWatchedSidecarTask(
          { action: 'image_process', params: { input: stepInput, operations, quality, output_format: outputFormat } },
          onEvent,
        );
      },
      startFailed(e) {
        const text = friendlyError(messageOf(e));
        toast.error(text);
        return { text, change: { currentPhase: '启动失败' } };
      },
      progress: (e) => ({
        progress: Number(e.percent) || 0,
        currentPhase: typeof e.phase === 'string' ? e.phase : '',
        currentStep: typeof e.step === 'number' ? e.step : undefined,
        totalSteps: typeof e.total === 'number' ? e.total : undefined,
      }),
      logs: (messages) => ({ logs: [...get().logs, ...messages].slice(-MAX_LOG_LINES) }),
      complete(e, run) {
        const result: ProcessResult = {
          outputPath: typeof e.output_path === 'string' ? e.output_path : '',
          elapsed: runDuration(e.elapsed, run),
          originalSize: sizeOf(e.original_size),
          outputSize: sizeOf(e.output_size),
          qualityScore: (e.quality_score as QualityScore | undefined) ?? undefined,
        };
        const { history } = get();
        run.finish({
          currentPhase: '处理完成',
          result,
          history: result.outputPath
            ? [...history, { inputPath: stepInput, outputPath: result.outputPath, operations: stepOperations, result }]
            : history,
        });
        // An answer without a file leaves the processed image the pipeline already holds.
        const output = result.outputPath;
        if (output) run.handOver({ slot: () => usePipelineStore.getState().setProcessedImage(output) });
      },
      failed: ({ code, message }) =>
        code === 'CANCELLED'
          ? { text: '', change: { status: 'cancelled', error: null, currentPhase: '已取消' } }
          : { text: friendlyError(message), change: { currentPhase: '处理失败' } },
      stall: {
        afterMs: STALL_TIMEOUT_MS,
        everyMs: WATCHDOG_INTERVAL_MS,
        failed() {
          toast.error('处理超时，引擎可能已崩溃，请重试');
          return { text: TIMEOUT_ERROR, change: { currentPhase: '处理超时' } };
        },
      },
    });
  }

  async function runCloudProcess(run: ToolRun<PreprocessFields>, input: string) {
    const ops = get().operations;
    const total = ops.length + 1;
    const started = Date.now();
    let coins = 0;
    let fallbackPrice: number | null = null;
    let priceQueryFailed = false;
    let charging = false;
    // A failure of a paid step itself: whether its coins came back is then the service's to say.
    let failedInStep = false;
    const current = run.isCurrent;
    try {
      const unavailable = ops.filter((op) => !CLOUD_READY_OPERATIONS.includes(op.type));
      if (unavailable.length > 0) {
        throw new Error('以下云端操作尚未接入真实 API：' + unavailable.map((op) => operationLabel(op.type)).join('、'));
      }
      run.write({ currentPhase: '上传原图…', progress: 5, currentStep: 0, totalSteps: total });
      const paid = chainFor(input, ops);
      let imageUrl = paid.upload ?? (await ensureRemoteImage(input));
      paid.upload = imageUrl;
      if (!current()) return;
      const inputSize = await measureImageUrl(imageUrl);
      if (!current()) return;
      log('[云端] 原图上传成功');

      for (let m = 0; m < ops.length; m++) {
        const op = ops[m];
        const label = operationLabel(op.type);
        run.write({
          currentPhase: '云端处理: ' + label,
          currentStep: m + 1,
          totalSteps: total,
          progress: Math.round(((m + 1) / total) * 90),
        });
        log('[云端] 开始 ' + label + '…');
        const body = cloudBody(imageUrl, op);
        const bodyText = JSON.stringify(body);
        const done = paid.answers[m]?.body === bodyText ? paid.answers[m] : undefined;
        const send = () => paid.keys[m].send(body, (key) => cloudImageProcess(body, key));
        let answer: { data: CloudImageProcessResult };
        charging = true;
        failedInStep = true;
        try {
          answer = done ? { data: { url: done.url, costGold: done.costGold } } : await send();
        } catch (e) {
          if (!current()) throw e;
          if (!isRetryable(messageOf(e))) throw e;
          log('[云端] ' + label + ' 失败，3s 后重试…');
          await delay(CLOUD_RETRY_DELAY_MS);
          if (!current()) return;
          answer = await send();
        }
        if (!current()) return;
        imageUrl = processedImageOf(answer);
        failedInStep = false;
        paid.answers[m] = { body: bodyText, url: imageUrl, costGold: answer.data.costGold };
        const charged = answer.data.costGold;
        let cost: number;
        let note = '';
        if (typeof charged === 'number' && charged >= 0) {
          cost = charged;
        } else {
          if (fallbackPrice === null && !priceQueryFailed) {
            try {
              const price = (await getCost('image-to-image', 1)).data;
              if (typeof price === 'number') fallbackPrice = price;
              else priceQueryFailed = true;
            } catch {
              priceQueryFailed = true;
            }
            if (!current()) return;
          }
          if (fallbackPrice !== null) {
            cost = fallbackPrice;
            note = '（按图生图单价估算）';
          } else {
            cost = 0;
            note = '（扣费信息获取失败）';
            toast.warning('金币扣费信息获取失败，将以实际扣费为准');
          }
        }
        coins += cost;
        log('[云端] ' + label + ' 完成，消耗 ' + cost + ' 金币' + note);
      }

      const outputSize = await measureImageUrl(imageUrl);
      if (!current()) return;
      const result: ProcessResult = {
        outputPath: imageUrl,
        elapsed: (Date.now() - started) / 1000,
        originalSize: inputSize.width > 0 ? inputSize : outputSize,
        outputSize,
        engine: 'cloud',
      };
      run.write({
        status: 'completed',
        progress: 100,
        currentPhase: '云端处理完成',
        currentStep: total,
        totalSteps: total,
        result,
      });
      chain = null;
      usePipelineStore.getState().setProcessedImage(imageUrl);
      void useAuthStore.getState().fetchUserInfo();
      toast.success(coins > 0 ? `云端处理完成，共消耗 ${coins} 金币` : '云端处理完成');
    } catch (e) {
      if (!current()) return;
      const text = friendlyError(messageOf(e));
      run.write({ status: 'failed', error: text, currentPhase: '云端处理失败' });
      // Coins are said to be back only when the service refused the step; an answer that was lost
      // or unusable may have come after the charge.
      const refunded = !failedInStep || isRefusal(e);
      const spent = refunded
        ? `（已成功步骤消耗 ${coins} 金币，失败步骤金币已自动退回）`
        : `（已成功步骤消耗 ${coins} 金币，失败步骤是否扣费请在创作订单中核实）`;
      toast.error(coins > 0 ? text + spent : text);
      void useAuthStore.getState().fetchUserInfo();
    } finally {
      // A superseded run shows nothing more, but what it was charged shows in the balance.
      if (!current() && charging) void useAuthStore.getState().fetchUserInfo();
    }
  }

  return {
    ...initialFields(),

    setInputPath(path) {
      runs.supersede();
      set({ ...initialRun(), inputPath: path, history: [] });
    },

    setBaseMode(mode) {
      set({ baseMode: mode });
    },

    getEffectiveInput() {
      const { baseMode, history, inputPath } = get();
      return baseMode === 'chain' && history.length > 0 ? history[history.length - 1].outputPath : inputPath;
    },

    undoLastStep() {
      const { history, inputPath } = get();
      if (history.length === 0) {
        toast.info('没有可撤销的处理步骤');
        return;
      }
      const remaining = history.slice(0, -1);
      const previous = remaining[remaining.length - 1];
      if (previous) {
        set({
          history: remaining,
          result: previous.result,
          status: 'completed',
          progress: 100,
          currentPhase: '已撤销到上一步结果',
          error: null,
          savedToLibrary: false,
        });
        usePipelineStore.getState().setProcessedImage(previous.outputPath);
        toast.success(`已撤销，回到第 ${remaining.length} 步结果`);
      } else {
        set({
          history: remaining,
          result: null,
          status: 'idle',
          progress: 0,
          currentPhase: '',
          error: null,
          savedToLibrary: false,
        });
        usePipelineStore.getState().setProcessedImage(inputPath);
        toast.success('已撤销全部步骤，回到原图');
      }
    },

    setMode(mode) {
      const flag = mode === 'local' ? 'local' : 'remote';
      set((s) => ({ mode, operations: s.operations.filter((op) => operationInfo(op.type)?.[flag] === true) }));
    },

    toggleOperation(op) {
      set((s) => ({ operations: s.operations.some((o) => o.type === op.type) ? [] : [{ ...op }] }));
    },

    updateOperation(type, fields) {
      set((s) => ({ operations: s.operations.map((op) => (op.type === type ? { ...op, ...fields } : op)) }));
    },

    removeOperation(type) {
      set((s) => ({ operations: s.operations.filter((op) => op.type !== type) }));
    },

    clearOperations() {
      set({ operations: [] });
    },

    setQuality(value) {
      set({ quality: value });
    },

    setOutputFormat(value) {
      set({ outputFormat: value });
    },

    async startProcess() {
      const { inputPath, operations, mode } = get();
      if (!inputPath) {
        toast.warning('请先选择图片');
        return;
      }
      if (operations.length === 0) {
        toast.warning('请至少选择一个处理操作');
        return;
      }
      const run = runs.start();
      run.write({ ...runs.words.started, totalSteps: operations.length + 1 });
      if (mode === 'local') await runLocalProcess(run, get().getEffectiveInput());
      else await runCloudProcess(run, inputPath);
    },

    cancelProcess() {
      runs.supersede();
      set({ status: 'cancelled', currentPhase: '已取消' });
    },

    reset() {
      runs.supersede();
      set({ ...initialRun(), history: [] });
    },

    async saveResultToLibrary() {
      const { result, savedToLibrary, outputFormat } = get();
      if (!result) {
        toast.warning('暂无可保存的处理结果');
        return;
      }
      if (savedToLibrary) {
        toast.info('该结果已保存到图片库');
        return;
      }
      // A second press while the row is being written adds nothing.
      if (savingToLibrary) return;
      const now = new Date();
      const format = outputFormat || 'png';
      const library = useImageLibraryStore.getState();
      savingToLibrary = true;
      let saved: boolean;
      try {
        saved =
          result.engine === 'cloud' || isWebAddress(result.outputPath)
            ? (await library.addServerAsset({
                remoteUrl: result.outputPath,
                name: generatedName('AI增强_', now),
                width: result.outputSize.width,
                height: result.outputSize.height,
                format,
                tags: ['AI增强'],
              })) !== null
            : await library.addImage({
                id: `processed-${now.getTime()}-${randomBase36()}`,
                name: generatedName('预处理_', now),
                localPath: result.outputPath,
                width: result.outputSize.width,
                height: result.outputSize.height,
                fileSize: 0,
                format,
                tags: ['预处理'],
                source: 'local_process',
                createdAt: now.toISOString(),
              });
      } finally {
        savingToLibrary = false;
      }
      if (!saved) return;
      if (get().result === result) set({ savedToLibrary: true });
      toast.success('已保存到图片库');
    },
  };
});

// A 401 sign-out and the same user's return keep the job; another user starts from nothing.
ownedByUser(useImagePreprocessStore, (_s, store) => {
  runs.supersede();
  chain = null;
  store.setState(initialFields());
});
