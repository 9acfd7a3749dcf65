// What every bridge-backed tool store shares about a run: whose run may still write the store,
// how long it took, its client-side time limit, the failure text, and what a restart brings back.
import { messageOf } from '../../services/errors';
import type { Logger } from '../../services/logger';

export const EMPTY_FAILURE_TEXT = '模型处理工具启动失败，请重启应用';

export interface RunTicket {
  /** False once another file, a reset or a newer run has taken the store over. */
  isCurrent(): boolean;
  /** Seconds since the run started. */
  elapsedSeconds(): number;
}

export interface OwnedRun<S> extends RunTicket {
  /** Writes the store while this run is current; a superseded run's writes go nowhere. */
  write(change: Partial<S>): void;
}

export interface RunTracker<S> {
  /** A new run; every earlier one stops being current. */
  start(): OwnedRun<S>;
  /** Whatever runs now no longer writes the store (another file, "重置"). */
  supersede(): void;
}

/** Run ownership of a store written through `set`. */
export function createRunTracker<S>(
  set: (change: Partial<S>) => void,
  now: () => number = () => performance.now(),
): RunTracker<S> {
  let generation = 0;
  return {
    start() {
      const mine = ++generation;
      const startedAt = now();
      const isCurrent = () => mine === generation;
      return {
        isCurrent,
        elapsedSeconds: () => (now() - startedAt) / 1000,
        write(change) {
          if (isCurrent()) set(change);
        },
      };
    },
    supersede() {
      generation++;
    },
  };
}

/** The bridge's own duration when it reports one, else the run's measured start-to-complete time. */
export function runDuration(reported: unknown, ticket: RunTicket): number {
  return typeof reported === 'number' && Number.isFinite(reported) && reported >= 0
    ? reported
    : ticket.elapsedSeconds();
}

/** Logs a failed bridge run under the store's tag and gives the text the store keeps. */
export function failureText(log: Logger, e: unknown): string {
  const message = messageOf(e);
  log.error('Sidecar 调用失败: ' + message);
  return message || EMPTY_FAILURE_TEXT;
}

export class RunTimeout extends Error {}

/**
 * Races `work` against a timer of `ms`; the timer's win rejects with `message`. The work goes on
 * (nothing stops a bridge); `isLive()` tells its progress reports whether anyone still listens.
 */
export function withTimeLimit<T>(ms: number, message: string, work: (isLive: () => boolean) => Promise<T>): Promise<T> {
  let live = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      live = false;
      reject(new RunTimeout(message));
    }, ms);
  });
  return Promise.race([work(() => live), limit]).finally(() => {
    live = false;
    clearTimeout(timer);
  });
}

/** What a run saved mid-way comes back as. */
const RESTORED_IDLE = { status: 'idle', progress: 0, phase: '' };

/**
 * The persistence merge of a tool store: the stored fields over the fresh ones, and a status saved
 * in the middle of a run comes back idle, since no run survives a restart.
 */
export function mergeRestored<S extends object>(
  busy: readonly string[],
  idle: Partial<S> | typeof RESTORED_IDLE = RESTORED_IDLE,
) {
  return (stored: unknown, current: S): S => {
    const merged = { ...current, ...(stored as Partial<S>) } as S & { status?: unknown };
    if (busy.includes(merged.status as string)) Object.assign(merged, idle);
    return merged;
  };
}

/** The fields of a tool store that runs on one chosen model and keeps the last run's result and log. */
export interface ModelToolFields<P extends { inputPath: string }, R, Status extends string> {
  params: P;
  result: R | null;
  status: Status;
  error: string | null;
  progress: number;
  phase: string;
  logs: string[];
  modelName: string;
}

/** Those fields before a model is chosen: the given parameters and no run. */
export function freshModelToolFields<P extends { inputPath: string }>(params: P) {
  return {
    params,
    result: null,
    status: 'idle' as const,
    error: null,
    progress: 0,
    phase: '',
    logs: [],
    modelName: '',
  };
}

/** The change of choosing another model: the last result goes and the store is idle again. */
export function withInputChosen<P extends { inputPath: string }>(s: { params: P }, path: string, name: string) {
  return {
    params: { ...s.params, inputPath: path },
    modelName: name,
    result: null,
    status: 'idle' as const,
    progress: 0,
  };
}
