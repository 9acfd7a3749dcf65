// The cloud run skeleton across every paid cloud store, twin of toolRun.test.ts: against the cloud
// double, with the stores' waits on fake timers and no page mounted. One creation per key, the same
// task after a lost answer; reads one at a time; two failed reads tolerated, the third ends the run
// with the store's text; the time limit's text; one hand-over; an overtaken run writes nothing; a
// sign-out pauses the reads, the same user resumes them, another user drops the run. Every case ends
// on the double's ledger: one freeze and one charge or refund per task, nothing left frozen.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { cubeObj } from '../../../testing/cloud/routes/models.mjs';
// @ts-expect-error plain JavaScript module without type declarations
import { picturePng } from '../../../testing/cloud/lib/png.mjs';
import { countRequests, recordsByTask, settledLedger, signInAs, withCloudDouble } from '../../test-support/cloud';
import { installPluginHost } from '../../test-support/fakePlugins';
import { removeFakeHost } from '../../test-support/fakeHost';
import { useNodeMultipart } from '../../test-support/nodeMultipart';
import { uploadImage } from '../../services/cloud/upload';
import { useToastStore } from '../../services/feedback/toast';
import { useImageLibraryStore } from '../assets/useImageLibraryStore';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { useAuthStore } from '../useAuthStore';
import { usePipelineStore } from '../usePipelineStore';
import { useAi3DStore } from '../modeling/useAi3DStore';
import { useCloudFormatConvertStore } from '../modeling/useCloudFormatConvertStore';
import { useCloudUVUnwrapStore } from '../modeling/useCloudUVUnwrapStore';
import { useImageToImageStore } from '../concept/useImageToImageStore';
import { useComponentSplitStore } from '../printing/useComponentSplitStore';
import { isCloudTaskBusy } from './cloudModelTask';
// Loaded here, so that the stores' own late imports do not wait on the module loader's real time
// while the test's clock is fake.
import '../../platform/fs';

// Conversions run assimp at the double: a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 60_000 });

const cloud = withCloudDouble();
const requests = countRequests();
const { quiet } = requests;
const PHONE = '13800138000';
const OTHER = '13900139000';
const OBJ = '/home/maker/models/cube.obj';
const FBX = '/home/maker/models/part.fbx';
const FBX_BYTES = new Uint8Array([...new TextEncoder().encode('Kaydara FBX Binary  \0'), ...new Uint8Array(64)]);
const PHOTO = 'data:image/png;base64,' + Buffer.from(picturePng(64, 64, 3)).toString('base64');

const get = <S>(store: { getState(): S }) => store.getState();
/** What was handed over: pipeline slots as they were written and library rows with their owner. */
let handed: string[] = [];
let reference = '';

interface Case {
  name: string;
  /** Fills the form; runs before the clock is fake. */
  prepare(): Promise<void> | void;
  start(): Promise<unknown>;
  reset(): void;
  busy(): boolean;
  /** The task id the store shows. */
  created(): string | null;
  /** The result it shows (a URL or a list of them). */
  result(): unknown;
  /** The failure text it shows. */
  failure(): string | null;
  createPath: string;
  statusPath(id: string): string;
  intervalMs: number;
  limit: { ms: number } | { reads: number };
  limitText: string;
  /** The failure after three failed reads of the text "忙". */
  readsFailed: string;
  /** Whether a finished task is handed over (pipeline or library). */
  handsOver: boolean;
  /** Whether its result is filed in a library. */
  files?: boolean;
}

const fields = (store: { getState(): { cloudTaskId: string | null; taskStatus: string } }) => ({
  created: () => get(store).cloudTaskId,
  busy: () => isCloudTaskBusy(get(store).taskStatus as never),
});

