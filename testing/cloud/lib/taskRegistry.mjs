// The one registry of the double's long-running paid work: AI 3D tasks and image jobs now, and the
// part, UV and conversion tasks later, all read back through the same status routes. A task moves
// on only when it is polled: queued for a few polls, then processing with rising progress, then
// done or failed as the control switches say. Each task is filed as one of the user's creation
// orders, whose status follows the task, and holds its price frozen in the ledger until it ends.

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
});

const ORDER_STATUS = { queued: 0, processing: 1, completed: 2, failed: 3, cancelled: 4 };

const stamp = (d = new Date()) => d.toISOString().replace('T', ' ').slice(0, 19);

/** Parameters as the order shows them: data URLs are not copied into the order. */
function orderParams(params) {
  return JSON.stringify(params, (key, value) => (typeof value === 'string' && value.startsWith('data:') ? '[data URL]' : value));
}

export function createTaskRegistry({ ledger }) {
  const tasks = new Map(); // String(id) -> task
  let nextId = 70001;
  let behaviour = { ...DEFAULT_BEHAVIOUR };

  const setState = (task, state) => {
    task.state = state;
    task.order.status = ORDER_STATUS[state];
  };

  const finish = async (task) => {
    const { user } = task;
    if (task.plan.outcome === 'fail') {
      setState(task, 'failed');
      task.errorMessage = task.plan.failMessage;
      ledger.refund(user, task.hold, '任务失败');
      return;
    }
    try {
      task.result = await task.produce(task);
    } catch (e) {
      setState(task, 'failed');
      task.errorMessage = '结果生成失败: ' + e.message;
      ledger.refund(user, task.hold, '任务失败');
      return;
    }
    task.progress = 100;
    setState(task, 'completed');
    task.order.resultUrl = task.result?.urls?.join(',') ?? '';
    task.order.completedAt = stamp();
    ledger.charge(user, task.hold);
  };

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
      task.progress = Math.min(95, Math.round((step / (processingPolls + 1)) * 100));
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
      const { hold, refusal } = ledger.freeze(user, modelType, label);
      if (refusal) return { refusal };
      const id = nextId++;
      const order = {
        id,
        orderNo: 'AI' + new Date().toISOString().slice(0, 10).replaceAll('-', '') + String(id).padStart(8, '0'),
        taskType,
        bizType,
        bizTypeName,
        status: ORDER_STATUS.queued,
        costGold: hold.price,
        taskParams: orderParams(params),
        referenceImageUrl,
        resultUrl: '',
        createdAt: stamp(),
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
      setState(task, 'processing');
      await finish(task);
      return task;
    },

    /** Cancels a queued task and returns its coins; null when done, else the refusal text. */
    cancel(task) {
      if (task.state === 'cancelled') return null;
      if (task.state !== 'queued') return '任务已开始处理，无法取消';
      setState(task, 'cancelled');
      ledger.refund(task.user, task.hold, '任务取消');
      return null;
    },

    reset() {
      tasks.clear();
      behaviour = { ...DEFAULT_BEHAVIOUR };
    },
  };
}
