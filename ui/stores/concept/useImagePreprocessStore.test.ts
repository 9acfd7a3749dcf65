// The pre-processing store: operations by mode, local runs on bridge events, undo, the watchdog and the paid cloud steps.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast, useToastStore } from '../../services/feedback/toast';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { useAuthStore } from '../useAuthStore';
import { useImageLibraryStore } from '../assets/useImageLibraryStore';
import {
  STALL_TIMEOUT_MS,
  useImagePreprocessStore,
  type ImageOperation,
  type ProcessHistoryEntry,
} from './useImagePreprocessStore';
import { usePipelineStore } from '../usePipelineStore';

const cloudImageProcess = vi.fn();
const getCost = vi.fn();
vi.mock('../../services/cloud/seedream', () => ({
  cloudImageProcess: (...args: unknown[]) => cloudImageProcess(...args),
  getCost: (...args: unknown[]) => getCost(...args),
}));
vi.mock('../../services/imageSize', () => ({
  measureImageUrl: async (url: string) =>
    url.includes('big') ? { width: 200, height: 100 } : { width: 100, height: 50 },
}));

const TASK = '5b0c6a52-8f53-4a0e-9d7e-2b7c1f7f1a01';
const store = () => useImagePreprocessStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);
const settle = () => new Promise((r) => setTimeout(r, 0));

/** A host that answers the start with TASK; the test plays the bridge's events. */
function bridgeHost() {
  const host = installFakeHost((cmd) => (cmd === 'run_sidecar_task' ? TASK : null));
  return { host, play: (event: unknown) => host.emit('sidecar-progress', { task_id: TASK, event }) };
}

const op = (type: string, fields: Record<string, unknown> = {}): ImageOperation => ({ type, ...fields });

