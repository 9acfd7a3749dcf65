// The parametric CAD store: what each mode sends, the result handed to the pipeline, the mock flag,
// failures, a refused empty script, a run overtaken by reset, and what persists.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge } from '../../test-support/heldBridge';
import { usePipelineStore } from '../usePipelineStore';
import { useParametricCadStore } from './useParametricCadStore';

const s = () => useParametricCadStore.getState();
const pipeline = () => usePipelineStore.getState().data;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  s().reset();
  usePipelineStore.getState().setGeneratedModel(null);
  usePipelineStore.getState().setStepModel(null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('settings', () => {
  it('restores a template’s defaults when it is chosen again', () => {
    s().setTemplate('bracket');
    s().setParam('width', 90);
    s().setTemplate('frame');
    expect(s().params).toMatchObject({ width: 120, border: 12 });
    s().setTemplate('bracket');
    expect(s().params.width).toBe(60);
  });

  it('drafts over the script without changing mode or template', () => {
    s().setMode('llm');
    s().setSource('old');
    s().setPrompt('a spacer');
    expect(s().draftFromPrompt()).toEqual({ matched: 'cylinder', note: '已按关键词匹配到「圆柱柱体」模板生成草稿' });
    expect(s().source).toContain('Cylinder(radius=15, height=40)');
    expect(s()).toMatchObject({ mode: 'llm', templateId: 'base' });
  });

  it('persists the choices and texts only', async () => {
    const { emit } = installHeldBridge();
    s().setTemplate('cylinder');
    s().setPrompt('p');
    s().setSource('src');
    void s().generate();
    await flush();
    emit(1, { type: 'progress', percent: 40, phase: '写出 STEP' });
    expect(JSON.parse(localStorage.getItem('halvard-parametric-cad') ?? '{}').state).toEqual({
      mode: 'template',
      templateId: 'cylinder',
      params: { radius: 15, height: 40, bore: 0 },
      source: 'src',
      prompt: 'p',
      ownerId: null,
    });
  });
});

describe('generate', () => {
  it.each([
    ['template', { template: 'cylinder', params: { radius: 15, height: 40, bore: 0 }, exports: ['stl', 'glb'] }],
    ['source', { source: 'result = 1', params: {}, exports: ['stl', 'glb'] }],
    ['llm', { source: 'result = 1', params: {}, exports: ['stl', 'glb'] }],
  ] as const)('in %s mode sends %j', async (mode, request) => {
    const { sent } = installHeldBridge();
    s().setTemplate('cylinder');
    s().setSource('result = 1');
    s().setMode(mode);
    void s().generate();
    await flush();
    expect(sent).toEqual([request]);
  });

  it.each([
    ['GLB and STL', { glb: '/c/p.glb', stl: '/c/p.stl' }, '/c/p.glb'],
    ['STL only', { stl: '/c/p.stl' }, '/c/p.stl'],
    ['STEP only', {}, '/c/p.step'],
  ])('hands the pipeline the STEP file and, with %s, the preview %s', async (_what, secondary, preview) => {
    const { emit } = installHeldBridge();
    const run = s().generate();
    await flush();
    emit(1, { type: 'progress', percent: 45, phase: '写出 STEP' });
    expect(s()).toMatchObject({ generating: true, progress: 45, currentPhase: '写出 STEP' });
    emit(1, {
      type: 'complete',
      output_path: '/c/p.step',
      file_size: 2048,
      secondary,
      facts: { bbox: { size: [30, 30, 40] }, solid_count: 1 },
      engine: 'occt',
    });
    await run;
    expect(s()).toMatchObject({ generating: false, progress: 100, currentPhase: '生成完成', usedMock: false });
    expect(s().result).toMatchObject({ outputPath: '/c/p.step', fileSize: 2048, secondary, source: '' });
    expect(pipeline()).toMatchObject({ generatedModel: preview, stepModel: '/c/p.step' });
  });

  it('marks a simulated result and fills no pipeline slot without files', async () => {
    const { emit } = installHeldBridge();
    const run = s().generate();
    await flush();
    emit(1, { type: 'complete', engine: 'mock' });
    await run;
    expect(s()).toMatchObject({ usedMock: true, result: { outputPath: '', fileSize: 0, facts: {}, secondary: {} } });
    expect(pipeline().generatedModel ?? null).toBeNull();
    expect(pipeline().stepModel ?? null).toBeNull();
  });

  it.each([
    [
      {
        type: 'error',
        code: 'CAD_SCRIPT_UNSUPPORTED',
        message: '本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成',
      },
      '本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成',
    ],
    [{ type: 'cancelled' }, '任务已取消'],
    [{ type: 'error', code: 'NO_RESULT', message: '' }, '模型处理工具启动失败，请重启应用'],
  ])('ends on %j with %s, keeping the script', async (event, text) => {
    const { emit } = installHeldBridge();
    s().setMode('source');
    s().setSource('result = 1');
    const run = s().generate();
    await flush();
    emit(1, event);
    await run;
    expect(s()).toMatchObject({ generating: false, error: text, result: null, source: 'result = 1' });
  });

  it('refuses an empty script before any bridge call', async () => {
    const host = installFakeHost();
    s().setMode('llm');
    s().setSource('  \n ');
    await s().generate();
    expect(host.calls()).toEqual([]);
    expect(s()).toMatchObject({ generating: false, error: '请先填写 build123d 源码（或由提示词生成草稿）' });
  });

  it('drops a result that arrives after a reset', async () => {
    const { emit } = installHeldBridge();
    const run = s().generate();
    await flush();
    s().reset();
    emit(1, { type: 'complete', output_path: '/c/late.step' });
    await run;
    expect(s()).toMatchObject({ result: null, generating: false, progress: 0 });
    expect(pipeline().stepModel ?? null).toBeNull();
  });
});
