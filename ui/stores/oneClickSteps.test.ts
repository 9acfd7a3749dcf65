// The one-click executors against a fake host and a scripted cloud: path rules, what slicing
// outcomes become (in a slice of the run's own, beside the slicing page's), a bridge that claims a
// product it did not write, and the generation's wait, time-out and retry without paying twice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../services/assetDb';
import * as seedream from '../services/cloud/seedream';
import { ApiError } from '../services/errors';
import { useToastStore } from '../services/feedback/toast';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { installHeldBridge } from '../test-support/heldBridge';
import { openTestDatabase } from '../test-support/sqliteForTests';
// Loaded here, so that the executors' own late imports do not wait on the module loader's real time
// while the test's clock is fake.
import '../platform/fs';
import '../platform/path';
import {
  baseName,
  GENERATE_TIMEOUT,
  GENERATE_WAITING,
  photoExtension,
  SLICE_ADVICE,
  SLICE_ESTIMATE_ONLY,
  STEP_EXECUTORS,
  withoutExtension,
  type RunContext,
  type StepTools,
} from './oneClickSteps';
import { useAi3DStore } from './modeling/useAi3DStore';
import { useModelLibraryStore } from './assets/useModelLibraryStore';
import { useAuthStore } from './useAuthStore';
import { gcodeSliceParams, useSliceParamsStore } from './printing/useSliceParamsStore';
import { useOneClickStore } from './useOneClickStore';

vi.mock('../services/cloud/seedream', async (importOriginal) => ({
  ...(await importOriginal<typeof seedream>()),
  create3dTask: vi.fn(),
  getTaskStatus: vi.fn(),
}));
vi.mock('../services/downloadImage', () => ({
  downloadImageTo: vi.fn(async (_url: string, fileName: string, folder: string) => ({
    localPath: folder + '/' + fileName,
    fileName,
    fileSize: 1,
  })),
}));
const api = vi.mocked(seedream);

/** Files the fake host has; everything else does not exist. */
let files: Set<string>;

beforeEach(() => {
  files = new Set();
  installFakeHost((cmd, args) => {
    if (cmd === 'plugin:fs|exists') return files.has(String(args.path));
    if (cmd === 'plugin:path|resolve_directory') return '/data';
    return null;
  });
  const db = openTestDatabase();
  assetDb.setDatabaseOpener(async () => db);
  useToastStore.setState({ toasts: [] });
  useAi3DStore.getState().reset();
  useAuthStore.setState({ token: 't', isLoggedIn: true, user: { userId: 7, nickname: '', avatar: '', phone: '' } });
  vi.spyOn(useAuthStore.getState(), 'fetchUserInfo').mockResolvedValue();
});

afterEach(() => {
  assetDb.setDatabaseOpener(null);
  removeFakeHost();
  vi.useRealTimers();
  vi.clearAllMocks();
});

function tools(ctx: RunContext = {}): StepTools & { ctx: RunContext; progress: [number, string?][] } {
  const progress: [number, string?][] = [];
  return {
    ctx,
    progress,
    onProgress: (p, phase) => progress.push([p, phase]),
    keep: (patch) => Object.assign(ctx, patch),
    isCurrent: () => true,
  };
}

describe('path rules', () => {
  it.each([
    ['C:\\out\\photo.JPG', 'photo.JPG', 'C:\\out\\photo'],
    ['/a/b.c/model', 'model', '/a/b.c/model'],
    ['/a/model.tar.gz', 'model.tar.gz', '/a/model.tar'],
    ['C:\\dir.x\\file', 'file', 'C:\\dir.x\\file'],
    ['name.', 'name.', 'name'],
  ])('%s', (path, base, bare) => {
    expect(baseName(path)).toBe(base);
    expect(withoutExtension(path)).toBe(bare);
  });

  it.each([
    ['IMG.JPEG', 'jpeg'],
    ['shot.Png', 'png'],
    ['no-extension', 'jpg'],
    ['odd.we-bp', 'jpg'],
  ])('photo %s is saved as .%s', (name, ext) => {
    expect(photoExtension(name)).toBe(ext);
  });
});