beforeEach(() => {
  useImagePreprocessStore.setState({
    inputPath: '',
    mode: 'local',
    baseMode: 'chain',
    history: [],
    operations: [],
    quality: 90,
    outputFormat: 'png',
  });
  store().reset();
  useToastStore.setState({ toasts: [] });
  usePipelineStore.getState().setProcessedImage(null);
  cloudImageProcess.mockReset();
  getCost.mockReset();
  vi.spyOn(useAuthStore.getState(), 'fetchUserInfo').mockResolvedValue();
});
afterEach(() => {
  store().reset();
  removeFakeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('operations', () => {
  it.each([
    ['selecting replaces the selection', ['crop', 'resize'], ['resize']],
    ['selecting the selected one removes it', ['crop', 'crop'], []],
  ])('%s', (_case, clicks, selected) => {
    for (const type of clicks) store().toggleOperation(op(type));
    expect(store().operations.map((o) => o.type)).toEqual(selected);
  });

  it.each([
    ['upscale runs in both', 'local', 'upscale', 'remote', ['upscale']],
    ['crop is local only', 'local', 'crop', 'remote', []],
    ['style transfer is cloud only', 'remote', 'style_transfer', 'local', []],
    ['an unknown type is dropped', 'local', 'warp', 'local', []],
  ])('%s', (_case, from, type, to, kept) => {
    store().setMode(from);
    useImagePreprocessStore.setState({ operations: [op(type)] });
    store().setMode(to);
    expect(store().operations.map((o) => o.type)).toEqual(kept);
  });

  it('updates merge fields into the selected operation', () => {
    store().toggleOperation(op('crop', { x: 0, y: 0, width: 800, height: 800 }));
    store().updateOperation('crop', { x: 5, width: 10 });
    expect(store().operations).toEqual([op('crop', { x: 5, y: 0, width: 10, height: 800 })]);
  });
});

describe('start refusals', () => {
  it.each([
    ['no input', '', [], 'warning:请先选择图片'],
    ['no operation', '/a.png', [], 'warning:请至少选择一个处理操作'],
  ])('%s', async (_case, inputPath, operations, toast) => {
    useImagePreprocessStore.setState({ inputPath, operations });
    await store().startProcess();
    expect(store().status).toBe('idle');
    expect(toasts()).toEqual([toast]);
  });
});

const entry = (n: number): ProcessHistoryEntry => ({
  inputPath: `/in${n}.png`,
  outputPath: `/out${n}.png`,
  operations: [op('crop')],
  result: {
    outputPath: `/out${n}.png`,
    elapsed: 1,
    originalSize: { width: 1, height: 1 },
    outputSize: { width: 1, height: 1 },
  },
});

describe('chain, original and undo', () => {
  it.each([
    ['chain with history reads the last output', 'chain', 2, '/out2.png'],
    ['chain without history reads the input', 'chain', 0, '/orig.png'],
    ['original always reads the input', 'original', 2, '/orig.png'],
  ])('%s', (_case, baseMode, steps, input) => {
    useImagePreprocessStore.setState({
      inputPath: '/orig.png',
      baseMode: baseMode as 'chain',
      history: [entry(1), entry(2)].slice(0, steps),
    });
    expect(store().getEffectiveInput()).toBe(input);
  });

  it('undo walks back to the previous step, then to the original', () => {
    useImagePreprocessStore.setState({ inputPath: '/orig.png', history: [entry(1), entry(2)], savedToLibrary: true });
    store().undoLastStep();
    expect(store()).toMatchObject({ status: 'completed', progress: 100, savedToLibrary: false });
    expect(store().result?.outputPath).toBe('/out1.png');
    expect(usePipelineStore.getState().data.processedImage).toBe('/out1.png');
    store().undoLastStep();
    expect(store()).toMatchObject({ status: 'idle', result: null, history: [] });
    expect(usePipelineStore.getState().data.processedImage).toBe('/orig.png');
    store().undoLastStep();
    expect(toasts()).toEqual([
      'success:已撤销，回到第 1 步结果',
      'success:已撤销全部步骤，回到原图',
      'info:没有可撤销的处理步骤',
    ]);
  });
});

describe('local runs', () => {
  async function startLocal(inputPath = '/pics/a.png') {
    const bridge = bridgeHost();
    useImagePreprocessStore.setState({ inputPath, operations: [op('crop', { x: 1, y: 2, width: 3, height: 4 })] });
    await store().startProcess();
    return bridge;
  }

  it('sends the operations and files the completed step in the history and the pipeline', async () => {
    const { host, play } = await startLocal();
    const start = host.invoke.mock.calls.find(([cmd]) => cmd === 'run_sidecar_task')!;
    expect(start[1]).toMatchObject({
      action: 'image_process',
      params: {
        input: '/pics/a.png',
        operations: [op('crop', { x: 1, y: 2, width: 3, height: 4 })],
        quality: 90,
        output_format: 'png',
      },
    });
    play({ type: 'progress', percent: 40, phase: '裁剪' });
    expect(store()).toMatchObject({
      progress: 40,
      currentPhase: '裁剪',
      currentStep: undefined,
      totalSteps: undefined,
    });
    play({ type: 'complete', output_path: '/pics/a_out.png', elapsed: 0.5, output_size: { width: 3, height: 4 } });
    expect(store()).toMatchObject({ status: 'completed', currentPhase: '处理完成' });
    expect(store().history).toHaveLength(1);
    expect(store().history[0]).toMatchObject({ inputPath: '/pics/a.png', outputPath: '/pics/a_out.png' });
    expect(usePipelineStore.getState().data.processedImage).toBe('/pics/a_out.png');
  });

  it('a complete without output adds no step and leaves the pipeline alone', async () => {
    usePipelineStore.getState().setProcessedImage('/earlier.png');
    const { play } = await startLocal();
    play({ type: 'complete' });
    expect(store()).toMatchObject({ status: 'completed', history: [] });
    expect(usePipelineStore.getState().data.processedImage).toBe('/earlier.png');
  });

  it('keeps the last 300 log lines', async () => {
    const { play } = await startLocal();
    play({ type: 'log_batch', messages: Array.from({ length: 500 }, (_, i) => `line ${i}`) });
    expect(store().logs).toHaveLength(300);
    expect(store().logs[0]).toBe('line 200');
  });

  it.each([
    ['error', { type: 'error', message: 'bad' }, 'failed', '处理失败'],
    ['cancelled', { type: 'cancelled' }, 'cancelled', '已取消'],
  ])('a bridge %s event ends the run', async (_case, event, status, phase) => {
    const { play } = await startLocal();
    play(event);
    expect(store()).toMatchObject({ status, currentPhase: phase });
  });

  it('after a cancel the bridge is no longer heard', async () => {
    const { play } = await startLocal();
    store().cancelProcess();
    play({ type: 'complete', output_path: '/late.png' });
    expect(store()).toMatchObject({ status: 'cancelled', history: [] });
  });

  it('the watchdog gives up on a silent bridge', async () => {
    vi.useFakeTimers();
    const shown = vi.spyOn(toast, 'error');
    const { play } = await startLocal();
    await vi.advanceTimersByTimeAsync(STALL_TIMEOUT_MS - 1_000);
    play({ type: 'progress', percent: 10, phase: 'x' });
    await vi.advanceTimersByTimeAsync(STALL_TIMEOUT_MS - 1_000);
    expect(store().status).toBe('running');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(store()).toMatchObject({ status: 'failed', currentPhase: '处理超时' });
    expect(shown).toHaveBeenCalledWith('处理超时，引擎可能已崩溃，请重试');
  });

  it('a web-address input outside the desktop shell fails with the local-file text', async () => {
    useImagePreprocessStore.setState({ inputPath: 'https://x/a.png', operations: [op('crop')] });
    await store().startProcess();
    expect(store()).toMatchObject({ status: 'failed', currentPhase: '启动失败' });
    expect(store().error).toBe('本地处理需要本地图片文件，请先将该图片下载到本地或改用云端处理');
  });
});

describe('cloud runs', () => {
  // Each test its own input: a chain's answers and keys outlive a run that failed.
  let url = '';
  let inputs = 0;
  beforeEach(() => void (url = `https://files/in-${++inputs}.png`));
  const start = async (operations: ImageOperation[]) => {
    useImagePreprocessStore.setState({ inputPath: url, mode: 'remote', operations });
    await store().startProcess();
  };

  it('a retryable failure is retried once after 3 s with the same key', async () => {
    vi.useFakeTimers();
    cloudImageProcess
      .mockRejectedValueOnce(new Error('请求超时'))
      .mockResolvedValueOnce({ data: { url: 'https://files/big.png', costGold: 2 } });
    const run = start([op('upscale', { scale: 2 })]);
    await vi.advanceTimersByTimeAsync(3_000);
    await run;
    expect(cloudImageProcess).toHaveBeenCalledTimes(2);
    const [[body, key1], [, key2]] = cloudImageProcess.mock.calls;
    expect(body).toEqual({ imageUrl: url, operation: 'upscale' });
    expect(key1).toBeTruthy();
    expect(key2).toBe(key1);
    expect(store()).toMatchObject({ status: 'completed', currentPhase: '云端处理完成' });
    expect(store().result).toMatchObject({
      outputPath: 'https://files/big.png',
      outputSize: { width: 200, height: 100 },
      originalSize: { width: 100, height: 50 },
      engine: 'cloud',
    });
    expect(toasts()).toContain('success:云端处理完成，共消耗 2 金币');
  });

  it.each([
    ['a coin shortage is not retried', ['金币余额不足，本次需要 3 金币']],
    ['a second retryable failure fails the run', ['网络请求失败', '网络请求失败']],
  ])('%s', async (_case, failures) => {
    vi.useFakeTimers();
    for (const f of failures) cloudImageProcess.mockRejectedValueOnce(new Error(f));
    const run = start([op('upscale')]);
    await vi.advanceTimersByTimeAsync(3_000);
    await run;
    expect(cloudImageProcess).toHaveBeenCalledTimes(failures.length);
    expect(store()).toMatchObject({ status: 'failed', currentPhase: '云端处理失败' });
  });

  it.each([
    ['a path on the service side', { data: { url: '/data/results/7/processed.png', costGold: 2 } }, false],
    ['no data', { code: 200, data: null }, false],
    ['a file: address', { data: { url: 'file:///C:/out.png', costGold: 2 } }, false],
    ['an image data URL', { data: { url: 'data:image/png;base64,iVBORw0KGgo=', costGold: 2 } }, true],
  ])('the second step answers %s', async (_case, second, usable) => {
    cloudImageProcess
      .mockResolvedValueOnce({ data: { url: 'https://files/big.png', costGold: 2 } })
      .mockResolvedValueOnce(second);
    await start([op('upscale'), op('enhance_face')]);
    if (usable) {
      expect(store()).toMatchObject({ status: 'completed', result: { outputPath: second.data?.url } });
      return;
    }
    const text = '返回数据格式异常，请稍后在创作订单中核实结果';
    expect(store()).toMatchObject({ status: 'failed', error: text, result: null });
    expect(usePipelineStore.getState().data.processedImage).toBeNull();
    // The step may have been charged: the toast does not say its coins came back.
    expect(toasts()).toContain(`error:${text}（已成功步骤消耗 2 金币，失败步骤是否扣费请在创作订单中核实）`);
  });

  it('the style transfer sends its own fields; a missing charge is estimated', async () => {
    cloudImageProcess.mockResolvedValue({ data: { url: 'https://files/out.png' } });
    getCost.mockResolvedValue({ data: 3 });
    await start([
      op('style_transfer', {
        style: 'riman',
        strength: 0.4,
        prompt: '  猫 ',
        negativePrompt: ' ',
        resolution: '768:1024',
      }),
    ]);
    expect(cloudImageProcess.mock.calls[0][0]).toEqual({
      imageUrl: url,
      operation: 'style_transfer',
      style: 'riman',
      strength: 0.4,
      prompt: '猫',
      resolution: '768:1024',
    });
    expect(store().logs).toContain('[云端] 风格转换 完成，消耗 3 金币（按图生图单价估算）');
  });

  it('an operation the cloud lacks fails before any call', async () => {
    await start([op('crop')]);
    expect(cloudImageProcess).not.toHaveBeenCalled();
    expect(store().error).toBe('以下云端操作尚未接入真实 API：裁剪');
  });

  it('a cancelled run drops its late answer and starts no further step', async () => {
    let answer!: (v: unknown) => void;
    cloudImageProcess.mockReturnValueOnce(new Promise((r) => (answer = r)));
    const run = start([op('upscale'), op('ai_repair')]);
    await settle();
    await settle();
    store().cancelProcess();
    answer({ data: { url: 'https://files/big.png', costGold: 2 } });
    await run;
    expect(cloudImageProcess).toHaveBeenCalledTimes(1);
    expect(store()).toMatchObject({ status: 'cancelled', result: null });
    expect(usePipelineStore.getState().data.processedImage).toBeNull();
    expect(useAuthStore.getState().fetchUserInfo).toHaveBeenCalled();
  });
});

describe('saving and users', () => {
  const result = (outputPath: string, engine?: string) => ({
    outputPath,
    elapsed: 1,
    originalSize: { width: 1, height: 1 },
    outputSize: { width: 4, height: 3 },
    engine,
  });

  it.each([
    ['a cloud result goes in as a server asset', result('https://f/x.png', 'cloud'), 'server_generate', ['AI增强']],
    ['a local file goes in as a processed image', result('/tmp/x.png'), 'local_process', ['预处理']],
  ])('%s; the second save only says so', async (_case, res, source, tags) => {
    const added: unknown[] = [];
    const lib = useImageLibraryStore;
    vi.spyOn(lib.getState(), 'addServerAsset').mockImplementation(
      async (input) => (added.push({ ...input, source: 'server_generate' }), {} as never),
    );
    vi.spyOn(lib.getState(), 'addImage').mockImplementation(async (record) => (added.push(record), true));
    useImagePreprocessStore.setState({ result: res });
    await store().saveResultToLibrary();
    await store().saveResultToLibrary();
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ source, tags });
    expect(toasts()).toEqual(['success:已保存到图片库', 'info:该结果已保存到图片库']);
  });

  it('a result the library could not store is not marked saved and not announced', async () => {
    vi.spyOn(useImageLibraryStore.getState(), 'addImage').mockResolvedValue(false);
    useImagePreprocessStore.setState({ result: result('/tmp/x.png') });
    await store().saveResultToLibrary();
    expect(store().savedToLibrary).toBe(false);
    expect(toasts()).toEqual([]);
  });

  it('survives a sign-out of the same user and resets for another', () => {
    useAuthStore.setState({ user: { userId: 1, nickname: 'a', avatar: '', phone: '1' } });
    useImagePreprocessStore.setState({ inputPath: '/a.png', history: [entry(1)] });
    useAuthStore.setState({ user: null });
    useAuthStore.setState({ user: { userId: 1, nickname: 'a', avatar: '', phone: '1' } });
    expect(store().inputPath).toBe('/a.png');
    useAuthStore.setState({ user: null });
    useAuthStore.setState({ user: { userId: 2, nickname: 'b', avatar: '', phone: '2' } });
    expect(store()).toMatchObject({ inputPath: '', history: [] });
  });
});
