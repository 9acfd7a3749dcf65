// The repair store: face-target advice, what the bridge is sent, how its answer is read (missing
// keys included), the hand-over to pipeline and library, and the exported report.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { useToastStore } from '../../services/feedback/toast';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { usePipelineStore } from '../usePipelineStore';
import { todayYmd, useSettingsStore } from '../useSettingsStore';
import { repairReportName, repairReportText } from './repairReport';
import { recommendTargetFaces, toRepairResult, useModelRepairStore, type RepairResult } from './useModelRepairStore';

const TASK = 'b7c1d2e3-0000-4000-8000-000000000001';
const initial = useModelRepairStore.getState();

/** A host that answers the start with TASK and plays `events`; returns what the bridge was sent. */
function bridgePlaying(events: unknown[]) {
  const sent: Record<string, unknown>[] = [];
  const host = installFakeHost((cmd, args) => {
    if (cmd !== 'run_sidecar_task') return null;
    sent.push(args.params as Record<string, unknown>);
    queueMicrotask(() => events.forEach((event) => host.emit('sidecar-progress', { task_id: TASK, event })));
    return TASK;
  });
  return sent;
}

const addProcessedModel = vi.fn<
  (path: string, name?: string, options?: object, owner?: string | null) => Promise<boolean>
>(async () => true);
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  useModelRepairStore.setState(initial, true);
  useModelRepairStore.getState().reset();
  usePipelineStore.getState().reset();
  useSettingsStore.getState().updateSettings({ outputDir: '' });
  useToastStore.setState({ toasts: [] });
  addProcessedModel.mockClear();
  useModelLibraryStore.setState({ addProcessedModel });
});
afterEach(() => removeFakeHost());

describe('recommendTargetFaces', () => {
  it.each([
    [40_000, 40_000, false],
    [50_000, 50_000, false],
    [50_001, 25_000, true],
    [80_000, 40_000, true],
    [120_000, 48_000, true],
    [400_000, 50_000, true],
    [25_499, 25_000, false],
    [25_500, 26_000, false],
    [300, 1000, false],
    [60_000, 30_000, true],
    [2_000_000, 50_000, true],
  ])('%i faces: target %i, simplify %s', (faces, target, simplify) => {
    expect(recommendTargetFaces(faces)).toEqual({ targetFaces: target, shouldSimplify: simplify });
  });
});

describe('applyModelMetrics and the touched flags', () => {
  const s = () => useModelRepairStore.getState();

  it.each([
    // faces, touched face target, touched simplify, target after, simplify ticked after
    [50_000, false, false, 50_000, false],
    [50_001, false, false, 25_000, true],
    [50_001, true, false, 12_000, true],
    [50_001, false, true, 25_000, false],
  ])('%i faces (target touched %s, simplify touched %s)', (faces, targetTouched, simplifyTouched, target, ticked) => {
    s().setInputPath('/m/a.stl', 'a');
    if (targetTouched) s().setTargetFaces(12_000);
    if (simplifyTouched) {
      s().toggleRepair('simplify');
      s().toggleRepair('simplify');
    }
    s().applyModelMetrics({ faceCount: faces, minDim: 3 });
    expect(s().params.targetFaces).toBe(target);
    expect(s().params.repairs.includes('simplify')).toBe(ticked);
    expect(s().recommended).toMatchObject({ source: { faceCount: faces, minDim: 3 } });
  });

  it('another file clears the flags, so the next model gets its own advice', () => {
    s().setInputPath('/m/a.stl', 'a');
    s().setTargetFaces(12_000);
    s().applyModelMetrics({ faceCount: 80_000, minDim: 1 });
    expect(s().params.targetFaces).toBe(12_000);
    s().setInputPath('/m/b.stl', 'b');
    expect(s()).toMatchObject({
      targetFacesTouched: false,
      simplifyTouched: false,
      recommended: null,
      result: null,
      status: 'idle',
    });
    s().applyModelMetrics({ faceCount: 80_000, minDim: 1 });
    expect(s().params.targetFaces).toBe(40_000);
  });
});

