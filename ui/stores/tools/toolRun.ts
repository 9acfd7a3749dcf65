// The one run skeleton of every bridge-backed tool store: whose run may still write the store, the
// local copy of a web-address model, the bridge call or the following of a task's events, progress,
// how long it took, its client-side time limit, a silent task given up, the failure text (logged
// once) or a marked stand-in where no bridge could start, the end of a superseded run's process,
// the hand-over of its file to the pipeline and the library, and what a restart brings back.
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { createLogger, type Logger } from '../../services/logger';
import { localModelInput } from '../../services/remoteInput';
import {
  bridgeCannotStart,
  runSidecar,
  startWatchedSidecarTask,
  type SidecarEvent,
  type SidecarStartOptions,
  type WatchedTask,
} from '../../services/sidecar';
import { modelBaseName } from '../../services/toolOutput';
import { overDefaults, type Accepts } from '../persist';
import { signedInUserId } from '../assets/libraryStoreShared';
import { useModelLibraryStore, type ProcessedModelOptions } from '../assets/useModelLibraryStore';
import { ownerOf } from '../formOwner';
import { usePipelineStore } from '../usePipelineStore';

export const EMPTY_FAILURE_TEXT = '模型处理工具启动失败，请重启应用';
/** The failure text of a bridge task that was cancelled. */
export const CANCELLED_TEXT = '任务已取消';

export interface RunTicket {
  /** False once another file, a reset or a newer run has taken the store over. */
  isCurrent(): boolean;
  /** Seconds since the run started. */
  elapsedSeconds(): number;
}

/** A model file a run hands to the model library as a processed copy of its input. */
export interface LibraryEntry {
  outputPath: string;
  inputPath: string;
  options: Required<ProcessedModelOptions>;
  /** The toast when the row was new. */
  savedNotice: string;
}

/** What a finished run hands over; each part is optional. */
export interface HandOver {
  /** Writes the run's file into its pipeline slot. */
  slot?(): void;
  library?: LibraryEntry;
  /** Files a cloud result in a library under the run's starter (`owner`), signed in now or not. */
  file?(owner: string | null): void;
  /** A toast of the hand-over itself, shown only when it wrote the slot (when it has one). */
  notice?: string;
}

export interface ToolRun<S> extends RunTicket {
  /** Writes the store while this run is current; a superseded run's writes go nowhere. */
  write(change: Partial<S>): void;
  /** Writes the skeleton's success words and `change`. */
  finish(change?: Partial<S>): void;
  /** Writes the skeleton's failure words with `text`. */
  fail(text: string): void;
  /** Logs the failure `error` under the store's tag and writes its text (or the fallback text). */
  failWith(error: unknown): void;
  /** The id of the user signed in when the run started; null when nobody was. */
  readonly owner: string | null;
  /**
   * Hands the run's file on. The pipeline slot is written while the starter is signed in, or while
   * nobody is and the pipeline still holds the starter's models (a sign-out, a 401, before anyone
   * else came); it is left alone once a later-started run of this tool has written it, so the slot
   * ends with the newest successful run's file. The toast shows only under the starter. Under
   * another user the run writes no slot, and its library row goes to the starter's rows (nowhere
   * when nobody was signed in at its start).
   */
  handOver(handOver: HandOver): void;
}

/** How a store shows a run: the changes the skeleton writes at each step. */
export interface RunWords<S> {
  /** The change a run starts with (busy status, cleared error, progress 0, first phase). */
  started: Partial<S>;
  /** The change of a success, under the run's own result fields. */
  finished?: Partial<S>;
  /** The change of a failure with its text; `error` is what failed, when something was thrown. */
  failed(text: string, error?: unknown): Partial<S>;
  /** The change of a progress report; without it `{progress, phase}`. */
  progress?(percent: number, phase: string): Partial<S>;
  /** The change of a phase of its own (the download of a web-address model); without it `{phase}`. */
  phase?(text: string): Partial<S>;
}

interface StatusFields {
  status: string;
  error: string | null;
  progress: number;
  phase: string;
}