const CASES: Case[] = [
  {
    name: 'AI 3D',
    prepare: () => get(useAi3DStore).setInputImage(PHOTO),
    start: () => get(useAi3DStore).createTask(),
    reset: () => get(useAi3DStore).reset(),
    busy: () => get(useAi3DStore).status === 'loading',
    created: () => {
      const task = get(useAi3DStore).currentTask;
      return task ? String(task.taskId) : null;
    },
    result: () => get(useAi3DStore).modelUrl,
    failure: () => get(useAi3DStore).error,
    createPath: '/api/seedream/create-3d-task',
    statusPath: (id) => '/api/seedream/task-status/' + id,
    intervalMs: 5_000,
    limit: { ms: 1_800_000 },
    limitText: '轮询超时，请稍后重试',
    readsFailed: '忙',
    handsOver: true,
    files: true,
  },
  {
    name: 'image to image',
    prepare: () => {
      get(useImageToImageStore).setForm({ prompt: '水彩风格的猫' });
      get(useImageToImageStore).addRefUrl(reference);
    },
    start: () => get(useImageToImageStore).generate(),
    reset: () => get(useImageToImageStore).reset(),
    busy: () => get(useImageToImageStore).generating,
    created: () => get(useImageToImageStore).currentJobId,
    result: () => get(useImageToImageStore).results[0]?.src ?? null,
    failure: () => get(useImageToImageStore).error,
    createPath: '/api/vorta/submit-image',
    statusPath: () => '/api/vorta/query',
    intervalMs: 5_000,
    limit: { reads: 60 },
    limitText: '生成超时，请稍后在创作订单中查看结果',
    readsFailed: '忙',
    handsOver: true,
    files: true,
  },
  {
    name: 'cloud conversion',
    prepare: () => get(useCloudFormatConvertStore).setInputPath(OBJ, 'cube'),
    start: () => get(useCloudFormatConvertStore).start(),
    reset: () => get(useCloudFormatConvertStore).reset(),
    ...fields(useCloudFormatConvertStore),
    result: () => get(useCloudFormatConvertStore).resultUrl,
    failure: () => get(useCloudFormatConvertStore).error,
    createPath: '/api/vorta/convert-format',
    statusPath: (id) => '/api/seedream/task-status/' + id,
    intervalMs: 3_000,
    limit: { ms: 600_000 },
    limitText: '云端任务轮询超时（10 分钟）',
    readsFailed: '连续 3 次查询任务状态失败（忙）。云端任务可能仍在执行，请稍后在创作订单中核实结果',
    handsOver: true,
  },
  {
    name: 'cloud UV unwrap',
    prepare: () => get(useCloudUVUnwrapStore).setInputPath(OBJ, 'cube'),
    start: () => get(useCloudUVUnwrapStore).start(),
    reset: () => get(useCloudUVUnwrapStore).reset(),
    ...fields(useCloudUVUnwrapStore),
    result: () => get(useCloudUVUnwrapStore).resultUrl,
    failure: () => get(useCloudUVUnwrapStore).error,
    createPath: '/api/vorta/uv/create',
    statusPath: (id) => '/api/seedream/task-status/' + id,
    intervalMs: 3_000,
    limit: { ms: 600_000 },
    limitText: '云端任务轮询超时（10 分钟）',
    readsFailed: '连续 3 次查询任务状态失败（忙）。云端任务可能仍在执行，请稍后在创作订单中核实结果',
    handsOver: false,
  },
  {
    name: 'component split',
    prepare: () => get(useComponentSplitStore).setModelPath(FBX, 'part'),
    start: () => get(useComponentSplitStore).autoSplit(),
    reset: () => get(useComponentSplitStore).reset(),
    busy: () => get(useComponentSplitStore).taskStatus === 'processing',
    created: () => get(useComponentSplitStore).cloudTaskId,
    result: () => {
      const urls = get(useComponentSplitStore)
        .components.map((c) => c.url)
        .filter(Boolean);
      return urls.length > 0 ? urls : null;
    },
    failure: () => (get(useComponentSplitStore).taskStatus === 'failed' ? get(useComponentSplitStore).phase : null),
    createPath: '/api/vorta/part/create',
    statusPath: (id) => '/api/seedream/task-status/' + id,
    intervalMs: 3_000,
    limit: { ms: 600_000 },
    limitText: '云端任务轮询超时（10 分钟）',
    readsFailed: '连续 3 次查询任务状态失败（忙）',
    handsOver: false,
  },
];

