// The one-click run with its executors held by the test: what a step's end records and where the run
// goes next, failures and retry (the coin pause before a second paid task), the photo save, and a
// step that ends after the run was reset, another user signed in, or its own user back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../services/feedback/toast';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { STEP_EXECUTORS, type StepOutcome, type StepTools } from './oneClickSteps';
import { signIn, signOut } from '../test-support/session';
import { useOneClickStore, type StepId } from './useOneClickStore';
import { usePipelineStore } from './usePipelineStore';

vi.mock('./oneClickSteps', async (importOriginal) => {
  const real = await importOriginal<typeof import('./oneClickSteps')>();
  const held = () => vi.fn<(ctx: unknown, tools: StepTools) => Promise<StepOutcome>>();
  return {
    ...real,
    savePhoto: vi.fn(),
    STEP_EXECUTORS: { preprocess: held(), generate: held(), repair: held(), convert: held(), slice: held() },
  };
});
const steps = await import('./oneClickSteps');
const executors = vi.mocked(STEP_EXECUTORS);
const store = () => useOneClickStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message, t.duration]);

/** An executor call the test ends: resolve or reject, and the tools it was given. */
function hold(step: keyof typeof STEP_EXECUTORS) {
  let resolve!: (o: StepOutcome) => void;
  let reject!: (e: Error) => void;
  let tools!: StepTools;
  executors[step].mockImplementationOnce((_ctx, t) => {
    tools = t;
    return new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
  });
  return { resolve: (o: StepOutcome) => resolve(o), reject: (e: Error) => reject(e), tools: () => tools };
}

const at = (currentStep: StepId, extra: object = {}) => useOneClickStore.setState({ currentStep, ...extra });
const settled = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  store().reset();
  useToastStore.setState({ toasts: [] });
  usePipelineStore.getState().reset();
});

afterEach(() => {
  vi.clearAllMocks();
  removeFakeHost();
});

describe('a step ends', () => {
  it.each([
    ['preprocess', { processedImagePath: '/o/p_processed.png' }, 'generate', true, 'processedImage'],
    ['generate', { localModelPath: '/o/m.glb' }, 'repair', false, 'generatedModel'],
    ['repair', { repairedPath: '/o/m_repaired.glb' }, 'convert', false, 'repairedModel'],
    ['convert', { stlPath: '/o/m_print.stl' }, 'slice', true, 'convertedModel'],
  ] as const)('%s: ctx, record, pipeline, then %s (paused: %s)', async (step, ctxPatch, next, pauses, slot) => {
    at(step);
    const run = hold(step);
    const going = store().runCurrentStep();
    expect(store()).toMatchObject({ running: true, steps: { [step]: { status: 'running' } } });
    run.tools().onProgress(33.4, '处理中');
    expect(store()).toMatchObject({ stepProgress: 33, stepPhase: '处理中' });
    run.resolve({ output: 'x.out', ctxPatch, engine: 'real' });
    await going;
    expect(store()).toMatchObject({ currentStep: next, running: false, paused: pauses, ctx: ctxPatch });
    expect(store().steps[step]).toMatchObject({ status: 'success', output: 'x.out', engine: 'real' });
    expect(usePipelineStore.getState().data[slot]).toBe(Object.values(ctxPatch)[0]);
  });

  it('slice ends the run on the final screen', async () => {
    at('slice');
    const run = hold('slice');
    const going = store().runCurrentStep();
    run.resolve({ output: 'm.stl', engine: 'estimate', warning: 'W' });
    await going;
    expect(store()).toMatchObject({ currentStep: 'done', running: false, steps: { done: { status: 'success' } } });
    expect(toasts()).toEqual([
      ['warning', 'W', 6000],
      ['success', '一键出片流程结束', 3000],
    ]);
  });

  it('a warning of pre-processing shows for 6 s before the pause notice', async () => {
    at('preprocess');
    const run = hold('preprocess');
    const going = store().runCurrentStep();
    run.resolve({ output: 'p.png', engine: 'mock', warning: '部分增强操作未生效' });
    await going;
    expect(toasts()).toEqual([
      ['warning', '部分增强操作未生效', 6000],
      ['info', '照片预处理完成，确认后开始 AI 建模', 3000],
    ]);
    expect(store().steps.preprocess).toMatchObject({ engine: 'mock', warning: '部分增强操作未生效' });
  });

  it('a second start while one runs does nothing', async () => {
    at('repair');
    hold('repair');
    void store().runCurrentStep();
    await store().runCurrentStep();
    expect(executors.repair).toHaveBeenCalledOnce();
  });
});

