// The tool path store: the plan's values in the request, statistics and the 50-line preview, times,
// file names, and how each run ends (complete, error, cancelled, failed start, overtaken by reset).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import { installPluginHost } from '../../test-support/fakePlugins';
import { fmtSliceMinutes } from '../../services/units';
import { useMachiningStrategyStore } from './useMachiningStrategyStore';
import { gcodeFileName, planStrategyFor, statsOf, useToolpathStore, type PathStrategy } from './useToolpathStore';

const s = () => useToolpathStore.getState();
const plan = () => useMachiningStrategyStore.getState();

beforeEach(() => {
  localStorage.clear();
  s().reset();
  plan().reset();
});
afterEach(() => removeFakeHost());

describe('figures and names', () => {
  it.each([
    [125, '2h 5min'],
    [75, '1h 15min'],
    [45, '45 min'],
    [0, '—'],
    [Number.NaN, '—'],
  ])('%d minutes read %s', (minutes, text) => expect(fmtSliceMinutes(minutes)).toBe(text));

  it('replaces absent figures and a zero tool change count', () => {
    expect(statsOf(undefined)).toEqual({
      totalLines: 0,
      rapidMoves: 0,
      cuttingMoves: 0,
      toolChanges: 1,
      estimatedTime: 0,
      estimatedMaterial: 0,
    });
    expect(statsOf({ total_lines: 80, tool_changes: 0, estimated_time: 12.5 })).toMatchObject({
      totalLines: 80,
      toolChanges: 1,
      estimatedTime: 12.5,
    });
  });

  it.each([
    ['', 'gcode', 'toolpath.gcode'],
    ['', 'nc', 'toolpath.nc'],
    ['bracket', 'gcode', 'bracket.gcode'],
  ] as const)('model %j exports %s as %s', (name, kind, file) => expect(gcodeFileName(name, kind)).toBe(file));

  it.each([
    ['drill', 'drilling'],
    ['contour', 'contouring'],
    ['engrave', 'contouring'],
    ['adaptive', 'roughing'],
    ['pocket', 'roughing'],
  ] as const)('%s takes the plan’s first %s', (path, op) => {
    for (const o of ['finishing', 'contouring', 'drilling', 'roughing', 'drilling'] as const) plan().addStrategy(o);
    expect(planStrategyFor(plan().strategies, path as PathStrategy)?.operationType).toBe(op);
  });

  it('falls back to the plan’s first strategy, or none', () => {
    expect(planStrategyFor([], 'drill')).toBeUndefined();
    plan().addStrategy('finishing');
    expect(planStrategyFor(plan().strategies, 'drill')?.operationType).toBe('finishing');
  });
});

