// The boolean store: results with keys left out, failures beside an earlier result, superseded runs
// and what a restart brings back.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { forgetRemoteInputs } from '../../services/remoteInput';
import { installPlayingHost, removeFakeHost } from '../../test-support/fakeHost';
import { installPluginHost } from '../../test-support/fakePlugins';
import { installHeldBridge } from '../../test-support/heldBridge';
import { booleanModelName, booleanResult, useBooleanStore } from './useBooleanStore';

const TASK = '9a4e2c71-0b3d-4f58-8e16-7c5d2a9b3f40';

const hostPlaying = (events: unknown[]) => installPlayingHost(TASK, events);

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  useBooleanStore.getState().reset();
});
afterEach(() => removeFakeHost());

describe('booleanResult', () => {
  it('maps every key of a complete event', () => {
    expect(
      booleanResult(
        {
          output_path: '/o/r.stl',
          face_count: 2400,
          volume_cm3: 12.5,
          faces_a: 12,
          faces_b: 12,
          watertight: false,
          engine: 'cgal-corefinement',
        },
        1.5,
      ),
    ).toEqual({
      outputPath: '/o/r.stl',
      faceCount: 2400,
      volumeCm3: 12.5,
      facesA: 12,
      facesB: 12,
      watertight: false,
      engine: 'cgal-corefinement',
      elapsed: 1.5,
    });
  });

  it('leaves a missing key empty instead of inventing a path, a count or watertightness', () => {
    expect(booleanResult({}, 0.2)).toEqual({
      outputPath: null,
      faceCount: null,
      volumeCm3: null,
      facesA: null,
      facesB: null,
      watertight: null,
      engine: null,
      elapsed: 0.2,
    });
  });
});

it.each([
  ['C:\\m\\part.stl', 'part.stl'],
  ['/home/u/cube.obj', 'cube.obj'],
  ['/home/u/', '/home/u/'],
])('the model %s is named %s', (path, name) => {
  expect(booleanModelName(path)).toBe(name);
});

describe('execute', () => {
  it('asks for both models before running', async () => {
    const host = hostPlaying([]);
    useBooleanStore.getState().setInputA('/a.stl', 'a.stl');
    await useBooleanStore.getState().execute();
    expect(useBooleanStore.getState()).toMatchObject({ status: 'error', error: '请选择两个模型文件' });
    expect(host.calls()).toEqual([]);
  });

  it('sends both models and the operation, and keeps the earlier result beside a later failure', async () => {
    const host = hostPlaying([{ type: 'complete', output_path: '/o/r.stl', face_count: 24 }]);
    const s = useBooleanStore.getState();
    s.setInputA('/a.stl', 'a.stl');
    s.setInputB('/b.stl', 'b.stl');
    s.setOperation('difference');
    await useBooleanStore.getState().execute();
    expect(host.invoke).toHaveBeenCalledWith(
      'run_sidecar_task',
      expect.objectContaining({
        action: 'boolean',
        params: { input_a: '/a.stl', input_b: '/b.stl', operation: 'difference' },
      }),
    );
    expect(useBooleanStore.getState().result!.elapsed).toBeGreaterThanOrEqual(0);
    hostPlaying([{ type: 'error', message: '网格无法进行布尔运算' }]);
    await useBooleanStore.getState().execute();
    expect(useBooleanStore.getState()).toMatchObject({
      status: 'error',
      error: '网格无法进行布尔运算',
      result: { outputPath: '/o/r.stl', faceCount: 24 },
      inputA: '/a.stl',
      operation: 'difference',
    });
  });

  it('drops the answer of a run whose operation was changed while it ran', async () => {
    const { emit } = installHeldBridge();
    const s = useBooleanStore.getState();
    s.setInputA('/a.stl', 'a.stl');
    s.setInputB('/b.stl', 'b.stl');
    const run = useBooleanStore.getState().execute();
    await settle();
    useBooleanStore.getState().setOperation('intersection');
    emit(1, { type: 'complete', output_path: '/o/union.stl' });
    await run;
    expect(useBooleanStore.getState()).toMatchObject({ status: 'idle', result: null, operation: 'intersection' });
  });
});

it('brings back only the operation after a restart', async () => {
  const s = useBooleanStore.getState();
  s.setInputA('/a.stl', 'a.stl');
  s.setOperation('difference');
  const saved = localStorage.getItem('halvard-boolean')!;
  expect(JSON.parse(saved)).toEqual({ state: { operation: 'difference' }, version: 0 });
  useBooleanStore.getState().reset();
  localStorage.setItem('halvard-boolean', saved);
  await useBooleanStore.persist.rehydrate();
  expect(useBooleanStore.getState()).toMatchObject({ operation: 'difference', inputA: '', result: null });
});

it.each([
  ['an unknown', { operation: 'xor' }],
  ['a missing', {}],
  ['a mistyped', { operation: 2 }],
  ['no stored', null],
])('%s operation comes back as union', async (_case, state) => {
  useBooleanStore.getState().setOperation('difference');
  localStorage.setItem('halvard-boolean', JSON.stringify({ state, version: 0 }));
  await useBooleanStore.persist.rehydrate();
  expect(useBooleanStore.getState().operation).toBe('union');
});

describe('web-address inputs', () => {
  afterEach(() => forgetRemoteInputs());

  it('a pipeline model at a web address is downloaded and the bridge gets the local copy', async () => {
    const fake = installPluginHost({ http: () => ({ status: 200, body: 'solid x\nendsolid x\n' }) });
    const plugins = fake.host.invoke.getMockImplementation()!;
    fake.host.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'run_sidecar_task') return plugins(cmd, args);
      queueMicrotask(() =>
        fake.host.emit('sidecar-progress', { task_id: TASK, event: { type: 'complete', output_path: '/o/r.stl' } }),
      );
      return TASK;
    });
    const phases: string[] = [];
    const unsubscribe = useBooleanStore.subscribe((s) => phases.push(s.phase));
    const s = useBooleanStore.getState();
    s.setInputA('https://127.0.0.1:9/ai/result.stl?sig=1', 'result.stl');
    s.setInputB('/m/b.stl', 'b.stl');
    await s.execute();
    unsubscribe();
    const sent = fake.host.invoke.mock.calls.find(([cmd]) => cmd === 'run_sidecar_task')![1] as {
      params: Record<string, unknown>;
    };
    expect(sent.params.input_a).toMatch(/\/models\/remote\/[0-9a-z]+\/result\.stl$/);
    expect(sent.params.input_b).toBe('/m/b.stl');
    expect(phases).toContain('下载模型…');
    expect(useBooleanStore.getState()).toMatchObject({
      status: 'success',
      inputA: 'https://127.0.0.1:9/ai/result.stl?sig=1',
    });
  });
});
