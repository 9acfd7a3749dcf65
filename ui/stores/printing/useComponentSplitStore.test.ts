// The component split store: which way a split takes, the cloud polling and its limits, mock
// parts and merging.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge, installRefusingBridge } from '../../test-support/heldBridge';
import { signIn } from '../../test-support/session';
import {
  buildMockComponents,
  mergeComponents,
  useComponentSplitStore,
  type SplitComponent,
} from './useComponentSplitStore';

const cloud = vi.hoisted(() => ({
  upload: vi.fn<(path: string) => Promise<string>>(),
  create: vi.fn<(req: object) => Promise<string>>(),
  query: vi.fn<(id: string) => Promise<object>>(),
}));
vi.mock('../../services/cloud/partGenerate', () => ({
  uploadLocalModel: cloud.upload,
  createPartGenerateTask: cloud.create,
  queryPartGenerateStatus: cloud.query,
  partGenerateBody: (request: object) => request,
}));

const s = () => useComponentSplitStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));
const status = (st: string, extra: object = {}) => ({
  taskId: 't1',
  status: st,
  progress: 0,
  resultUrls: [],
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  s().reset();
  signIn(null);
  cloud.upload.mockReset().mockResolvedValue('http://127.0.0.1:1/f/m.fbx');
  cloud.create.mockReset().mockResolvedValue('t1');
  cloud.query.mockReset();
});
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe('which way', () => {
  it.each([
    ['an STL with the bridge down gives mock parts', '/m/a.stl', null, 3, 8, 'mock', 0],
    ['an FBX signed out never uploads', '/m/a.FBX', null, 1, 3, 'mock', 0],
    ['a web STL goes straight to mock parts', 'https://x.test/a.stl', null, 2, 5, 'mock', 0],
  ])('%s', async (_what, path, token, sensitivity, count, engine, uploads) => {
    signIn(token);
    s().setModelPath(path, 'a');
    s().setSensitivity(sensitivity);
    await s().autoSplit();
    expect(s().components).toHaveLength(count);
    expect(s().engine).toBe(engine);
    expect(cloud.upload).toHaveBeenCalledTimes(uploads);
  });

  it('a web STL calls no bridge', async () => {
    const { sent } = installHeldBridge();
    s().setModelPath('https://x.test/a.stl', 'a');
    await s().autoSplit();
    expect(sent).toEqual([]);
  });

  it('a signed-in FBX whose upload fails continues on the local bridge with the same file', async () => {
    signIn('7');
    cloud.upload.mockRejectedValue(new Error('上传失败'));
    const { emit, sent } = installHeldBridge();
    s().setModelPath('/m/a.fbx', 'a');
    const run = s().autoSplit();
    await flush();
    await flush();
    expect(sent[0]).toEqual({ input: '/m/a.fbx', sensitivity: 2, splitPlaneAngle: 0 });
    emit(1, { type: 'complete', components: [{ id: 'c1', name: '壳', volume: 8, faces: 12 }, {}] });
    await run;
    expect(s().components).toEqual([
      { id: 'c1', name: '壳', color: '#ef4444', selected: true, volume: 8, faces: 12 },
      { id: 'comp-1', name: '组件 2', color: '#f97316', selected: true, volume: 1000, faces: 500 },
    ]);
    expect(s()).toMatchObject({ engine: null, taskStatus: 'failed', phase: '上传失败', analyzing: false });
  });
});

describe('the local bridge', () => {
  it('its refusal of the model is shown in place of parts', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().autoSplit();
    await flush();
    await flush();
    emit(1, { type: 'error', code: 'LOAD_FAILED', message: '模型无法读取' });
    await run;
    expect(s()).toMatchObject({ components: [], engine: null, error: '模型无法读取', analyzing: false });
  });

  it('one that cannot start gives way to mock parts', async () => {
    installRefusingBridge();
    s().setModelPath('/m/a.stl', 'a');
    await s().autoSplit();
    expect(s()).toMatchObject({ engine: 'mock', error: null });
    expect(s().components).toHaveLength(5);
  });
});

