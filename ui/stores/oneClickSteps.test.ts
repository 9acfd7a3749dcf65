// The one-click executors against a fake host and a scripted cloud: path rules, what slicing
// outcomes become, a bridge that claims a product it did not write, and the generation's wait,
// time-out and retry without paying twice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../services/assetDb';
import * as seedream from '../services/cloud/seedream';
import { ApiError } from '../services/errors';
import { useToastStore } from '../services/feedback/toast';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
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
import { useSliceParamsStore, type SliceResult } from './printing/useSliceParamsStore';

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
  const result = (r: Partial<SliceResult>): SliceResult => ({
    outputPath: '',
    fileSize: 0,
    estimatedTime: 0,
    estimatedMaterial: 0,
    layerCount: 0,
    engine: '',
    ...r,
  });

  it.each([
    [
      'a real slicer wrote the G-code',
      result({ outputPath: '/out/m.gcode', engine: 'prusa' }),
      null,
      true,
      {
        output: 'm.gcode',
        engine: 'real',
        ctxPatch: { gcodePath: '/out/m.gcode' },
      },
    ],
    [
      'a simulated slice gives no G-code',
      result({ outputPath: '/out/m.gcode', engine: 'mock' }),
      null,
      true,
      {
        output: 'm.gcode',
        engine: 'mock',
      },
    ],
    [
      'a named G-code that is not on disk',
      result({ outputPath: '/out/m.gcode', engine: 'prusa' }),
      null,
      false,
      {
        output: 'm_print.stl',
        engine: 'estimate',
        warning: '未找到产物文件: /out/m.gcode。' + SLICE_ESTIMATE_ONLY,
      },
    ],
    [
      'only an estimate',
      result({}),
      null,
      false,
      {
        output: 'm_print.stl',
        engine: 'estimate',
        warning: '未检测到切片器。' + SLICE_ADVICE,
      },
    ],
    [
      'the slicer failed with M: installing one would not help',
      null,
      'PrusaSlicer 退出码 1',
      false,
      {
        output: 'm_print.stl',
        engine: 'estimate',
        warning: 'PrusaSlicer 退出码 1。' + SLICE_ESTIMATE_ONLY,
      },
      'PROCESS_FAILED',
    ],
    [
      'no slicer on the machine',
      null,
      '未找到 PrusaSlicer 切片器，请安装后重试',
      false,
      {
        output: 'm_print.stl',
        engine: 'estimate',
        warning: '未找到 PrusaSlicer 切片器，请安装后重试。' + SLICE_ADVICE,
      },
      'SLICER_NOT_FOUND',
    ],
  ])('%s', async (_name, sliceResult, sliceError, written, expected, code?: string) => {
    if (written) files.add('/out/m.gcode');
    const runSlice = vi.fn(async () => {
      useSliceParamsStore.setState({ sliceResult, sliceError, sliceErrorCode: code ?? null });
    });
    useSliceParamsStore.setState({ runSlice });
    const t = tools({ stlPath: STL });
    const outcome = await STEP_EXECUTORS.slice(t.ctx, t);
    expect(outcome).toEqual(expected);
    expect(runSlice).toHaveBeenCalledOnce();
    expect(useSliceParamsStore.getState()).toMatchObject({ modelPath: STL, modelName: 'm_print.stl', realSlice: true });
    expect(t.progress).toEqual([
      [20, '调用切片器'],
      [100, '切片完成'],
    ]);
  });

  it('a model larger than the printer fails the step with the sizes, not an estimate', async () => {
    const tooLarge =
      '模型尺寸 400.0 × 420.0 × 450.0 mm 超出打印机成型空间（256.0 × 256.0 × 256.0 mm），请用尺寸工具缩小后再切片';
    useSliceParamsStore.setState({
      runSlice: vi.fn(async () => {
        useSliceParamsStore.setState({ sliceResult: null, sliceError: tooLarge, sliceErrorCode: 'MODEL_TOO_LARGE' });
      }),
    });
    const t = tools({ stlPath: STL });
    await expect(STEP_EXECUTORS.slice(t.ctx, t)).rejects.toThrow(tooLarge);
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