describe('slice', () => {
  const STL = '/out/m_print.stl';
  const complete = (fields: object = {}) => ({ type: 'complete', ...fields });
  const failed = (code: string, message: string) => ({ type: 'error', code, message });
  const slicing = useSliceParamsStore.getState;

  /** A bridge held by the test, on a host whose files are `files`. */
  const heldBridge = () =>
    installHeldBridge((cmd, args) => (cmd === 'plugin:fs|exists' ? files.has(String(args.path)) : null));

  beforeEach(() => {
    // The slicing page as the user left it: their own model, the switch off, a printer of theirs.
    slicing().reset();
    slicing().setModelPath('/user/own.stl', 'own');
    slicing().setPrinterPreset('prusa_mk4');
  });

  it.each([
    [
      'a real slicer wrote the G-code',
      complete({ output_path: '/out/m.gcode', engine: 'prusa' }),
      true,
      { output: 'm.gcode', engine: 'real', ctxPatch: { gcodePath: '/out/m.gcode' } },
    ],
    [
      'a simulated slice gives no G-code',
      complete({ output_path: '/out/m.gcode', engine: 'mock' }),
      true,
      { output: 'm.gcode', engine: 'mock' },
    ],
    [
      'a named G-code that is not on disk',
      complete({ output_path: '/out/m.gcode', engine: 'prusa' }),
      false,
      { output: 'm_print.stl', engine: 'estimate', warning: '未找到产物文件: /out/m.gcode。' + SLICE_ESTIMATE_ONLY },
    ],
    [
      'only an estimate',
      complete(),
      false,
      { output: 'm_print.stl', engine: 'estimate', warning: '未检测到切片器。' + SLICE_ADVICE },
    ],
    [
      'the slicer failed with M: installing one would not help',
      failed('PROCESS_FAILED', 'PrusaSlicer 退出码 1'),
      false,
      { output: 'm_print.stl', engine: 'estimate', warning: 'PrusaSlicer 退出码 1。' + SLICE_ESTIMATE_ONLY },
    ],
    [
      'no slicer on the machine',
      failed('SLICER_NOT_FOUND', '未找到 PrusaSlicer 切片器，请安装后重试'),
      false,
      {
        output: 'm_print.stl',
        engine: 'estimate',
        warning: '未找到 PrusaSlicer 切片器，请安装后重试。' + SLICE_ADVICE,
      },
    ],
  ])('%s; the slicing page keeps its model and switch', async (_name, end, written, expected) => {
    if (written) files.add('/out/m.gcode');
    const bridge = heldBridge();
    const t = tools({ stlPath: STL });
    const step = STEP_EXECUTORS.slice(t.ctx, t);
    await vi.waitFor(() => expect(bridge.sent).toHaveLength(1));
    expect(bridge.sent[0]).toEqual(gcodeSliceParams(STL, slicing().config));
    expect(bridge.sent[0]).toMatchObject({ engine: 'prusa' });
    bridge.emit(1, end);
    expect(await step).toEqual(expected);
    expect(slicing()).toMatchObject({
      modelPath: '/user/own.stl',
      modelName: 'own',
      realSlice: false,
      sliceResult: null,
    });
    expect(t.progress).toEqual([
      [20, '调用切片器'],
      [100, '切片完成'],
    ]);
  });

  it(
    'a model handed to the slicing page and a slice there while the run slices: the run ends with its own ' +
      "G-code, the page keeps the user's model, switch and result",
    async () => {
      files.add('/out/m.gcode');
      files.add('/user/cup.gcode');
      const bridge = heldBridge();
      slicing().setConfig({ layerHeight: 0.1 });
      useOneClickStore.setState({ currentStep: 'slice', ctx: { stlPath: STL } });
      const run = useOneClickStore.getState().runCurrentStep();
      await vi.waitFor(() => expect(bridge.sent).toHaveLength(1));

      // On the slicing page meanwhile: other settings, a model handed over, the switch on, a slice.
      slicing().setConfig({ layerHeight: 0.3 });
      slicing().setModelPath('/user/cup.stl', 'cup');
      slicing().setRealSlice(true);
      const pageSlice = slicing().runSlice();
      await vi.waitFor(() => expect(bridge.sent).toHaveLength(2));
      bridge.emit(2, complete({ output_path: '/user/cup.gcode', engine: 'prusa', layer_count: 9 }));
      await pageSlice;
      bridge.emit(1, complete({ output_path: '/out/m.gcode', engine: 'prusa' }));
      await run;

      expect(bridge.sent.map((p) => [p.input, (p.config as { layerHeight: number }).layerHeight])).toEqual([
        [STL, 0.1],
        ['/user/cup.stl', 0.3],
      ]);
      expect(useOneClickStore.getState()).toMatchObject({ currentStep: 'done', ctx: { gcodePath: '/out/m.gcode' } });
      expect(useOneClickStore.getState().steps.slice).toMatchObject({ status: 'success', engine: 'real' });
      expect(slicing()).toMatchObject({
        modelPath: '/user/cup.stl',
        realSlice: true,
        sliceResult: { outputPath: '/user/cup.gcode', layerCount: 9 },
      });
      useOneClickStore.getState().reset();
    },
  );

  it('a model larger than the printer fails the step with the sizes, not an estimate', async () => {
    const tooLarge =
      '模型尺寸 400.0 × 420.0 × 450.0 mm 超出打印机成型空间（256.0 × 256.0 × 256.0 mm），请用尺寸工具缩小后再切片';
    const bridge = heldBridge();
    const t = tools({ stlPath: STL });
    const step = STEP_EXECUTORS.slice(t.ctx, t);
    await vi.waitFor(() => expect(bridge.sent).toHaveLength(1));
    bridge.emit(1, failed('MODEL_TOO_LARGE', tooLarge));
    await expect(step).rejects.toThrow(tooLarge);
  });

  it('without an STL it fails before slicing', async () => {
    await expect(STEP_EXECUTORS.slice({}, tools())).rejects.toThrow('缺少待切片的 STL 文件');
  });
});

