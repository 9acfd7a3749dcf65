// The tool store factory: parameters, runs, failures and what survives a restart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetRemoteInputs } from '../../services/remoteInput';
import { installPlayingHost, removeFakeHost } from '../../test-support/fakeHost';
import { installPluginHost } from '../../test-support/fakePlugins';
import { installHeldBridge } from '../../test-support/heldBridge';
import { createSidecarStore, EMPTY_FAILURE_TEXT } from './createSidecarStore';

const TASK = '1d6f0c9a-3b7e-4f21-a8c5-9e2d4b6a7f10';

interface Params {
  inputPath: string;
  ratio: number;
}

const hostPlaying = (events: unknown[]) => installPlayingHost(TASK, events);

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
afterEach(() => {
  removeFakeHost();
  forgetRemoteInputs();
  vi.useRealTimers();
});

/** A host whose runs each wait until the test finishes them, in any order. */
function hostHolding() {
  const { host, emit } = installHeldBridge();
  return { host, finish: emit };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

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

  it("a chosen model and a reset write the store's own fields too; extend adds fields that win over the base", () => {
    const store = createSidecarStore<Params, string, { phase: string; preview: string | null }>({
      action: 'relief',
      persist: false,
      defaultParams: { inputPath: '', ratio: 1 },
      validateInput: () => null,
      buildSidecarParams: () => ({}),
      transformResult: () => '',
      inputFields: (path) => ({ preview: path || null }),
      extend: () => ({ phase: '就绪', preview: null }),
    });
    expect(store.getState().phase).toBe('就绪');
    store.getState().setParams({ ratio: 2 });
    store.getState().setInputPath('/m/a.png', 'a');
    expect(store.getState()).toMatchObject({
      params: { inputPath: '/m/a.png', ratio: 2 },
      modelName: 'a',
      preview: '/m/a.png',
    });
    store.getState().reset();
    expect(store.getState()).toMatchObject({ params: { inputPath: '', ratio: 1 }, modelName: '', preview: null });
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

  describe('run ownership', () => {
    const ownedStore = (onSuccess = vi.fn()) =>
      createSidecarStore<Params, string>({
        action: 'repair',
        persist: false,
        defaultParams: { inputPath: '', ratio: 0.5 },
        validateInput: () => null,
        buildSidecarParams: (p) => ({ input: p.inputPath }),
        transformResult: (data) => String(data.output_path),
        onSuccess,
      });

    it.each([
      ['another file', (s: ReturnType<typeof ownedStore>) => s.getState().setInputPath('/b.stl', 'b')],
      ['a reset', (s: ReturnType<typeof ownedStore>) => s.getState().reset()],
    ])(
      'after %s the old run no longer writes the store, but its own side effects still happen',
      async (_what, takeOver) => {
        const { finish } = hostHolding();
        const onSuccess = vi.fn();
        const store = ownedStore(onSuccess);
        store.getState().setParams({ inputPath: '/a.stl' });
        const running = store.getState().execute();
        await settle();
        takeOver(store);
        const after = store.getState();
        finish(1, { type: 'progress', percent: 70, phase: '修复中' });
        finish(1, { type: 'complete', output_path: '/a_repaired.stl' });
        await running;
        expect(store.getState()).toMatchObject({ status: 'idle', result: null, progress: 0, phase: after.phase });
        // The pipeline slot and library entry of /a.stl are still made.
        expect(onSuccess).toHaveBeenCalledWith('/a_repaired.stl', { inputPath: '/a.stl', ratio: 0.5 });
      },
    );

    it('a newer run owns the store: the older one finishing later changes nothing', async () => {
      const { finish } = hostHolding();
      const store = ownedStore();
      store.getState().setParams({ inputPath: '/a.stl' });
      const first = store.getState().execute();
      await settle();
      const second = store.getState().execute();
      await settle();
      finish(2, { type: 'complete', output_path: '/second.stl' });
      await second;
      finish(1, { type: 'error', code: 'X', message: '旧任务失败' });
      await first;
      expect(store.getState()).toMatchObject({ status: 'success', result: '/second.stl', error: null });
    });
  });

  it.each([
    ['the bridge reports it', { elapsed: 3.25 }, 3.25],
    ['the bridge is silent: the measured time', {}, 1.5],
    ['the bridge reports nonsense: the measured time', { elapsed: 'soon' }, 1.5],
  ])('elapsed when %s', async (_what, extra, seconds) => {
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout'] });
    const { finish } = hostHolding();
    const transformResult = vi.fn(() => 'r');
    const store = makeStore({ transformResult });
    store.getState().setParams({ inputPath: '/m.stl' });
    const running = store.getState().execute();
    await vi.advanceTimersByTimeAsync(1500);
    finish(1, { type: 'complete', ...extra });
    await running;
    expect(transformResult).toHaveBeenCalledWith(
      expect.anything(),
      { inputPath: '/m.stl', ratio: 0.5 },
      { elapsedSeconds: seconds, sent: { input_path: '/m.stl', target_ratio: 0.5 } },
    );
  });

  it('fetches a web address input first and hands the bridge the local copy', async () => {
    const fake = installPluginHost({ http: () => ({ status: 200, body: 'solid x\nendsolid x\n' }) });
    const phases: string[] = [];
    const plugins = fake.host.invoke.getMockImplementation()!;
    fake.host.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'run_sidecar_task') return plugins(cmd, args);
      queueMicrotask(() =>
        fake.host.emit('sidecar-progress', { task_id: TASK, event: { type: 'complete', output_path: '/o.stl' } }),
      );
      return TASK;
    });
    const store = makeStore({ inputKey: 'inputPath' });
    store.subscribe((s) => phases.push(s.phase));
    store.getState().setParams({ inputPath: 'http://127.0.0.1:9/m/chair.stl?sig=1' });
    await store.getState().execute();
    const sent = fake.host.invoke.mock.calls.find(([cmd]) => cmd === 'run_sidecar_task')![1] as {
      params: { input_path: string };
    };
    expect(sent.params.input_path).toMatch(/\/models\/remote\/[0-9a-z]+\/chair\.stl$/);
    expect(phases).toContain('下载模型…');
    // The form keeps the address the user chose.
    expect(store.getState()).toMatchObject({
      status: 'success',
      params: { inputPath: 'http://127.0.0.1:9/m/chair.stl?sig=1' },
    });
  });

  it('a failed download ends the run with the reason, without starting the bridge', async () => {
    const fake = installPluginHost({ http: () => ({ status: 403, body: '' }) });
    const store = makeStore({ inputKey: 'inputPath' });
    store.getState().setParams({ inputPath: 'https://files.example.com/m/chair.glb' });
    await store.getState().execute();
    expect(store.getState()).toMatchObject({ status: 'error', error: '模型下载失败：下载失败: HTTP 403' });
    expect(fake.host.calls()).not.toContain('run_sidecar_task');
  });
});
