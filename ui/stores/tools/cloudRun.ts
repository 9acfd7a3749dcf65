// The one run skeleton of every paid cloud task, twin of toolRun.ts and built on its `ToolRun`
// (whose run may still write the store, the hand-over under the owner and newest-run rules). A store
// says how its task is created (with the idempotency key held for its request, and the upload that
// goes with it), how its status is read and what a status means; the skeleton creates the task once
// per key, reads its status on its own timer whether or not a page is shown (never two reads at
// once, ids as text), tolerates two failed reads in a row, keeps the time limit, pauses while its
// user is signed out, and ends and hands over once per task. Callers may wait for a task's end or
// cancel it.
import { messageOf } from '../../services/errors';
import { PaidKey, PaidUploadRequest, isDefiniteAnswer, type KeySlot } from '../../services/cloud/paidRequest';
import { signedInUserId } from '../assets/libraryStoreShared';
import { useAuthStore } from '../useAuthStore';
import { createToolRuns, type RunWords, type ToolRun } from './toolRun';

/** Failed status reads in a row that a run lives through; the next one ends it. */
export const TOLERATED_READ_FAILURES = 2;

/** The cancel of a task whose creation answer was lost, when even the creation's resend got no answer. */
export const CANCEL_NOT_SENT = '取消请求未能发送，任务可能已创建，请稍后在创作订单中核实';

/** What one status read says of the task. */
export type CloudReading<S, R> =
  | { state: 'running'; change?: Partial<S> }
  | { state: 'done'; result: R }
  | { state: 'failed'; text: string; change?: Partial<S> };

/** How a followed task ended for the store: its result, its failure, a cancel, or nobody following it any more. */
export type CloudEnd = 'done' | 'failed' | 'cancelled' | 'dropped';

/** Why a run failed: its creation, the task's own status, failed reads, the time limit, a cancel, a caller. */
export type CloudFailure = 'create' | 'status' | 'reads' | 'limit' | 'cancel' | 'interrupted';

export interface CloudTiming {
  /** The wait before each status read. */
  intervalMs: number;
  /** Counted from the task's creation (or the start of following it), looked at before each wait. */
  limitMs?: number;
  /** Reads at most; after the last one without an end the run fails with `limitText`. */
  maxReads?: number;
  limitText: string;
}

export interface CloudRunsConfig<S> {
  /** The tag of the store's logger. */
  tag: string;
  words: RunWords<S>;
  timing: CloudTiming;
  /** The failure text when a read fails once more than tolerated. */
  readsFailed(message: string): string;
  /** The service's cancel of a task; a store without it has no cancel. */
  cancelTask?(id: string): Promise<unknown>;
}

/** How a store reads its task and what it does with each end. */
export interface CloudReader<S, St, R> {
  query(id: string): Promise<St>;
  /** What a status says; `reads` counts the reads of this run, this one included. */
  read(status: St, reads: number): CloudReading<S, R>;
  /** The task's result: written with `run.finish`/`run.write` and handed over with `run.handOver`. */
  done(result: R, run: ToolRun<S>, id: string): void;
  /** A failure; without it the store's failure words with `text`. */
  failed?(text: string, cause: CloudFailure, run: ToolRun<S>): void;
  /** A cancel the service accepted. */
  cancelled?(run: ToolRun<S>): void;
  /** A cancel asked during the creation that the service then refused; the task is followed on. */
  cancelRefused?(error: unknown, run: ToolRun<S>): void;
  /** This run's wait between reads, when it is not the store's. */
  intervalMs?: number;
}

/** A task to create and then follow. */
export interface CloudCreation<S, St, R, U> extends CloudReader<S, St, R> {
  /** A local file the request is about: uploaded once, and kept with the key while it waits for a retry. */
  upload?: { source: string; send(source: string): Promise<U> };
  /** The request the key is held for, once the upload (if any) is there. */
  request(uploaded: U): unknown;
  /** Sends the creation with `key`; resolves to the task's id. */
  create(key: string, uploaded: U): Promise<string | number>;
  /** Fields of the first change besides the words' own. */
  started?: Partial<S>;
  /** The change once the upload is there, before the creation is sent. */
  submitting?(uploaded: U): Partial<S>;
  /** The task exists. */
  created?(id: string, run: ToolRun<S>): void;
  /** Where the caller keeps the key itself (a one-click run), instead of the store. */
  keySlot?: KeySlot;
}

export type CancelOutcome =
  | { kind: 'none' }
  | { kind: 'after-creation'; first: boolean }
  | { kind: 'cancelled' }
  | { kind: 'refused'; error: unknown };

