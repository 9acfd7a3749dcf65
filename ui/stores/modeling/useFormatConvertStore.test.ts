// The local conversion store on a fake host: what each event does, the first terminal event
// deciding, cancels, rejected starts and events a fast bridge sends before the start has answered.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { convertErrorSeverity } from '../../services/convert';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { usePipelineStore } from '../usePipelineStore';
import { todayYmd, useSettingsStore } from '../useSettingsStore';
import { useFormatConvertStore } from './useFormatConvertStore';

const TASK = '3f0c1b2a-1111-4c1e-9a53-2b7f2d7c9e01';
const PARAMS = { input: '/m/cube.stl', target_ratio: 0.7, print3d: true, export_step: false };
const store = () => useFormatConvertStore.getState();
const slot = () => usePipelineStore.getState().data.convertedModel;
const tick = () => new Promise((r) => setTimeout(r, 0));

/** A host answering the start with TASK after sending `early` events; `refuse` rejects the start. */
function host({ early = [] as unknown[], refuse = '' } = {}) {
  const h = installFakeHost((cmd) => {
    if (cmd === 'start_model_convert') {
      if (refuse) throw refuse;
      for (const event of early) h.emit('convert-progress', { task_id: TASK, event });
      return TASK;
    }
    if (cmd === 'cancel_model_convert') return null;
    return null;
  });
  const send = (...events: unknown[]) => {
    for (const event of events) h.emit('convert-progress', { task_id: TASK, event });
  };
  return { ...h, send };
}

beforeEach(() => {
  store().reset();
  usePipelineStore.getState().reset();
  useSettingsStore.getState().updateSettings({ outputDir: '' });
});
afterEach(() => removeFakeHost());

describe('events of a conversion', () => {
  it.each([
    ['beside the model without an output folder', '', PARAMS],
    ['into the dated output folder when one is set', 'D:/out/', { ...PARAMS, output_dir: `D:/out/${todayYmd()}` }],
  ])('sends the parameters %s, with null development keys and no time-out', async (_where, outputDir, params) => {
    useSettingsStore.getState().updateSettings({ outputDir });
    const h = host();
    await store().startConvert(PARAMS);
    expect(h.invoke).toHaveBeenCalledWith('start_model_convert', {
      params,
      useDevMode: null,
      pythonPath: null,
      bridgeScript: null,
    });
    expect(store()).toMatchObject({ taskId: TASK, status: 'running', currentPhase: '启动中…' });
  });

  it.each([
    [
      'progress with its step',
      [{ type: 'progress', percent: 40, phase: '优化网格', step: 4, total: 7 }],
      { progress: 40, currentPhase: '优化网格', currentStep: 4, totalSteps: 7 },
    ],
    [
      'progress without step and total empties both',
      [{ type: 'progress', percent: 10, phase: '解析' }],
      { progress: 10, currentStep: null, totalSteps: null },
    ],
    [
      'stats with counts and a missing watertight',
      [{ type: 'stats', faces: 12, vertices: 8 }],
      { stats: { faces: 12, vertices: 8, watertight: null } },
    ],
    [
      'a complete with a numeric elapsed',
      [{ type: 'complete', stl_path: '/o/a.stl', glb_path: '/o/a.glb', elapsed: 2.25 }],
      {
        status: 'completed',
        progress: 100,
        currentPhase: '转换完成',
        result: { stl_path: '/o/a.stl', glb_path: '/o/a.glb', step_path: null, elapsed: 2.25 },
      },
    ],
    [
      'an error of the bridge: code, class and text',
      [{ type: 'error', code: 'FILE_NOT_FOUND', message: '文件不存在' }],
      {
        status: 'failed',
        error: '文件不存在',
        errorCode: 'FILE_NOT_FOUND',
        errorSeverity: 'recoverable',
        currentPhase: '转换失败',
      },
    ],
    ['cancelled by the bridge', [{ type: 'cancelled' }], { status: 'cancelled', currentPhase: '已取消' }],
    [
      "the first terminal event wins: the exit watcher after the bridge's error is not heard",
      [
        { type: 'error', code: 'TIMEOUT', message: '转换超时 (600s)' },
        { type: 'error', code: 'PROCESS_FAILED', message: '进程异常退出 (code: -1): ' },
        { type: 'complete', stl_path: '/o/late.stl' },
      ],
      { status: 'failed', errorCode: 'TIMEOUT', errorSeverity: 'critical', result: null },
    ],
    ['unknown types and non-objects are ignored', [null, [1], { type: 'argv' }], { status: 'running' }],
  ])('%s', async (_name, events, expected) => {
    const h = host();
    await store().startConvert(PARAMS);
    h.send(...events);
    expect(store()).toMatchObject(expected);
  });

  it('600 log lines in batches leave the last 500', async () => {
    const h = host();
    await store().startConvert(PARAMS);
    for (let b = 0; b < 6; b++)
      h.send({ type: 'log_batch', messages: Array.from({ length: 100 }, (_, i) => `line ${b * 100 + i}`) });
    expect(store().logs).toHaveLength(500);
    expect(store().logs[0]).toBe('line 100');
    expect(store().logs.at(-1)).toBe('line 599');
  });

  it.each([
    ['GLB before STL', { glb_path: '/o/a.glb', stl_path: '/o/a.stl' }, '/o/a.glb'],
    ['without glb_path the STL', { stl_path: '/o/a.stl' }, '/o/a.stl'],
    ['an empty glb_path counts as none', { glb_path: '', stl_path: '/o/a.stl' }, '/o/a.stl'],
    ['no path leaves the slot as it was', {}, '/before.glb'],
  ])('the converted model: %s', async (_name, paths, expected) => {
    usePipelineStore.getState().setConvertedModel('/before.glb');
    const h = host();
    await store().startConvert(PARAMS);
    h.send({ type: 'complete', elapsed: 'soon', ...paths });
    expect(slot()).toBe(expected);
    // A non-numeric elapsed gives way to the measured time.
    expect(store().result!.elapsed).toBeGreaterThanOrEqual(0);
    expect(store().result!.elapsed).toBeLessThan(60);
  });
});

