// The texture store: the start checks, the simulated phases, the pipeline prefill and what a restart
// brings back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePipelineStore } from '../usePipelineStore';
import { textureStartBlock, useTextureStore } from './useTextureStore';

beforeEach(() => {
  localStorage.clear();
  useTextureStore.getState().reset();
});
afterEach(() => vi.useRealTimers());

describe('textureStartBlock', () => {
  it.each([
    ['signed out', null, 100, 5, { kind: 'warning', text: '请先登录后使用云端 AI 功能' }],
    ['balance 3, cost 5', 't', 3, 5, { kind: 'error', text: '金币余额不足，请充值后继续' }],
    ['no balance cached', 't', undefined, 1, { kind: 'error', text: '金币余额不足，请充值后继续' }],
    ['failed cost query', 't', 3, null, null],
    ['enough coins', 't', 5, 5, null],
  ])('%s', (_case, token, balance, cost, block) => {
    expect(textureStartBlock(token, balance, cost)).toEqual(block);
  });
});

describe('generate', () => {
  it('steps through the phases and lists all five maps as a marked simulation', async () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const unsubscribe = useTextureStore.subscribe((s) => seen.push(`${s.progress}:${s.phase}`));
    useTextureStore.getState().setInputPath('/m/cup.glb', 'cup');
    useTextureStore.getState().toggleMap('normal');
    useTextureStore.getState().toggleMap('roughness');
    const pipelineBefore = JSON.stringify(usePipelineStore.getState().data);
    const run = useTextureStore.getState().generate();
    await vi.runAllTimersAsync();
    await run;
    unsubscribe();
    expect(seen.filter((line) => !line.startsWith('0:') || line === '0:分析模型 UV')).toEqual([
      '0:分析模型 UV',
      '15:生成 Albedo 贴图',
      '29:生成 Albedo 贴图',
      '43:生成 Normal 贴图',
      '57:生成 Roughness 贴图',
      '71:生成 Metallic 贴图',
      '85:生成 AO 贴图',
      '90:打包材质包',
      '100:完成',
    ]);
    const { result, status } = useTextureStore.getState();
    expect(status).toBe('success');
    expect(result!.engine).toBe('mock');
    expect(result!.maps.map((m) => m.type)).toEqual(['albedo', 'normal', 'roughness', 'metallic', 'ao']);
    expect(result!.elapsed).toBeCloseTo(2.8, 1);
    expect(JSON.stringify(usePipelineStore.getState().data)).toBe(pipelineBefore);
  });

  it('appends a selected map in the order of selection', () => {
    useTextureStore.getState().toggleMap('metallic');
    expect(useTextureStore.getState().config.maps).toEqual(['albedo', 'normal', 'roughness', 'metallic']);
  });

  it('brings a simulation saved mid-way back idle', async () => {
    vi.useFakeTimers();
    useTextureStore.getState().setInputPath('/m/cup.glb', 'cup');
    void useTextureStore.getState().generate();
    await vi.advanceTimersByTimeAsync(600);
    const saved = localStorage.getItem('halvard-texture')!;
    expect(JSON.parse(saved).state.status).toBe('loading');
    useTextureStore.getState().reset();
    localStorage.setItem('halvard-texture', saved);
    await useTextureStore.persist.rehydrate();
    expect(useTextureStore.getState()).toMatchObject({ status: 'idle', progress: 0, modelName: 'cup' });
  });

  it.each([
    ['an unknown map type', { maps: ['albedo', 'sheen'] }, { maps: ['albedo', 'normal', 'roughness'] }],
    ['a mistyped list', { maps: 'albedo' }, { maps: ['albedo', 'normal', 'roughness'] }],
    [
      'an unknown resolution and format',
      { resolution: 999, outputFormat: 'tga' },
      { resolution: 1024, outputFormat: 'png' },
    ],
    ['missing keys', { baseColor: '#ff0000' }, { baseColor: '#ff0000', aoStrength: 0.8, inputPath: '' }],
    ['a mistyped number', { roughnessBase: '0.7' }, { roughnessBase: 0.5 }],
  ])('restores %s with the defaults', async (_case, config, expected) => {
    localStorage.setItem('halvard-texture', JSON.stringify({ state: { config, status: 'idle' }, version: 0 }));
    await useTextureStore.persist.rehydrate();
    expect(useTextureStore.getState().config).toMatchObject(expected);
  });

  it('drops a stored result naming an unknown map', async () => {
    const result = {
      maps: [{ type: 'sheen', outputPath: 'x', preview: '' }],
      packagePath: 'p',
      elapsed: 1,
      engine: 'mock',
    };
    localStorage.setItem('halvard-texture', JSON.stringify({ state: { result, status: 'success' }, version: 0 }));
    await useTextureStore.persist.rehydrate();
    expect(useTextureStore.getState()).toMatchObject({ result: null, status: 'idle' });
  });
});