export interface CloudRuns<S> {
  /** Creates a task and follows it; resolves to its id once it exists, or null when it does not (the failure is written). */
  start<St, R, U = undefined>(job: CloudCreation<S, St, R, U>): Promise<string | null>;
  /** Follows a task that exists already (a retry after a time-out), without creating one. */
  resume<St, R>(id: string | number, job: CloudReader<S, St, R> & { started?: Partial<S> }): void;
  /** Whatever runs now no longer writes the store, nor reads its task (another input, a reset, another user). */
  supersede(): void;
  /**
   * Resolves once the task `id` has ended for the store (at once when it has already); without an
   * id, once the run under way now has.
   */
  ended(id?: string | number): Promise<CloudEnd>;
  /** The task followed now: its id, null while it is being created, undefined when nothing runs. */
  underWay(): string | null | undefined;
  /** Cancels the task under way; asked during its creation, the task is cancelled as soon as it has an id. */
  cancel(): Promise<CancelOutcome>;
  /** Ends the run under way (of task `id` when given) with `text`, as a failure; its task runs on in the cloud. */
  interrupt(text: string, id?: string | number): void;
}

/** One run: its tool run, its task once created, and how it ends. */
interface Following<S> {
  run: ToolRun<S>;
  id: string | null;
  live: boolean;
  cancelWanted: boolean;
  reader: CloudReader<S, unknown, unknown>;
  ended: Promise<CloudEnd>;
  settle(end: CloudEnd): void;
  /** Cuts the wait under way short (the run was dropped). */
  wake(): void;
}

const noop = () => {};

