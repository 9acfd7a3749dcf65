import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from './useAuthStore';
import {
  createPipelineStore,
  defaultPipeline,
  HOLLOW_TAKES,
  PIPELINE_KEY,
  REPAIR_TAKES,
  TOOL_TAKES,
  type ModuleId,
  type PipelineData,
} from './usePipelineStore';

beforeEach(() => localStorage.clear());

const labels = (store: ReturnType<typeof createPipelineStore>) =>
  store
    .getState()
    .getNextActions()
    .map((a) => a.label);
const stored = () => JSON.parse(localStorage.getItem(PIPELINE_KEY) ?? 'null');

type Setup = Partial<Record<keyof PipelineData, string>> & { done?: ModuleId[] };

function storeWith(setup: Setup) {
  const store = createPipelineStore();
  const s = store.getState();
  const { done = [], ...slots } = setup;
  const setterOf: Record<string, (v: string) => void> = {
    sourceImage: s.setSourceImage,
    processedImage: s.setProcessedImage,
    generatedModel: s.setGeneratedModel,
    repairedModel: s.setRepairedModel,
    convertedModel: s.setConvertedModel,
    hollowedModel: s.setHollowedModel,
    scaledModel: s.setScaledModel,
    stepModel: s.setStepModel,
  };
  for (const [slot, value] of Object.entries(slots)) setterOf[slot](value as string);
  for (const m of done) s.markCompleted(m);
  return store;
}

describe('getNextActions', () => {
  const cases: Array<[string, Setup, string[]]> = [
    ['an empty pipeline', {}, ['文生图', '图生 3D']],
    ['a source image', { sourceImage: '/p.png' }, ['AI 3D 生成', '多视图生成']],
    ['a generated model', { generatedModel: 'https://x/m.glb' }, ['模型修复', '格式转换', '模型掏空', '尺寸工具']],
    [
      'a generated and a repaired model',
      { generatedModel: '/g.glb', repairedModel: '/r.stl' },
      ['格式转换', '模型掏空', '尺寸工具', '切片参数'],
    ],
    [
      'a source image and a generated model',
      { sourceImage: '/p.png', generatedModel: '/g.glb' },
      ['模型修复', '格式转换', '模型掏空', '尺寸工具'],
    ],
    [
      'a repaired model with M3 completed',
      { repairedModel: '/r.stl', done: ['M3'] },
      ['格式转换', '模型掏空', '尺寸工具', 'Bambu 打印'],
    ],
    // A scaled copy is a model like the others: the newest written is the one on offer.
    ['only a scaled model', { scaledModel: '/s.stl' }, ['模型修复', '格式转换', '模型掏空', '尺寸工具']],
    ['only a STEP model', { stepModel: '/s.step' }, ['文生图', '图生 3D']],
    [
      'a source image and only a scaled model',
      { sourceImage: '/p.png', scaledModel: '/s.stl' },
      ['AI 3D 生成', '多视图生成', '模型修复', '格式转换'],
    ],
  ];
  it.each(cases)('%s', (_what, setup, expected) => {
    expect(labels(storeWith(setup))).toEqual(expected);
  });

  it('marks the slicing step primary only with a repaired model', () => {
    const withRepair = storeWith({ generatedModel: '/g.glb', repairedModel: '/r.stl' }).getState().getNextActions();
    expect(withRepair[3]).toEqual({
      label: '切片参数',
      desc: '配置 3D 打印切片参数',
      path: '/printing/slice',
      icon: '🖨️',
      primary: true,
    });
    const hollowedOnly = storeWith({ hollowedModel: '/h.stl', repairedModel: '' }).getState().getNextActions();
    expect(hollowedOnly.map((a) => [a.label, a.primary])).toEqual([
      ['模型修复', true],
      ['格式转换', false],
      ['模型掏空', false],
      ['尺寸工具', false],
    ]);
  });

  it('never holds fewer than two or more than four rows', () => {
    const slots: Array<keyof PipelineData> = [
      'sourceImage',
      'generatedModel',
      'repairedModel',
      'hollowedModel',
      'scaledModel',
    ];
    for (let mask = 0; mask < 1 << slots.length; mask++) {
      for (const done of [[], ['M3'], ['M3', 'M4']] as ModuleId[][]) {
        const setup: Setup = { done };
        slots.forEach((slot, i) => {
          if (mask & (1 << i)) (setup as Record<string, string>)[slot] = `/${slot}`;
        });
        const actions = labels(storeWith(setup));
        expect(actions.length).toBeGreaterThanOrEqual(2);
        expect(actions.length).toBeLessThanOrEqual(4);
        expect(actions).not.toContain('保存到模型库');
        localStorage.clear();
      }
    }
  });
});