describe('cloud polling', () => {
  const start = () => {
    vi.useFakeTimers();
    signIn('7');
    useComponentSplitStore.setState({ cloudCost: 60 });
    s().setModelPath('/m/a.fbx', 'a');
    return s().autoSplit();
  };

  it('shows the asked price while submitting, then takes the parts', async () => {
    cloud.create.mockImplementation(async () => {
      expect(s().phase).toBe('提交云端任务（冻结 60 金币）…');
      return 't1';
    });
    cloud.query
      .mockResolvedValueOnce(status('processing', { progress: 40 }))
      .mockResolvedValueOnce(status('completed', { resultUrls: ['u1', 'u2'] }));
    const run = start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(s()).toMatchObject({ taskStatus: 'processing', progress: 40, phase: '云端生成组件中… 40%' });
    await vi.advanceTimersByTimeAsync(3000);
    await run;
    expect(cloud.create).toHaveBeenCalledWith(
      { sourceModelUrl: 'http://127.0.0.1:1/f/m.fbx', sourceFormat: 'FBX' },
      expect.any(String),
    );
    expect(s()).toMatchObject({ engine: 'cloud', taskStatus: 'completed', progress: 100, analyzing: false });
    expect(s().components.map((c) => [c.id, c.url])).toEqual([
      ['part-t1-1', 'u1'],
      ['part-t1-2', 'u2'],
    ]);
  });

  it('two failures, a success, then three failures end the cloud way on the third', async () => {
    const fail = () => Promise.reject(new Error('网络错误'));
    cloud.query
      .mockImplementationOnce(fail)
      .mockImplementationOnce(fail)
      .mockResolvedValueOnce(status('processing'))
      .mockImplementationOnce(fail)
      .mockImplementationOnce(fail)
      .mockImplementationOnce(fail);
    const run = start();
    await vi.advanceTimersByTimeAsync(6 * 3000);
    await run;
    expect(cloud.query).toHaveBeenCalledTimes(6);
    expect(s()).toMatchObject({ taskStatus: 'failed', phase: '连续 3 次查询任务状态失败（网络错误）', engine: 'mock' });
  });

  it.each([
    ['completed without parts', status('completed'), '云端任务完成但未返回部件模型'],
    ['failed', status('failed'), '云端部件生成任务失败'],
  ])('a task %s falls back', async (_what, answer, phase) => {
    cloud.query.mockResolvedValue(answer);
    const run = start();
    await vi.advanceTimersByTimeAsync(3000);
    await run;
    expect(s()).toMatchObject({ taskStatus: 'failed', phase });
  });

  it('gives up after 10 minutes', async () => {
    cloud.query.mockResolvedValue(status('processing'));
    const run = start();
    await vi.advanceTimersByTimeAsync(600_000 + 3000);
    await run;
    expect(s()).toMatchObject({ taskStatus: 'failed', phase: '云端任务轮询超时（10 分钟）' });
  });
});

describe('parts', () => {
  const part = (id: string, selected: boolean, color = '#000'): SplitComponent => ({
    id,
    name: id,
    color,
    selected,
    volume: 10,
    faces: 2,
  });

  it('mock parts follow the sensitivity', () => {
    const three = buildMockComponents(1, 7);
    expect(three.map((c) => [c.id, c.volume, c.faces])).toEqual([
      ['comp-1-7', 500, 200],
      ['comp-2-7', 817, 393],
      ['comp-3-7', 1134, 586],
    ]);
    expect(buildMockComponents(3).map((c) => c.volume)).toEqual([500, 817, 1134, 1451, 1768, 2085, 2402, 2719]);
    expect(buildMockComponents(9)).toHaveLength(5);
  });

  it('merging 2 and 3 of four puts the merge first, coloured like 2', () => {
    const merged = mergeComponents([part('1', false), part('2', true, '#222'), part('3', true), part('4', false)], 5);
    expect(merged.map((c) => c.id)).toEqual(['merged-5', '1', '4']);
    expect(merged[0]).toMatchObject({ name: '合并 (2 + 3)', color: '#222', volume: 20, faces: 4 });
    const one = [part('1', true), part('2', false)];
    expect(mergeComponents(one)).toBe(one);
  });
});

describe('persistence', () => {
  it('keeps the model and the settings, never the parts or the run', async () => {
    s().setModelPath('/m/a.stl', 'a');
    s().setSensitivity(3);
    s().setSplitPlaneAngle(45);
    await s().autoSplit();
    const { state } = JSON.parse(localStorage.getItem('halvard-component-split')!);
    const { ownerId: _owner, ...kept } = state;
    expect(kept).toEqual({ modelPath: '/m/a.stl', modelName: 'a', sensitivity: 3, splitPlaneAngle: 45 });
  });
});