/** The cloud run skeleton of a store written through `set`. */
export function createCloudRuns<S>(set: (change: Partial<S>) => void, config: CloudRunsConfig<S>): CloudRuns<S> {
  const tool = createToolRuns<S>(set, { tag: config.tag, words: config.words });
  const { log, words } = tool;
  const { timing } = config;
  // The key of the store's creations and the upload that goes with it, kept per user between tries.
  const keys = new PaidUploadRequest<unknown>();
  // How each task ended, by id, and the tasks handed over: a task is handed over once, whoever
  // created or followed it.
  const endings = new Map<string, CloudEnd>();
  const handedOver = new Set<string>();
  let current: Following<S> | null = null;

  function begin(reader: CloudReader<S, unknown, unknown>): Following<S> {
    drop();
    let settle: (end: CloudEnd) => void = noop;
    const ended = new Promise<CloudEnd>((resolve) => (settle = resolve));
    const f: Following<S> = {
      run: tool.start(),
      id: null,
      live: true,
      cancelWanted: false,
      reader,
      ended,
      settle,
      wake: noop,
    };
    current = f;
    return f;
  }

  /** Ends `f` once: `apply` writes the end, then waiters hear of it. */
  function end(f: Following<S>, kind: CloudEnd, apply: () => void = noop) {
    if (!f.live) return;
    f.live = false;
    if (f.id !== null && kind !== 'dropped') endings.set(f.id, kind);
    apply();
    if (current === f) current = null;
    f.settle(kind);
  }

  /** The task's result: written by the store, handed over only the first time the task ends so. */
  function finish<R>(f: Following<S>, id: string, result: R) {
    end(f, 'done', () => {
      const again = handedOver.has(id);
      handedOver.add(id);
      f.reader.done(result, again ? { ...f.run, handOver: noop } : f.run, id);
    });
  }

  function drop() {
    const f = current;
    tool.supersede();
    if (!f) return;
    end(f, 'dropped');
    f.wake();
  }

  function fail(f: Following<S>, text: string, cause: CloudFailure, change?: Partial<S>) {
    end(f, 'failed', () => {
      if (change) f.run.write(change);
      if (f.reader.failed) f.reader.failed(text, cause, f.run);
      else f.run.fail(text);
    });
  }

  /** Waits `ms`, or less when the run is dropped meanwhile. */
  function pause(f: Following<S>, ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        f.wake = noop;
        resolve();
      }, ms);
      f.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }

  /** Resolves once someone is signed in again, or the run is dropped. */
  function signedInAgain(f: Following<S>): Promise<void> {
    return new Promise((resolve) => {
      const stop = useAuthStore.subscribe((s) => {
        if (!s.user) return;
        stop();
        f.wake = noop;
        resolve();
      });
      f.wake = () => {
        stop();
        resolve();
      };
    });
  }

  /**
   * Reads the task's status until it ends. While its user is signed out (a sign-out, a 401) nothing
   * is read; their sign-in goes on, another user's drops the run (its task stays in the starter's
   * creation orders).
   */
  async function follow(f: Following<S>, since: number) {
    const { reader } = f;
    const id = f.id!;
    const interval = reader.intervalMs ?? timing.intervalMs;
    let failures = 0;
    let reads = 0;
    for (;;) {
      if (timing.limitMs !== undefined && Date.now() - since >= timing.limitMs)
        return fail(f, timing.limitText, 'limit');
      if (timing.maxReads !== undefined && reads >= timing.maxReads) return fail(f, timing.limitText, 'limit');
      await pause(f, interval);
      while (f.live && signedInUserId() === null) await signedInAgain(f);
      if (!f.live) return;
      if (signedInUserId() !== f.run.owner) return drop();
      reads += 1;
      let status: unknown;
      try {
        status = await reader.query(id);
      } catch (e) {
        if (!f.live) return;
        // Signed out by this very read: it does not count, the next waits for the sign-in.
        if (signedInUserId() === null) {
          reads -= 1;
          continue;
        }
        failures += 1;
        const message = messageOf(e);
        if (failures > TOLERATED_READ_FAILURES) return fail(f, config.readsFailed(message), 'reads');
        log.warn(`轮询任务状态瞬时失败（${failures}/${TOLERATED_READ_FAILURES + 1}）：${message}`);
        continue;
      }
      if (!f.live) return;
      failures = 0;
      const reading = reader.read(status, reads);
      if (reading.state === 'running') {
        if (reading.change) f.run.write(reading.change);
        continue;
      }
      if (reading.state === 'failed') return fail(f, reading.text, 'status', reading.change);
      return finish(f, id, reading.result);
    }
  }

  /** The task's id is known: a cancel asked meanwhile goes out now, then the task is followed. */
  async function created(f: Following<S>, id: string, job: CloudCreation<S, unknown, unknown, unknown>) {
    f.id = id;
    const since = Date.now();
    job.created?.(id, f.run);
    if (f.cancelWanted) {
      const outcome = await cancelNow(f);
      if (outcome.kind === 'refused' && f.live) job.cancelRefused?.(outcome.error, f.run);
    }
    if (f.live) void follow(f, since);
  }

  async function cancelNow(f: Following<S>): Promise<CancelOutcome> {
    try {
      await config.cancelTask!(f.id!);
    } catch (error) {
      return { kind: 'refused', error };
    }
    end(f, 'cancelled', () => f.reader.cancelled?.(f.run));
    return { kind: 'cancelled' };
  }

  return {
    async start<St, R, U>(job: CloudCreation<S, St, R, U>) {
      const creation = job as unknown as CloudCreation<S, unknown, unknown, unknown>;
      const f = begin(creation);
      const sender = job.keySlot ? new PaidKey(job.keySlot) : keys;
      f.run.write({ ...words.started, ...job.started });
      let uploaded = undefined as U;
      let request: unknown;
      const send = () => sender.send(request, async (key) => String(await job.create(key, uploaded)));
      let id: string;
      try {
        if (job.upload) {
          const { source, send: upload } = job.upload;
          uploaded = (await keys.uploaded(source, upload as (s: string) => Promise<unknown>)) as U;
          if (!f.live) return null;
          if (job.submitting) f.run.write(job.submitting(uploaded));
        }
        request = job.request(uploaded);
        id = await send();
      } catch (e) {
        if (!f.live) return null;
        if (!f.cancelWanted || isDefiniteAnswer(e)) {
          fail(f, messageOf(e), 'create');
          return null;
        }
        // "取消" during a creation whose answer was lost: the task may exist. The same request with
        // the held key gets its id, and that task is cancelled.
        try {
          id = await send();
        } catch {
          if (f.live) fail(f, CANCEL_NOT_SENT, 'cancel');
          return null;
        }
      }
      // A run dropped meanwhile leaves its task to the creation orders of its starter.
      if (!f.live) return null;
      await created(f, id, creation);
      return id;
    },

    resume(id, job) {
      const f = begin(job as CloudReader<S, unknown, unknown>);
      f.run.write({ ...words.started, ...job.started });
      f.id = String(id);
      void follow(f, Date.now());
    },

    supersede: drop,

    ended(id) {
      if (id === undefined) return current ? current.ended : Promise.resolve('dropped');
      const key = String(id);
      if (current?.id === key) return current.ended;
      return Promise.resolve(endings.get(key) ?? 'dropped');
    },

    underWay() {
      return current ? current.id : undefined;
    },

    async cancel() {
      const f = current;
      if (!f || !config.cancelTask) return { kind: 'none' };
      if (f.id === null) {
        const first = !f.cancelWanted;
        f.cancelWanted = true;
        return { kind: 'after-creation', first };
      }
      return cancelNow(f);
    },

    interrupt(text, id) {
      const f = current;
      if (f && (id === undefined || f.id === String(id))) fail(f, text, 'interrupted');
    },
  };
}