describe('getStepStatus', () => {
  const all: ModuleId[] = ['M1', 'M2', 'M3', 'M4', 'M5', 'M6'];
  const cases: Array<[string, Setup, string[]]> = [
    ['a fresh store', {}, ['current', 'pending', 'pending', 'pending', 'pending', 'pending']],
    ['a source image', { sourceImage: '/p.png' }, ['done', 'current', 'pending', 'pending', 'pending', 'pending']],
    [
      'a generated model',
      { generatedModel: '/g.glb' },
      ['current', 'done', 'current', 'current', 'pending', 'pending'],
    ],
    [
      'only a repaired model',
      { repairedModel: '/r.stl' },
      ['current', 'pending', 'pending', 'current', 'pending', 'pending'],
    ],
    ['a STEP model', { stepModel: '/m.step' }, ['current', 'pending', 'pending', 'done', 'pending', 'pending']],
    ['M5 marked', { done: ['M5'] }, ['current', 'pending', 'pending', 'pending', 'done', 'pending']],
  ];
  it.each(cases)('%s', (_what, setup, expected) => {
    const store = storeWith(setup);
    expect(all.map((m) => store.getState().getStepStatus(m))).toEqual(expected);
  });

  it('reads the current module for M5 and M6 only', () => {
    const store = createPipelineStore();
    store.getState().setCurrentModule('M6');
    expect(store.getState().getStepStatus('M6')).toBe('current');
    store.getState().setCurrentModule('M2');
    expect(store.getState().getStepStatus('M2')).toBe('pending');
  });

  it('keeps a flag once set: clearing the generated model leaves M2 done', () => {
    const store = storeWith({ generatedModel: '/g.glb' });
    store.getState().setGeneratedModel(null);
    expect(store.getState().getStepStatus('M2')).toBe('done');
    expect(store.getState().data.generatedModel).toBeNull();
  });
});

