// Starting bridge tasks and following their events to the end.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { APP_DATA, installPluginHost } from '../test-support/fakePlugins';
import { SidecarError } from './errors';
import { forgetRemoteInputs } from './remoteInput';
import { onSidecarProgress, runSidecar, startSidecarTask } from './sidecar';

const TASK = '6f1c2b4e-0d4a-4c1e-9a53-2b7f2d7c9e01';
const OTHER = '0b9e3c1d-5a6f-4e2b-8c7d-1a2b3c4d5e6f';

afterEach(() => removeFakeHost());

/** A host whose start command answers with TASK, after sending `early` events first. */
function hostStarting(early: Array<[string, unknown]> = []) {
  const host = installFakeHost((cmd) => {
    if (cmd !== 'run_sidecar_task') return null;
    for (const [task_id, event] of early) host.emit('sidecar-progress', { task_id, event });
    return TASK;
  });
  const send = (event: unknown, task_id = TASK) => host.emit('sidecar-progress', { task_id, event });
  return { host, send };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('startSidecarTask', () => {
  it('sends the action, its params and null for the options no caller sets', async () => {
    const { host } = hostStarting();
    await expect(startSidecarTask({ action: 'repair', params: { input_path: '/m.stl' } })).resolves.toBe(TASK);
    expect(host.invoke).toHaveBeenCalledWith('run_sidecar_task', {
      action: 'repair',
      params: { input_path: '/m.stl' },
      useDevMode: null,
      pythonPath: null,
      bridgeScript: null,
    });
  });
});

describe('onSidecarProgress', () => {
  it('passes on the events of its task only, or of every task for an empty id', async () => {
    const { host, send } = hostStarting();
    const mine = vi.fn();
    const all = vi.fn();
    const stopMine = await onSidecarProgress(TASK, mine);
    await onSidecarProgress('', all);
    send({ type: 'progress', percent: 5 });
    send({ type: 'progress', percent: 9 }, OTHER);
    expect(mine.mock.calls).toEqual([[{ type: 'progress', percent: 5 }, TASK]]);
    expect(all).toHaveBeenCalledTimes(2);
    await stopMine();
    expect(host.listenerCount('sidecar-progress')).toBe(1);
  });
});

describe('runSidecar', () => {
  it('reports progress, keeps log batches in order and resolves on complete', async () => {
    const { host, send } = hostStarting();
    const progress = vi.fn();
    const run = runSidecar({ action: 'repair', params: {} }, progress);
    await tick();
    send({ type: 'progress', percent: 10, phase: '读取模型' });
    send({ type: 'log_batch', messages: ['a', 'b'] });
    send({ type: 'log_batch', messages: ['c'] }, OTHER);
    send({ type: 'stats', faces: 1 });
    send(null);
    send([1, 2]);
    send({ type: 'log_batch', messages: ['d'] });
    send({ type: 'complete', output_path: '/out.stl', engine: 'real' });
    send({ type: 'log_batch', messages: ['late'] });
    send({ type: 'PROCESS_FAILED' });
    await expect(run).resolves.toEqual({
      data: { type: 'complete', output_path: '/out.stl', engine: 'real' },
      logs: ['a', 'b', 'd'],
    });
    expect(progress.mock.calls).toEqual([[10, '读取模型']]);
    await tick();
    expect(host.listenerCount('sidecar-progress')).toBe(0);
  });

  it('settles on events that arrive before the start command answers', async () => {
    const { host } = hostStarting([
      [OTHER, { type: 'complete', from: 'another task' }],
      [TASK, { type: 'log_batch', messages: ['early'] }],
      [TASK, { type: 'complete', ok: true }],
    ]);
    await expect(runSidecar({ action: 'mesh_info', params: {} })).resolves.toEqual({
      data: { type: 'complete', ok: true },
      logs: ['early'],
    });
    await tick();
    expect(host.listenerCount('sidecar-progress')).toBe(0);
  });

  const failures: Array<[string, unknown[], string, string]> = [
    [
      'a bridge error, the host error after it ignored',
      [
        { type: 'error', code: 'FILE_NOT_FOUND', message: '文件不存在' },
        { type: 'error', code: 'PROCESS_FAILED', message: '进程异常退出 (code: 1): ' },
      ],
      'FILE_NOT_FOUND',
      '文件不存在',
    ],
    [
      'a bridge that exited without a result',
      [{ type: 'error', code: 'NO_RESULT', message: '进程已退出但未返回结果' }],
      'NO_RESULT',
      '进程已退出但未返回结果',
    ],
    [
      'a failed wait',
      [{ type: 'error', code: 'WAIT_FAILED', message: '等待进程失败: x' }],
      'WAIT_FAILED',
      '等待进程失败: x',
    ],
    ['a cancelled task', [{ type: 'cancelled' }], 'CANCELLED', '任务已取消'],
  ];
  it.each(failures)('rejects on %s', async (_what, events, code, message) => {
    const { send } = hostStarting();
    const run = runSidecar({ action: 'repair', params: {} });
    await tick();
    for (const e of events) send(e);
    const error = await run.catch((e) => e);
    expect(error).toBeInstanceOf(SidecarError);
    expect(error).toMatchObject({ name: 'SidecarError', code, message });
  });

  it('succeeds when the bridge completed and then exited badly', async () => {
    const { send } = hostStarting();
    const run = runSidecar({ action: 'repair', params: {} });
    await tick();
    send({ type: 'complete', v: 1 });
    send({ type: 'error', code: 'PROCESS_FAILED', message: '进程异常退出 (code: 3): boom' });
    await expect(run).resolves.toMatchObject({ data: { v: 1 } });
  });

  it('rejects with SPAWN_FAILED and the host text when the start fails, and unsubscribes', async () => {
    const host = installFakeHost((cmd) => {
      if (cmd === 'run_sidecar_task') throw 'sidecar 不存在: /x/binaries/glb_optimizer_bridge';
      return null;
    });
    const error = await runSidecar({ action: 'repair', params: {} }).catch((e) => e);
    expect(error).toMatchObject({ code: 'SPAWN_FAILED', message: 'sidecar 不存在: /x/binaries/glb_optimizer_bridge' });
    expect(host.listenerCount('sidecar-progress')).toBe(0);
  });

  it('rejects with the subscription failure, wrapped when it is not an error', async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'plugin:event|listen') throw 'event channel closed';
      return TASK;
    });
    const error = await runSidecar({ action: 'repair', params: {} }).catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('event channel closed');
    expect(host.calls()).not.toContain('run_sidecar_task');
  });
});

