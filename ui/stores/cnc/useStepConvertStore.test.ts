// The STEP conversion store: output names, labels and sizes, the request, and how each run ends
// (complete, error, cancelled, start failure, overtaken by reset).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import { usePipelineStore } from '../usePipelineStore';
import { stepEngineLabel, useStepConvertStore } from './useStepConvertStore';

const s = () => useStepConvertStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  s().reset();
  usePipelineStore.getState().setStepModel(null);
});
afterEach(() => removeFakeHost());

describe('names, labels and sizes', () => {
  it.each([
    ['build123d', 'OCCT 真实转换'],
    ['occt-faceted', 'OCCT 真实转换'],
    ['mock', 'Mock 占位(引擎未安装)'],
    ['other', 'Mock 占位(引擎未安装)'],
  ])('engine %s reads %s', (engine, text) => expect(stepEngineLabel(engine).text).toBe(text));

  it('persists only the settings', () => {
    s().setModelPath('/m/a.stl', 'a');
    s().setConfig({ tolerance: 0.005, unit: 'inch' });
    const stored = JSON.parse(localStorage.getItem('halvard-step-convert') ?? '{}');
    expect(stored.state).toEqual({
      config: { tolerance: 0.005, surfaceType: 'bspline', unit: 'inch', mergeCoplanar: true },
    });
  });
});

describe('runs', () => {
  it('sends the settings in camel case, no output (the bridge names a free file), and keeps the result', async () => {
    const { sent, emit } = installHeldBridge();
    s().setModelPath('D:\\parts\\gear.obj', 'gear');
    s().setConfig({ surfaceType: 'nurbs', mergeCoplanar: false });
    await s().startConvert();
    expect(sent[0]).toEqual({
      input: 'D:\\parts\\gear.obj',
      tolerance: 0.01,
      surfaceType: 'nurbs',
      mergeCoplanar: false,
      unit: 'mm',
    });
    emit(1, { type: 'progress', percent: 50, phase: '缝合面片' });
    expect(s()).toMatchObject({ converting: true, progress: 50, currentPhase: '缝合面片' });
    emit(2, { type: 'complete', output_path: 'elsewhere' });
    emit(1, {
      type: 'complete',
      output_path: 'D:\\parts\\gear.step',
      file_size: 2048,
      surface_count: 6,
      facts: { volume: 8000 },
    });
    expect(s()).toMatchObject({ converting: false, progress: 100, currentPhase: '转换完成', error: null });
    expect(s().result).toMatchObject({
      outputPath: 'D:\\parts\\gear.step',
      fileSize: 2048,
      surfaceCount: 6,
      engine: 'mock',
      facts: { volume: 8000 },
      closed: true,
    });
    expect(usePipelineStore.getState().data.stepModel).toBe('D:\\parts\\gear.step');
    emit(1, { type: 'error', code: 'LATE', message: 'x' });
    expect(s().error).toBeNull();
  });

  it('ends a run whose bridge completes before the start answers', async () => {
    const host = installFakeHost((cmd) => {
      if (cmd !== 'run_sidecar_task') return null;
      host.emit('sidecar-progress', {
        task_id: 'fast',
        event: { type: 'complete', output_path: '/m/a.step', engine: 'occt-faceted' },
      });
      return 'fast';
    });
    s().setModelPath('/m/a.stl', 'a');
    await s().startConvert();
    expect(s()).toMatchObject({ converting: false, result: { outputPath: '/m/a.step', engine: 'occt-faceted' } });
  });

  it.each([
    [{ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件' }, '[LOAD_FAILED] 无法读取模型文件'],
    [{ type: 'error', code: 'NO_RESULT', message: '处理工具未返回结果' }, '[NO_RESULT] 处理工具未返回结果'],
    [{ type: 'cancelled' }, '任务已取消'],
  ])('ends on %j with %s and keeps the settings', async (event, text) => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    s().setConfig({ tolerance: 0.05 });
    await s().startConvert();
    emit(1, event);
    expect(s()).toMatchObject({ converting: false, error: text, currentPhase: '转换失败', result: null });
    expect(s().config.tolerance).toBe(0.05);
    expect(usePipelineStore.getState().data.stepModel).toBeFalsy();
  });

  it('keeps an open shell as a result but leaves the STEP slot unfilled', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/box.stl', 'box');
    await s().startConvert();
    emit(1, { type: 'complete', output_path: '/m/box.step', closed: false, engine: 'occt-faceted' });
    expect(s()).toMatchObject({ converting: false, result: { outputPath: '/m/box.step', closed: false } });
    expect(usePipelineStore.getState().data.stepModel).toBeFalsy();
  });

  it('shows a failed start with its message', async () => {
    installFakeHost((cmd) => {
      if (cmd === 'run_sidecar_task') throw new Error('找不到模型处理工具');
      return null;
    });
    s().setModelPath('/m/a.stl', 'a');
    await s().startConvert();
    expect(s()).toMatchObject({ converting: false, error: '找不到模型处理工具', currentPhase: '转换失败' });
  });

  it('drops a run overtaken by reset or by another model', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    await s().startConvert();
    s().reset();
    emit(1, { type: 'complete', output_path: '/m/a.step' });
    expect(s()).toMatchObject({ result: null, converting: false, modelPath: null });
    s().setModelPath('/m/b.stl', 'b');
    await s().startConvert();
    s().setModelPath('/m/c.stl', 'c');
    emit(2, { type: 'complete', output_path: '/m/b.step' });
    await flush();
    expect(s()).toMatchObject({ result: null, converting: false, modelPath: '/m/c.stl' });
    expect(usePipelineStore.getState().data.stepModel).toBeFalsy();
  });
});