describe('failure and retry', () => {
  it('a failure is recorded in the user wording and the run stays', async () => {
    at('generate', { ctx: { publicImageUrl: 'u' } });
    const run = hold('generate');
    const going = store().runCurrentStep();
    run.reject(new Error('模型生成失败'));
    await going;
    const wording = 'AI 暂时无法生成模型，请换一张照片试试';
    expect(store()).toMatchObject({ currentStep: 'generate', running: false, ctx: { publicImageUrl: 'u' } });
    expect(store().steps.generate).toMatchObject({ status: 'error', error: wording });
    expect(toasts()).toEqual([['error', wording, 3000]]);
  });

  it.each([
    ['generate with no task of the run returns to the coin pause', 'generate', {}, false],
    ['generate with a kept task follows it at once', 'generate', { cloudTaskId: '9' }, true],
    ['generate with a kept model repeats the download at once', 'generate', { cloudModelUrl: 'http://m' }, true],
    ['repair runs again at once', 'repair', {}, true],
  ] as const)('%s', (_name, step, ctx, runsNow) => {
    at(step, { ctx, steps: { ...store().steps, [step]: { step, status: 'error', error: 'E' } } });
    expect(store().retry()).toBe(runsNow);
    expect(store().steps[step]).toMatchObject({ status: 'pending', error: undefined });
    expect(store().paused).toBe(!runsNow);
  });
});

describe("a scaled copy of the run's STL", () => {
  const tooLarge = { step: 'slice', status: 'error', error: '模型尺寸超出打印机成型空间' } as const;
  it.each([
    ['the slice that stopped takes it, and retry slices it', 'slice', false, '/m/big.stl', '/m/big_scaled.stl'],
    ['a copy of another file is not taken', 'slice', false, '/m/other.stl', '/m/big.stl'],
    ['a slice running meanwhile keeps its file', 'slice', true, '/m/big.stl', '/m/big.stl'],
    ['a run past the slice keeps its file', 'done', false, '/m/big.stl', '/m/big.stl'],
  ] as const)('%s', async (_what, step, running, from, sliced) => {
    at(step, { running, ctx: { stlPath: '/m/big.stl' }, steps: { ...store().steps, slice: tooLarge } });
    store().takeScaledCopy(from, '/m/big_scaled.stl');
    expect(store().ctx.stlPath).toBe(sliced);
    const taken = sliced !== '/m/big.stl';
    expect(store().steps.slice.note).toBe(taken ? '已换用缩放后的模型：big_scaled.stl' : undefined);
    if (!taken) return;
    const run = hold('slice');
    expect(store().retry()).toBe(true);
    const going = store().runCurrentStep();
    expect(executors.slice.mock.lastCall?.[0]).toMatchObject({ stlPath: '/m/big_scaled.stl' });
    run.resolve({ output: 'big_scaled.gcode', ctxPatch: { gcodePath: '/m/big_scaled.gcode' }, engine: 'real' });
    await going;
    expect(store().currentStep).toBe('done');
  });
});

describe('a reset run', () => {
  it('a late outcome changes nothing of the new run', async () => {
    at('repair', { ctx: { localModelPath: '/o/m.glb' } });
    const run = hold('repair');
    const going = store().runCurrentStep();
    store().reset();
    run.tools().onProgress(50, 'late');
    run.tools().keep({ cloudTaskId: '1' });
    expect(run.tools().isCurrent()).toBe(false);
    run.resolve({ output: 'r.glb', ctxPatch: { repairedPath: '/o/r.glb' }, engine: 'real' });
    await going;
    expect(store()).toMatchObject({ currentStep: 'upload', running: false, ctx: {}, stepProgress: 0, stepPhase: '' });
    expect(store().steps.repair.status).toBe('pending');
    expect(usePipelineStore.getState().data.repairedModel).toBeNull();
    expect(toasts()).toEqual([]);
  });

  it('a late failure shows nothing', async () => {
    at('convert');
    const run = hold('convert');
    const going = store().runCurrentStep();
    store().reset();
    run.reject(new Error('boom'));
    await going;
    expect(store().steps.convert.status).toBe('pending');
    expect(toasts()).toEqual([]);
  });

  it("reset and another user's sign-in release the photo and begin a new run", () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    for (const end of [() => store().reset(), () => signIn('other')]) {
      signIn('first');
      at('slice', { imageUrl: 'blob:photo', paused: true });
      const before = store().runToken;
      end();
      expect(store()).toMatchObject({ currentStep: 'upload', imageUrl: null, paused: false });
      expect(store().runToken).toBe(before + 1);
    }
    expect(revoke.mock.calls).toEqual([['blob:photo'], ['blob:photo']]);
  });
});