const behave = (b: Record<string, unknown>) => cloud.current.control('POST', 'tasks', b);
const busyReads = (path: string, times: number) =>
  cloud.current.fault({ path, times, status: 500, body: { code: 500, message: '忙' } });
const sent = async (path: string) => (await cloud.current.requests()).filter((r) => r.path === path);
interface MadeTask {
  taskId: number;
  phone: string;
  state: string;
  reads: number;
  mostReadsAtOnce: number;
}
const tasks = () => cloud.current.control<MadeTask[]>('GET', 'tasks');
const ledgerOf = async (phone = PHONE) => recordsByTask(await settledLedger(cloud.current, phone));
const expectSettled = async (expected: Record<string, string[]>, phone = PHONE) => {
  const ledger = await settledLedger(cloud.current, phone);
  expect(ledger.frozenGold).toBe(0);
  expect(recordsByTask(ledger)).toEqual(expected);
};

beforeAll(() => useNodeMultipart());

let unsubscribe = () => {};
beforeEach(async () => {
  const disk = installPluginHost();
  disk.putFile(OBJ, Uint8Array.from(cubeObj()));
  disk.putFile(FBX, FBX_BYTES);
  useToastStore.setState({ toasts: [] });
  usePipelineStore.getState().reset();
  handed = [];
  unsubscribe = usePipelineStore.subscribe((s, before) => {
    for (const slot of ['generatedModel', 'convertedModel'] as const)
      if (s.data[slot] !== before.data[slot] && s.data[slot]) handed.push(`${slot}:${s.data[slot]}`);
  });
  const library = (name: string) =>
    vi.fn((input: { remoteUrl: string }, owner?: string | null) => {
      handed.push(`${name}:${input.remoteUrl}@${owner}`);
      return {} as never;
    });
  useModelLibraryStore.setState({ addServerAsset: library('model') });
  useImageLibraryStore.setState({ addServerAsset: library('image') });
  for (const c of CASES) c.reset();
  await cloud.current.seedUser({ phone: PHONE, goldBalance: 1_000 });
  await cloud.current.seedUser({ phone: OTHER, goldBalance: 1_000 });
  await signInAs(PHONE);
  reference = (await uploadImage(new File([picturePng(64, 64, 5)], 'ref.png', { type: 'image/png' }))).data.url;
  await quiet();
  await cloud.current.control('DELETE', 'requests');
});

afterEach(() => {
  unsubscribe();
  vi.useRealTimers();
  for (const c of CASES) c.reset();
  removeFakeHost();
});

/** Fills the form, puts the clock on fake, starts the run and lets its creation come back. */
async function started(c: Case) {
  await c.prepare();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  void c.start();
  await quiet();
  return c.created()!;
}

const poll = (c: Case, times = 1) => requests.poll(c.intervalMs, times);
const realSetTimeout = globalThis.setTimeout;

/** Until the double holds a request of `path` (in real time: the store's clock is fake). */
async function untilHeld(path: string) {
  while ((await cloud.current.control<{ held: number }>('GET', 'faults/held?path=' + path)).held === 0)
    await new Promise((r) => realSetTimeout(r, 5));
}

