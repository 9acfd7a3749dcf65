/**
 * The page's client for bridge tasks: start an action through the host, follow its
 * "sidecar-progress" events and settle on its terminal event; plus the unit tables and number
 * formatting of the model-tool pages.
 */
import { hasHost, invoke, listen } from '../platform/core';
import { asError, messageOf, SidecarError } from './errors';
import { isRemoteModel, localModelInput } from './remoteInput';

export interface SidecarStartOptions {
  action: string;
  params: Record<string, unknown>;
  useDevMode?: boolean;
  pythonPath?: string;
  bridgeScript?: string;
}

/** One value a bridge (or the host on its behalf) sent for a task; normally an object with "type". */
export type SidecarEvent = unknown;

export interface SidecarRunResult<T = Record<string, unknown>> {
  /** The "complete" event exactly as received. */
  data: T & { type: 'complete' };
  /** Log texts the task sent before it completed, in arrival order. */
  logs: string[];
}

export type SidecarProgressCallback = (percent: number, phase: string) => void;

export const SIDECAR_EVENT = 'sidecar-progress';

/** Starts a bridge task; resolves to its task id, rejects with the host's text. */
export function startSidecarTask(options: SidecarStartOptions): Promise<string> {
  return invoke<string>('run_sidecar_task', {
    action: options.action,
    params: options.params,
    useDevMode: options.useDevMode ?? null,
    pythonPath: options.pythonPath ?? null,
    bridgeScript: options.bridgeScript ?? null,
  });
}

/**
 * Ends a running bridge task (its process group: asked to close, killed 3 s later). Rejects with the
 * host's text when the task is not running any more.
 */
export function cancelSidecarTask(taskId: string): Promise<null> {
  return invoke<null>('cancel_sidecar_task', { taskId });
}

/**
 * Whether a bridge run failed because no bridge could be started at all (the host refused to start
 * it, or there is no host), so that no answer of the bridge's own exists.
 */
export function bridgeCannotStart(e: unknown): boolean {
  return (e instanceof SidecarError && e.code === 'SPAWN_FAILED') || !hasHost();
}

/** The payload of both progress events: "sidecar-progress" and the conversion's "convert-progress". */
export interface TaskProgressPayload {
  task_id: string;
  event: SidecarEvent;
}

/**
 * Subscribes to `eventName` for the events of one task (of every task when the id is empty). Events
 * sent before the subscription is confirmed are lost: a task that is about to start should be
 * followed with `startWatchedTask` instead.
 */
export function onTaskProgress(
  eventName: string,
  taskId: string,
  callback: (event: SidecarEvent, taskId: string) => void,
): Promise<() => Promise<void>> {
  return listen<TaskProgressPayload>(eventName, ({ payload }) => {
    if (!payload || typeof payload !== 'object') return;
    if (taskId && payload.task_id !== taskId) return;
    callback(payload.event, payload.task_id);
  });
}

export function onSidecarProgress(
  taskId: string,
  callback: (event: SidecarEvent, taskId: string) => void,
): Promise<() => Promise<void>> {
  return onTaskProgress(SIDECAR_EVENT, taskId, callback);
}

export interface WatchedTask {
  taskId: string;
  /** Ends the subscription; a failure to end it is ignored. Safe to call more than once. */
  stop(): Promise<void>;
}

export type WatchedSidecarTask = WatchedTask;

/**
 * Starts a task with its events already followed. The host starts the bridge before it answers
 * with the task id and keeps nothing for late listeners, so a fast bridge can finish before a
 * subscription made afterwards exists. Here the subscription to `eventName` comes first; events
 * that arrive while the id is still unknown are held, and once `start` answers those of this task
 * are delivered in order and the others dropped.
 *
 * Rejects with what `start` rejected with, and with the subscription's own error when the
 * subscription cannot be made.
 */
