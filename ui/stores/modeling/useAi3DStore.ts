/**
 * One AI 3D generation at a time: mode, parameters, input image or view images, the cloud task and
 * its result. The task is created and followed on the cloud run skeleton: read every 5 s (every 3 s
 * for the one-click flow's) for up to 30 minutes whether or not a page is shown; the progress shown
 * moves with each read, and a finished task hands its model to the pipeline and its starter's model
 * library once. A creation is paid once per intent: its "Idempotency-Key" is kept for the retry of
 * an answer lost on the way back. Held in memory only.
 */
import { create } from 'zustand';
import {
  cancelTask,
  create3dTask,
  getTaskStatus,
  type Ai3DMode,
  type Ai3DParams,
  type Cloud3DTaskStatus,
} from '../../services/cloud/seedream';
import type { KeySlot } from '../../services/cloud/paidRequest';
import { messageOr } from '../../services/errors';
import { createLogger } from '../../services/logger';
import { friendlyError } from '../../services/feedback/friendlyError';
import { toast } from '../../services/feedback/toast';
import { ownedByUser } from '../formOwner';
import { useAuthStore } from '../useAuthStore';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { usePipelineStore } from '../usePipelineStore';
import { createCloudRuns, type CloudEnd, type CloudReader } from '../tools/cloudRun';

const log = createLogger('Ai3D');

export const AI3D_POLL_INTERVAL_MS = 5_000;
export const AI3D_POLL_LIMIT_MS = 1_800_000;
export const POLL_TIMEOUT_TEXT = '轮询超时，请稍后重试';
export const NO_MODEL_ADDRESS = '模型生成完成，但未返回可用的模型地址，请在创作订单中查看';
export const CANCEL_REFUSED = '任务已提交至云端，无法取消';
export const CANCEL_AFTER_CREATE = '任务创建中，创建完成后将立即取消';

export const AI3D_DEFAULT_PARAMS: Readonly<Ai3DParams> = Object.freeze({
  mode: 'image_to_3d',
  outputFormat: 'glb',
  enablePBR: true,
  faceCount: 500_000,
  generateType: 'Normal',
  model: '3.1',
});

export type Ai3DStatus = 'idle' | 'loading' | 'success' | 'error';

/** The task under way or last run: as created, then each read's status record. */
export type Ai3DTask =
  | {
      taskId: string | number;
      sourceImage: string;
      status: string;
      progress: number;
      coinCost?: number;
      createdAt: string;
    }
  | Cloud3DTaskStatus;

interface Ai3DFields {
  mode: Ai3DMode;
  params: Ai3DParams;
  inputImageUrl: string | null;
  uploadedViews: Record<string, string>;
  uploadedCount: number;
  generateMode: 'image_to_3d' | 'multi_view_to_3d';
  currentTask: Ai3DTask | null;
  status: Ai3DStatus;
  progress: number;
  modelUrl: string | null;
  error: string | null;
  /** A cancel request is under way (the cancel button waits for it). */
  cancelling: boolean;
}

/** What a caller that is not the page asks of a creation or a following (the one-click flow). */
export interface FollowOptions {
  /** Where the caller keeps the creation's idempotency key, so that its own retry sends it again. */
  keySlot?: KeySlot;
  /** The wait between reads, when not the page's 5 s. */
  intervalMs?: number;
}

interface Ai3DState extends Ai3DFields {
  setMode(mode: Ai3DMode): void;
  setParams(partial: Partial<Ai3DParams>): void;
  setInputImage(url: string): void;
  setViewImage(key: string, url: string): void;
  removeViewImage(key: string): void;
  reset(): void;
  /** Validates, creates the task and follows it; resolves to its id (as text) once it exists, or null. */
  createTask(options?: FollowOptions): Promise<string | null>;
  /** Follows an existing task again (after a time-out or failed reads) without creating one. */
  resumeTask(taskId: string | number, sourceImage: string, options?: FollowOptions): void;
  cancelCurrentTask(): Promise<void>;
  /** Ends the run under way (of `taskId` when given) with `message`; the task runs on in the cloud. */
  markGenerateInterrupted(message: string, taskId?: string | number): void;
  /** The task followed now: its id, null while it is being created, undefined when nothing runs. */
  taskUnderWay(): string | null | undefined;
  /** Resolves once task `taskId` (without one: whatever runs now) has ended for the store. */
  ended(taskId?: string | number): Promise<CloudEnd>;
}

const initialFields = (): Ai3DFields => ({
  mode: 'image_to_3d',
  params: { ...AI3D_DEFAULT_PARAMS },
  inputImageUrl: null,
  uploadedViews: {},
  uploadedCount: 0,
  generateMode: 'image_to_3d',
  currentTask: null,
  status: 'idle',
  progress: 0,
  modelUrl: null,
  error: null,
  cancelling: false,
});

/** An image the service can read: an http(s) address, or a data URL the app made. */
export const isRemoteImage = (url: string | null | undefined) => !!url && /^(https?:\/\/|data:)/i.test(url);