describe.each(CASES)('$name', (c) => {
  it('reads go on with no page mounted until the task ends; it is handed over once, and reads stop', async () => {
    await behave({ queuedPolls: 1, processingPolls: 1 });
    const id = await started(c);
    expect(c.busy()).toBe(true);
    await poll(c, 3);
    expect(c.busy()).toBe(false);
    const result = c.result();
    expect(JSON.stringify(result)).toContain(`/results/${id}/`);
    await poll(c, 3);
    expect(await sent(c.statusPath(id))).toHaveLength(3);
    if (c.handsOver) expect(handed.length).toBeGreaterThan(0);
    expect(new Set(handed).size).toBe(handed.length);
    expect(handed.every((h) => h.includes(`/results/${id}/`))).toBe(true);
    await expectSettled({ [id]: ['FREEZE', 'CONSUME'] });
  });

  it('one creation per key: the answer lost after the charge, the retry gets the same task', async () => {
    await behave({ queuedPolls: 0, processingPolls: 0 });
    await cloud.current.fault({ path: c.createPath, cutAfterWork: true, times: 1 });
    await c.prepare();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    await c.start();
    await quiet();
    expect(c.failure()).toMatch(/网络/);
    void c.start();
    await quiet();
    const [task] = await tasks();
    expect(await tasks()).toHaveLength(1);
    expect(c.created()).toBe(String(task.taskId));
    await poll(c);
    const creations = await sent(c.createPath);
    expect(creations).toHaveLength(2);
    expect(creations[1].idempotencyKey).toBe(creations[0].idempotencyKey);
    expect(JSON.stringify(c.result())).toContain(`/results/${task.taskId}/`);
    await expectSettled({ [task.taskId]: ['FREEZE', 'CONSUME'] });
  });

  it('never two reads at once, however slow the service answers', async () => {
    await behave({ queuedPolls: 1, processingPolls: 2, readDelayMs: 300 });
    const id = await started(c);
    for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(c.intervalMs);
    await quiet();
    for (let i = 0; i < 6 && c.busy(); i++) await poll(c);
    const [task] = await tasks();
    expect(task.mostReadsAtOnce).toBe(1);
    expect(c.busy()).toBe(false);
    await expectSettled({ [id]: ['FREEZE', 'CONSUME'] });
  });

  it('two failed reads are tolerated and an answer resets the count; the third in a row ends the run', async () => {
    await behave({ outcome: 'never' });
    const id = await started(c);
    await busyReads(c.statusPath(id), 2);
    await poll(c, 3);
    await busyReads(c.statusPath(id), 3);
    await poll(c, 2);
    expect([c.busy(), c.failure()]).toEqual([true, null]);
    await poll(c);
    expect(c.busy()).toBe(false);
    expect(c.failure()).toBe(c.readsFailed);
    await expectSettled({ [id]: ['FREEZE', 'REFUND'] });
  });

  it('a task that never ends stops at the limit with its text', async () => {
    await behave({ outcome: 'never' });
    const id = await started(c);
    if ('ms' in c.limit) {
      // The limit is read from the clock before each wait: two waits before it, then past it.
      vi.setSystemTime(Date.now() + c.limit.ms - 2 * c.intervalMs);
      await poll(c);
      expect(c.busy()).toBe(true);
      await poll(c);
    } else {
      await poll(c, c.limit.reads - 1);
      expect(c.busy()).toBe(true);
      await poll(c);
    }
    expect([c.busy(), c.failure()]).toEqual([false, c.limitText]);
    const reads = (await sent(c.statusPath(id))).length;
    await poll(c, 2);
    expect(await sent(c.statusPath(id))).toHaveLength(reads);
    await expectSettled({ [id]: ['FREEZE', 'REFUND'] });
  });

  it('an overtaken run writes nothing: the newer task is shown and handed over', async () => {
    await behave({ queuedPolls: 1, processingPolls: 1 });
    const first = await started(c);
    c.reset();
    c.prepare();
    void c.start();
    await quiet();
    const second = c.created()!;
    expect(second).not.toBe(first);
    await poll(c, 4);
    expect(JSON.stringify(c.result())).toContain(`/results/${second}/`);
    expect(handed.every((h) => h.includes(`/results/${second}/`))).toBe(true);
    expect((await tasks()).find((t) => String(t.taskId) === first)?.reads).toBe(0);
    await expectSettled({ [first]: ['FREEZE', 'CONSUME'], [second]: ['FREEZE', 'CONSUME'] });
  });

  it("a sign-out pauses the reads; the same user's sign-in resumes them", async () => {
    await behave({ queuedPolls: 1, processingPolls: 1 });
    const id = await started(c);
    get(useAuthStore).logout();
    await poll(c, 3);
    expect(await sent(c.statusPath(id))).toHaveLength(0);
    expect(c.busy()).toBe(true);
    await signInAs(PHONE);
    await poll(c, 4);
    expect(c.busy()).toBe(false);
    expect(JSON.stringify(c.result())).toContain(`/results/${id}/`);
    await expectSettled({ [id]: ['FREEZE', 'CONSUME'] });
  });

  it("another user's sign-in drops the run; the task stays the starter's", async () => {
    await behave({ queuedPolls: 1, processingPolls: 1 });
    const id = await started(c);
    get(useAuthStore).logout();
    await signInAs(OTHER);
    await poll(c, 4);
    expect([c.busy(), c.created(), c.result()]).toEqual([false, null, null]);
    expect(await sent(c.statusPath(id))).toHaveLength(0);
    expect(handed).toEqual([]);
    expect((await tasks()).map((t) => t.phone)).toEqual([PHONE]);
    expect(await ledgerOf(OTHER)).toEqual({});
    await expectSettled({ [id]: ['FREEZE', 'CONSUME'] });
  });

  // Only the stores that file their results in a library have a starter's rows to fill.
  if (c.files)
    it('a result that comes while its starter is signed out is filed under the starter', async () => {
      await behave({ queuedPolls: 0, processingPolls: 0 });
      const id = await started(c);
      const starter = String(get(useAuthStore).user!.userId);
      await cloud.current.fault({ path: c.statusPath(id), hold: true, times: 1 });
      await vi.advanceTimersByTimeAsync(c.intervalMs);
      await untilHeld(c.statusPath(id));
      get(useAuthStore).logout();
      await cloud.current.control('POST', 'faults/release', { path: c.statusPath(id) });
      await quiet();
      expect(handed.filter((h) => !h.startsWith('generatedModel:'))).toEqual([
        expect.stringMatching(new RegExp(`^(model|image):.*/results/${id}/.*@${starter}$`)),
      ]);
      await expectSettled({ [id]: ['FREEZE', 'CONSUME'] });
    });
});

