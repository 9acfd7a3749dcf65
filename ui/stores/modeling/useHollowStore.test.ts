// The hollowing store: what each strategy sends, the answer read without invented figures, the
// hand-over (or its absence without a file), stale runs, and the exported report.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import { useToastStore } from '../../services/feedback/toast';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { usePipelineStore } from '../usePipelineStore';
import { todayYmd, useSettingsStore } from '../useSettingsStore';
import { hollowReportName, hollowReportText } from './hollowReport';
import { REPORT_RULE } from '../tools/reportText';
import {
  DEFAULT_HOLLOW_PARAMS,
  hollowBridgeParams,
  toHollowResult,
  useHollowStore,
  type HollowResult,
} from './useHollowStore';

const addProcessedModel = vi.fn<
  (path: string, name?: string, options?: object, owner?: string | null) => Promise<boolean>
>(async () => true);
const s = () => useHollowStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

/** Each run gets task-N; the test finishes them with `emit(N, event)`. */
const bridge = installHeldBridge;

beforeEach(() => {
  localStorage.clear();
  s().reset();
  usePipelineStore.getState().reset();
  useSettingsStore.getState().updateSettings({ outputDir: '' });
  useToastStore.setState({ toasts: [] });
  addProcessedModel.mockClear();
  useModelLibraryStore.setState({ addProcessedModel });
});
afterEach(() => removeFakeHost());

describe('hollowBridgeParams', () => {
  const base = { input: '/m/vase.glb', strategy: 'shell', wall_thickness: 2, output_format: 'stl', allow_mock: false };
  it.each([
    ['shell', {}, base],
    ['infill', { infillDensity: 15 }, { ...base, strategy: 'infill', infill_density: 0.15, infill_pattern: 'gyroid' }],
    ['drain_holes', {}, { ...base, strategy: 'drain_holes', drain_hole_diameter: 5, drain_hole_count: 4 }],
    ['support', {}, { ...base, strategy: 'support', inner_support_density: 0.3 }],
  ] as const)('%s sends its own keys only', (strategy, over, expected) => {
    const sent = hollowBridgeParams(
      { ...DEFAULT_HOLLOW_PARAMS, ...over, strategy, inputPath: '/m/vase.glb' },
      '/m/vase.glb',
    );
    expect(sent).toEqual(expected);
    expect(Object.keys(sent)).toEqual(Object.keys(expected));
  });

  it('names the output only when an output folder is set', () => {
    const p = { ...DEFAULT_HOLLOW_PARAMS, outputFormat: 'obj' as const };
    expect(hollowBridgeParams(p, 'D:\\a\\vase.glb')).not.toHaveProperty('output');
    useSettingsStore.getState().updateSettings({ outputDir: 'E:/prints' });
    expect(hollowBridgeParams(p, 'D:\\a\\vase.glb').output).toBe(`E:/prints/${todayYmd()}/vase_hollow.obj`);
  });
});

describe('toHollowResult', () => {
  const run = { elapsed: 4.2, strategy: 'infill' as const, wallThickness: 1.5 };
  it.each([
    [
      'a full answer',
      {
        output_path: '/o.stl',
        elapsed: 3,
        original_volume: 10,
        hollow_volume: 4,
        savings_rate: 60,
        original_faces: 100,
        hollow_faces: 220,
        original_file_size: 5000,
        hollow_file_size: 11000,
        volume_estimated: true,
        struct_note: '螺旋',
        outer_wall_deviation: { mean_mm: 0.1, p99_mm: 0.3, coverage: 1 },
        engine: 'cgal',
      },
      {
        outputPath: '/o.stl',
        originalVolume: 10,
        hollowVolume: 4,
        savingsRate: 60,
        originalFaces: 100,
        hollowFaces: 220,
        originalFileSize: 5000,
        hollowFileSize: 11000,
        volumeEstimated: true,
        structNote: '螺旋',
        outerWallDeviation: { meanMm: 0.1, p99Mm: 0.3 },
        engine: 'cgal',
      },
    ],
    [
      'nothing but the type',
      {},
      {
        outputPath: null,
        originalVolume: null,
        hollowVolume: null,
        savingsRate: null,
        originalFaces: null,
        hollowFaces: null,
        originalFileSize: null,
        hollowFileSize: null,
        volumeEstimated: false,
        structNote: null,
        outerWallDeviation: null,
        engine: null,
      },
    ],
    [
      'a deviation without figures',
      { outer_wall_deviation: {} },
      { outerWallDeviation: { meanMm: null, p99Mm: null } },
    ],
  ])('%s', (_what, data, expected) => {
    expect(toHollowResult(data, run)).toMatchObject({
      ...expected,
      elapsed: 4.2,
      strategy: 'infill',
      wallThickness: 1.5,
    });
  });
});