describe('bridge steps', () => {
  it('a "complete" whose product is not on disk fails the step', async () => {
    const host = installFakeHost((cmd, args) => (cmd === 'plugin:fs|exists' ? files.has(String(args.path)) : 'task-1'));
    const running = STEP_EXECUTORS.repair({ localModelPath: '/out/m.obj' }, tools());
    await vi.waitFor(() => expect(host.calls()).toContain('run_sidecar_task'));
    expect(host.invoke.mock.calls.find(([c]) => c === 'run_sidecar_task')?.[1].params).toEqual({
      input: '/out/m.obj',
      repairs: ['normalize', 'unify_normals', 'watertight'],
      output: '/out/m_repaired.glb',
    });
    host.emit('sidecar-progress', { task_id: 'task-1', event: { type: 'complete', watertight: true } });
    await expect(running).rejects.toThrow('未找到产物文件: /out/m_repaired.glb');
  });
});

describe('preprocess', () => {
  it('a run reset while the bridge worked reads and uploads nothing', async () => {
    const host = installFakeHost((cmd, args) => (cmd === 'plugin:fs|exists' ? files.has(String(args.path)) : 'task-1'));
    files.add('/in/p_processed.png');
    const t = { ...tools({ localImagePath: '/in/p.jpg' }), isCurrent: () => false };
    const running = STEP_EXECUTORS.preprocess(t.ctx, t);
    await vi.waitFor(() => expect(host.calls()).toContain('run_sidecar_task'));
    host.emit('sidecar-progress', {
      task_id: 'task-1',
      event: { type: 'complete', output_path: '/in/p_processed.png' },
    });
    await expect(running).rejects.toMatchObject({ name: 'RunSuperseded' });
    expect(host.calls()).not.toContain('plugin:fs|read_file');
  });
});

