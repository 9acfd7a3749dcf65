// The AI 3D store's own rules, with the cloud calls answered by the test and its reads on fake
// timers: which model address a finished task gives, the shown progress, what each end shows,
// validation, requests and cancel. What every cloud store shares is cloudRun.test.ts's.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../../services/assetDb';
import { ApiError } from '../../services/errors';
import type { HeldKey, KeySlot } from '../../services/cloud/paidRequest';
import * as seedream from '../../services/cloud/seedream';
import { openTestDatabase } from '../../test-support/sqliteForTests';
import { useToastStore } from '../../services/feedback/toast';
import { AI3D_POLL_INTERVAL_MS, NO_MODEL_ADDRESS, pickModelUrl, useAi3DStore } from './useAi3DStore';
import { useAuthStore } from '../useAuthStore';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { usePipelineStore } from '../usePipelineStore';

vi.mock('../../services/cloud/seedream', async (importOriginal) => ({
  ...(await importOriginal<typeof seedream>()),
  create3dTask: vi.fn(),
  getTaskStatus: vi.fn(),
  cancelTask: vi.fn(),
}));
const api = vi.mocked(seedream);
const store = () => useAi3DStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const U = 'https://files.example/r/7';

beforeEach(() => {
  vi.clearAllMocks();
  const db = openTestDatabase();
  assetDb.setDatabaseOpener(async () => db);
  useToastStore.setState({ toasts: [] });
  store().reset();
  usePipelineStore.getState().reset();
  useAuthStore.setState({
    token: 't',
    isLoggedIn: true,
    user: { userId: 7, nickname: '', avatar: '', phone: '', goldCoins: 100 },
  });
  vi.spyOn(useAuthStore.getState(), 'fetchUserInfo').mockResolvedValue();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
  store().reset();
  vi.useRealTimers();
  assetDb.setDatabaseOpener(null);
});

/** A store following task 42, created a moment ago, whose shown progress is `progress`. */
async function running(progress = 0, status = 'queued') {
  store().setInputImage(`${U}/in.png`);
  api.create3dTask.mockResolvedValueOnce({ code: 200, data: { taskId: 42, coinCost: 30 } });
  await store().createTask();
  useAi3DStore.setState((s) => ({ progress, currentTask: { ...s.currentTask!, status } }));
  useToastStore.setState({ toasts: [] });
}

/** The next read answers `data` (or fails with it), and its wait runs out. */
async function read(data: unknown) {
  if (data instanceof Error) api.getTaskStatus.mockRejectedValueOnce(data);
  else api.getTaskStatus.mockResolvedValueOnce({ code: 200, data } as never);
  await vi.advanceTimersByTimeAsync(AI3D_POLL_INTERVAL_MS);
}

describe('pickModelUrl', () => {
  it.each([
    ['an OBJ with a query before a GLB gives the GLB', `${U}/m.obj?sign=1 , ${U}/m.glb?sign=2`, `${U}/m.glb?sign=2`],
    ['a glTF counts as GLB', `${U}/m.stl,${U}/m.GLTF#top`, `${U}/m.GLTF#top`],
    ['STL before OBJ', `${U}/m.obj, ${U}/m.stl`, `${U}/m.stl`],
    ['an FBX only gives the FBX', `${U}/m.fbx?x=1`, `${U}/m.fbx?x=1`],
    ['no known extension gives the first address', `${U}/download?id=1, ${U}/other`, `${U}/download?id=1`],
    ['".glb" only in the query is no GLB', `${U}/m.obj?as=.glb`, `${U}/m.obj?as=.glb`],
    ['a path on the service side is no address', '/data/results/7/model.glb', null],
    ['a file: address is no address', 'file:///C:/m.glb', null],
    ['empty', '', null],
    ['absent', undefined, null],
  ])('%s', (_name, cloudUrl, expected) => {
    expect(pickModelUrl(cloudUrl)).toBe(expected);
  });
});