describe('startHollow', () => {
  it('without an input fails at once and runs nothing', async () => {
    const { sent } = bridge();
    await s().startHollow();
    expect(s()).toMatchObject({ status: 'failed', error: '请先选择输入模型文件' });
    expect(sent).toEqual([]);
  });

  it('runs, keeps the logs from completion on, hands the file over', async () => {
    const { emit, sent } = bridge();
    s().setInputPath('/m/vase.stl', 'vase');
    const running = s().startHollow();
    await flush();
    expect(s()).toMatchObject({ status: 'running', phase: '启动掏空引擎...', logs: [] });
    emit(1, { type: 'progress', percent: 30, phase: '体素化' });
    emit(1, { type: 'log_batch', messages: ['体素 128³'] });
    expect(s()).toMatchObject({ progress: 30, phase: '体素化', logs: [] });
    emit(1, { type: 'complete', output_path: '/m/vase_hollow.stl', elapsed: 2.5 });
    await running;
    await flush();
    expect(sent).toHaveLength(1);
    expect(s()).toMatchObject({
      status: 'completed',
      progress: 100,
      phase: '完成',
      logs: ['体素 128³'],
      result: { outputPath: '/m/vase_hollow.stl', elapsed: 2.5 },
    });
    expect(usePipelineStore.getState().data.hollowedModel).toBe('/m/vase_hollow.stl');
    expect(addProcessedModel).toHaveBeenCalledWith(
      '/m/vase_hollow.stl',
      'vase',
      { tag: '模型掏空', nameSuffix: '（掏空后）' },
      null,
    );
    expect(toasts()).toEqual(['success:掏空后模型已自动存入模型库']);
  });

  it('without a file from the engine shows the figures and hands nothing over', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/vase.stl', 'vase');
    const running = s().startHollow();
    await flush();
    emit(1, { type: 'complete', hollow_volume: 3 });
    await running;
    expect(s()).toMatchObject({ status: 'completed', result: { outputPath: null, hollowVolume: 3 } });
    expect(usePipelineStore.getState().data.hollowedModel).toBeNull();
    expect(addProcessedModel).not.toHaveBeenCalled();
  });

  it('a failure keeps inputs and the previous result, and touches neither pipeline nor library', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/vase.stl', 'vase');
    s().setStrategy('support');
    let running = s().startHollow();
    await flush();
    emit(1, { type: 'complete', output_path: '/m/vase_hollow.stl' });
    await running;
    usePipelineStore.getState().reset();
    addProcessedModel.mockClear();
    running = s().startHollow();
    await flush();
    emit(2, { type: 'error', code: 'HOLLOW_FAILED', message: '壁厚过大，模型内部没有可挖空的空间' });
    await running;
    expect(s()).toMatchObject({
      status: 'failed',
      error: '壁厚过大，模型内部没有可挖空的空间',
      params: { inputPath: '/m/vase.stl', strategy: 'support' },
      result: { outputPath: '/m/vase_hollow.stl' },
    });
    expect(usePipelineStore.getState().data.hollowedModel).toBeNull();
    expect(addProcessedModel).not.toHaveBeenCalled();
  });

  it('a run superseded by another file writes nothing, but its own model is still handed over', async () => {
    const { emit } = bridge();
    s().setInputPath('/m/a.stl', 'a');
    const running = s().startHollow();
    await flush();
    s().setInputPath('/m/b.stl', 'b');
    emit(1, { type: 'complete', output_path: '/m/a_hollow.stl' });
    await running;
    await flush();
    expect(s()).toMatchObject({ status: 'idle', result: null, modelName: 'b', progress: 0 });
    expect(usePipelineStore.getState().data.hollowedModel).toBe('/m/a_hollow.stl');
    expect(addProcessedModel).toHaveBeenCalledWith('/m/a_hollow.stl', 'a', expect.anything(), null);
  });

  it('persists the form and name only, under version 1', () => {
    s().setInputPath('/m/a.stl', 'a');
    s().setWallThickness(3.5);
    expect(JSON.parse(localStorage.getItem('halvard-hollow')!)).toEqual({
      version: 1,
      state: {
        params: { ...DEFAULT_HOLLOW_PARAMS, inputPath: '/m/a.stl', wallThickness: 3.5 },
        modelName: 'a',
        ownerId: null,
      },
    });
  });
});