/** The words of a store with `status`, `error`, `progress` and `phase` fields. */
export function statusWords<S extends StatusFields>(
  busy: S['status'],
  done: S['status'],
  failed: S['status'],
  firstPhase: string,
): RunWords<S> {
  return {
    started: { status: busy, error: null, progress: 0, phase: firstPhase } as Partial<S>,
    finished: { status: done, progress: 100, phase: '完成' } as Partial<S>,
    failed: (error) => ({ status: failed, error }) as Partial<S>,
  };
}

export interface ToolRunsConfig<S> {
  /** The tag of the store's logger. */
  tag: string;
  words: RunWords<S>;
  /** A client-side limit on a bridge call; the bridge goes on, the store stops waiting. */
  timeLimit?: { ms: number; message: string };
}

/** What a finished bridge call gives its run. */
export interface BridgeAnswer {
  data: Record<string, unknown>;
  logs: string[];
  /** The bridge's "elapsed" when it reported one, else the measured start-to-complete seconds. */
  elapsed: number;
  /** The parameters the bridge was given (with a downloaded input's local path). */
  sent: Record<string, unknown>;
}

export interface BridgeJob<S> {
  action: string;
  /** The models to work on; web addresses are downloaded first and `params` gets the local copies. */
  inputs?: readonly string[];
  params(local: string[]): Record<string, unknown>;
  /** Fields of the first change besides the words' (e.g. cleared logs). */
  started?: Partial<S>;
  /** Reads the answer into the store (`run.finish`) and hands its file over (`run.handOver`). */
  done(answer: BridgeAnswer, run: ToolRun<S>): void;
  /**
   * Where the store shows marked stand-in figures when no bridge could start at all
   * (`bridgeCannotStart`): the change written then. Any other failure shows its text.
   */
  standIn?(error: unknown): Partial<S>;
  /** A newer run, another file or a reset ends this run's bridge process, not only its writes. */
  cancellable?: boolean;
}

/** A followed task's failure as its event gave it; a "cancelled" event is the code "CANCELLED". */
export interface BridgeFailure {
  code: string;
  message: string;
}

/** How a store shows a failure: its text (written with the failure words) and a change besides. */
export interface FollowFailure<S> {
  text: string;
  change?: Partial<S>;
}

/** What a store reads from the events of a followed task. */
export interface FollowReader<S> {
  /** A "progress" event's change; without it the words' progress of its `percent` and `phase`. */
  progress?(event: Record<string, unknown>): Partial<S>;
  /** The "complete" event: written with `run.finish` and handed over with `run.handOver`. */
  complete(event: Record<string, unknown>, run: ToolRun<S>): void;
  /** An "error" or "cancelled" event; without it the event's message, or the skeleton's text. */
  failed?(failure: BridgeFailure): FollowFailure<S>;
  /** A "log_batch" event's lines. */
  logs?(messages: string[]): Partial<S>;
  /** Any other event (the conversion's "stats"). */
  other?(event: Record<string, unknown>): Partial<S> | void;
}

export interface FollowJob<S> extends FollowReader<S> {
  /** Starts the task already subscribed (after an input step of its own); without it a bridge task of `options`. */
  start?(onEvent: (event: SidecarEvent) => void): Promise<WatchedTask>;
  options?: SidecarStartOptions;
  /** A start that failed; without it the start's message, or the skeleton's text. */
  startFailed?(error: unknown): FollowFailure<S>;
  /** The task is running under `taskId`. */
  started?(task: WatchedTask): void;
  /** A task silent for longer than `afterMs` is given up, looked at every `everyMs`. */
  stall?: { afterMs: number; everyMs: number; failed(): FollowFailure<S> };
}

export interface ToolRuns<S> {
  /** A new run; every earlier one stops being current (and stops listening). */
  start(): ToolRun<S>;
  /** Whatever runs now no longer writes the store (another file, "重置"). */
  supersede(): void;
  /** A whole bridge run: start, local input, call (within the time limit), answer or failure. */
  run(job: BridgeJob<S>): Promise<ToolRun<S>>;
  /** The bridge part of `run` for a run already started (after a settling wait, a cloud attempt). */
  call(run: ToolRun<S>, job: BridgeJob<S>): Promise<void>;
  /**
   * Starts a run's task and reads its events until the first terminal one ("complete", "error",
   * "cancelled"), a silence longer than the stall limit, or the run being superseded. A failure is
   * written with the failure words and logged once.
   */
  follow(run: ToolRun<S>, job: FollowJob<S>): Promise<void>;
  readonly log: Logger;
  readonly words: RunWords<S>;
}

