// The slicing store: the local estimate, presets and materials, what real slicing sends and keeps,
// estimates settled and cancelled, and what a restart brings back.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import {
  defaultSliceConfig,
  ESTIMATE_SETTLE_MS,
  localSliceEstimate,
  sliceEngineFor,
  useSliceParamsStore,
  type SliceConfig,
} from './useSliceParamsStore';

const s = () => useSliceParamsStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));
/** Past an estimate's settling time. */
const settled = () => new Promise((r) => setTimeout(r, ESTIMATE_SETTLE_MS + 20));
const config = (over: Partial<SliceConfig>): SliceConfig => ({ ...defaultSliceConfig, ...over });

beforeEach(() => {
  localStorage.clear();
  s().reset();
});
afterEach(() => removeFakeHost());

describe('local estimate', () => {
  it.each([
    ['the defaults', {}, [27.4, 74, 3]],
    ['layer 0.1', { layerHeight: 0.1 }, [27.4, 134, 5]],
    ['infill 0', { infillDensity: 0 }, [15, 74, 1]],
    // No speed: the formula has no time, so time and cost stay 0 (the page shows "—").
    ['resin', { material: 'Resin', printSpeed: 0, nozzleTemp: 0, bedTemp: 0 }, [27.4, 0, 0]],
  ] as const)('%s', (_what, over, [material, time, cost]) => {
    const e = localSliceEstimate(config(over as Partial<SliceConfig>));
    expect(e.estimatedMaterial).toBeCloseTo(material, 5);
    expect([e.estimatedTime, e.estimatedCost]).toEqual([time, cost]);
    expect(Object.values(e).every(Number.isFinite)).toBe(true);
  });

  it('stands in for a bridge that cannot start, marked local', async () => {
    s().setModelPath('/m/cube.stl', 'cube');
    await s().estimate();
    expect(s()).toMatchObject({
      estimatedMaterial: 27.4,
      estimatedTime: 74,
      estimatedCost: 3,
      estimating: false,
      estimateSource: 'local',
      estimateError: null,
    });
  });

  it('never stands in for a refusal of the bridge', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/cube.stl', 'cube');
    const run = s().estimate();
    await settled();
    emit(1, { type: 'error', code: 'LOAD_FAILED', message: '模型无法读取' });
    await run;
    expect(s()).toMatchObject({ estimatedMaterial: 0, estimateSource: null, estimateError: '模型无法读取' });
  });
});

describe('configuration', () => {
  it.each([
    ['generic_fdm', 36],
    ['bambu_p1s', 300],
    ['prusa_mk4', 120],
    ['no_such_printer', 150],
  ])('printer preset %s sets travel %s', (value, travel) => {
    s().setPrinterPreset(value);
    expect(s().config).toEqual(config({ printerPreset: value, travelSpeed: travel }));
  });

  it('a material sets its temperatures and speed only', () => {
    s().setMaterial('TPU');
    expect(s().config).toEqual(config({ material: 'TPU', nozzleTemp: 225, bedTemp: 50, printSpeed: 25 }));
  });

  it.each([
    ['bambu_a1', 'bambu'],
    ['prusa_mk4', 'prusa'],
    ['generic_fdm', undefined],
    ['generic_resin', undefined],
  ])('engine key for %s', (preset, engine) => {
    expect(sliceEngineFor(preset)).toBe(engine);
  });

  it('presets save a copy, load it back, and go with reset', () => {
    s().setConfig({ layerHeight: 0.1 });
    s().savePreset('细');
    s().setConfig({ layerHeight: 0.3 });
    const [preset] = s().presets;
    expect(preset).toMatchObject({ name: '细', config: config({ layerHeight: 0.1 }) });
    expect(preset.id).toMatch(/^preset-\d+$/);
    s().loadPreset('preset-0');
    expect(s().config.layerHeight).toBe(0.3);
    s().loadPreset(preset.id);
    expect(s().config.layerHeight).toBe(0.1);
    s().reset();
    expect(s().presets).toEqual([]);
    expect(s().config).toEqual(defaultSliceConfig);
  });
});

