// The orientation store: candidates read without invented figures, print times, the 120 s limit,
// runs superseded by another file or a reset, and a restart in the middle of a run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import { formatPrintTime, toOrientationResult, useOrientationStore } from './useOrientationStore';

const s = () => useOrientationStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

const bridge = installHeldBridge;

const candidate = (id: string, extra: object = {}) => ({
  id,
  label: '平放',
  rotation: { x: 90, y: 0, z: 0 },
  support_volume: 1234.5,
  print_time: 95,
  surface_quality: 88,
  overall_score: 91.2,
  recommendation: 'best',
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  s().reset();
});
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe('formatPrintTime', () => {
  it.each([
    [90, '1h 30m'],
    [150, '2h 30m'],
    [45, '0h 45m'],
    [59.6, '1h 0m'],
    [119.5, '2h 0m'],
    [0, '0h 0m'],
    [null, '—'],
  ])('%s minutes read %s', (minutes, text) => {
    expect(formatPrintTime(minutes)).toBe(text);
  });
});

describe('toOrientationResult', () => {
  it.each([
    [
      'a full candidate',
      { candidates: [candidate('a')], engine: 'builtin-geometry' },
      {
        id: 'a',
        label: '平放',
        rotation: { x: 90, y: 0, z: 0 },
        supportVolume: 1234.5,
        printTime: 95,
        surfaceQuality: 88,
        overallScore: 91.2,
        recommendation: 'best',
      },
      'builtin-geometry',
    ],
    [
      'a candidate with nothing but an id',
      { candidates: [{ id: 7 }] },
      {
        id: '7',
        label: '—',
        rotation: { x: null, y: null, z: null },
        supportVolume: null,
        printTime: null,
        surfaceQuality: null,
        overallScore: null,
        recommendation: null,
      },
      null,
    ],
  ])('%s', (_what, data, first, engine) => {
    const r = toOrientationResult(data);
    expect(r.candidates[0]).toEqual(first);
    expect(r.engine).toBe(engine);
  });

  it('an answer without candidates gives an empty list', () => {
    expect(toOrientationResult({})).toEqual({ candidates: [], engine: null });
  });
});

describe('optimize', () => {
  it('without an input fails at once', async () => {
    const { sent } = bridge();
    await s().optimize();
    expect(s()).toMatchObject({ status: 'error', error: '请先选择一个模型' });
    expect(sent).toEqual([]);
  });

  it('sends the settings, follows progress and selects the first candidate', async () => {
    const { emit, sent } = bridge();
    s().setInputPath('/m/l.stl', 'l');
    s().setLayerHeight(0.1);
    s().setNozzleDiameter(0.6);
    const run = s().optimize();
    await flush();
    expect(s()).toMatchObject({ status: 'loading', phase: '启动朝向优化引擎…' });
    emit(1, { type: 'progress', percent: 50, phase: '评估朝向：侧放' });
    expect(s()).toMatchObject({ progress: 50, phase: '评估朝向：侧放' });
    emit(1, { type: 'complete', candidates: [candidate('b'), candidate('c')] });
    await run;
    expect(sent).toEqual([{ input: '/m/l.stl', layer_height: 0.1, nozzle_diameter: 0.6 }]);
    expect(s()).toMatchObject({ status: 'success', progress: 100, selectedId: 'b' });
  });

  it('an empty list selects nothing', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/l.stl', 'l');
    const run = s().optimize();
    await flush();
    emit(1, { type: 'complete', candidates: [] });
    await run;
    expect(s()).toMatchObject({ status: 'success', selectedId: null, result: { candidates: [] } });
  });

  it('ends after 120 s with the time-out text even when the bridge completes a moment later', async () => {
    vi.useFakeTimers();
    const { emit } = bridge();
    s().setInputPath('/m/l.stl', 'l');
    const run = s().optimize();
    await vi.advanceTimersByTimeAsync(120_000);
    await run;
    emit(1, { type: 'complete', candidates: [candidate('late')] });
    await vi.advanceTimersByTimeAsync(10);
    expect(s()).toMatchObject({ status: 'error', error: '朝向优化引擎响应超时', result: null, selectedId: null });
  });

  it.each([
    ['another file', () => s().setInputPath('/m/other.stl', 'other'), { status: 'idle', inputPath: '/m/other.stl' }],
    ['a reset', () => s().reset(), { status: 'idle', inputPath: '' }],
  ])('a run superseded by %s no longer lands its candidates', async (_what, takeOver, expected) => {
    const { emit } = bridge();
    s().setInputPath('/m/l.stl', 'l');
    const run = s().optimize();
    await flush();
    takeOver();
    emit(1, { type: 'complete', candidates: [candidate('a')] });
    await run;
    expect(s()).toMatchObject({ ...expected, result: null, selectedId: null });
  });

  it('a failure keeps the previous result and the settings', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/l.stl', 'l');
    let run = s().optimize();
    await flush();
    emit(1, { type: 'complete', candidates: [candidate('a')] });
    await run;
    run = s().optimize();
    await flush();
    emit(2, { type: 'error', code: 'PROCESS_FAILED', message: '进程异常退出 (code: 1): 无法读取模型' });
    await run;
    expect(s()).toMatchObject({
      status: 'error',
      error: '进程异常退出 (code: 1): 无法读取模型',
      selectedId: 'a',
      layerHeight: 0.2,
    });
  });
});

describe('persistence', () => {
  it('keeps the whole state; a run saved in the middle comes back idle and usable', () => {
    s().setInputPath('/m/l.stl', 'l');
    expect(JSON.parse(localStorage.getItem('halvard-orientation')!)).toMatchObject({
      version: 0,
      state: { inputPath: '/m/l.stl', modelName: 'l', status: 'idle' },
    });
    localStorage.setItem(
      'halvard-orientation',
      JSON.stringify({
        version: 0,
        state: {
          inputPath: '/m/l.stl',
          modelName: 'l',
          status: 'loading',
          progress: 45,
          phase: '评估朝向',
          result: { candidates: [], engine: null },
        },
      }),
    );
    useOrientationStore.persist.rehydrate();
    expect(s()).toMatchObject({
      status: 'idle',
      progress: 0,
      phase: '',
      inputPath: '/m/l.stl',
      result: { candidates: [] },
    });
  });
});
