// The size tool's store: scale algebra and units, the preview, what the bridge is sent, the
// prefill after an analysis, the 120 s limit, the hand-over of a scaled copy, and a restart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import { useToastStore } from '../../services/feedback/toast';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { useOneClickStore } from '../useOneClickStore';
import { usePipelineStore } from '../usePipelineStore';
import {
  analysedSize,
  DEFAULT_SIZE_PARAMS,
  needsMeasuring,
  DISPLAY_FACTOR,
  presetIndexOf,
  previewChanged,
  previewSize,
  previewVolume,
  printVerdict,
  sizeBridgeParams,
  targetsPrefilledFor,
  toSizeResult,
  useSizeToolStore,
  type SizeResult,
} from './useSizeToolStore';

const s = () => useSizeToolStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));
const addProcessedModel = vi.fn<
  (path: string, name?: string, options?: object, owner?: string | null) => Promise<boolean>
>(async () => true);
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

const measured = (w: number, h: number, d: number, volumeCm3 = 100): SizeResult => ({
  original: { width: w, height: h, depth: d, volumeCm3 },
  scaled: { width: w, height: h, depth: d },
  warnings: [],
  printable: true,
  outputPath: null,
  engine: null,
  written: false,
  inputUnit: 'auto',
});

const bridge = installHeldBridge;

beforeEach(() => {
  localStorage.clear();
  s().reset();
  usePipelineStore.getState().reset();
  useToastStore.setState({ toasts: [] });
  addProcessedModel.mockClear();
  useModelLibraryStore.setState({ addProcessedModel });
});
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe('scale algebra', () => {
  const withOriginal = (w = 100, h = 50, d = 20) => useSizeToolStore.setState({ result: measured(w, h, d) });

  it.each([
    ['0 % is held at 1 %', () => s().setScalePercent(0), 0.01],
    ['5000 % is held at 1000 %', () => s().setScalePercent(5000), 10],
    ['an empty entry changes nothing', () => s().setScalePercent(Number.NaN), 1],
    ['a factor of 20 is held at 10', () => s().setScaleFactor(20), 10],
    ['33.333 % is rounded to four decimals', () => s().setScalePercent(33.333), 0.3333],
  ])('%s', (_what, act, factor) => {
    act();
    expect(s().params.scaleFactor).toBe(factor);
  });

  it('a factor writes the targets from the original, one decimal per axis', () => {
    withOriginal(100, 50, 20.07);
    s().setScaleFactor(1.5);
    expect(s().params.targetSize).toEqual({ width: 150, height: 75, depth: 30.1 });
  });

  it.each([
    // lock, axis, value, targets after, factor after
    [true, 'width', 200, { width: 200, height: 100, depth: 40 }, 2],
    [true, 'width', 2000, { width: 2000, height: 1000, depth: 400 }, 20],
    [false, 'height', 75, { width: 0, height: 75, depth: 0 }, 1.5],
    [true, 'depth', -3, { width: 0, height: 0, depth: 0 }, 1],
    [true, 'depth', Number.NaN, { width: 0, height: 0, depth: 0 }, 1],
  ] as const)('lock %s, %s = %s', (lock, axis, value, targets, factor) => {
    withOriginal();
    s().setLockAspectRatio(lock);
    s().setTargetSize(axis, value);
    expect(s().params.targetSize).toEqual(targets);
    expect(s().params.scaleFactor).toBe(factor);
  });

  it('switching modes carries the factor both ways', () => {
    withOriginal();
    s().setScaleFactor(0.5);
    s().setScaleMode('targetSize');
    expect(s().params.targetSize).toEqual({ width: 50, height: 25, depth: 10 });
    useSizeToolStore.setState({ params: { ...s().params, targetSize: { width: 0, height: 75, depth: 0 } } });
    s().setScaleMode('percent');
    expect(s().params.scaleFactor).toBe(1.5);
    // No axis to read: the factor stays.
    s().setScaleMode('targetSize');
    useSizeToolStore.setState({ params: { ...s().params, targetSize: { width: 0, height: 0, depth: 0 } } });
    s().setScaleMode('percent');
    expect(s().params.scaleFactor).toBe(1.5);
  });

  it.each([
    [0, 0.1],
    [0.05, 0.1],
    [12, 10],
    [Number.NaN, 0.8],
    [1.2, 1.2],
  ])('minimum wall %s becomes %s', (w, expected) => {
    s().setMinWallThickness(w);
    expect(s().params.minWallThickness).toBe(expected);
  });

  it('a preset sets the build volume; the drop-down finds it again, else "自定义"', () => {
    s().setPrinterPreset(5);
    expect(s().params.maxPrintSize).toEqual({ x: 153, y: 77, z: 165 });
    expect(presetIndexOf(s().params.maxPrintSize)).toBe(5);
    s().setPrinterPreset(99);
    expect(s().params.maxPrintSize).toEqual({ x: 153, y: 77, z: 165 });
    expect(presetIndexOf({ x: 1, y: 2, z: 3 })).toBe(7);
    expect(presetIndexOf(DEFAULT_SIZE_PARAMS.maxPrintSize)).toBe(0);
  });
});