describe('real slicing', () => {
  const sliced = (extra: object = {}) => ({
    type: 'complete',
    output_path: '/m/cube.gcode',
    file_size: 4096,
    estimated_time: 12,
    estimated_material: 3.5,
    layer_count: 100,
    engine: 'prusa-slicer',
    ...extra,
  });

  it('without a model says so and calls no bridge', async () => {
    const { sent } = installHeldBridge();
    await s().runSlice();
    expect(s().sliceError).toBe('请先选择模型文件');
    expect(sent).toEqual([]);
  });

  it('sends the whole configuration and the engine, and keeps the result', async () => {
    const { emit, sent } = installHeldBridge();
    s().setModelPath('/m/cube.stl', 'cube');
    s().setPrinterPreset('prusa_mk4');
    const run = s().runSlice();
    await flush();
    expect(s().slicing).toBe(true);
    expect(sent[0]).toEqual({ input: '/m/cube.stl', config: s().config, engine: 'prusa' });
    emit(1, sliced());
    await run;
    expect(s()).toMatchObject({
      slicing: false,
      sliceError: null,
      estimatedTime: 12,
      estimatedMaterial: 3.5,
      sliceResult: {
        outputPath: '/m/cube.gcode',
        fileSize: 4096,
        estimatedTime: 12,
        estimatedMaterial: 3.5,
        layerCount: 100,
        engine: 'prusa-slicer',
      },
    });
  });

  it.each([
    ['its price with its figures', { estimated_cost: 0.66 }, 0.66],
    ["the estimate's price without one", {}, 4.2],
  ])('a real slice shows %s', async (_what, extra, cost) => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/cube.stl', 'cube');
    useSliceParamsStore.setState({ estimatedTime: 74, estimatedMaterial: 27.4, estimatedCost: 4.2 });
    const run = s().runSlice();
    await flush();
    emit(1, sliced(extra));
    await run;
    expect(s()).toMatchObject({ estimatedTime: 12, estimatedMaterial: 3.5, estimatedCost: cost });
  });

  it('a result without figures keeps the earlier estimate; without a file it is estimate-only', async () => {
    const { emit, sent } = installHeldBridge();
    s().setModelPath('/m/cube.stl');
    useSliceParamsStore.setState({ estimatedTime: 74, estimatedMaterial: 27.4 });
    const run = s().runSlice();
    await flush();
    expect(sent[0]).not.toHaveProperty('engine');
    emit(1, { type: 'complete' });
    await run;
    expect(s()).toMatchObject({ estimatedTime: 74, estimatedMaterial: 27.4 });
    expect(s().sliceResult).toEqual({
      outputPath: '',
      fileSize: 0,
      estimatedTime: 0,
      estimatedMaterial: 0,
      layerCount: 0,
      engine: '',
    });
  });

  it('a failure keeps the message and refreshes the estimate before it resolves', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/resin.stl', 'resin');
    const run = s().runSlice();
    await flush();
    emit(1, { type: 'error', code: 'INVALID_PARAMS', message: '光敏树脂无法用 FDM 切片器切片' });
    await flush();
    expect(s()).toMatchObject({ sliceError: '光敏树脂无法用 FDM 切片器切片', sliceErrorCode: 'INVALID_PARAMS' });
    // The fallback estimate is run 2; the slice waits for it.
    await settled();
    emit(2, { type: 'complete', estimated_material: 9, estimated_time: 30, estimated_cost: 2 });
    await run;
    expect(s()).toMatchObject({ slicing: false, sliceResult: null, estimatedTime: 30, estimating: false });
  });
});

