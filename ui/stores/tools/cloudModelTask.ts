/**
 * What the cloud format conversion and the cloud UV unwrap share: the model made reachable by URL,
 * a paid task created, its status polled every 3 s for up to 10 minutes, and the result's URL. Each
 * store is made once from its kind (texts, creation call, hand-over); it is not persisted, its
 * polling goes on while another page is shown, and sign-out ends it.
 */
import { create } from 'zustand';
import {
  ensurePublicModelUrl,
  extOfUrl,
  pickResultUrl,
  queryCloudTask,
  type PublicModel,
} from '../../services/cloud/cloudModel3d';
import { PaidUploadRequest } from '../../services/cloud/paidRequest';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { createLogger } from '../../services/logger';
import { ownedByUser } from '../formOwner';
import { useAuthStore } from '../useAuthStore';
import { createToolRuns } from './toolRun';

export const CLOUD_TASK_POLL_INTERVAL_MS = 3_000;
export const CLOUD_TASK_POLL_LIMIT_MS = 600_000;
export const CLOUD_TASK_MAX_QUERY_FAILURES = 3;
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
  cloudTaskId: string | number | null;
  resultUrl: string | null;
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
  submittedLog(id: string | number, state: Extra): string;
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
  coinCost: null,
});

export const isCloudTaskBusy = (status: CloudTaskStatus) =>
  status === 'uploading' || status === 'submitting' || status === 'processing';

/** The kind's own fields of a state (the target format), as the request they make. */
const pickExtra = <Extra extends object>(state: Extra, extra: Extra) =>
  Object.fromEntries(Object.keys(extra).map((k) => [k, state[k as keyof Extra]]));

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createCloudModelTaskStore<Extra extends object, Actions extends object = object>(
  kind: CloudTaskKind<Extra>,
  extraActions: (set: (change: Partial<Extra>) => void) => Actions = () => ({}) as Actions,
) {
  const log = createLogger(kind.tag);
  type State = CloudTaskFields & Extra & CloudTaskActions & Actions;
  const initial = (): CloudTaskFields & Extra => ({ inputPath: null, modelName: '', ...taskFields(), ...kind.extra });

  const store = create<State>()((set, get) => {
    const runs = createToolRuns<CloudTaskFields>((change) => set(change as Partial<State>), {
      tag: kind.tag,
      words: {
        started: { ...taskFields(), taskStatus: 'uploading', phase: '准备源模型…' },
        finished: { taskStatus: 'completed', progress: 100, phase: kind.completedPhase },
        failed: (message) => ({ taskStatus: 'failed', error: message, phase: message }),
      },
    });
    // A retry after a lost answer sends the same upload with the same key: one task, one charge.
    const paid = new PaidUploadRequest<PublicModel>();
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

        const run = runs.start();
        run.write(runs.words.started);
        try {
          const { url, format } = await paid.uploaded(inputPath, ensurePublicModelUrl);
          if (!run.isCurrent()) return;
          run.write({ taskStatus: 'submitting', phase: '提交云端任务（后端冻结金币）…' });
          const sourceFormat = (format || 'glb').toUpperCase();
          const request = { url, sourceFormat, ...kind.extra, ...pickExtra(state, kind.extra) };
          const id = await paid.send(request, (key) => kind.create(url, sourceFormat, state, key));
          if (!run.isCurrent()) return;
          run.write({ cloudTaskId: id, taskStatus: 'processing', progress: 0, phase: kind.processingPhase(state) });
          log.info(kind.submittedLog(id, state));

          const deadline = Date.now() + CLOUD_TASK_POLL_LIMIT_MS;
          let failures = 0;
          while (Date.now() < deadline) {
            await wait(CLOUD_TASK_POLL_INTERVAL_MS);
            if (!run.isCurrent()) return;
            let view;
            try {
              view = await queryCloudTask(id);
            } catch (e) {
              if (!run.isCurrent()) return;
              failures += 1;
              const message = messageOf(e);
              log.warn(`轮询任务状态瞬时失败（${failures}/${CLOUD_TASK_MAX_QUERY_FAILURES}）：${message}`);
              if (failures >= CLOUD_TASK_MAX_QUERY_FAILURES)
                throw new Error(
                  `连续 ${CLOUD_TASK_MAX_QUERY_FAILURES} 次查询任务状态失败（${message}）。云端任务可能仍在执行，请稍后在创作订单中核实结果`,
                  { cause: e },
                );
              continue;
            }
            if (!run.isCurrent()) return;
            failures = 0;
            if (view.status === 'completed') {
              const url = pickResultUrl(view.resultUrl, kind.resultFormat(state));
              if (!url) throw new Error(NO_RESULT_TEXT);
              run.finish({ resultUrl: url, coinCost: view.coinCost });
              log.info(kind.completedLog + url);
              const handOver = kind.handOver;
              if (handOver) run.handOver({ slot: () => handOver(url) });
              void useAuthStore.getState().fetchUserInfo();
              return;
            }
            if (view.status === 'failed') throw new Error(kind.failedStatus);
            const progress = view.progress ?? get().progress;
            run.write({ progress, phase: `${kind.processingPhase(state)} ${progress}%` });
          }
          throw new Error(POLL_TIMEOUT_TEXT);
        } catch (e) {
          if (!run.isCurrent()) return;
          const message = messageOf(e);
          log.warn(kind.failureLog + message);
          run.fail(message);
        }
      },

      reset() {
        runs.supersede();
        set(initial() as Partial<State>);
      },
    };
  });

  // The next user must not see this user's task, nor get its late answers. The upload and key of
  // a lost answer stay for the same user's retry (they are kept per user).
  ownedByUser(store, (s) => s.reset(), { atSignOut: true });
  return store;
}
