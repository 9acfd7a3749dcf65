/**
 * One AI 3D generation at a time: mode, parameters, input image or view images, the cloud task and
 * its result. The caller decides when to poll (the page every 5 s, the one-click flow every 3 s);
 * each poll moves the shown progress, and a finished task hands its model to the pipeline and the
 * model library, once per task whoever polls. A creation is paid once per intent: its
 * "Idempotency-Key" is kept for the retry of an answer lost on the way back. Until the new task's id
 * arrives there is no task to cancel: a cancel asked meanwhile goes out for the new task. Held in
 * memory only.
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
import { keyAfter, keyFor, sameTaskId, type HeldKey } from '../../services/cloud/paidRequest';
import { messageOr } from '../../services/errors';
import { createLogger } from '../../services/logger';
import { friendlyError } from '../../services/feedback/friendlyError';
import { toast } from '../../services/feedback/toast';
import { formEpoch, ownedByUser } from '../formOwner';
import { useAuthStore } from '../useAuthStore';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { usePipelineStore } from '../usePipelineStore';

const log = createLogger('Ai3D');

export const MAX_POLL_FAILURES = 3;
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

/** The task under way or last run: as created, then each poll's status record. */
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

export interface PollResult {
  done: boolean;
  data?: Cloud3DTaskStatus;
}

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
  pollFailures: number;
  modelUrl: string | null;
  error: string | null;
  /** A cancel request is under way (the cancel button waits for it). */
  cancelling: boolean;
}

/** Where a caller keeps the idempotency key of its creation (the one-click run keeps its own). */
export interface CreateTaskOptions {
  heldKey: HeldKey | null;
  keepKey(held: HeldKey | null): void;
}

interface Ai3DState extends Ai3DFields {
  setMode(mode: Ai3DMode): void;
  setParams(partial: Partial<Ai3DParams>): void;
  setInputImage(url: string): void;
  setViewImage(key: string, url: string): void;
  removeViewImage(key: string): void;
  reset(): void;
  createTask(keys?: CreateTaskOptions): Promise<string | number | null>;
  /**
   * One status read of the task under way; done without a read when the store is not loading (or,
   * with `taskId`, is loading another task).
   */
  pollOnce(taskId?: string | number): Promise<PollResult>;
  /** Follows an existing task again (after a time-out or failed reads) without creating one. */
  resumeTask(taskId: string | number, sourceImage: string): void;
  cancelCurrentTask(): Promise<void>;
  markGenerateInterrupted(message: string): void;
  /**
   * Someone polls the task under way until the returned stop. A follower that leaves the task
   * (`leaveOnStop`: the one-click flow) ends "loading" when nobody else follows it; the page's task
   * stays "loading" for the page to pick up again.
   */
  follow(options?: { leaveOnStop?: boolean }): () => void;
  /** Whether the task under way is really followed: being created, or polled by someone. */
  isFollowed(): boolean;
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
  pollFailures: 0,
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

  /** Pipeline, library and coins after a success; none of it can undo the success. */
  function handOver(url: string | null, data: Cloud3DTaskStatus) {
    try {
      if (url) {
        usePipelineStore.getState().setGeneratedModel(url);
        const format = (get().params.outputFormat || '').toLowerCase();
        void useModelLibraryStore.getState().addServerAsset({
          remoteUrl: url,
          name: data.resultModel?.name || undefined,
          prompt: get().params.prompt,
          format: LIBRARY_FORMATS.has(format) ? format : 'glb',
        });
      }
      rereadCoins();
    } catch (e) {
      log.warn('生成完成后的联动副作用失败（不影响生成结果）:', e);
    }
  }

  /** One read of `task`'s status and what it changes in the store. */
  async function readStatus(task: Ai3DTask): Promise<PollResult> {
    const epoch = formEpoch();
    let data: Cloud3DTaskStatus;
    try {
      data = (await getTaskStatus(task.taskId)).data;
    } catch (e) {
      if (epoch !== formEpoch()) return { done: true };
      // A lapsed session stops the polling but not the task: signed in again, the page picks it up.
      if ((e as { code?: string })?.code === 'UNAUTHORIZED') return { done: true };
      const message = messageOr(e, '');
      const n = get().pollFailures + 1;
      if (n < MAX_POLL_FAILURES) {
        log.warn('查询任务状态失败（第 ' + n + ' 次，将重试）:', message);
        set({ pollFailures: n });
        return { done: false };
      }
      set({ status: 'error', error: message, pollFailures: 0 });
      toast.error(friendlyError('查询任务状态失败'));
      return { done: true };
    }
    if (epoch !== formEpoch() || !sameTaskId(get().currentTask?.taskId, task.taskId)) return { done: true };
    set({ pollFailures: 0 });

    if (data.status === 'completed') {
      const modelUrl = pickModelUrl(data.resultModel?.cloudUrl);
      log.info('任务完成，提取模型URL:', { rawCloudUrl: data.resultModel?.cloudUrl, modelUrl });
      // The library row, the pipeline and the toast come once per task, whoever polled it.
      const first = !completed.has(String(task.taskId));
      completed.add(String(task.taskId));
      if (!modelUrl) {
        set({ status: 'error', error: NO_MODEL_ADDRESS, currentTask: data });
        if (first) {
          rereadCoins();
          toast.error(NO_MODEL_ADDRESS);
        }
        return { done: true, data };
      }
      set({ status: 'success', progress: 100, currentTask: data, modelUrl });
      if (first) {
        handOver(modelUrl, data);
        toast.success('3D 模型生成完成！');
      }
      return { done: true, data };
    }
    if (data.status === 'failed') {
      set({ status: 'error', error: '模型生成失败', currentTask: data });
      rereadCoins();
      toast.error(friendlyError('3D 模型生成失败'));
      return { done: true };
    }
    const server = typeof data.progress === 'number' ? data.progress : 0;
    set((s) => ({ progress: Math.max(server, Math.min(95, s.progress + 5)), currentTask: data }));
    return { done: false, data };
  }