describe('"取消" during a creation whose answer is cut', () => {
  const CREATE = '/api/seedream/create-3d-task';
  const ai = () => get(useAi3DStore);

  it.each([
    ['the resend gets the task, which is cancelled', false],
    ['the resend is cut too: the could-not-send text', true],
  ])('%s', async (_name, resendCut) => {
    await cloud.current.fault({ path: CREATE, hold: true, cutAfterWork: true, times: 1 });
    if (resendCut) await cloud.current.fault({ path: CREATE, cut: true, times: 1 });
    ai().setInputImage(PHOTO);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const creation = ai().createTask();
    await untilHeld(CREATE);
    await ai().cancelCurrentTask();
    await cloud.current.control('POST', 'faults/release', { path: CREATE });
    await creation;
    await quiet();
    const made = await tasks();
    expect(made).toHaveLength(1);
    const id = String(made[0].taskId);
    expect(made[0].state).toBe(resendCut ? 'queued' : 'cancelled');
    expect(ai()).toMatchObject(
      resendCut
        ? { status: 'error', error: '取消请求未能发送，任务可能已创建，请稍后在创作订单中核实' }
        : { status: 'idle', currentTask: { taskId: made[0].taskId, status: 'failed' } },
    );
    await requests.poll(5_000, 2);
    expect(await sent('/api/seedream/task-status/' + id)).toHaveLength(0);
    await expectSettled({ [id]: resendCut ? ['FREEZE', 'CONSUME'] : ['FREEZE', 'REFUND'] });
  });
});