describe('preview', () => {
  it('targets win over the factor per axis, the volume follows the axes, and changes are noticed', () => {
    const result = measured(100, 50, 0, 30);
    const params = { ...DEFAULT_SIZE_PARAMS, scaleFactor: 2, targetSize: { width: 150, height: 0, depth: 0 } };
    expect(previewSize(result, params)).toEqual({ width: 150, height: 100, depth: 0 });
    // 30 × 1.5 × 2 × 1 (the unmeasured depth counts 1)
    expect(previewVolume(result, params)).toBeCloseTo(90);
    expect(previewChanged(result, params)).toBe(true);
    expect(previewChanged(result, { ...DEFAULT_SIZE_PARAMS, targetSize: { width: 100.04, height: 0, depth: 0 } })).toBe(
      false,
    );
    expect(previewSize(null, params)).toBeNull();
  });

  it.each([
    ['the bridge sized no axis', { width: null, height: null, depth: null }, false],
    ['it sized one axis, as the preview shows', { width: 100, height: null, depth: null }, false],
    ['it sized one axis otherwise', { width: 90, height: null, depth: null }, true],
  ] as const)('"⚡" counts only sized axes: %s', (_what, scaled, changed) => {
    const result = { ...measured(100, 50, 20), scaled };
    expect(previewChanged(result, { ...DEFAULT_SIZE_PARAMS, targetSize: { width: 100, height: 50, depth: 20 } })).toBe(
      changed,
    );
  });

  it('shows centimetres and inches from millimetres', () => {
    expect(+(123.4 * DISPLAY_FACTOR.cm).toFixed(2)).toBe(12.34);
    // An entry of 5 cm stores 50 mm.
    expect(5 / DISPLAY_FACTOR.cm).toBe(50);
    expect(25.4 * DISPLAY_FACTOR.inch).toBeCloseTo(1);
  });
});