export async function startWatchedTask(
  eventName: string,
  start: () => Promise<string>,
  onEvent: (event: SidecarEvent) => void,
): Promise<WatchedTask> {
  let taskId: string | null = null;
  let held: TaskProgressPayload[] = [];
  let stopped = false;

  let unlisten: () => Promise<void>;
  try {
    unlisten = await listen<TaskProgressPayload>(eventName, ({ payload }) => {
      if (stopped || !payload || typeof payload !== 'object') return;
      if (taskId === null) held.push(payload);
      else if (payload.task_id === taskId) onEvent(payload.event);
    });
  } catch (e) {
    throw asError(e);
  }

  const stop = async () => {
    if (stopped) return;
    stopped = true;
    held = [];
    try {
      await unlisten();
    } catch {
      // The subscription may already be gone with the page's channel; nothing to undo.
    }
  };

  try {
    taskId = await start();
  } catch (e) {
    await stop();
    throw e;
  }

  const early = held;
  held = [];
  for (const payload of early) {
    if (stopped) break;
    if (payload.task_id === taskId) onEvent(payload.event);
  }
  return { taskId, stop };
}

/**
 * The parameters with a web-address `input` replaced by its local copy: the bridge reads local files
 * only. The download is announced to `onEvent` as a progress event with the phase "下载模型…";
 * a failed one rejects with "模型下载失败：" and the reason.
 */
export async function withLocalInput<P extends object>(params: P, onEvent: (event: SidecarEvent) => void): Promise<P> {
  const input = (params as { input?: unknown }).input;
  if (typeof input !== 'string' || !isRemoteModel(input)) return params;
  const local = await localModelInput(input, (phase) => onEvent({ type: 'progress', percent: 0, phase }));
  return { ...params, input: local };
}

/**
 * A bridge task started with its events followed (see `startWatchedTask`), on a local copy of a
 * web-address input. Rejects with a `SidecarError` "SPAWN_FAILED" (carrying the host's text) when
 * the start fails, and with the download's error when the input cannot be fetched.
 */
export async function startWatchedSidecarTask(
  options: SidecarStartOptions,
  onEvent: (event: SidecarEvent) => void,
): Promise<WatchedSidecarTask> {
  const params = await withLocalInput(options.params, onEvent);
  const start = () =>
    startSidecarTask({ ...options, params }).catch((e: unknown) => {
      throw new SidecarError('SPAWN_FAILED', messageOf(e));
    });
  return startWatchedTask(SIDECAR_EVENT, start, onEvent);
}

/**
 * Runs one bridge action to its end: resolves with the "complete" event and the task's logs,
 * rejects with a `SidecarError` carrying the event's code ("error", including the host's
 * "PROCESS_FAILED", "WAIT_FAILED" and "NO_RESULT"), "CANCELLED" or "SPAWN_FAILED". Aborting
 * `signal` ends the task's process and rejects with "CANCELLED".
 */
export function runSidecar<T = Record<string, unknown>>(
  options: SidecarStartOptions,
  onProgress?: SidecarProgressCallback,
  signal?: AbortSignal,
): Promise<SidecarRunResult<T>> {
  return new Promise((resolve, reject) => {
    const logs: string[] = [];
    let settled = false;
    let watched: WatchedSidecarTask | null = null;

    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      finish();
      void watched?.stop();
    };

    const cancel = () => {
      if (settled) return;
      // Not yet started: the task is ended as soon as its id is known (below).
      if (watched) void cancelSidecarTask(watched.taskId).catch(() => {});
      settle(() => reject(new SidecarError('CANCELLED', '任务已取消')));
    };
    signal?.addEventListener('abort', cancel, { once: true });

    const handle = (event: SidecarEvent) => {
      if (settled || event === null || typeof event !== 'object' || Array.isArray(event)) return;
      const e = event as Record<string, unknown>;
      switch (e.type) {
        case 'progress':
          onProgress?.(e.percent as number, e.phase as string);
          break;
        case 'log_batch':
          if (Array.isArray(e.messages)) for (const m of e.messages) logs.push(m as string);
          break;
        case 'complete':
          settle(() => resolve({ data: e as SidecarRunResult<T>['data'], logs }));
          break;
        case 'error':
          settle(() => reject(new SidecarError(String(e.code ?? ''), String(e.message ?? ''))));
          break;
        case 'cancelled':
          settle(() => reject(new SidecarError('CANCELLED', '任务已取消')));
          break;
        default:
          break;
      }
    };

    startWatchedSidecarTask(options, handle).then(
      (task) => {
        watched = task;
        if (signal?.aborted) {
          void cancelSidecarTask(task.taskId).catch(() => {});
          cancel();
        }
        // The task may have ended among the held events, before `watched` was known.
        if (settled) void task.stop();
      },
      (e) => settle(() => reject(e)),
    );
  });
}
