// The tool store factory: parameters, runs, failures and what survives a restart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { createSidecarStore, EMPTY_FAILURE_TEXT } from './createSidecarStore';

const TASK = '1d6f0c9a-3b7e-4f21-a8c5-9e2d4b6a7f10';

interface Params {
  inputPath: string;
  ratio: number;
}

/** A host whose start command answers with TASK and then plays `events` for it. */
function hostPlaying(events: unknown[]) {
  const host = installFakeHost((cmd) => {
    if (cmd !== 'run_sidecar_task') return null;
    queueMicrotask(() => {
      for (const event of events) host.emit('sidecar-progress', { task_id: TASK, event });
    });
    return TASK;
  });
  return host;
}

function makeStore(extra: Partial<Parameters<typeof createSidecarStore<Params, string>>[0]> = {}) {
  return createSidecarStore<Params, string>({
    name: 'halvard-test-tool',
    action: 'repair',
    defaultParams: { inputPath: '', ratio: 0.5 },
    validateInput: (p) => (p.inputPath ? null : '请先选择模型文件'),
    buildSidecarParams: (p) => ({ input_path: p.inputPath, target_ratio: p.ratio }),
    transformResult: (data) => String(data.output_path),
    ...extra,
  });
}

beforeEach(() => localStorage.clear());
afterEach(() => removeFakeHost());

describe('createSidecarStore', () => {
  it('blocks a run with a validation text, without calling the host', async () => {
    const host = hostPlaying([]);
    const store = makeStore();
    await store.getState().execute();
    expect(store.getState()).toMatchObject({ status: 'error', error: '请先选择模型文件', result: null });
    expect(host.calls()).toEqual([]);
  });

  it('runs the action, follows progress and keeps the transformed result', async () => {
    const phases: string[] = [];
    const host = hostPlaying([
      { type: 'progress', percent: 40, phase: '修复中' },
      { type: 'complete', output_path: '/out/m_repaired.stl' },
    ]);
    const onSuccess = vi.fn();
    const store = makeStore({ onSuccess });
    store.subscribe((s) => phases.push(`${s.status}:${s.progress}:${s.phase}`));
    store.getState().setParams({ inputPath: '/m.stl' });
    await store.getState().execute();
    expect(host.invoke).toHaveBeenCalledWith(
      'run_sidecar_task',
      expect.objectContaining({ action: 'repair', params: { input_path: '/m.stl', target_ratio: 0.5 } }),
    );
    expect(phases).toEqual(['idle:0:', 'loading:0:启动引擎...', 'loading:40:修复中', 'success:100:完成']);
    expect(store.getState().result).toBe('/out/m_repaired.stl');
    expect(onSuccess).toHaveBeenCalledWith('/out/m_repaired.stl', { inputPath: '/m.stl', ratio: 0.5 });
  });

  it.each([
    [
      'a bridge error',
      [{ type: 'error', code: 'REPAIR_FAILED', message: '网格无法修复' }],
      undefined,
      '网格无法修复',
      null,
    ],
    ['an error without a message', [{ type: 'error', code: 'X', message: '' }], undefined, EMPTY_FAILURE_TEXT, null],
    [
      'onSuccess throwing after a success',
      [{ type: 'complete', output_path: '/o.stl' }],
      () => {
        throw new Error('模型库写入失败');
      },
      '模型库写入失败',
      '/o.stl',
    ],
  ])('ends in error on %s', async (_what, events, onSuccess, error, result) => {
    hostPlaying(events);
    const store = makeStore(onSuccess ? { onSuccess } : {});
    store.getState().setParams({ inputPath: '/m.stl' });
    await store.getState().execute();
    expect(store.getState()).toMatchObject({ status: 'error', error, result });
  });

  it('reset restores a copy of the defaults, and extend adds fields that win over the base', () => {
    const store = createSidecarStore<Params, string, { phase: string; note: string }>({
      action: 'relief',
      persist: false,
      defaultParams: { inputPath: '', ratio: 1 },
      validateInput: () => null,
      buildSidecarParams: () => ({}),
      transformResult: () => '',
      extend: () => ({ phase: '就绪', note: 'n' }),
    });
    expect(store.getState().phase).toBe('就绪');
    store.getState().setParams({ ratio: 2 });
    store.getState().reset();
    expect(store.getState().params).toEqual({ inputPath: '', ratio: 1 });
    expect(localStorage.length).toBe(0);
  });

  it('persists under its name and comes back idle from a state saved during a run', () => {
    localStorage.setItem(
      'halvard-test-tool',
      JSON.stringify({
        state: {
          params: { inputPath: '/a.stl', ratio: 0.2 },
          status: 'loading',
          progress: 55,
          phase: '修复中',
          result: '/old.stl',
        },
        version: 0,
      }),
    );
    const store = makeStore();
    expect(store.getState()).toMatchObject({
      status: 'idle',
      progress: 0,
      phase: '',
      result: '/old.stl',
      params: { inputPath: '/a.stl', ratio: 0.2 },
    });
    store.getState().setParams({ ratio: 0.3 });
    expect(JSON.parse(localStorage.getItem('halvard-test-tool')!)).toMatchObject({
      version: 0,
      state: { params: { ratio: 0.3 } },
    });
  });
});
