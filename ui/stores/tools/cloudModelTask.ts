/**
 * What the cloud format conversion and the cloud UV unwrap share: the model made reachable by URL,
 * a paid task created and followed on the cloud run skeleton (every 3 s for up to 10 minutes), and
 * the result's URL. Each store is made once from its kind (texts, creation call, hand-over); it is
 * not persisted, and its task is followed while another page is shown.
 */
import { create } from 'zustand';
import {
  ensurePublicModelUrl,
  extOfUrl,
  pickResultUrl,
  queryCloudTask,
  type CloudTaskView,
  type PublicModel,
} from '../../services/cloud/cloudModel3d';
import { toast } from '../../services/feedback/toast';
import { createLogger } from '../../services/logger';
import { ownedByUser } from '../formOwner';
import { useAuthStore } from '../useAuthStore';
import { createCloudRuns, TOLERATED_READ_FAILURES } from './cloudRun';
import { pageModel, type HandedModel } from './toolRun';

export const CLOUD_TASK_POLL_INTERVAL_MS = 3_000;
export const CLOUD_TASK_POLL_LIMIT_MS = 600_000;
export const CLOUD_TASK_MAX_QUERY_FAILURES = TOLERATED_READ_FAILURES + 1;
export const CLOUD_MODEL_INPUT_FORMATS = ['fbx', 'obj', 'glb'] as const;

export const NO_INPUT_TEXT = '请先选择模型文件';
export const SIGNED_OUT_TEXT = '云端 AI 处理需要登录，请先登录后重试';
export const NO_RESULT_TEXT = '云端任务完成但未返回结果模型';
export const POLL_TIMEOUT_TEXT = '云端任务轮询超时（10 分钟）';

export type CloudTaskStatus = 'idle' | 'uploading' | 'submitting' | 'processing' | 'completed' | 'failed';

export interface CloudTaskFields {
  inputPath: string | null;
  modelName: string;
  taskStatus: CloudTaskStatus;
  progress: number;
  phase: string;
  error: string | null;
  cloudTaskId: string | null;
  resultUrl: string | null;
  /** The input the result was made from. */
  madeFrom: string | null;
  coinCost: number | null;
}

export interface CloudTaskActions {
  setInputPath(path: string, name: string): void;
  start(): Promise<void>;
  /** The start button: sign-in and the balance against a known price first, then `start`. */
  requestStart(price: number | null): void;
  reset(): void;
}

/** What tells one kind of cloud model task from the other. */
export interface CloudTaskKind<Extra extends object> {
  tag: string;
  extra: Extra;
  wrongFormat: string;
  /** Creates the task with its idempotency key; resolves to its id. */
  create(sourceModelUrl: string, sourceFormat: string, state: Extra, idempotencyKey: string): Promise<string | number>;
  /** The format a result URL is picked by when the service lists several. */
  resultFormat(state: Extra): string;
  processingPhase(state: Extra): string;
  submittedLog(id: string, state: Extra): string;
  completedPhase: string;
  completedLog: string;
  failedStatus: string;
  failureLog: string;
  /** Where a result goes besides the page. */
  handOver?(url: string): void;
}

const taskFields = () => ({
  taskStatus: 'idle' as CloudTaskStatus,
  progress: 0,
  phase: '',
  error: null,
  cloudTaskId: null,
  resultUrl: null,
  madeFrom: null,
  coinCost: null,
});

export const isCloudTaskBusy = (status: CloudTaskStatus) =>
  status === 'uploading' || status === 'submitting' || status === 'processing';

/** The kind's own fields of a state (the target format), as the request they make. */
const pickExtra = <Extra extends object>(state: Extra, extra: Extra) =>
  Object.fromEntries(Object.keys(extra).map((k) => [k, state[k as keyof Extra]]));