describe('hollowReportText', () => {
  const result = (over: Partial<HollowResult> = {}): HollowResult => ({
    outputPath: '/m/vase_hollow.stl',
    elapsed: 12.345,
    originalVolume: 152.4,
    hollowVolume: 41.25,
    savingsRate: 72.9,
    originalFaces: 10_000,
    hollowFaces: 11_000,
    originalFileSize: 1_048_576,
    hollowFileSize: 1_153_434,
    volumeEstimated: false,
    structNote: null,
    outerWallDeviation: null,
    engine: 'cgal',
    strategy: 'drain_holes',
    wallThickness: 2,
    ...over,
  });

  it('reads as the golden text, with the settings of its own run', () => {
    expect(hollowReportText(result(), 'vase')).toBe(
      [
        REPORT_RULE,
        '          模型掏空处理报告',
        REPORT_RULE,
        '',
        '模型名称: vase',
        '掏空策略: 排液孔',
        '壁厚设置: 2.0 mm',
        '处理耗时: 12.35 秒',
        '输出路径: /m/vase_hollow.stl',
        '',
        '─── 掏空结果 ───',
        '  原始体积:   152.4 cm³',
        '  掏空后体积: 41.25 cm³',
        '  材料节省率: 73%',
        '  面数变化:   10,000 → 11,000（10%）',
        '  文件大小:   1.0 MB → 1.1 MB',
        '',
        REPORT_RULE,
      ].join('\n'),
    );
  });

  it('adds the optional lines when their figures exist', () => {
    const text = hollowReportText(
      result({
        volumeEstimated: true,
        structNote: '内部为螺旋填充',
        outerWallDeviation: { meanMm: 0.123, p99Mm: 1.5 },
      }),
      'vase',
    );
    expect(text).toContain(
      [
        '  原始体积:   152.4 cm³（实心估算）',
        ' '.repeat(14) + '⚠ 模型非水密，原始体积为修复体实心估算值（含封闭凹腔），实际用量可能低于该值',
        '  掏空后体积: 41.25 cm³',
        '  材料节省率: 73%',
        '  结构说明:   内部为螺旋填充',
        '  外壁保形度: 平均偏差 0.12 mm（99% ≤ 1.50 mm）',
      ].join('\n'),
    );
  });

  it('shows "—" for missing figures and no percentage without a face count before', () => {
    const text = hollowReportText(
      result({
        outputPath: null,
        originalVolume: null,
        hollowVolume: null,
        savingsRate: null,
        originalFaces: 0,
        hollowFaces: null,
        originalFileSize: null,
        hollowFileSize: null,
      }),
      '',
    );
    expect(text).toContain('模型名称: —\n');
    expect(text).toContain('输出路径: —\n');
    expect(text).toContain(
      '  原始体积:   —\n  掏空后体积: —\n  材料节省率: —\n  面数变化:   0 → —\n  文件大小:   — → —',
    );
    expect(hollowReportName('')).toBe('hollow_report_model');
  });
});