describe('generate', () => {
  const IMAGE = 'http://127.0.0.1/f/p.png';
  const MODEL = 'http://127.0.0.1/f/r/model';
  // Each test its own task ids: the generation store hands a task over once, whichever test ends it.
  let TASK = 0;
  let PAGE_TASK = 0;
  let ids = 0;
  const statusOf = (status: string, taskId = TASK) => ({ code: 200, data: { taskId, status, progress: 10 } });
  const completed = (taskId = TASK, url = MODEL + '.glb') => ({
    code: 200,
    data: { taskId, status: 'completed', progress: 100, resultModel: { cloudUrl: url } },
  });

  beforeEach(() => {
    vi.useFakeTimers();
    TASK = 9000 + ++ids;
    PAGE_TASK = 5000 + ids;
    useModelLibraryStore.setState({ models: [] });
    api.create3dTask.mockResolvedValue({ code: 200, data: { taskId: TASK, coinCost: 30 } } as never);
  });

  /** Runs the executor to its end, moving the clock in read-sized steps. */
  async function settle<T>(p: Promise<T>): Promise<{ value?: T; error?: Error }> {
    let out: { value?: T; error?: Error } | null = null;
    p.then(
      (value) => (out = { value }),
      (error: Error) => (out = { error }),
    );
    for (let i = 0; i < 400 && !out; i++) await vi.advanceTimersByTimeAsync(3_000);
    return out ?? {};
  }

  it('a task that never ends times out after 900 s; the retry reads the same task, no second creation', async () => {
    api.getTaskStatus.mockResolvedValue(statusOf('processing') as never);
    const t = tools({ publicImageUrl: IMAGE });
    const first = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(first.error?.message).toBe(GENERATE_TIMEOUT);
    expect(useAi3DStore.getState()).toMatchObject({ status: 'error', error: '一键出片等待超时' });
    expect(t.ctx.cloudTaskId).toBe(String(TASK));
    const reads = api.getTaskStatus.mock.calls.length;
    expect(reads).toBeGreaterThanOrEqual(299);
    expect(reads).toBeLessThanOrEqual(301);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(api.getTaskStatus).toHaveBeenCalledTimes(reads);

    api.getTaskStatus.mockResolvedValue(completed() as never);
    const again = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(again.value).toMatchObject({
      engine: 'real',
      ctxPatch: { localModelPath: expect.stringMatching(/\.glb$/) },
    });
    expect(api.create3dTask).toHaveBeenCalledOnce();
    expect(api.getTaskStatus).toHaveBeenLastCalledWith(String(TASK));
    expect(t.ctx.cloudModelUrl).toBe(MODEL + '.glb');
  });

  it('a task the cloud reported failed is forgotten, so that the next try asks before paying', async () => {
    api.getTaskStatus.mockResolvedValue(statusOf('failed') as never);
    const t = tools({ publicImageUrl: IMAGE });
    const out = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(out.error?.message).toBe('模型生成失败');
    expect(t.ctx.cloudTaskId).toBeUndefined();
  });

  it('a refused creation fails with the service text and keeps no task', async () => {
    api.create3dTask.mockRejectedValue(new Error('金币不足，请先充值'));
    const t = tools({ publicImageUrl: IMAGE });
    const out = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(out.error?.message).toBe('金币不足，请先充值');
    expect(t.ctx.cloudTaskId).toBeUndefined();
    expect(api.getTaskStatus).not.toHaveBeenCalled();
  });

  it("waits for the AI 3D page's task to end (handed over), then creates and follows its own", async () => {
    const ai = useAi3DStore.getState;
    ai().setInputImage('http://127.0.0.1/f/page.png');
    api.create3dTask.mockResolvedValueOnce({ code: 200, data: { taskId: PAGE_TASK, coinCost: 30 } } as never);
    await ai().createTask();
    api.getTaskStatus.mockImplementation(async (id) =>
      String(id) === String(PAGE_TASK) ? (statusOf('processing', PAGE_TASK) as never) : (completed() as never),
    );
    const t = tools({ publicImageUrl: IMAGE });
    const flow = STEP_EXECUTORS.generate(t.ctx, t);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.progress.at(-1)).toEqual([0, GENERATE_WAITING]);
    expect(api.create3dTask).toHaveBeenCalledOnce();
    expect(ai()).toMatchObject({ status: 'loading', currentTask: { taskId: PAGE_TASK } });

    api.getTaskStatus.mockImplementation(async (id) =>
      String(id) === String(PAGE_TASK) ? (completed(PAGE_TASK, MODEL + '-page.glb') as never) : (completed() as never),
    );
    const out = await settle(flow);
    expect(out.value).toMatchObject({ engine: 'real' });
    expect(api.create3dTask).toHaveBeenCalledTimes(2);
    expect(t.ctx.cloudTaskId).toBe(String(TASK));
    await vi.waitFor(() =>
      expect(useModelLibraryStore.getState().models.map((m) => m.remoteUrl)).toEqual([
        MODEL + '.glb',
        MODEL + '-page.glb',
      ]),
    );
  });

  it('a failed download is repeated on retry without reading the task again', async () => {
    const t = tools({ publicImageUrl: IMAGE, cloudTaskId: String(TASK), cloudModelUrl: MODEL + '.obj' });
    const out = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(out.value?.output).toMatch(/^oneclick_model_\d+\.obj$/);
    expect(out.value?.ctxPatch?.localModelPath).toMatch(/^\/data\/oneclick\/\d{8}\/oneclick_model_\d+\.obj$/);
    expect(api.getTaskStatus).not.toHaveBeenCalled();
    expect(api.create3dTask).not.toHaveBeenCalled();
  });

  it('a reset run stops waiting; the store follows its task to the end and keeps the model', async () => {
    api.getTaskStatus.mockResolvedValue(statusOf('processing') as never);
    let current = true;
    const t = { ...tools({ publicImageUrl: IMAGE }), isCurrent: () => current };
    const ended = STEP_EXECUTORS.generate(t.ctx, t).catch((e: Error) => e.name);
    await vi.advanceTimersByTimeAsync(9_000);
    current = false;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await ended).toBe('RunSuperseded');
    api.getTaskStatus.mockResolvedValue(completed() as never);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(useAi3DStore.getState()).toMatchObject({ status: 'success', modelUrl: MODEL + '.glb' });
    await vi.waitFor(() =>
      expect(useModelLibraryStore.getState().models.map((m) => m.remoteUrl)).toEqual([MODEL + '.glb']),
    );
  });

  it('a creation whose answer was lost is retried with the same key: the task paid for then is followed', async () => {
    api.create3dTask.mockReset();
    api.create3dTask
      .mockRejectedValueOnce(new ApiError('NETWORK_ERROR', '网络请求失败: 请求失败: timeout'))
      .mockResolvedValueOnce({ code: 200, data: { taskId: String(TASK), coinCost: 30 } } as never);
    api.getTaskStatus.mockResolvedValue(completed() as never);
    const t = tools({ publicImageUrl: IMAGE });
    const first = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(first.error?.message).toMatch(/网络请求失败/);
    expect(t.ctx.generateKey?.key).toEqual(expect.any(String));
    const again = await settle(STEP_EXECUTORS.generate(t.ctx, t));
    expect(again.error).toBeUndefined();
    const keys = api.create3dTask.mock.calls.map((call) => call[1]);
    expect(keys).toHaveLength(2);
    expect(keys[1]).toBe(keys[0]);
    expect(t.ctx).toMatchObject({ cloudTaskId: String(TASK), generateKey: undefined });
  });
});