export function createCloudModelTaskStore<Extra extends object, Actions extends object = object>(
  kind: CloudTaskKind<Extra>,
  extraActions: (set: (change: Partial<Extra>) => void) => Actions = () => ({}) as Actions,
) {
  const log = createLogger(kind.tag);
  type State = CloudTaskFields & Extra & CloudTaskActions & Actions;
  const initial = (): CloudTaskFields & Extra => ({ inputPath: null, modelName: '', ...taskFields(), ...kind.extra });

  const store = create<State>()((set, get) => {
    const runs = createCloudRuns<CloudTaskFields>((change) => set(change as Partial<State>), {
      tag: kind.tag,
      words: {
        started: { ...taskFields(), taskStatus: 'uploading', phase: '准备源模型…' },
        finished: { taskStatus: 'completed', progress: 100, phase: kind.completedPhase },
        failed: (message) => ({ taskStatus: 'failed', error: message, phase: message }),
      },
      timing: {
        intervalMs: CLOUD_TASK_POLL_INTERVAL_MS,
        limitMs: CLOUD_TASK_POLL_LIMIT_MS,
        limitText: POLL_TIMEOUT_TEXT,
      },
      readsFailed: (message) =>
        `连续 ${CLOUD_TASK_MAX_QUERY_FAILURES} 次查询任务状态失败（${message}）。云端任务可能仍在执行，请稍后在创作订单中核实结果`,
    });
    const failNow = (message: string) => set({ taskStatus: 'failed', error: message } as Partial<State>);

    return {
      ...initial(),
      ...extraActions((change) => set(change as Partial<State>)),

      setInputPath(path, name) {
        runs.supersede();
        set({ inputPath: path, modelName: name, ...taskFields() } as Partial<State>);
      },

      requestStart(price) {
        const auth = useAuthStore.getState();
        if (!auth.token) return void toast.warning('请先登录后使用云端 AI 功能');
        if (price !== null && (auth.user?.goldCoins ?? 0) < price)
          return void toast.error('金币余额不足，请充值后继续');
        void get().start();
      },

      async start() {
        const state = get();
        if (isCloudTaskBusy(state.taskStatus)) return;
        const { inputPath } = state;
        if (!inputPath) return failNow(NO_INPUT_TEXT);
        if (!(CLOUD_MODEL_INPUT_FORMATS as readonly string[]).includes(extOfUrl(inputPath)))
          return failNow(kind.wrongFormat);
        if (!useAuthStore.getState().token) return failNow(SIGNED_OUT_TEXT);

        const sourceFormat = ({ format }: PublicModel) => (format || 'glb').toUpperCase();
        await runs.start<CloudTaskView, { url: string; coinCost: number | null }, PublicModel>({
          // A retry after a lost answer sends the same upload with the same key: one task, one charge.
          upload: { source: inputPath, send: ensurePublicModelUrl },
          submitting: () => ({ taskStatus: 'submitting', phase: '提交云端任务（后端冻结金币）…' }),
          request: (model) => ({ url: model.url, sourceFormat: sourceFormat(model), ...pickExtra(state, kind.extra) }),
          create: (key, model) => kind.create(model.url, sourceFormat(model), state, key),
          created(id, run) {
            run.write({ cloudTaskId: id, taskStatus: 'processing', progress: 0, phase: kind.processingPhase(state) });
            log.info(kind.submittedLog(id, state));
          },
          query: queryCloudTask,
          read(view) {
            if (view.status === 'completed') {
              const url = pickResultUrl(view.resultUrl, kind.resultFormat(state));
              return url
                ? { state: 'done', result: { url, coinCost: view.coinCost } }
                : { state: 'failed', text: NO_RESULT_TEXT };
            }
            if (view.status === 'failed') return { state: 'failed', text: kind.failedStatus };
            const progress = view.progress ?? get().progress;
            return { state: 'running', change: { progress, phase: `${kind.processingPhase(state)} ${progress}%` } };
          },
          done({ url, coinCost }, run) {
            run.finish({ resultUrl: url, madeFrom: inputPath, coinCost });
            log.info(kind.completedLog + url);
            const handOver = kind.handOver;
            if (handOver) run.handOver({ slot: () => handOver(url) });
            void useAuthStore.getState().fetchUserInfo();
          },
          failed(text, _cause, run) {
            log.warn(kind.failureLog + text);
            run.fail(text);
          },
        });
      },

      reset() {
        runs.supersede();
        set(initial() as Partial<State>);
      },
    };
  });

  // The next user must not see this user's task, nor get its late answers; a sign-out only pauses
  // the following. The upload and key of a lost answer stay for the same user's retry (they are
  // kept per user).
  ownedByUser(store, (s) => s.reset());
  return store;
}

/** The model a cloud task page hands on: the result of the model shown, else that model. */
export function cloudTaskHandOn(s: CloudTaskFields): HandedModel | null {
  const result = s.taskStatus === 'completed' ? s.resultUrl : null;
  return pageModel({ path: result, madeFrom: s.madeFrom }, s.inputPath, s.modelName);
}