/** The run skeleton of a store written through `set`. */
export function createToolRuns<S>(
  set: (change: Partial<S>) => void,
  config: ToolRunsConfig<S>,
  now: () => number = () => performance.now(),
): ToolRuns<S> {
  const log = createLogger(config.tag);
  const { words } = config;
  const phaseChange = words.phase ?? ((phase: string) => ({ phase }) as unknown as Partial<S>);
  const progressChange =
    words.progress ?? ((progress: number, phase: string) => ({ progress, phase }) as unknown as Partial<S>);
  let generation = 0;
  // The start number of the newest run whose file is in the pipeline slot.
  let slotWrittenBy = 0;
  // Ends the following of the task under way (its subscription and stall watch).
  let stopFollowing: (() => void) | null = null;
  // The bridge process of a cancellable call under way.
  let inFlight: AbortController | null = null;

  const supersede = () => {
    generation++;
    stopFollowing?.();
    stopFollowing = null;
    inFlight?.abort();
    inFlight = null;
  };

  /** Logs a failure under the store's tag and gives the text the store keeps. */
  const failureOf = (e: unknown) => failureText(log, e);

  const start = (): ToolRun<S> => {
    supersede();
    const mine = generation;
    const startedAt = now();
    const owner = signedInUserId();
    const isCurrent = () => mine === generation;
    const write = (change: Partial<S>) => {
      if (isCurrent()) set(change);
    };
    return {
      isCurrent,
      elapsedSeconds: () => (now() - startedAt) / 1000,
      write,
      finish: (change) => write({ ...words.finished, ...change }),
      fail: (text) => write(words.failed(text)),
      failWith: (error) => write(words.failed(failureOf(error), error)),
      owner,
      handOver({ slot, library, file, notice }) {
        const signedIn = signedInUserId();
        const ownerHere = signedIn === owner;
        const pipelineMine = ownerHere || (signedIn === null && ownerOf(usePipelineStore) === owner);
        const writesSlot = slot !== undefined && pipelineMine && mine >= slotWrittenBy;
        if (writesSlot) {
          slotWrittenBy = mine;
          slot();
        }
        if (library) addToModelLibrary(library, owner, ownerHere);
        file?.(owner);
        // An overtaken run's file is not in the pipeline: saying so would be untrue.
        if (notice && (slot === undefined || writesSlot) && ownerHere) toast.success(notice);
      },
    };
  };

  const follow: ToolRuns<S>['follow'] = async (run, job) => {
    let ended = false;
    let task: WatchedTask | null = null;
    let watchdog: ReturnType<typeof setInterval> | undefined;
    let lastEventAt = Date.now();
    const stop = () => {
      clearInterval(watchdog);
      void task?.stop();
      task = null;
      if (stopFollowing === stop) stopFollowing = null;
    };
    const end = (change: () => void) => {
      if (ended) return;
      ended = true;
      stop();
      if (run.isCurrent()) change();
    };
    const fail = ({ text, change }: FollowFailure<S>, logged: string) => {
      if (!run.isCurrent()) return;
      log.error('Sidecar 调用失败: ' + logged);
      run.write({ ...words.failed(text), ...change });
    };
    const failed = (failure: BridgeFailure) =>
      job.failed ? job.failed(failure) : { text: failure.message || EMPTY_FAILURE_TEXT };
    const onEvent = (event: SidecarEvent) => {
      if (ended || !run.isCurrent() || event === null || typeof event !== 'object' || Array.isArray(event)) return;
      lastEventAt = Date.now();
      const e = event as Record<string, unknown>;
      switch (e.type) {
        case 'progress':
          run.write(job.progress ? job.progress(e) : progressChange(e.percent as number, (e.phase as string) ?? ''));
          break;
        case 'log_batch':
          if (job.logs && Array.isArray(e.messages)) run.write(job.logs(e.messages.map(String)));
          break;
        case 'complete':
          end(() => job.complete(e, run));
          break;
        case 'error': {
          const failure = { code: String(e.code ?? ''), message: typeof e.message === 'string' ? e.message : '' };
          end(() => fail(failed(failure), failure.message));
          break;
        }
        case 'cancelled':
          end(() => fail(failed({ code: 'CANCELLED', message: CANCELLED_TEXT }), CANCELLED_TEXT));
          break;
        default: {
          const change = job.other?.(e);
          if (change) run.write(change);
        }
      }
    };
    if (run.isCurrent()) {
      stopFollowing?.();
      stopFollowing = stop;
    }
    try {
      const started = await (job.start ? job.start(onEvent) : startWatchedSidecarTask(job.options!, onEvent));
      if (run.isCurrent()) job.started?.(started);
      // A run that ended among the held events, or was dropped meanwhile, keeps no subscription.
      if (ended || !run.isCurrent()) {
        void started.stop();
        return;
      }
      task = started;
      const { stall } = job;
      if (stall) {
        lastEventAt = Date.now();
        watchdog = setInterval(() => {
          if (Date.now() - lastEventAt <= stall.afterMs) return;
          const failure = stall.failed();
          end(() => fail(failure, failure.text));
        }, stall.everyMs);
      }
    } catch (e) {
      end(() => {
        const message = messageOf(e);
        fail(job.startFailed ? job.startFailed(e) : { text: message || EMPTY_FAILURE_TEXT }, message);
      });
    }
  };

  const call: ToolRuns<S>['call'] = async (run, job) => {
    const abort = job.cancellable && run.isCurrent() ? new AbortController() : null;
    if (abort) {
      inFlight?.abort();
      inFlight = abort;
    }
    try {
      const work = async (isLive: () => boolean) => {
        const local: string[] = [];
        for (const given of job.inputs ?? [])
          local.push(await localModelInput(given, (phase) => isLive() && run.write(phaseChange(phase))));
        const sent = job.params(local);
        const answer = await runSidecar(
          { action: job.action, params: sent },
          (percent, phase) => {
            if (isLive()) run.write(progressChange(percent, phase));
          },
          abort?.signal,
        );
        return { ...answer, sent };
      };
      const { data, logs, sent } = config.timeLimit
        ? await withTimeLimit(config.timeLimit.ms, config.timeLimit.message, work)
        : await work(() => true);
      job.done({ data, logs, sent, elapsed: runDuration(data.elapsed, run) }, run);
    } catch (e) {
      // A process ended because the run was superseded is no failure of anyone's.
      if (abort?.signal.aborted) return;
      const text = failureOf(e);
      if (job.standIn && bridgeCannotStart(e)) run.write(job.standIn(e));
      else run.write(words.failed(text, e));
    } finally {
      if (abort && inFlight === abort) inFlight = null;
    }
  };

  return {
    start,
    supersede,
    follow,
    log,
    words,
    async run(job) {
      const run = start();
      run.write({ ...words.started, ...job.started });
      await call(run, job);
      return run;
    },
    call,
  };
}