describe('runs', () => {
  it('sends the settings with the plan’s tool and keeps stats, 50 preview lines and the program file', async () => {
    const { sent, emit } = installHeldBridge();
    plan().addStrategy('drilling');
    plan().updateStrategy(plan().strategies[0].id, { spindleSpeed: 4000, feedRate: 300 });
    s().setModelPath('D:\\jobs\\bracket.stl', 'bracket');
    s().setConfig({ strategy: 'drill', retractHeight: 8 });
    await s().generate();
    expect(sent[0]).toEqual({
      input: 'D:\\jobs\\bracket.stl',
      config: {
        strategy: 'drill',
        stockOffset: 2,
        clearanceHeight: 10,
        retractHeight: 8,
        leadIn: 'ramp',
        leadOut: 'arc',
        tool: { type: 'drill', diameter: 6, fluteCount: 2 },
        spindleSpeed: 4000,
        feedRate: 300,
        depthOfCut: 5,
        stepOver: 0.2,
      },
    });
    expect(s().planStrategyId).toBe(plan().strategies[0].id);
    const lines = Array.from({ length: 80 }, (_, i) => `N${i}`);
    emit(1, {
      type: 'complete',
      gcode_lines: lines,
      stats: { total_lines: 80 },
      output_path: 'D:\\jobs\\bracket.gcode',
    });
    expect(s()).toMatchObject({
      generating: false,
      generated: true,
      progress: 100,
      engine: null,
      outputPath: 'D:\\jobs\\bracket.gcode',
    });
    expect(s().gcodePreview).toEqual(lines.slice(0, 50));
    expect(JSON.parse(localStorage.getItem('halvard-toolpath') ?? '{}').state).toEqual({ config: s().config });
  });

  it('sends no plan values without a plan and ends a run that completes before the start answers', async () => {
    const params: unknown[] = [];
    const host = installFakeHost((cmd, args) => {
      if (cmd !== 'run_sidecar_task') return null;
      params.push(args.params);
      host.emit('sidecar-progress', { task_id: 'fast', event: { type: 'complete', engine: 'opencamlib' } });
      return 'fast';
    });
    s().setModelPath('/m/a.stl', 'a');
    await s().generate();
    expect(Object.keys((params[0] as { config: object }).config)).toHaveLength(6);
    expect(s()).toMatchObject({ generating: false, generated: true, engine: 'opencamlib', planStrategyId: null });
  });

  it.each([
    [{ type: 'error', code: 'INVALID_PARAMS', message: '抬刀高度不能高于安全高度' }, '抬刀高度不能高于安全高度'],
    [{ type: 'cancelled' }, '任务已取消'],
  ])('ends on %j showing %s, keeping the settings', async (event, text) => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    s().setConfig({ stockOffset: 4 });
    await s().generate();
    emit(1, event);
    expect(s()).toMatchObject({ generating: false, generated: false, error: text, stats: null });
    expect(s().config.stockOffset).toBe(4);
  });

  it('leaves the program’s name to the bridge, which never replaces a file', async () => {
    const { sent, emit } = installHeldBridge();
    s().setModelPath('/m/prog.gcode', 'prog');
    await s().generate();
    expect(sent[0]).not.toHaveProperty('output');
    emit(1, { type: 'complete', output_path: '/m/prog_2.gcode' });
    expect(s().outputPath).toBe('/m/prog_2.gcode');
  });

  it('keeps a failed start’s message and drops a run overtaken by reset', async () => {
    installFakeHost((cmd) => {
      if (cmd === 'run_sidecar_task') throw new Error('');
      return null;
    });
    s().setModelPath('/m/a.stl', 'a');
    await s().generate();
    expect(s()).toMatchObject({ generating: false, error: '模型处理工具启动失败，请重启应用' });
    removeFakeHost();
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    await s().generate();
    s().reset();
    emit(1, { type: 'complete', gcode_lines: ['G0 X0'] });
    expect(s()).toMatchObject({ generated: false, gcodePreview: [], generating: false });
  });
});

describe('export', () => {
  const PROGRAM = 'G21\nG0 Z10\nM30\n';
  const done = { generated: true, outputPath: '/jobs/bracket.gcode', gcodePreview: ['G21'], engine: 'opencamlib' };

  it.each([
    ['before a completed run', { generated: false }, 'not-generated'],
    ['of a simulated run', { engine: 'mock' }, 'missing'],
    ['of a run without a program file', { outputPath: null }, 'missing'],
    ['of a run that wrote no lines', { gcodePreview: [] }, 'missing'],
  ])('saves nothing %s', async (_what, change, outcome) => {
    const fake = installPluginHost({ saveAnswer: '/out/x.nc' });
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    useToolpathStore.setState({ ...done, modelName: 'bracket', ...change });
    expect(await s().exportGcode('nc')).toBe(outcome);
    expect(fake.dialogs).toEqual([]);
  });

  it('after a new pick still saves the program under the name of the model it was made from', async () => {
    const fake = installPluginHost({ saveAnswer: '/out/saved' });
    fake.addDir('/out');
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    const plugins = fake.host.invoke.getMockImplementation()!;
    fake.host.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'run_sidecar_task') return plugins(cmd, args);
      queueMicrotask(() =>
        fake.host.emit('sidecar-progress', {
          task_id: 'task-1',
          event: { type: 'complete', output_path: '/jobs/bracket.gcode', gcode_lines: ['G21'], engine: 'opencamlib' },
        }),
      );
      return 'task-1';
    });
    s().setModelPath('/jobs/bracket.stl', 'bracket');
    await s().generate();
    await new Promise((r) => setTimeout(r, 0));
    s().setModelPath('/jobs/lid.stl', 'lid');
    expect(await s().exportGcode('nc')).toBe('saved');
    expect(fake.dialogs[0]).toMatchObject({ defaultPath: 'bracket.nc' });
  });

  it.each([
    ['bracket', 'nc', 'bracket.nc'],
    ['', 'gcode', 'toolpath.gcode'],
  ] as const)('saves the bridge’s own program of model %j as %s under %s', async (name, kind, file) => {
    const fake = installPluginHost({ saveAnswer: '/out/saved' });
    fake.addDir('/out');
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    useToolpathStore.setState({ ...done, programModelName: name });
    expect(await s().exportGcode(kind)).toBe('saved');
    expect(fake.dialogs[0]).toMatchObject({ defaultPath: file });
    expect(fake.text('/out/saved')).toBe(PROGRAM);
  });
});