describe('the bridge call', () => {
  const s = () => useModelRepairStore.getState();

  it.each([
    ['next to the input', '', 'C:\\m\\Cat.final.glb', 'C:\\m\\Cat.final_repaired.stl'],
    ['in the dated output folder', 'D:/out/', 'C:\\m\\Cat.final.glb', `D:/out/${todayYmd()}/Cat.final_repaired.stl`],
    ['for an input without extension', '', '/m/cube', '/m/cube_repaired.stl'],
  ])('writes %s', async (_where, outputDir, input, output) => {
    useSettingsStore.getState().updateSettings({ outputDir });
    const sent = bridgePlaying([{ type: 'complete', output_path: output }]);
    s().setInputPath(input, 'x');
    await s().repair();
    expect(sent[0]).toEqual({ input, repairs: ['normalize', 'unify_normals', 'watertight'], output });
  });

  it('sends the face target only once set, and never the two report-only items', async () => {
    const sent = bridgePlaying([{ type: 'complete' }]);
    s().setInputPath('/m/a.stl', 'a');
    s().setParams({ repairs: ['wall_thickness', 'simplify', 'thicken', 'watertight'] });
    await s().repair();
    expect(sent[0]).toEqual({ input: '/m/a.stl', repairs: ['simplify', 'watertight'], output: '/m/a_repaired.stl' });
    s().setTargetFaces(20_000);
    await s().repair();
    expect(sent[1].target_faces).toBe(20_000);
  });

  it('refuses to run without a ticked item', async () => {
    const sent = bridgePlaying([]);
    s().setInputPath('/m/a.stl', 'a');
    s().setParams({ repairs: [] });
    await s().repair();
    expect(s()).toMatchObject({ status: 'error', error: '请至少选择一项修复操作' });
    expect(sent).toEqual([]);
  });
});

describe('reading the answer', () => {
  const item = (type: string, status?: string, message = type) => ({ type, ...(status ? { status } : {}), message });

  it.each([
    [
      'a full answer',
      {
        output_path: '/o.stl',
        original_faces: 12,
        repaired_faces: 10,
        watertight: false,
        print_ready: true,
        report: [item('watertight', 'success')],
      },
      { outputPath: '/o.stl', originalFaces: 12, repairedFaces: 10, watertight: false, printReady: true },
    ],
    [
      'nothing but the type: no invented figures',
      {},
      { outputPath: '/req.stl', originalFaces: null, repairedFaces: null, watertight: null, printReady: null },
    ],
    ['watertight from its item', { report: [item('watertight', 'warning')] }, { watertight: false, printReady: true }],
    [
      'a missing status counts as success',
      { report: [item('watertight'), item('normalize')] },
      { watertight: true, printReady: true },
    ],
    [
      'a failed item makes it not print-ready',
      { report: [item('normalize', 'success'), item('simplify', 'failed')] },
      { watertight: null, printReady: false },
    ],
    [
      'face counts that are not numbers',
      { original_faces: '12', repaired_faces: null },
      { originalFaces: null, repairedFaces: null },
    ],
  ])('%s', (_what, data, expected) => {
    const r = toRepairResult(data, '/req.stl', 1.5);
    expect({ outputPath: r.outputPath, ...r.report }).toMatchObject(expected);
    expect(r.elapsed).toBe(1.5);
  });

  it('keeps the items in order and collects the warnings', () => {
    const r = toRepairResult(
      {
        report: [
          item('normalize', 'success', 'a'),
          item('simplify', 'warning', 'b'),
          'junk',
          item('watertight', 'warning', 'c'),
        ],
      },
      '',
      0,
    );
    expect(r.report.items.map((i) => i.type)).toEqual(['normalize', 'simplify', 'watertight']);
    expect(r.report.warnings).toEqual(['b', 'c']);
  });
});