describe('reads', () => {
  it.each([
    ['the service behind: +5', 30, 10, 35],
    ['the service ahead: follows it', 35, 80, 80],
    ['held at 95 while the service is behind', 95, 50, 95],
    ['never down', 60, 0, 65],
    ['no number from the service', 20, undefined, 25],
  ])('progress: %s', async (_name, shown, server, expected) => {
    await running(shown);
    await read({ taskId: 42, status: 'processing', progress: server });
    expect(store()).toMatchObject({ status: 'loading', progress: expected });
  });

  it('completed: the model goes to the pipeline and the library, the coins are re-read', async () => {
    await running(40);
    useModelLibraryStore.setState({ models: [] });
    useAi3DStore.setState((s) => ({ params: { ...s.params, outputFormat: 'usdz', prompt: '猫' } }));
    const data = {
      taskId: 42,
      status: 'completed',
      resultModel: { cloudUrl: `${U}/m.obj, ${U}/m.glb`, localPath: '/srv/m.glb', name: '小猫' },
    };
    await read(data);
    expect(store()).toMatchObject({ status: 'success', progress: 100, modelUrl: `${U}/m.glb`, currentTask: data });
    expect(usePipelineStore.getState().data.generatedModel).toBe(`${U}/m.glb`);
    await vi.waitFor(() => expect(useModelLibraryStore.getState().models).toHaveLength(1));
    expect(useModelLibraryStore.getState().models[0]).toMatchObject({
      remoteUrl: `${U}/m.glb`,
      name: '小猫',
      format: 'glb',
    });
    expect(useAuthStore.getState().fetchUserInfo).toHaveBeenCalled();
    expect(toasts()).toEqual([['success', '3D 模型生成完成！']]);
  });

  it('completed without an http(s) address is an error; the service-side path is not used', async () => {
    await running(40);
    await read({ taskId: 42, status: 'completed', resultModel: { cloudUrl: '', localPath: '/srv/m.glb' } });
    expect(store()).toMatchObject({ status: 'error', error: NO_MODEL_ADDRESS, modelUrl: null });
    expect(usePipelineStore.getState().data.generatedModel).toBeNull();
    expect(toasts()).toEqual([['error', NO_MODEL_ADDRESS]]);
  });

  it('failed: the friendly wording in a toast, the fixed text in error', async () => {
    await running();
    await read({ taskId: 42, status: 'failed' });
    expect(store()).toMatchObject({ status: 'error', error: '模型生成失败' });
    expect(toasts()).toEqual([['error', 'AI 暂时无法生成模型，请换一张照片试试']]);
  });

  it('the third failed read in a row: its own message in error, the friendly one in a toast', async () => {
    await running(10);
    const fail = new ApiError('NETWORK_ERROR', '网络请求失败: 请求失败: timeout');
    for (let i = 0; i < 3; i++) await read(fail);
    expect(store()).toMatchObject({ status: 'error', error: fail.message });
    expect(toasts()).toEqual([['error', '网络可能不太稳定，请稍后重试']]);
  });

  it('after 30 minutes without an end: "轮询超时，请稍后重试" in a toast and in error', async () => {
    await running(10);
    api.getTaskStatus.mockResolvedValue({ code: 200, data: { taskId: 42, status: 'processing' } } as never);
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(store()).toMatchObject({ status: 'error', error: '轮询超时，请稍后重试' });
    expect(toasts()).toEqual([['error', '轮询超时，请稍后重试']]);
  });

  it('resumeTask follows a kept task again without creating one', async () => {
    await running(40);
    store().markGenerateInterrupted('一键出片等待超时', 42);
    expect(store()).toMatchObject({ status: 'error', error: '一键出片等待超时' });
    store().resumeTask(42, 'https://img');
    expect(store()).toMatchObject({ status: 'loading', error: null, progress: 40, currentTask: { taskId: 42 } });
    await read({ taskId: 42, status: 'completed', resultModel: { cloudUrl: `${U}/m.glb` } });
    expect(store().modelUrl).toBe(`${U}/m.glb`);
    store().reset();
    store().resumeTask(43, 'https://img');
    expect(store().currentTask).toMatchObject({ taskId: 43, sourceImage: 'https://img', status: 'queued' });
    expect(api.create3dTask).toHaveBeenCalledOnce();
  });
});

