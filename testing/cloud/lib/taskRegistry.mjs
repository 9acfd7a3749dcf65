// The one registry of the double's long-running paid work: AI 3D tasks, image jobs, part, UV and
// conversion tasks, all read back through the same status routes. A task moves on as the service's
// would, on the double's clock whether or not anyone asks (queued for `queuedMs`, processing for
// `processingMs`), and also with each status read (queued for a few polls, then processing with
// rising progress, then done or failed as the control switches say), whichever comes first. Each
// task is filed as one of the user's creation orders, whose status follows the task, and holds its
// price frozen in the ledger until it ends.
import { createClock, serviceDay, serviceTime } from './clock.mjs';

/** How new tasks behave; set through POST /__control/tasks, back to these on reset. */
export const DEFAULT_BEHAVIOUR = Object.freeze({
  queuedPolls: 1, // polls answered "queued" before the work starts
  processingPolls: 3, // polls answered "processing" before the end
  outcome: 'success', // 'fail', or 'never' (processing for ever)
  failMessage: 'AI 服务内部错误',
  // 'single' | 'list' (OBJ first, spaces, signed queries) | 'localPath' (no URL at all); for 3D
  // generation also 'noExtension' (one link whose path has no file ending) and 'notFound' (one link the
  // file host answers with 404)
  cloudUrlShape: 'single',
  resultFile: null, // 3D generation: a model file on this machine served as the result instead of a made one
  readDelayMs: 0, // each status read answers after this long (to show whether a client overlaps its reads)
  imageResponse: 'base64', // text-to-image answers: 'base64' | 'url'
  imageCount: 1, // images per image job
  queuedMs: 10_000, // on the clock: queued this long after creation
  processingMs: 120_000, // on the clock: then processing this long before the end
  limitMs: 1_800_000, // a task still processing this long after creation ('never') fails and is refunded
});

/** How often the clock looks for tasks due to move on. */
const SWEEP_MS = 200;

const ORDER_STATUS = { queued: 0, processing: 1, completed: 2, failed: 3, cancelled: 4 };

/** Parameters as the order shows them: data URLs are not copied into the order. */
function orderParams(params) {
  return JSON.stringify(params, (key, value) => (typeof value === 'string' && value.startsWith('data:') ? '[data URL]' : value));
}