describe('stale results', () => {
  it('calls within the settling time start one estimate; a newer one ends the one in flight', async () => {
    const { emit, sent, host } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const first = s().estimate();
    const second = s().estimate();
    await settled();
    expect(sent).toHaveLength(1);
    const third = s().estimate();
    await settled();
    expect(sent).toHaveLength(2);
    expect(host.invoke).toHaveBeenCalledWith('cancel_sidecar_task', { taskId: 'task-1' });
    emit(2, { type: 'complete', estimated_material: 2, estimated_time: 20, estimated_cost: 1 });
    await Promise.all([first, second, third]);
    expect(s()).toMatchObject({ estimatedTime: 20, estimating: false, estimateSource: 'bridge' });
    // The ended run's late answer changes nothing.
    emit(1, { type: 'complete', estimated_material: 1, estimated_time: 10, estimated_cost: 1 });
    await flush();
    expect(s().estimatedTime).toBe(20);
  });

  it.each([
    ['another model', () => s().setModelPath('/m/b.stl', 'b')],
    ['a reset', () => s().reset()],
  ])('%s drops a running slice', async (_what, act) => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().runSlice();
    await flush();
    act();
    expect(s().slicing).toBe(false);
    emit(1, { type: 'complete', output_path: '/m/a.gcode', layer_count: 5 });
    await run;
    expect(s().sliceResult).toBeNull();
  });

  it.each([
    ['a failure', { type: 'error', code: 'MODEL_TOO_LARGE', message: '模型尺寸超出打印机成型空间' }],
    ['a G-code', { type: 'complete', output_path: '/m/a.gcode', layer_count: 5 }],
  ])("another model clears the last model's %s", async (_what, event) => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().runSlice();
    await flush();
    emit(1, event);
    await settled();
    emit(2, { type: 'complete', estimated_material: 1, estimated_time: 10, estimated_cost: 1 });
    await run;
    s().setModelPath('/m/b.stl', 'b');
    expect(s()).toMatchObject({ sliceError: null, sliceErrorCode: null, sliceResult: null });
  });

  it('choosing the same model again keeps a running estimate', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().estimate();
    s().setModelPath('/m/a.stl', 'a');
    await settled();
    emit(1, { type: 'complete', estimated_material: 1, estimated_time: 10, estimated_cost: 1 });
    await run;
    expect(s().estimatedTime).toBe(10);
  });
});

describe('persistence', () => {
  it('keeps configuration and presets only; a stored key the configuration lacks takes its default', async () => {
    s().setModelPath('/m/a.stl', 'a');
    s().setRealSlice(true);
    s().setConfig({ infillDensity: 40 });
    s().savePreset('p');
    const stored = JSON.parse(localStorage.getItem('halvard-slice-params')!);
    expect(Object.keys(stored.state)).toEqual(['config', 'presets']);

    s().reset();
    localStorage.setItem(
      'halvard-slice-params',
      JSON.stringify({ version: 0, state: { config: { layerHeight: 0.3 }, presets: [], realSlice: true } }),
    );
    await useSliceParamsStore.persist.rehydrate();
    expect(s().config).toEqual({ ...defaultSliceConfig, layerHeight: 0.3 });
    expect(s()).toMatchObject({ realSlice: false, sliceResult: null, modelPath: null, presets: [] });
  });

  // Each row: the stored configuration and what the restore and the preset load give for it.
  const BAD_CONFIGS = [
    [
      'an unknown material and pattern',
      { material: 'Wood', infillPattern: 'star' },
      { material: 'PLA', infillPattern: 'grid' },
    ],
    ['an unknown printer', { printerPreset: 'ender_9' }, { printerPreset: 'generic_fdm' }],
    [
      'mistyped figures',
      { layerHeight: '0.1', wallCount: null, supportEnabled: 'yes' },
      { layerHeight: 0.2, wallCount: 3, supportEnabled: true },
    ],
    [
      'a missing key beside kept ones',
      { infillDensity: 35, material: 'PETG' },
      { infillDensity: 35, material: 'PETG', nozzleTemp: 210 },
    ],
  ] as const;

  it.each(BAD_CONFIGS)('restores %s with the defaults', async (_case, config, expected) => {
    localStorage.setItem('halvard-slice-params', JSON.stringify({ version: 0, state: { config, presets: [] } }));
    await useSliceParamsStore.persist.rehydrate();
    expect(s().config).toEqual({ ...defaultSliceConfig, ...expected });
  });

  it.each(BAD_CONFIGS)('loads a preset with %s with the defaults', async (_case, config, expected) => {
    const presets = [{ id: 'preset-1', name: 'old', config, createdAt: '2026-01-01T00:00:00.000Z' }, 'junk'];
    localStorage.setItem('halvard-slice-params', JSON.stringify({ version: 0, state: { presets } }));
    await useSliceParamsStore.persist.rehydrate();
    expect(s().presets.map((p) => p.id)).toEqual(['preset-1']);
    s().loadPreset('preset-1');
    expect(s().config).toEqual({ ...defaultSliceConfig, ...expected });
  });
});