describe('hand-over after a success', () => {
  const s = () => useModelRepairStore.getState();

  it('fills the pipeline slot, adds the file to the library and says so', async () => {
    bridgePlaying([{ type: 'complete', output_path: '/m/chair_repaired.stl' }]);
    s().setInputPath('/m/chair.glb', 'chair');
    await s().repair();
    await flush();
    expect(usePipelineStore.getState().data.repairedModel).toBe('/m/chair_repaired.stl');
    expect(addProcessedModel).toHaveBeenCalledWith(
      '/m/chair_repaired.stl',
      'chair',
      { tag: '模型修复', nameSuffix: '（修复后）' },
      null,
    );
    expect(toasts()).toEqual(['success:修复后模型已自动存入模型库']);
  });

  it('an output at the input path fills the slot but adds nothing to the library', async () => {
    bridgePlaying([{ type: 'complete', output_path: '/m/chair.stl' }]);
    s().setInputPath('/m/chair.stl', 'chair');
    await s().repair();
    expect(usePipelineStore.getState().data.repairedModel).toBe('/m/chair.stl');
    expect(addProcessedModel).not.toHaveBeenCalled();
  });

  it('a library that adds nothing raises no toast', async () => {
    addProcessedModel.mockResolvedValueOnce(false);
    bridgePlaying([{ type: 'complete', output_path: '/m/c_repaired.stl' }]);
    s().setInputPath('/m/c.stl', 'c');
    await s().repair();
    await flush();
    expect(toasts()).toEqual([]);
  });

  it('a failed run leaves pipeline and library alone and keeps the inputs', async () => {
    bridgePlaying([
      { type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件' },
      { type: 'error', code: 'PROCESS_FAILED', message: '进程异常退出 (code: 1): ' },
    ]);
    s().setInputPath('/m/c.stl', 'c');
    await s().repair();
    expect(s()).toMatchObject({
      status: 'error',
      error: '无法读取模型文件',
      modelName: 'c',
      params: { inputPath: '/m/c.stl' },
    });
    expect(usePipelineStore.getState().data.repairedModel).toBeNull();
    expect(addProcessedModel).not.toHaveBeenCalled();
  });
});

describe('persistence', () => {
  it('keeps the form and flags, not the run', () => {
    const s = useModelRepairStore.getState();
    s.setInputPath('/m/a.stl', 'a');
    s.setTargetFaces(30_000);
    const saved = JSON.parse(localStorage.getItem('halvard-model-repair')!);
    expect(saved).toEqual({
      version: 1,
      state: {
        params: { inputPath: '/m/a.stl', repairs: ['normalize', 'unify_normals', 'watertight'], targetFaces: 30_000 },
        modelName: 'a',
        targetFacesTouched: true,
        simplifyTouched: false,
        ownerId: null,
      },
    });
  });
});

describe('repairReportText', () => {
  const result = (over: Partial<RepairResult['report']> = {}, elapsed = 2.345): RepairResult => ({
    outputPath: '/m/cube_repaired.stl',
    elapsed,
    report: {
      items: [
        { type: 'normalize', status: 'success', message: '文件单位按毫米处理' },
        { type: 'watertight', status: 'warning', message: '封闭孔洞 1 / 1 个' },
        { type: 'thicken', status: 'failed', message: '未改动' },
      ],
      originalFaces: 12_500,
      repairedFaces: 1_012_480,
      watertight: true,
      printReady: false,
      warnings: ['封闭孔洞 1 / 1 个'],
      ...over,
    },
  });
  const RULE = '═'.repeat(39);

  it('reads as the golden text', () => {
    expect(repairReportText(result(), 'cube')).toBe(
      [
        RULE,
        '          模型修复报告',
        RULE,
        '',
        '模型名称: cube',
        '修复耗时: 2.35 秒',
        '输出路径: /m/cube_repaired.stl',
        '',
        '─── 修复项目 ───',
        '  [✓] 归一化尺寸: 文件单位按毫米处理',
        '  [⚠] 修复水密性: 封闭孔洞 1 / 1 个',
        '  [✗] 壁厚加固: 未改动',
        '',
        '─── 统计信息 ───',
        '  原始面数:   12,500',
        '  修复后面数: 1,012,480',
        '  水密性:     ✓ 是',
        '  可打印:     ✗ 否',
        '',
        '─── 警告 ───',
        '  ⚠ 封闭孔洞 1 / 1 个',
        '',
        RULE,
      ].join('\n'),
    );
  });

  it('shows "—" for missing figures and leaves out the warnings part when there are none', () => {
    const text = repairReportText(
      result({ items: [], originalFaces: null, repairedFaces: null, watertight: null, printReady: null, warnings: [] }),
      '',
    );
    expect(text).not.toContain('警告');
    expect(text).toContain('  原始面数:   —\n  修复后面数: —\n  水密性:     —\n  可打印:     —\n\n' + RULE);
    expect(repairReportName('')).toBe('repair_report_model');
    expect(repairReportName('cube')).toBe('repair_report_cube');
  });
});