describe('createTask', () => {
  it.each([
    ['no image', () => {}, 'warning', '请先上传或选择图片'],
    ['a blank prompt', () => store().setMode('text_to_3d'), 'warning', '请输入文本描述'],
    [
      'no front view',
      () => (store().setMode('multi_view_to_3d'), store().setViewImage('back', `${U}/b.png`)),
      'warning',
      '请上传正图（必填）',
    ],
    [
      'a local object address',
      () => store().setInputImage('blob:corvela://localhost/1'),
      'error',
      '图片尚未成功上传，请重新选择图片后再试',
    ],
    ['a file path', () => store().setInputImage('C:/photos/a.png'), 'error', '图片尚未成功上传，请重新选择图片后再试'],
    [
      'a view still uploading',
      () => (
        store().setMode('multi_view_to_3d'),
        store().setViewImage('front', `${U}/f.png`),
        store().setViewImage('left', '')
      ),
      'error',
      '存在未成功上传的视角图片，请重新选择后再试',
    ],
  ])('refuses %s and sends nothing', async (_name, arrange, type, message) => {
    arrange();
    expect(await store().createTask()).toBeNull();
    expect(api.create3dTask).not.toHaveBeenCalled();
    expect(toasts()).toEqual([[type, message]]);
    expect(store()).toMatchObject({ status: 'idle', error: null });
  });

  it.each([
    ['one image', () => store().setInputImage(`${U}/a.png`), { mode: 'image_to_3d', sourceImage: `${U}/a.png` }],
    [
      'a handed-over data URL',
      () => store().setInputImage('data:image/png;base64,AAAA'),
      { mode: 'image_to_3d', sourceImage: 'data:image/png;base64,AAAA' },
    ],
    [
      'only the front view: a single-image task',
      () => (store().setMode('multi_view_to_3d'), store().setViewImage('front', `${U}/f.png`)),
      { mode: 'image_to_3d', sourceImage: `${U}/f.png` },
    ],
    [
      'front and back: multi-view',
      () => (
        store().setMode('multi_view_to_3d'),
        store().setViewImage('front', `${U}/f.png`),
        store().setViewImage('left_front', `${U}/lf.png`)
      ),
      {
        mode: 'multi_view_to_3d',
        multiView: { frontImage: `${U}/f.png`, apiVersion: 'v3.1', left_frontImage: `${U}/lf.png` },
      },
    ],
    [
      'text',
      () => (store().setMode('text_to_3d'), store().setParams({ prompt: '机械臂' })),
      { mode: 'text_to_3d', prompt: '机械臂' },
    ],
  ])('sends %s', async (_name, arrange, expected) => {
    arrange();
    api.create3dTask.mockResolvedValue({ code: 200, data: { taskId: 'T-1', coinCost: 30 } });
    expect(await store().createTask()).toBe('T-1');
    expect(api.create3dTask.mock.calls[0][0]).toMatchObject(expected);
    expect(store()).toMatchObject({
      status: 'loading',
      currentTask: { taskId: 'T-1', status: 'queued', coinCost: 30 },
    });
  });

  it('a refusal of the service keeps the form and shows its friendly wording', async () => {
    store().setInputImage(`${U}/a.png`);
    api.create3dTask.mockRejectedValue(new ApiError('402', '金币余额不足，本次需要 30 金币，当前余额 20 金币', 200));
    expect(await store().createTask()).toBeNull();
    expect(store()).toMatchObject({
      status: 'error',
      error: '金币余额不足，本次需要 30 金币，当前余额 20 金币',
      inputImageUrl: `${U}/a.png`,
    });
    expect(toasts()).toEqual([['error', '金币不够用了，请先充值后再操作']]);
  });
});

describe('cancelCurrentTask', () => {
  it('a queued task is cancelled, the coins re-read, and it is read no more', async () => {
    await running(5, 'queued');
    api.cancelTask.mockResolvedValue({ code: 200, data: null });
    await store().cancelCurrentTask();
    expect(api.cancelTask).toHaveBeenCalledWith('42');
    expect(store()).toMatchObject({ status: 'idle', currentTask: { status: 'failed' } });
    expect(toasts()).toEqual([['info', '任务已取消']]);
    await vi.advanceTimersByTimeAsync(3 * AI3D_POLL_INTERVAL_MS);
    expect(api.getTaskStatus).not.toHaveBeenCalled();
  });

  it('a task the service is processing only warns', async () => {
    await running(20, 'processing');
    await store().cancelCurrentTask();
    expect(api.cancelTask).not.toHaveBeenCalled();
    expect(store().status).toBe('loading');
    expect(toasts()).toEqual([['warning', '任务已提交至云端，无法取消']]);
  });
});

describe('form', () => {
  it('setMode returns every parameter to its default; views count towards multi-view from two', () => {
    store().setParams({ faceCount: 50_000, enablePBR: false, prompt: 'x', polygonType: 'triangle' });
    store().setMode('text_to_3d');
    expect(store().params).toEqual({
      mode: 'text_to_3d',
      outputFormat: 'glb',
      enablePBR: true,
      faceCount: 500_000,
      generateType: 'Normal',
      model: '3.1',
    });
    store().setViewImage('front', 'a');
    expect([store().uploadedCount, store().generateMode]).toEqual([1, 'image_to_3d']);
    store().setViewImage('back', 'b');
    expect([store().uploadedCount, store().generateMode]).toEqual([2, 'multi_view_to_3d']);
    store().removeViewImage('front');
    expect([store().uploadedCount, store().generateMode, store().uploadedViews]).toEqual([
      1,
      'image_to_3d',
      { back: 'b' },
    ]);
  });
});