describe('the bridge call', () => {
  const original = { width: 100, height: 50, depth: 20 };
  it.each([
    ['percent mode sends no targets', 'percent', {}, null, { scale_factor: 1 }, undefined],
    ['target mode with all axes free sends none', 'targetSize', {}, original, { scale_factor: 1 }, undefined],
    [
      'lock off: as typed, a free axis taking the factor',
      'targetSize',
      { lockAspectRatio: false, targetSize: { width: 0, height: 30, depth: 0 } },
      original,
      { scale_factor: 1 },
      { width: 0, height: 30, depth: 0 },
    ],
    [
      'lock on: all three axes from the typed one',
      'targetSize',
      { targetSize: { width: 200, height: 0, depth: 0 }, typedAxis: 'width' },
      original,
      { scale_factor: 2 },
      { width: 200, height: 100, depth: 40 },
    ],
    [
      'lock on: the axis typed last rules over targets left from before',
      'targetSize',
      { targetSize: { width: 40, height: 60, depth: 20 }, typedAxis: 'height' },
      original,
      { scale_factor: 1.2 },
      { width: 120, height: 60, depth: 24 },
    ],
    [
      'lock on, none typed: the first axis set rules',
      'targetSize',
      { targetSize: { width: 40, height: 60, depth: 20 } },
      original,
      { scale_factor: 0.4 },
      { width: 40, height: 20, depth: 8 },
    ],
    [
      'lock on, nothing measured: as typed (the store measures first)',
      'targetSize',
      { targetSize: { width: 200, height: 0, depth: 0 }, typedAxis: 'width' },
      null,
      { scale_factor: 1 },
      { width: 200, height: 0, depth: 0 },
    ],
    [
      'validation off sends no build volume',
      'percent',
      { validateForPrint: false },
      null,
      { scale_factor: 1 },
      undefined,
    ],
  ] as const)('%s', (_what, mode, over, measuredSize, factor, targets) => {
    const p = sizeBridgeParams({ ...DEFAULT_SIZE_PARAMS, ...over }, mode, '/m/a.stl', measuredSize);
    expect(p.target_size).toEqual(targets);
    expect(p).toMatchObject({
      input: '/m/a.stl',
      operation: 'analyze',
      ...factor,
      unit: 'mm',
      input_unit: 'auto',
      min_wall_thickness: 0.8,
    });
    expect('max_print_size' in p).toBe(over !== null && 'validateForPrint' in over ? false : true);
  });

  it.each([
    ['no analysis', null, 'auto', true],
    ['an analysis of this file unit', measured(100, 50, 20), 'auto', false],
    ['an analysis in another file unit', measured(100, 50, 20), 'm', true],
    ['an analysis without the typed axis', measured(0, 50, 20), 'auto', true],
  ] as const)('a locked width needs measuring first with %s', (_what, result, unit, needed) => {
    const p = { ...DEFAULT_SIZE_PARAMS, inputUnit: unit, targetSize: { width: 200, height: 0, depth: 0 } };
    expect(needsMeasuring(p, 'targetSize', analysedSize(result as SizeResult | null, p))).toBe(needed);
    expect(needsMeasuring({ ...p, lockAspectRatio: false }, 'targetSize', null)).toBe(false);
    expect(needsMeasuring(p, 'percent', null)).toBe(false);
  });

  it('reads an answer with missing keys without inventing figures', () => {
    expect(toSizeResult({})).toEqual({
      original: { width: null, height: null, depth: null, volumeCm3: null },
      scaled: { width: null, height: null, depth: null },
      warnings: [],
      printable: true,
      outputPath: null,
      engine: null,
      written: false,
      inputUnit: null,
    });
    expect(toSizeResult({ printable: false, warnings: ['X 超出', 3], engine: 'assimp+cgal' })).toMatchObject({
      printable: false,
      warnings: ['X 超出'],
      engine: 'assimp+cgal',
    });
  });
});