describe('setters and pushes', () => {
  it('stores an empty value unchanged without marking, and renews lastActivity', () => {
    vi.useFakeTimers({ now: new Date('2026-03-14T08:00:00.123Z'), toFake: ['Date'] });
    try {
      const store = createPipelineStore();
      store.getState().setSourceImage('');
      expect(store.getState().data.sourceImage).toBe('');
      expect(store.getState().completed.M1).toBe(false);
      expect(store.getState().lastActivity).toBe('2026-03-14T08:00:00.123Z');
      store.getState().setCurrentModule('M3');
      vi.setSystemTime(new Date('2026-03-14T09:00:00.000Z'));
      store.getState().setCurrentModule('M4');
      expect(store.getState().lastActivity).toBe('2026-03-14T08:00:00.123Z');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['pushToImageTo3D', { processedImage: '/p.png' }, 'M2'],
    ['pushToImageTo3D', {}, null],
    ['pushToMultiView', { sourceImage: '/p.png' }, 'M1'],
    ['pushToMultiView', { processedImage: '/p.png' }, null],
    ['pushToRepair', { convertedModel: '/c.stl' }, 'M2'],
    ['pushToSlice', { hollowedModel: '/h.stl' }, 'M3'],
    ['pushToCNC', { generatedModel: '/g.glb' }, 'M4'],
    ['pushToCNC', { scaledModel: '/s.stl' }, 'M4'],
    ['pushToCNC', { stepModel: '/s.step' }, null],
  ] as const)('%s with %o sets the current module to %s', (push, setup, module) => {
    const store = storeWith(setup as Setup);
    store.getState()[push]();
    expect(store.getState().currentModule).toBe(module);
  });

  it('getAvailableModel gives the model written last, whichever slot it is in', () => {
    const store = storeWith({ hollowedModel: '/h', generatedModel: '/g', scaledModel: '/s', convertedModel: '/c' });
    expect(store.getState().getAvailableModel()).toBe('/c');
    store.getState().setScaledModel('/s2');
    expect(store.getState().getAvailableModel()).toBe('/s2');
    // An emptied slot gives way to the newest of the others.
    store.getState().setScaledModel(null);
    expect(store.getState().getAvailableModel()).toBe('/c');
    store.getState().reset();
    expect(store.getState().getAvailableModel()).toBe('');
    expect(stored().state).toEqual({ ...defaultPipeline(), ownerId: null });
  });

  it('two writes within one millisecond still rank in the order they were made', () => {
    vi.useFakeTimers({ now: new Date('2026-03-14T08:00:00.000Z') });
    try {
      const store = storeWith({ scaledModel: '/s', repairedModel: '/r', hollowedModel: '/h' });
      expect(store.getState().getAvailableModel()).toBe('/h');
      store.getState().setRepairedModel('/r2');
      expect(store.getState().getAvailableModel()).toBe('/r2');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('persistence', () => {
  it('writes {state, version: 0} without actions and restores it in a new store', () => {
    const first = storeWith({ sourceImage: '/p.png', generatedModel: 'https://x/m.glb' });
    first.getState().setSourceImage(null);
    expect(stored().version).toBe(0);
    expect(Object.keys(stored().state).sort()).toEqual([
      'completed',
      'currentModule',
      'data',
      'lastActivity',
      'modelTimes',
      'ownerId',
    ]);

    const restarted = createPipelineStore();
    expect(restarted.getState().data).toEqual(first.getState().data);
    expect(restarted.getState().getStepStatus('M1')).toBe('done');
    expect(restarted.getState().getStepStatus('M2')).toBe('done');
    expect(labels(restarted)).toEqual(['模型修复', '格式转换', '模型掏空', '尺寸工具']);
  });

  it('lays a stored field over the default whole: a missing slot reads as empty', () => {
    localStorage.setItem(PIPELINE_KEY, JSON.stringify({ state: { data: { repairedModel: '/r.stl' } }, version: 0 }));
    const store = createPipelineStore();
    expect(store.getState().data).toEqual({ repairedModel: '/r.stl' });
    expect(store.getState().completed).toEqual(defaultPipeline().completed);
    expect(store.getState().getAvailableModel()).toBe('/r.stl');
    expect(labels(store)).toEqual(['格式转换', '模型掏空', '尺寸工具', '切片参数']);
  });

  it.each([
    [
      'without times: hollowed, repaired, converted, generated, a scaled copy never',
      { scaledModel: '/s', generatedModel: '/g', convertedModel: '/c' },
      undefined,
      '/c',
    ],
    ['without times, only a scaled copy: none', { scaledModel: '/s' }, undefined, ''],
    [
      'with times: the newest',
      { generatedModel: '/g', repairedModel: '/r', scaledModel: '/s' },
      { generatedModel: 30, repairedModel: 10, scaledModel: 20 },
      '/g',
    ],
    ['a timed slot before every untimed one', { hollowedModel: '/h', scaledModel: '/s' }, { scaledModel: 5 }, '/s'],
    ['times that are not numbers count as none', { repairedModel: '/r', scaledModel: '/s' }, 'soon', '/r'],
  ] as const)('a stored state %s', (_what, data, modelTimes, expected) => {
    localStorage.setItem(PIPELINE_KEY, JSON.stringify({ state: { data, modelTimes }, version: 0 }));
    expect(createPipelineStore().getState().getAvailableModel()).toBe(expected);
  });

  it.each([
    ['repair, without times: converted before generated, never repaired or hollowed', REPAIR_TAKES, '/c'],
    ['hollowing, without times: repaired first', HOLLOW_TAKES, '/r'],
    ['the other tools, without times: hollowed first', TOOL_TAKES, '/h'],
  ] as const)('the newest of some kinds in a stored state: %s', (_what, slots, expected) => {
    const data = { hollowedModel: '/h', repairedModel: '/r', convertedModel: '/c', generatedModel: '/g' };
    localStorage.setItem(PIPELINE_KEY, JSON.stringify({ state: { data }, version: 0 }));
    expect(createPipelineStore().getState().getNewestModelOf(slots)).toBe(expected);
  });

  it.each([
    ['another version', JSON.stringify({ state: { data: { generatedModel: '/g' } }, version: 1 })],
    ['text that is not JSON', '{not json'],
  ])('ignores %s and keeps the defaults', (_what, text) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(PIPELINE_KEY, text);
    const store = createPipelineStore();
    expect(store.getState().data).toEqual(defaultPipeline().data);
    expect(localStorage.getItem(PIPELINE_KEY)).toBe(text);
    error.mockRestore();
  });
});

describe('owner', () => {
  const signIn = (userId: string | null) =>
    useAuthStore.setState({
      user: userId === null ? null : { userId, nickname: '', avatar: '', phone: '' },
      isLoggedIn: userId !== null,
    });
  afterEach(() => signIn(null));

  // Each row: who is signed in when the pipeline is filled, who at the restart, who signs in after,
  // and whether the model is still there.
  it.each([
    ['A', null, 'B', false],
    ['A', null, 'A', true],
    ['A', 'B', 'B', false],
    ['A', 'A', null, true],
    [null, null, 'B', true],
  ] as const)('filled for %s, restarted with %s, then %s signs in: kept %s', (filler, atStart, later, kept) => {
    signIn(filler);
    storeWith({ generatedModel: '/a/model.glb' });
    signIn(null);
    signIn(atStart);
    const restarted = createPipelineStore();
    if (later !== null) signIn(later);
    expect(restarted.getState().data.generatedModel).toBe(kept ? '/a/model.glb' : null);
    expect(stored().version).toBe(0);
    expect(stored().state.ownerId).toBe(later ?? atStart ?? filler);
  });

  it('a sign-out alone keeps the hand-overs', () => {
    signIn('A');
    const store = storeWith({ repairedModel: '/a/fixed.stl' });
    signIn(null);
    expect(store.getState().data.repairedModel).toBe('/a/fixed.stl');
  });
});