describe('paid once per intent', () => {
  const IMAGE = 'https://files.example/in.png';
  const lost = new ApiError('NETWORK_ERROR', '网络请求失败: 请求失败: timeout');
  const created = (taskId: string | number) => ({ code: 200, data: { taskId, coinCost: 30 } });
  const keyOf = (call: number) => api.create3dTask.mock.calls[call][1];

  it.each([
    ['a lost answer: the retry sends the same key', lost, () => {}, true],
    ['a refusal by envelope code: a new key', new ApiError('402', '金币余额不足', 200), () => {}, false],
    ['a changed form after a lost answer: a new key', lost, () => store().setParams({ faceCount: 300_000 }), false],
    [
      'a new upload after a lost answer: a new key',
      lost,
      () => store().setInputImage('https://files.example/other.png'),
      false,
    ],
  ])('%s', async (_name, firstFailure, change, same) => {
    store().setInputImage(IMAGE);
    api.create3dTask.mockRejectedValueOnce(firstFailure).mockResolvedValueOnce(created('70001') as never);
    expect(await store().createTask()).toBeNull();
    change();
    expect(await store().createTask()).toBe('70001');
    expect(keyOf(0)).toEqual(expect.any(String));
    expect(keyOf(1) === keyOf(0)).toBe(same);
  });

  it('after a created task the same form is a new request', async () => {
    store().setInputImage(IMAGE);
    api.create3dTask.mockResolvedValue(created(1) as never);
    await store().createTask();
    await store().createTask();
    expect(keyOf(1)).not.toBe(keyOf(0));
  });

  it('a caller may hold the key itself (the one-click run)', async () => {
    store().setInputImage(IMAGE);
    let held: HeldKey | null = null;
    const keySlot: KeySlot = { get: () => held, set: (k) => void (held = k) };
    api.create3dTask.mockRejectedValueOnce(lost).mockResolvedValueOnce(created(2) as never);
    await store().createTask({ keySlot });
    expect(held).toMatchObject({ key: keyOf(0) });
    store().reset();
    store().setInputImage(IMAGE);
    await store().createTask({ keySlot });
    expect(keyOf(1)).toBe(keyOf(0));
    expect(held).toBeNull();
  });

  it('a 200 without a task id is no task: the Chinese error, not a TypeError', async () => {
    store().setInputImage(IMAGE);
    const text = '返回数据格式异常，请稍后在创作订单中核实结果';
    api.create3dTask.mockRejectedValueOnce(new ApiError('BAD_ANSWER', text));
    expect(await store().createTask()).toBeNull();
    expect(store()).toMatchObject({ status: 'error', error: text });
  });
});

describe('cancel during creation', () => {
  const IMAGE = 'https://files.example/in.png';

  /** A store that ran task 42 and is now creating the next one; `answer` ends the creation. */
  async function creatingAfter42() {
    await running(0, 'queued');
    store().setInputImage(IMAGE);
    let answer!: (v: unknown) => void;
    api.create3dTask.mockReturnValueOnce(new Promise((r) => (answer = r)) as never);
    const creation = store().createTask();
    return { creation, answer: (id: string | number) => answer({ code: 200, data: { taskId: id, coinCost: 30 } }) };
  }

  it('no task to cancel until the id arrives; then the new task is cancelled once, never the one before', async () => {
    const { creation, answer } = await creatingAfter42();
    expect(store()).toMatchObject({ status: 'loading', currentTask: null });
    api.cancelTask.mockResolvedValue({ code: 200, data: null });
    await store().cancelCurrentTask();
    await store().cancelCurrentTask();
    expect(api.cancelTask).not.toHaveBeenCalled();
    answer('70002');
    expect(await creation).toBe('70002');
    expect(api.cancelTask.mock.calls).toEqual([['70002']]);
    expect(store()).toMatchObject({ status: 'idle', currentTask: { taskId: '70002', status: 'failed' } });
    expect(toasts()).toEqual([
      ['info', '任务创建中，创建完成后将立即取消'],
      ['info', '任务已取消'],
    ]);
  });

  it('a refused cancel leaves the new task followed, with the warning', async () => {
    const { creation, answer } = await creatingAfter42();
    void store().cancelCurrentTask();
    api.cancelTask.mockRejectedValue(new ApiError('400', '任务已开始处理，无法取消', 200));
    answer(70003);
    await creation;
    expect(store()).toMatchObject({ status: 'loading', currentTask: { taskId: 70003, status: 'queued' } });
    expect(toasts().at(-1)).toEqual(['warning', '任务已提交至云端，无法取消']);
    await read({ taskId: '70003', status: 'processing', progress: 30 });
    expect(store()).toMatchObject({ status: 'loading', progress: 30 });
    expect(api.getTaskStatus).toHaveBeenLastCalledWith('70003');
  });

  it('a double click sends one cancel', async () => {
    await running(5, 'queued');
    let answer!: (v: unknown) => void;
    api.cancelTask.mockReturnValue(new Promise((r) => (answer = r)) as never);
    const first = store().cancelCurrentTask();
    expect(store().cancelling).toBe(true);
    await store().cancelCurrentTask();
    answer({ code: 200, data: null });
    await first;
    expect(api.cancelTask).toHaveBeenCalledOnce();
    expect(store().cancelling).toBe(false);
  });
});