describe('start and cancel', () => {
  it('events the bridge sent before the start answered are kept, in order', async () => {
    host({
      early: [
        { type: 'progress', percent: 50, phase: '转换', step: 5, total: 7 },
        { type: 'log_batch', messages: ['a', 'b'] },
        { type: 'complete', stl_path: '/o/fast.stl', elapsed: 0.1 },
      ],
    });
    await store().startConvert(PARAMS);
    expect(store()).toMatchObject({ status: 'completed', taskId: TASK, logs: ['a', 'b'] });
    expect(slot()).toBe('/o/fast.stl');
  });

  it('a rejected start shows the host text, without a code', async () => {
    const h = host({ refuse: '已有 1 个转换任务运行中，请等待完成后再试' });
    await store().startConvert(PARAMS);
    expect(store()).toMatchObject({
      status: 'failed',
      error: '已有 1 个转换任务运行中，请等待完成后再试',
      currentPhase: '启动失败',
      errorCode: null,
      errorSeverity: null,
    });
    expect(h.listenerCount('convert-progress')).toBe(0);
  });

  it('cancel asks the host, shows 已取消 and hears nothing later; progress and logs stay', async () => {
    const h = host();
    await store().startConvert(PARAMS);
    h.send({ type: 'progress', percent: 30, phase: '分析', step: 3, total: 7 }, { type: 'log_batch', messages: ['x'] });
    await store().cancelConvert();
    expect(h.invoke).toHaveBeenCalledWith('cancel_model_convert', { taskId: TASK });
    h.send({ type: 'error', code: 'PROCESS_FAILED', message: 'killed' });
    expect(store()).toMatchObject({
      status: 'cancelled',
      currentPhase: '已取消',
      progress: 30,
      currentStep: 3,
      logs: ['x'],
    });
    expect(h.listenerCount('convert-progress')).toBe(0);
  });

  it('a cancel before the start answers shows at once, goes out once with the id, and fills nothing', async () => {
    let answer: (id: string) => void = () => {};
    const h = installFakeHost((cmd) =>
      cmd === 'start_model_convert' ? new Promise<string>((resolve) => (answer = resolve)) : null,
    );
    const started = store().startConvert(PARAMS);
    await tick();
    await store().cancelConvert();
    expect(store()).toMatchObject({ status: 'cancelled', currentPhase: '已取消' });
    expect(h.calls()).not.toContain('cancel_model_convert');
    answer(TASK);
    await started;
    h.emit('convert-progress', { task_id: TASK, event: { type: 'complete', stl_path: '/o/cube.stl' } });
    await tick();
    expect(h.invoke.mock.calls.filter(([cmd]) => cmd === 'cancel_model_convert')).toEqual([
      ['cancel_model_convert', { taskId: TASK }],
    ]);
    expect(store()).toMatchObject({ status: 'cancelled', currentPhase: '已取消', result: null });
    expect(slot()).toBeNull();
    expect(h.listenerCount('convert-progress')).toBe(0);
  });

  it('a failed cancel still shows the cancel', async () => {
    const h = installFakeHost((cmd) => {
      if (cmd === 'start_model_convert') return TASK;
      if (cmd === 'cancel_model_convert') throw '未找到运行中的转换任务: ' + TASK;
      return null;
    });
    await store().startConvert(PARAMS);
    await store().cancelConvert();
    expect(store().status).toBe('cancelled');
    expect(h.listenerCount('convert-progress')).toBe(0);
  });

  it('a new start cancels the running one, keeps one subscription and ignores the old task', async () => {
    let n = 0;
    const h = installFakeHost((cmd) => (cmd === 'start_model_convert' ? `task-${++n}` : null));
    await store().startConvert(PARAMS);
    await store().startConvert(PARAMS);
    expect(h.invoke).toHaveBeenCalledWith('cancel_model_convert', { taskId: 'task-1' });
    expect(h.listenerCount('convert-progress')).toBe(1);
    h.emit('convert-progress', { task_id: 'task-1', event: { type: 'complete', stl_path: '/o/old.stl' } });
    expect(store()).toMatchObject({ status: 'running', taskId: 'task-2' });
  });

  it('reset ends the subscription and restores the initial state', async () => {
    const h = host();
    await store().startConvert(PARAMS);
    store().reset();
    await tick();
    h.send({ type: 'complete', stl_path: '/o/a.stl' });
    expect(store()).toMatchObject({ status: 'idle', taskId: null, totalSteps: 7, currentStep: 0 });
    expect(h.listenerCount('convert-progress')).toBe(0);
  });
});

it.each([
  ['FILE_NOT_FOUND', 'recoverable'],
  ['INVALID_PARAMS', 'recoverable'],
  ['PYTHON_NOT_FOUND', 'recoverable'],
  ['BRIDGE_NOT_FOUND', 'recoverable'],
  ['CONCURRENCY_LIMIT', 'recoverable'],
  ['QUALITY_DEGRADED', 'warning'],
  ['NON_WATERTIGHT', 'warning'],
  ['HIGH_REDUCTION', 'warning'],
  ['TIMEOUT', 'critical'],
  ['PROCESS_FAILED', 'critical'],
  ['WAIT_FAILED', 'critical'],
  ['SOMETHING_NEW', 'critical'],
  [null, 'critical'],
])('the class of %s is %s', (code, expected) => {
  expect(convertErrorSeverity(code)).toBe(expected);
});