describe('a model at a web address', () => {
  afterEach(() => forgetRemoteInputs());

  it.each([
    ['https://files.example.com/m/chair.glb?Expires=1&Signature=x', true],
    ['HTTP://files.example.com/m/chair.glb', true],
    ['/home/maker/chair.glb', false],
  ])('%s reaches the bridge as a local file: downloaded %s', async (input, downloaded) => {
    const started: Record<string, unknown>[] = [];
    const fake = installPluginHost({
      http: () => ({ status: 200, body: 'glTF' }),
      command: (cmd, args) => {
        if (cmd !== 'run_sidecar_task') return null;
        started.push(args.params as Record<string, unknown>);
        queueMicrotask(() => fake.host.emit('sidecar-progress', { task_id: TASK, event: { type: 'complete' } }));
        return TASK;
      },
    });
    const progress = vi.fn();
    await runSidecar({ action: 'component_split', params: { input, sensitivity: 2 } }, progress);
    expect(started).toHaveLength(1);
    expect(started[0].sensitivity).toBe(2);
    if (downloaded) {
      expect(started[0].input).toMatch(new RegExp(`^${APP_DATA}/models/remote/[0-9a-z]+/chair\\.glb$`));
      expect(fake.text(started[0].input as string)).toBe('glTF');
      expect(progress.mock.calls).toEqual([[0, '下载模型…']]);
    } else {
      expect(started[0].input).toBe(input);
      expect(fake.requests).toEqual([]);
    }
  });

  it('a failed download starts no bridge and says why', async () => {
    const fake = installPluginHost({ http: () => ({ status: 404, body: '' }), command: () => TASK });
    const run = runSidecar({ action: 'slice_estimate', params: { input: 'http://127.0.0.1:9/m/a.stl' } });
    await expect(run).rejects.toThrow('模型下载失败：下载失败: HTTP 404');
    expect(fake.host.calls()).not.toContain('run_sidecar_task');
  });
});