describe('a sign-out during a step (a 401)', () => {
  const key = { request: 'r', key: 'k-1', user: 'first' };
  it.each([
    ['the same user signs in: the step goes on with its task and key', 'first', true],
    ["another user signs in: the run is forgotten, the step's end dropped", 'other', false],
  ])('%s', async (_name, next, goesOn) => {
    signIn('first');
    at('generate', { imageUrl: 'blob:photo', ctx: { publicImageUrl: 'u', cloudTaskId: '9', generateKey: key } });
    const run = hold('generate');
    const going = store().runCurrentStep();
    signOut();
    expect(run.tools().isCurrent()).toBe(true);
    expect(store()).toMatchObject({
      currentStep: 'generate',
      running: true,
      ctx: { cloudTaskId: '9', generateKey: key },
    });
    signIn(next);
    expect(run.tools().isCurrent()).toBe(goesOn);
    run.resolve({ output: 'm.glb', ctxPatch: { localModelPath: '/o/m.glb' }, engine: 'real' });
    await going;
    expect(store().currentStep).toBe(goesOn ? 'repair' : 'upload');
    expect(store().ctx.cloudTaskId).toBe(goesOn ? '9' : undefined);
    expect(usePipelineStore.getState().data.generatedModel).toBe(goesOn ? '/o/m.glb' : null);
  });
});

describe('choosePhoto', () => {
  const photo = new File(['x'], 'me.PNG', { type: 'image/png' });

  it('saves once, however many photos come while it writes', async () => {
    installFakeHost();
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:me');
    let done!: (v: { localPath: string; fileName: string }) => void;
    vi.mocked(steps.savePhoto).mockImplementation(() => new Promise((r) => (done = r)));
    const first = store().choosePhoto([photo]);
    void store().choosePhoto([photo]);
    expect(steps.savePhoto).toHaveBeenCalledOnce();
    done({ localPath: '/o/oneclick_1.png', fileName: 'oneclick_1.png' });
    await first;
    await store().choosePhoto([photo]);
    expect(steps.savePhoto).toHaveBeenCalledOnce();
    expect(store()).toMatchObject({
      currentStep: 'preprocess',
      imageUrl: 'blob:me',
      ctx: { localImagePath: '/o/oneclick_1.png' },
      steps: { upload: { status: 'success', output: 'oneclick_1.png', engine: 'real' } },
    });
    expect(toasts()).toEqual([['success', '照片已保存到本地，开始自动处理', 3000]]);
  });

  it.each([
    ['the save failure text', '写入失败: 磁盘已满', '写入失败: 磁盘已满'],
    ['"照片保存失败" for an empty one', '', '照片保存失败'],
  ])('a failed save stays at the drop zone with %s', async (_name, message, shown) => {
    vi.mocked(steps.savePhoto).mockRejectedValue(new Error(message));
    await store().choosePhoto([photo]);
    await settled();
    expect(store()).toMatchObject({ currentStep: 'upload', imageUrl: null });
    expect(store().steps.upload).toMatchObject({ status: 'error', error: shown });
    expect(toasts()).toEqual([['error', shown, 3000]]);
  });
});

describe('elapsed', () => {
  it.each([
    [40, undefined],
    [60, 0.1],
    [12_345, 12.3],
  ])('%i ms gives %s', (ms, shown) => {
    vi.useFakeTimers();
    try {
      store().setStepStatus('repair', 'running');
      vi.advanceTimersByTime(ms);
      store().setStepStatus('repair', 'success');
      // Below 0.05 s the time rounds to 0, which the page does not show.
      expect(store().steps.repair.elapsed || undefined).toBe(shown);
    } finally {
      vi.useRealTimers();
    }
  });
});