  let pendingRead: { taskId: string | number; result: Promise<PollResult> } | null = null;
  /** Ids of the tasks whose completion has been handed over. */
  const completed = new Set<string>();
  /** The key of the page's creation, kept for its retry. */
  let ownKey: HeldKey | null = null;
  /** Creations whose answer has not come yet. */
  let creating = 0;
  /** "取消" was asked while the task was being created. */
  let cancelWanted = false;
  let followers = 0;

  /** Cancels `task`; a refusal keeps it followed with the warning. */
  async function cancelTaskOf(task: Ai3DTask, refused: (e: unknown) => void) {
    set({ cancelling: true });
    try {
      await cancelTask(task.taskId);
      if (!sameTaskId(get().currentTask?.taskId, task.taskId)) return;
      set((s) => ({ currentTask: s.currentTask ? { ...s.currentTask, status: 'failed' } : null, status: 'idle' }));
      toast.info('任务已取消');
      rereadCoins();
    } catch (e) {
      refused(e);
    } finally {
      set({ cancelling: false });
    }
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
      // The store forgets its task: the next one it follows is another.
      completed.clear();
      set(initialFields());
    },

    async createTask(keys) {
      const built = buildRequest();
      if ('refusal' in built) {
        built.refusal();
        return null;
      }
      const epoch = formEpoch();
      // The same request after a lost answer goes with the same key: the service answers with the
      // task it made then, and charges nothing more.
      const keepKey = keys ? keys.keepKey : (held: HeldKey | null) => void (ownKey = held);
      const held = keyFor(keys ? keys.heldKey : ownKey, built.request);
      keepKey(held);
      cancelWanted = false;
      creating += 1;
      set({ status: 'loading', error: null, progress: 0, pollFailures: 0, modelUrl: null, currentTask: null });
      try {
        const { data } = await create3dTask(built.request, held.key);
        keepKey(null);
        if (epoch !== formEpoch()) return null;
        const task: Ai3DTask = {
          taskId: data.taskId,
          coinCost: data.coinCost,
          sourceImage: built.request.sourceImage ?? '',
          status: 'queued',
          progress: 0,
          createdAt: new Date().toISOString(),
        };
        set({ currentTask: task });
        rereadCoins();
        if (cancelWanted) {
          cancelWanted = false;
          await cancelTaskOf(task, () => toast.warning(CANCEL_REFUSED));
        }
        return data.taskId;
      } catch (e) {
        keepKey(keyAfter(held, e));
        if (epoch !== formEpoch()) return null;
        const text = messageOr(e, '创建任务失败');
        set({ status: 'error', error: text });
        toast.error(friendlyError(text));
        return null;
      } finally {
        creating -= 1;
        cancelWanted = false;
      }
    },

    pollOnce(taskId) {
      const { currentTask, status } = get();
      // Only a task under way is read: a finished one has had its completion, once.
      if (!currentTask || status !== 'loading' || (taskId !== undefined && !sameTaskId(currentTask.taskId, taskId))) {
        return Promise.resolve({ done: true });
      }
      // The page and the one-click flow may both follow the task: they share the read under way, so
      // the service is never asked twice at once and a completion is handled once.
      if (pendingRead && sameTaskId(pendingRead.taskId, currentTask.taskId)) return pendingRead.result;
      const read = { taskId: currentTask.taskId, result: readStatus(currentTask) };
      pendingRead = read;
      void read.result.finally(() => {
        if (pendingRead === read) pendingRead = null;
      });
      return read.result;
    },

    resumeTask(taskId, sourceImage) {
      set((s) => ({
        status: 'loading',
        error: null,
        pollFailures: 0,
        modelUrl: null,
        currentTask: sameTaskId(s.currentTask?.taskId, taskId)
          ? s.currentTask
          : { taskId, sourceImage, status: 'queued', progress: 0, createdAt: new Date().toISOString() },
      }));
    },

    async cancelCurrentTask() {
      const task = get().currentTask;
      if (get().cancelling) return;
      if (!task) {
        // No id yet: the new task is cancelled once it arrives, never the one before it.
        if (creating > 0 && !cancelWanted) {
          cancelWanted = true;
          toast.info(CANCEL_AFTER_CREATE);
        }
        return;
      }
      if (task.status === 'processing') {
        toast.warning(CANCEL_REFUSED);
        return;
      }
      await cancelTaskOf(task, (e) => toast.error(friendlyError(messageOr(e, ''))));
    },

    markGenerateInterrupted(message) {
      if (get().status === 'loading') set({ status: 'error', error: message });
    },

    follow({ leaveOnStop = false } = {}) {
      followers += 1;
      let stopped = false;
      return () => {
        if (stopped) return;
        stopped = true;
        followers -= 1;
        if (leaveOnStop && get().status === 'loading' && !get().isFollowed()) set({ status: 'idle' });
      };
    },

    isFollowed() {
      return creating > 0 || followers > 0;
    },
  };
});

ownedByUser(useAi3DStore, (s) => s.reset());