export function createTaskRegistry({ ledger, clock = createClock() }) {
  const tasks = new Map(); // String(id) -> task
  let nextId = 70001;
  let behaviour = { ...DEFAULT_BEHAVIOUR };

  const setState = (task, state) => {
    task.state = state;
    task.order.status = ORDER_STATUS[state];
  };

  const fail = (task, message) => {
    setState(task, 'failed');
    task.errorMessage = message;
    ledger.refund(task.user, task.hold, '任务失败');
  };

  const finish = async (task) => {
    const { user } = task;
    if (task.plan.outcome === 'fail') return fail(task, task.plan.failMessage);
    try {
      task.result = await task.produce(task);
    } catch (e) {
      return fail(task, '结果生成失败: ' + e.message);
    }
    task.progress = 100;
    setState(task, 'completed');
    task.order.resultUrl = task.result?.urls?.join(',') ?? '';
    task.order.completedAt = serviceTime();
    ledger.charge(user, task.hold);
  };

  const unfinished = (task) => (task.state === 'queued' || task.state === 'processing') && !task.ending;

  /** Moves a task on to where the clock says it is by now; resolves once any end it reached is made. */
  const catchUp = async (task) => {
    if (!unfinished(task)) return;
    const { queuedMs, processingMs, limitMs, outcome } = task.plan;
    const elapsed = clock.now() - task.startedAt;
    if (elapsed < queuedMs) return;
    const ends = outcome === 'never' ? limitMs : queuedMs + processingMs;
    if (elapsed < ends) {
      setState(task, 'processing');
      const share = outcome === 'never' ? 0.5 : (elapsed - queuedMs) / Math.max(1, processingMs);
      task.progress = Math.max(task.progress, Math.min(95, Math.round(share * 100)));
      return;
    }
    task.ending = true;
    if (outcome === 'never') fail(task, '任务处理超时（金币已退回）');
    else await finish(task);
  };

  /** Every task due to move on, moved on. */
  const sweep = () => Promise.all([...tasks.values()].map(catchUp));
  let sweeping = null;
  const timer = setInterval(() => {
    sweeping ??= sweep().finally(() => (sweeping = null));
  }, SWEEP_MS);
  timer.unref();

  /** One step on: queued, then processing with rising progress, then the end. */
  const advance = async (task) => {
    // A read that comes while another is making the result must not end the task a second time.
    if ((task.state !== 'queued' && task.state !== 'processing') || task.ending) return task;
    task.polls += 1;
    const { queuedPolls, processingPolls } = task.plan;
    if (task.polls <= queuedPolls) return task;
    const step = task.polls - queuedPolls;
    if (step <= processingPolls || task.plan.outcome === 'never') {
      setState(task, 'processing');
      task.progress = Math.max(task.progress, Math.min(95, Math.round((step / (processingPolls + 1)) * 100)));
      return task;
    }
    task.ending = true;
    await finish(task);
    return task;
  };

  return {
    get behaviour() {
      return { ...behaviour };
    },

    configure(changes = {}) {
      for (const key of Object.keys(DEFAULT_BEHAVIOUR)) if (changes[key] !== undefined) behaviour[key] = changes[key];
      return { ...behaviour };
    },

    /**
     * Starts a paid task: freezes the price of `modelType` and files the order. `produce(task)`
     * makes the result when the task succeeds ({urls, ...}). Resolves with {task} or {refusal}.
     */
    create(user, { kind, modelType, label, taskType, bizType, bizTypeName, params, referenceImageUrl = '', produce }) {
      const { hold, refusal } = ledger.freeze(user, modelType, label, nextId);
      if (refusal) return { refusal };
      const id = nextId++;
      const order = {
        id,
        orderNo: 'AI' + serviceDay() + String(id).padStart(8, '0'),
        taskType,
        bizType,
        bizTypeName,
        status: ORDER_STATUS.queued,
        costGold: hold.price,
        taskParams: orderParams(params),
        referenceImageUrl,
        resultUrl: '',
        createdAt: serviceTime(),
      };
      user.tasks ??= [];
      user.tasks.unshift(order);
      const task = {
        id,
        kind,
        user,
        params,
        produce,
        hold,
        order,
        state: 'queued',
        startedAt: clock.now(),
        polls: 0,
        reads: 0,
        readsInFlight: 0,
        mostReadsAtOnce: 0,
        progress: 0,
        result: null,
        plan: { ...behaviour },
      };
      tasks.set(String(id), task);
      return { task };
    },

    /** A task of `user` by its id as sent, or null (another user's task is unknown too). */
    find(user, id) {
      const task = tasks.get(String(id));
      return task && task.user === user ? task : null;
    },

    /** One status read: moves an unfinished task one step on and resolves with it. */
    async poll(task) {
      task.reads += 1;
      task.readsInFlight += 1;
      task.mostReadsAtOnce = Math.max(task.mostReadsAtOnce, task.readsInFlight);
      try {
        if (task.plan.readDelayMs > 0) await new Promise((r) => setTimeout(r, task.plan.readDelayMs));
        await catchUp(task);
        return await advance(task);
      } finally {
        task.readsInFlight -= 1;
      }
    },

    /** What tests may ask of the tasks made so far, newest first. */
    list() {
      return [...tasks.values()].reverse().map((t) => ({
        taskId: t.id,
        kind: t.kind,
        phone: t.user.phone,
        state: t.state,
        reads: t.reads,
        mostReadsAtOnce: t.mostReadsAtOnce,
      }));
    },

    /** Runs a task to its end at once (work the service answers in the same request). */
    async runNow(task) {
      task.ending = true;
      setState(task, 'processing');
      await finish(task);
      return task;
    },

    /** Moves the clock on by `ms` and resolves once every task due by then has moved on. */
    async advanceClock(ms) {
      clock.advance(ms);
      await sweeping;
      await sweep();
      return clock.now();
    },

    /** Stops the clock's timer (the server closes). */
    stop() {
      clearInterval(timer);
    },

    /**
     * Cancels a queued task and returns its coins; null when done, else the refusal text. A task
     * whose end is being made is no longer queued, whatever its state still says.
     */
    cancel(task) {
      if (task.state === 'cancelled') return null;
      if (task.state !== 'queued' || task.ending) return '任务已开始处理，无法取消';
      setState(task, 'cancelled');
      ledger.refund(task.user, task.hold, '任务取消');
      return null;
    },

    reset() {
      tasks.clear();
      behaviour = { ...DEFAULT_BEHAVIOUR };
      clock.reset();
    },
  };
}