const isWebAddress = (url: string) => /^https?:\/\//i.test(url);

/**
 * The model of a finished task: among its http(s) addresses the first GLB/glTF, else STL, else OBJ,
 * else the first one; null when there is none. A path on the service's side is never an address.
 */
export function pickModelUrl(cloudUrl: string | undefined | null): string | null {
  const parts = (cloudUrl ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(isWebAddress);
  const pathOf = (url: string) => {
    try {
      return new URL(url).pathname;
    } catch {
      return '';
    }
  };
  for (const ext of [/\.(glb|gltf)$/i, /\.stl$/i, /\.obj$/i]) {
    const hit = parts.find((p) => ext.test(pathOf(p)));
    if (hit) return hit;
  }
  return parts[0] ?? null;
}

const LIBRARY_FORMATS = new Set(['glb', 'gltf', 'obj', 'stl', 'fbx']);

function viewsState(uploadedViews: Record<string, string>) {
  const uploadedCount = Object.keys(uploadedViews).length;
  return {
    uploadedViews,
    uploadedCount,
    generateMode: uploadedCount >= 2 ? ('multi_view_to_3d' as const) : ('image_to_3d' as const),
  };
}

export const useAi3DStore = create<Ai3DState>()((set, get) => {
  /** Coins were spent or returned: the badge shows the service's balance again. */
  const rereadCoins = () => void useAuthStore.getState().fetchUserInfo();

  const runs = createCloudRuns<Ai3DFields>(set, {
    tag: 'Ai3D',
    words: {
      started: { status: 'loading', error: null, progress: 0, modelUrl: null, currentTask: null },
      failed: (error) => ({ status: 'error', error }),
    },
    timing: { intervalMs: AI3D_POLL_INTERVAL_MS, limitMs: AI3D_POLL_LIMIT_MS, limitText: POLL_TIMEOUT_TEXT },
    readsFailed: (message) => message,
    cancelTask: (id) => cancelTask(id),
  });

  /** The request of the current form, or the validation warning that stops it. */
  function buildRequest(): { request: Ai3DParams } | { refusal: () => void } {
    const { mode, params, inputImageUrl, uploadedViews, uploadedCount } = get();
    const image = inputImageUrl || params.sourceImage;
    if (mode === 'image_to_3d' && !image) return { refusal: () => toast.warning('请先上传或选择图片') };
    if (mode === 'text_to_3d' && !params.prompt?.trim()) return { refusal: () => toast.warning('请输入文本描述') };
    if (mode === 'multi_view_to_3d' && !uploadedViews.front)
      return { refusal: () => toast.warning('请上传正图（必填）') };
    if (mode === 'image_to_3d' && !isRemoteImage(image))
      return { refusal: () => toast.error('图片尚未成功上传，请重新选择图片后再试') };
    if (mode === 'multi_view_to_3d' && !Object.values(uploadedViews).every(isRemoteImage)) {
      return { refusal: () => toast.error('存在未成功上传的视角图片，请重新选择后再试') };
    }
    const request: Ai3DParams = { ...params };
    if (mode === 'multi_view_to_3d' && uploadedCount >= 2) {
      request.mode = 'multi_view_to_3d';
      request.multiView = { frontImage: uploadedViews.front, apiVersion: 'v3.1' };
      for (const [key, url] of Object.entries(uploadedViews)) request.multiView[key + 'Image'] = url;
      delete request.sourceImage;
    } else if (mode === 'multi_view_to_3d') {
      request.mode = 'image_to_3d';
      request.sourceImage = uploadedViews.front;
    } else {
      request.mode = mode;
      if (mode === 'image_to_3d' && inputImageUrl) request.sourceImage = inputImageUrl;
    }
    return { request };
  }

  /** How the store reads a task and shows each end; `params` are those the task was asked with. */
  function reader(
    params: Ai3DParams,
    options: FollowOptions = {},
  ): CloudReader<Ai3DFields, Cloud3DTaskStatus, Cloud3DTaskStatus> {
    return {
      intervalMs: options.intervalMs,
      query: async (id) => (await getTaskStatus(id)).data,
      read(data) {
        if (data.status === 'completed') return { state: 'done', result: data };
        if (data.status === 'failed') return { state: 'failed', text: '模型生成失败', change: { currentTask: data } };
        // The shown progress climbs by 5 up to 95 while the service says less, follows it when it
        // says more, and never goes down.
        const server = typeof data.progress === 'number' ? data.progress : 0;
        return {
          state: 'running',
          change: { progress: Math.max(server, Math.min(95, get().progress + 5)), currentTask: data },
        };
      },
      done(data, run) {
        const modelUrl = pickModelUrl(data.resultModel?.cloudUrl);
        log.info('任务完成，提取模型URL:', { rawCloudUrl: data.resultModel?.cloudUrl, modelUrl });
        rereadCoins();
        if (!modelUrl) {
          run.write({ status: 'error', error: NO_MODEL_ADDRESS, currentTask: data });
          toast.error(NO_MODEL_ADDRESS);
          return;
        }
        run.write({ status: 'success', progress: 100, currentTask: data, modelUrl });
        const format = (params.outputFormat || '').toLowerCase();
        try {
          run.handOver({
            slot: () => usePipelineStore.getState().setGeneratedModel(modelUrl),
            file: (owner) =>
              void useModelLibraryStore.getState().addServerAsset(
                {
                  remoteUrl: modelUrl,
                  name: data.resultModel?.name || undefined,
                  prompt: params.prompt,
                  format: LIBRARY_FORMATS.has(format) ? format : 'glb',
                },
                owner,
              ),
            notice: '3D 模型生成完成！',
          });
        } catch (e) {
          log.warn('生成完成后的联动副作用失败（不影响生成结果）:', e);
        }
      },
      failed(text, cause, run) {
        const shown = text || '创建任务失败';
        run.write({ status: 'error', error: shown });
        if (cause === 'status') {
          rereadCoins();
          toast.error(friendlyError('3D 模型生成失败'));
        } else if (cause === 'reads') toast.error(friendlyError('查询任务状态失败'));
        else if (cause === 'create') toast.error(friendlyError(shown));
        else if (cause !== 'interrupted') toast.error(shown);
      },
      cancelled(run) {
        const task = get().currentTask;
        run.write({ currentTask: task ? { ...task, status: 'failed' } : null, status: 'idle' });
        toast.info('任务已取消');
        rereadCoins();
      },
      cancelRefused: () => toast.warning(CANCEL_REFUSED),
    };
  }

  return {
    ...initialFields(),

    setMode(mode) {
      set({ mode, params: { ...AI3D_DEFAULT_PARAMS, mode } });
    },

    setParams(partial) {
      set((s) => ({ params: { ...s.params, ...partial } }));
    },

    setInputImage(url) {
      set({ inputImageUrl: url });
    },

    setViewImage(key, url) {
      set((s) => viewsState({ ...s.uploadedViews, [key]: url }));
    },

    removeViewImage(key) {
      set((s) => {
        const { [key]: _gone, ...rest } = s.uploadedViews;
        return viewsState(rest);
      });
    },

    reset() {
      runs.supersede();
      set(initialFields());
    },

    createTask(options = {}) {
      const built = buildRequest();
      if ('refusal' in built) {
        built.refusal();
        return Promise.resolve(null);
      }
      const { request } = built;
      let answer: { taskId: string | number; coinCost?: number } | null = null;
      // The same request after a lost answer goes with the same key: the service answers with the
      // task it made then, and charges nothing more.
      return runs.start<Cloud3DTaskStatus, Cloud3DTaskStatus>({
        ...reader(request, options),
        keySlot: options.keySlot,
        request: () => request,
        async create(key) {
          answer = (await create3dTask(request, key)).data;
          return answer.taskId;
        },
        created(id, run) {
          run.write({
            currentTask: {
              taskId: answer?.taskId ?? id,
              coinCost: answer?.coinCost,
              sourceImage: request.sourceImage ?? '',
              status: 'queued',
              progress: 0,
              createdAt: new Date().toISOString(),
            },
          });
          rereadCoins();
        },
      });
    },

    resumeTask(taskId, sourceImage, options = {}) {
      const { currentTask, progress, params } = get();
      const same = currentTask !== null && String(currentTask.taskId) === String(taskId);
      runs.resume(taskId, {
        ...reader(params, options),
        started: {
          progress: same ? progress : 0,
          currentTask: same
            ? currentTask
            : { taskId, sourceImage, status: 'queued', progress: 0, createdAt: new Date().toISOString() },
        },
      });
    },

    async cancelCurrentTask() {
      if (get().cancelling) return;
      const underWay = runs.underWay();
      if (underWay === undefined) return;
      if (underWay === null) {
        // No id yet: the new task is cancelled once it arrives, never the one before it.
        const outcome = await runs.cancel();
        if (outcome.kind === 'after-creation' && outcome.first) toast.info(CANCEL_AFTER_CREATE);
        return;
      }
      if (get().currentTask?.status === 'processing') {
        toast.warning(CANCEL_REFUSED);
        return;
      }
      set({ cancelling: true });
      try {
        const outcome = await runs.cancel();
        if (outcome.kind === 'refused') toast.error(friendlyError(messageOr(outcome.error, '')));
      } finally {
        set({ cancelling: false });
      }
    },

    markGenerateInterrupted(message, taskId) {
      if (get().status === 'loading') runs.interrupt(message, taskId);
    },

    taskUnderWay: () => runs.underWay(),

    ended: (taskId) => runs.ended(taskId),
  };
});

// Another user's sign-in starts the page anew; a sign-out only pauses the reading of the task.
ownedByUser(useAi3DStore, (s) => s.reset());