/** Adds a run's file to its starter's library; the toast only while the starter is signed in. */
function addToModelLibrary(entry: LibraryEntry, owner: string | null, ownerHere: boolean) {
  useModelLibraryStore
    .getState()
    .addProcessedModel(entry.outputPath, modelBaseName(entry.inputPath), entry.options, owner)
    .then((added) => {
      if (added && ownerHere) toast.success(entry.savedNotice);
    })
    .catch(() => {});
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
 * How stored fields are checked beyond their defaults' kinds: a rule for a field, or for a record
 * the rules of its own fields. A rule also brings back a field the defaults leave out (one set
 * later, such as a face target) when the stored value passes it.
 */
export interface RestoreRules {
  [field: string]: Accepts | RestoreRules;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// A field whose default is null stands for "none yet": a stored text, number or flag may take its
// place; a record or a list only by a rule of its own.
const scalarOrNull: Accepts = (value) =>
  value === null ||
  typeof value === 'string' ||
  typeof value === 'boolean' ||
  (typeof value === 'number' && Number.isFinite(value));

/**
 * A stored record laid over `defaults` field by field, and so on into the records inside it: a
 * field missing, of another kind than its default or refused by its rule keeps the default.
 */
export function restoreRecord<T extends object>(stored: unknown, defaults: T, rules: RestoreRules = {}): T {
  const saved = isRecord(stored) ? stored : {};
  const fields = Object.keys(defaults) as (keyof T & string)[];
  const accepts: Partial<Record<keyof T, Accepts>> = {};
  for (const key of fields) {
    const rule = rules[key];
    if (typeof rule === 'function') accepts[key] = rule;
    else if (isRecord(defaults[key])) accepts[key] = isRecord;
    else if (defaults[key] === null) accepts[key] = scalarOrNull;
  }
  const out = overDefaults(saved, defaults, accepts) as Record<string, unknown>;
  for (const key of fields) {
    const rule = rules[key];
    if (typeof rule !== 'function' && isRecord(defaults[key]))
      out[key] = restoreRecord(saved[key], defaults[key] as object, rule);
  }
  for (const [key, rule] of Object.entries(rules))
    if (!(key in defaults) && typeof rule === 'function' && key in saved && rule(saved[key])) out[key] = saved[key];
  return out as T;
}

/**
 * The persistence merge of a tool store: each stored field laid over the fresh state as
 * `restoreRecord` does (a record another version wrote, or a hand edited, never reaches a page it
 * would break), and a status saved in the middle of a run comes back idle, since no run survives a
 * restart.
 */
export function mergeRestored<S extends object>(
  busy: readonly string[],
  idle: Partial<S> | typeof RESTORED_IDLE = RESTORED_IDLE,
  rules: RestoreRules = {},
) {
  return (stored: unknown, current: S): S => {
    const merged = restoreRecord(stored, current, rules) as S & { status?: unknown };
    if (busy.includes(merged.status as string)) Object.assign(merged, idle);
    return merged;
  };
}

/** A list whose every entry passes `entry`. */
export const listOf =
  (entry: Accepts): Accepts =>
  (value) =>
    Array.isArray(value) && value.every(entry);

type FieldKind = 'string' | 'number' | 'boolean' | Accepts;

const ofKind = (kind: FieldKind, value: unknown) =>
  typeof kind === 'function'
    ? kind(value)
    : kind === 'number'
      ? typeof value === 'number' && Number.isFinite(value)
      : typeof value === kind;

/** A record each of whose fields named in `kinds` is of that kind ("string", "number", "boolean" or a rule). */
export const recordOf =
  (kinds: Record<string, FieldKind>): Accepts =>
  (value) =>
    isRecord(value) && Object.entries(kinds).every(([key, kind]) => ofKind(kind, value[key]));

/** Null, or a value `kind` allows. */
export const nullOr =
  (kind: FieldKind): Accepts =>
  (value) =>
    value === null || ofKind(kind, value);

/** A model a page hands on: its file, and the name to show it by (else its file name). */
export interface HandedModel {
  path: string;
  name?: string;
}

/**
 * The model a page hands to the next step: the file of its result while that result was made from
 * the input shown, else the input (shown by `inputName`); null when it has neither.
 */
export function pageModel(
  result: { path: string | null | undefined; madeFrom: string | null | undefined } | null | undefined,
  input: string | null | undefined,
  inputName?: string,
): HandedModel | null {
  if (result?.path && (result.madeFrom ?? '') === (input ?? '')) return { path: result.path };
  return input ? { path: input, name: inputName } : null;
}

/** The fields of a tool store that runs on one chosen model and keeps the last run's result and log. */
export interface ModelToolFields<P extends { inputPath: string }, R, Status extends string> {
  params: P;
  result: R | null;
  /**
   * The input the result was made from. A page shows and hands on a result only beside that input:
   * a new input from any source (the picker, the next-step bar, a library, a drop) clears the result,
   * and the bar checks it again (`pageModel`).
   */
  madeFrom: string | null;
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
    madeFrom: null,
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
    madeFrom: null,
    status: 'idle' as const,
    progress: 0,
  };
}