describe('analyze', () => {
  const complete = (extra: object = {}) => ({
    type: 'complete',
    original: { width: 20, height: 20, depth: 20, volume_cm3: 8 },
    scaled: { width: 10, height: 10, depth: 10 },
    ...extra,
  });

  it('without an input fails at once', async () => {
    const { sent } = bridge();
    await s().analyze();
    expect(s()).toMatchObject({ status: 'error', error: '请先选择模型文件' });
    expect(sent).toEqual([]);
  });

  it('prefills the targets with the size of the copy, once per input, and keeps an edited target', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/cube.stl', 'cube');
    s().setScalePercent(50);
    let run = s().analyze();
    await flush();
    emit(1, complete({ output_path: '/m/cube_scaled.stl' }));
    await run;
    expect(s().params.targetSize).toEqual({ width: 10, height: 10, depth: 10 });
    expect(previewChanged(s().result, s().params)).toBe(false);
    s().setScaleMode('targetSize');
    s().setLockAspectRatio(false);
    s().setTargetSize('width', 12);
    run = s().analyze();
    await flush();
    emit(2, complete({ scaled: { width: 12, height: 10, depth: 10 } }));
    await run;
    expect(s().params.targetSize).toEqual({ width: 12, height: 10, depth: 10 });
  });

  it('a new input clears the targets to "自动" and the factor to 100 %; its analysis fills them again', async () => {
    const { emit } = bridge();
    const analysed = async (n: number, size: number) => {
      const run = s().analyze();
      await flush();
      emit(n, complete({ original: { width: size, height: size, depth: size }, scaled: {} }));
      await run;
    };
    s().setInputPath('/m/a.stl', 'a');
    s().setScalePercent(50);
    await analysed(1, 20);
    expect(s().params).toMatchObject({ targetSize: { width: 10, height: 10, depth: 10 }, scaleFactor: 0.5 });
    expect(targetsPrefilledFor(s())).toBe(true);

    s().setInputPath('/m/a.stl', 'a');
    expect(s().params).toMatchObject({ targetSize: { width: 10, height: 10, depth: 10 }, scaleFactor: 0.5 });

    s().setInputPath('/m/b.stl', 'b');
    expect(s().params).toMatchObject({ targetSize: { width: 0, height: 0, depth: 0 }, scaleFactor: 1 });
    expect(s().prefilledInputPath).toBeNull();
    expect(targetsPrefilledFor(s())).toBe(false);
    await analysed(2, 500);
    expect(s().params).toMatchObject({ targetSize: { width: 500, height: 500, depth: 500 }, scaleFactor: 1 });
    expect(targetsPrefilledFor(s())).toBe(true);
  });

  // The fake bridge sizes as the real one does: a target per axis, the factor where none is set.
  const sizedAs = (sent: Record<string, unknown>, size: { width: number; height: number; depth: number }) => {
    const t = (sent.target_size ?? {}) as Record<string, number>;
    const f = sent.scale_factor as number;
    const axis = (a: 'width' | 'height' | 'depth') => (t[a] > 0 ? t[a] : size[a] * f);
    return { width: axis('width'), height: axis('height'), depth: axis('depth') };
  };

  it.each([
    // lock, bridge runs, the size of the copy
    [true, 2, { width: 200, height: 100, depth: 40 }],
    [false, 1, { width: 200, height: 50, depth: 20 }],
  ])('a width typed before any analysis, lock %s: %s runs, the copy %o', async (lock, runs, copy) => {
    const { emit, sent } = bridge();
    const box = { width: 100, height: 50, depth: 20 };
    s().setInputPath('/m/box.stl', 'box');
    s().setOperation('scale');
    s().setScaleMode('targetSize');
    s().setLockAspectRatio(lock);
    s().setTargetSize('width', 200);
    const run = s().analyze();
    for (let n = 1; n <= runs; n++) {
      await vi.waitFor(() => expect(sent).toHaveLength(n));
      const out = sent[n - 1].operation === 'scale' ? { output_path: '/m/box_scaled.stl' } : {};
      emit(n, complete({ original: box, scaled: sizedAs(sent[n - 1], box), ...out }));
    }
    await run;
    expect(sent.map((p) => [p.operation, p.target_size])).toEqual([
      ...(lock ? [['analyze', undefined]] : []),
      ['scale', lock ? copy : { width: 200, height: 0, depth: 0 }],
    ]);
    expect(s().result?.scaled).toEqual(copy);
    expect(s().params.targetSize).toEqual(copy);
    expect(usePipelineStore.getState().data.scaledModel).toBe('/m/box_scaled.stl');
  });

  it('a failed measuring ends the run there, with its message', async () => {
    const { emit, sent } = bridge();
    s().setInputPath('/m/box.stl', 'box');
    s().setScaleMode('targetSize');
    s().setTargetSize('height', 10);
    const run = s().analyze();
    await flush();
    emit(1, { type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件' });
    await run;
    expect(s()).toMatchObject({ status: 'error', error: '无法读取模型文件' });
    expect(sent).toHaveLength(1);
  });

  it('an analysed model is not measured again: one run sends the locked targets', async () => {
    const { emit, sent } = bridge();
    s().setInputPath('/m/box.stl', 'box');
    let run = s().analyze();
    await flush();
    emit(
      1,
      complete({ original: { width: 100, height: 50, depth: 20 }, scaled: { width: 100, height: 50, depth: 20 } }),
    );
    await run;
    s().setScaleMode('targetSize');
    s().setTargetSize('depth', 10);
    run = s().analyze();
    await flush();
    emit(2, complete());
    await run;
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({ scale_factor: 0.5, target_size: { width: 50, height: 25, depth: 10 } });
  });

  it('"analyze" leaves pipeline and library alone even when the bridge names a file', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/cube.stl', 'cube');
    const run = s().analyze();
    await flush();
    emit(1, complete({ output_path: '/m/cube_scaled.stl' }));
    await run;
    expect(usePipelineStore.getState().data.scaledModel).toBeNull();
    expect(addProcessedModel).not.toHaveBeenCalled();
  });

  it.each([
    ['a new file', '/m/cube_scaled.stl', true],
    ['the input itself', '/m/cube.stl', false],
  ])('"scale" hands over %s: %s', async (_what, out, handed) => {
    const { emit, sent } = bridge();
    s().setInputPath('/m/cube.stl', 'cube');
    s().setOperation('scale');
    const run = s().analyze();
    await flush();
    emit(1, complete({ output_path: out }));
    await run;
    await flush();
    expect(sent[0]).toMatchObject({ operation: 'scale' });
    expect(usePipelineStore.getState().data.scaledModel).toBe(handed ? out : null);
    expect(s().result?.written).toBe(handed);
    expect(addProcessedModel.mock.calls).toEqual(
      handed ? [[out, 'cube', { tag: '尺寸缩放', nameSuffix: '（缩放后）' }, null]] : [],
    );
    expect(toasts()).toEqual(
      handed ? ['success:缩放后模型已生成并推入管线', 'success:缩放后模型已自动存入模型库'] : [],
    );
  });

  it('a run overtaken by a newer one that wrote the slot says nothing of the pipeline', async () => {
    const { emit } = bridge();
    s().setOperation('scale');
    s().setInputPath('/m/a.stl', 'a');
    const first = s().analyze();
    await flush();
    s().setInputPath('/m/b.stl', 'b');
    const second = s().analyze();
    await flush();
    emit(2, complete({ output_path: '/m/b_scaled.stl' }));
    await second;
    emit(1, complete({ output_path: '/m/a_scaled.stl' }));
    await first;
    await flush();
    expect(usePipelineStore.getState().data.scaledModel).toBe('/m/b_scaled.stl');
    expect(toasts().filter((t) => t === 'success:缩放后模型已生成并推入管线')).toHaveLength(1);
  });

  it.each([
    [
      'the STL the run waits to slice',
      '/m/run_print.stl',
      '/m/run_print_scaled.stl',
      '已换用缩放后的模型：run_print_scaled.stl',
    ],
    ['another file', '/m/other.stl', '/m/run_print.stl', undefined],
  ])('a copy written from %s: the one-click run slices %s', async (_what, input, sliced, note) => {
    useOneClickStore.setState({
      currentStep: 'slice',
      running: false,
      ctx: { stlPath: '/m/run_print.stl' },
    });
    const { emit } = bridge();
    s().setInputPath(input, 'x');
    s().setOperation('scale');
    const run = s().analyze();
    await flush();
    emit(1, complete({ output_path: input.replace(/\.stl$/, '_scaled.stl') }));
    await run;
    expect(useOneClickStore.getState().ctx.stlPath).toBe(sliced);
    expect(useOneClickStore.getState().steps.slice.note).toBe(note);
    useOneClickStore.getState().reset();
  });

  it("a copy another page asked for is written while that model is the input; the user's switch stays off", async () => {
    const { emit, sent } = bridge();
    s().setInputPath('/m/run_print.stl', 'run_print');
    s().askCopyOf('/m/run_print.stl');
    const run = s().analyze();
    await flush();
    emit(1, complete({ output_path: '/m/run_print_scaled.stl' }));
    await run;
    expect(s().result?.written).toBe(true);
    expect(usePipelineStore.getState().data.scaledModel).toBe('/m/run_print_scaled.stl');
    expect(s().params.operation).toBe('analyze');
    expect(JSON.parse(localStorage.getItem('halvard-size-tool')!).state.params.operation).toBe('analyze');

    // Another model: the user's choice again; back on the asked one, the user's word stands.
    s().setInputPath('/m/mine.stl', 'mine');
    void s().analyze();
    await flush();
    s().setInputPath('/m/run_print.stl', 'run_print');
    void s().analyze();
    await flush();
    s().askCopyOf('/m/run_print.stl');
    s().setOperation('analyze');
    void s().analyze();
    await flush();
    expect(sent.map((p) => p.operation)).toEqual(['scale', 'analyze', 'analyze', 'analyze']);
  });

  it('gives up after 120 s; the late answer changes nothing and hands nothing over', async () => {
    vi.useFakeTimers();
    const { emit } = bridge();
    s().setInputPath('/m/cube.stl', 'cube');
    s().setOperation('scale');
    const run = s().analyze();
    await vi.advanceTimersByTimeAsync(119_999);
    expect(s().status).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(s()).toMatchObject({ status: 'error', error: '尺寸引擎响应超时', result: null });
    emit(1, { type: 'progress', percent: 90, phase: '写出' });
    emit(1, complete({ output_path: '/m/cube_scaled.stl' }));
    await vi.advanceTimersByTimeAsync(10);
    expect(s()).toMatchObject({ status: 'error', progress: 0, result: null });
    expect(usePipelineStore.getState().data.scaledModel).toBeNull();
    expect(addProcessedModel).not.toHaveBeenCalled();
  });

  it('a failure keeps settings, input and result and shows the message', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/cube.stl', 'cube');
    let run = s().analyze();
    await flush();
    emit(1, complete());
    await run;
    run = s().analyze();
    await flush();
    emit(2, { type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件：格式损坏' });
    await run;
    expect(s()).toMatchObject({
      status: 'error',
      error: '无法读取模型文件：格式损坏',
      params: { inputPath: '/m/cube.stl' },
      result: { original: { width: 20 } },
    });
  });
});

describe('print verdict', () => {
  const result = (printable: boolean, width: number, depth: number, height: number) =>
    ({ ...toSizeResult({}), printable, scaled: { width, depth, height } }) as SizeResult;
  it.each([
    ['a part that passes', result(true, 100, 100, 100), '✅ 可打印'],
    ['too tall for any turn', result(false, 100, 100, 400), '❌ 尺寸超限'],
    ['fits when turned, so the walls failed', result(false, 240, 100, 100), '❌ 壁厚不足'],
    ['fits as it stands, so the walls failed', result(false, 50, 50, 50), '❌ 壁厚不足'],
  ])('%s: %s', (_what, r, verdict) => {
    expect(printVerdict(r, { x: 220, y: 220, z: 250 })).toBe(verdict);
  });
});

describe('persistence', () => {
  it('keeps the settings and the mode; a state saved during a run comes back idle', () => {
    s().setInputPath('/m/a.stl', 'a');
    s().setScaleMode('targetSize');
    expect(JSON.parse(localStorage.getItem('halvard-size-tool')!)).toEqual({
      version: 0,
      state: { params: { ...DEFAULT_SIZE_PARAMS, inputPath: '/m/a.stl' }, scaleMode: 'targetSize', ownerId: null },
    });
    localStorage.setItem(
      'halvard-size-tool',
      JSON.stringify({
        version: 0,
        state: { params: DEFAULT_SIZE_PARAMS, scaleMode: 'percent', status: 'loading', progress: 40 },
      }),
    );
    useSizeToolStore.persist.rehydrate();
    expect(s()).toMatchObject({ status: 'idle', progress: 0 });
  });
});
