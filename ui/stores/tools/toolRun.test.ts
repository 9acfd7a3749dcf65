// The run skeleton across every bridge tool store: an overtaken run writes nothing and hands nothing
// to the pipeline, a new input on a page with a result and a next-step bar drops that result and the
// bar hands the new input on, the elapsed time is measured when the bridge reports none, a refusal or a bridge
// that cannot start shows its text (or the store's marked stand-in) and is logged once, a store saved
// in the middle of a run comes back idle, and a stored state is restored field by field over the
// defaults.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { mergeRestored } from './toolRun';
import { handModelTo } from '../../components/tool/modelHandOver';
import { cloudTaskHandOn } from './cloudModelTask';
import type { HandedModel } from './toolRun';
import { useCloudFormatConvertStore } from '../modeling/useCloudFormatConvertStore';
import { useCloudUVUnwrapStore } from '../modeling/useCloudUVUnwrapStore';
import { useTextureStore } from '../modeling/useTextureStore';
import { useToastStore } from '../../services/feedback/toast';
import { signIn } from '../../test-support/session';
import { useModelLibraryStore } from '../assets/useModelLibraryStore';
import { usePipelineStore, type PipelineData } from '../usePipelineStore';
import { useSettingsStore } from '../useSettingsStore';
import { useBambuPrintStore } from '../printing/useBambuPrintStore';
import { booleanHandOn, useBooleanStore } from '../modeling/useBooleanStore';
import { useImagePreprocessStore } from '../concept/useImagePreprocessStore';
import { useComponentSplitStore } from '../printing/useComponentSplitStore';
import { convertHandOn, useFormatConvertStore } from '../modeling/useFormatConvertStore';
import { hollowHandOn, useHollowStore } from '../modeling/useHollowStore';
import { repairHandOn, useModelRepairStore } from '../modeling/useModelRepairStore';
import { useMultiColorStore } from '../printing/useMultiColorStore';
import { useOrientationStore } from '../modeling/useOrientationStore';
import { useParametricCadStore } from '../modeling/useParametricCadStore';
import { usePrintBedStore } from '../printing/usePrintBedStore';
import { reliefHandOn, useReliefStore } from '../modeling/useReliefStore';
import { sizeHandOn, useSizeToolStore } from '../modeling/useSizeToolStore';
import { ESTIMATE_SETTLE_MS, useSliceParamsStore } from '../printing/useSliceParamsStore';
import { useStepConvertStore } from '../cnc/useStepConvertStore';
import { useSupportDesignStore } from '../printing/useSupportDesignStore';
import { useToolpathStore } from '../cnc/useToolpathStore';
import { useUVUnwrapStore, uvHandOn } from '../modeling/useUVUnwrapStore';

const flush = () => new Promise((r) => setTimeout(r, 0));

/** Every run, bridge task or conversion, gets task-N; the test ends it with `emit`. */
function installBridge() {
  let n = 0;
  const host = installFakeHost((cmd) =>
    cmd === 'run_sidecar_task' || cmd === 'start_model_convert' ? `task-${++n}` : null,
  );
  return {
    host,
    emit(task: number, event: unknown, channel = 'sidecar-progress') {
      host.emit(channel, { task_id: `task-${task}`, event });
    },
  };
}

interface StoreHook {
  getState(): object;
  persist?: { rehydrate(): Promise<void> | void; getOptions(): { name?: string } };
}

interface Case {
  name: string;
  store: StoreHook;
  /** Chooses the input. */
  prepare(): void;
  start(): Promise<unknown>;
  /** The "complete" event of run `n`. */
  complete(n: number): Record<string, unknown>;
  /** What the store shows of the run it holds; run `n` shows `n` in it. */
  shown(): unknown;
  expected(n: number): unknown;
  /** The pipeline slot and the file run `n` hands over. */
  slot?: [keyof PipelineData, (n: number) => string];
  /** Whether the store shows a run going on; none for a store that shows no such state. */
  busy?(): boolean;
  /** The run's seconds as the store keeps them. */
  elapsed?(): number | undefined;
  /** The failure text the store shows. */
  failure(): string | null | undefined;
  /** Whether the store shows its marked stand-in; only a store that has one. */
  standIn?(): boolean;
  channel?: string;
  /** How long a run waits before it calls the bridge (an estimate settles first). */
  settleMs?: number;
}

const out = (n: number) => `/m/out-${n}.stl`;
const get = <S>(store: { getState(): S }) => store.getState();

const CASES: Case[] = [
  {
    name: 'repair',
    store: useModelRepairStore,
    prepare: () => get(useModelRepairStore).setInputPath('/m/a.stl', 'a'),
    start: () => get(useModelRepairStore).repair(),
    complete: (n) => ({ type: 'complete', output_path: out(n) }),
    shown: () => get(useModelRepairStore).result?.outputPath,
    expected: out,
    slot: ['repairedModel', out],
    busy: () => get(useModelRepairStore).status === 'loading',
    elapsed: () => get(useModelRepairStore).result?.elapsed,
    failure: () => get(useModelRepairStore).error,
  },
  {
    name: 'relief',
    store: useReliefStore,
    prepare: () => get(useReliefStore).setInputPath('/m/a.png', 'a'),
    start: () => get(useReliefStore).generate(),
    complete: (n) => ({ type: 'complete', output_path: out(n) }),
    shown: () => get(useReliefStore).result?.outputPath,
    expected: out,
    busy: () => get(useReliefStore).status === 'loading',
    elapsed: () => get(useReliefStore).result?.elapsed,
    failure: () => get(useReliefStore).error,
  },
  {
    name: 'UV unwrap',
    store: useUVUnwrapStore,
    prepare: () => get(useUVUnwrapStore).setInputPath('/m/a.stl', 'a'),
    start: () => get(useUVUnwrapStore).unwrap(),
    complete: (n) => ({ type: 'complete', output_path: out(n) }),
    shown: () => get(useUVUnwrapStore).result?.outputPath,
    expected: out,
    busy: () => get(useUVUnwrapStore).status === 'loading',
    elapsed: () => get(useUVUnwrapStore).result?.elapsed,
    failure: () => get(useUVUnwrapStore).error,
  },
  {
    name: 'hollow',
    store: useHollowStore,
    prepare: () => get(useHollowStore).setInputPath('/m/a.stl', 'a'),
    start: () => get(useHollowStore).startHollow(),
    complete: (n) => ({ type: 'complete', output_path: out(n) }),
    shown: () => get(useHollowStore).result?.outputPath,
    expected: out,
    slot: ['hollowedModel', out],
    busy: () => get(useHollowStore).status === 'running',
    elapsed: () => get(useHollowStore).result?.elapsed,
    failure: () => get(useHollowStore).error,
  },
  {
    name: 'size',
    store: useSizeToolStore,
    prepare: () => {
      get(useSizeToolStore).setInputPath('/m/a.stl', 'a');
      get(useSizeToolStore).setOperation('scale');
    },
    start: () => get(useSizeToolStore).analyze(),
    complete: (n) => ({
      type: 'complete',
      output_path: out(n),
      original: { width: 10, height: 10, depth: 10 },
      scaled: { width: 10, height: 10, depth: 10 },
    }),
    shown: () => get(useSizeToolStore).result?.outputPath,
    expected: out,
    slot: ['scaledModel', out],
    busy: () => get(useSizeToolStore).status === 'loading',
    failure: () => get(useSizeToolStore).error,
  },
  {
    name: 'boolean',
    store: useBooleanStore,
    prepare: () => {
      get(useBooleanStore).setInputA('/m/a.stl', 'a');
      get(useBooleanStore).setInputB('/m/b.stl', 'b');
    },
    start: () => get(useBooleanStore).execute(),
    complete: (n) => ({ type: 'complete', output_path: out(n) }),
    shown: () => get(useBooleanStore).result?.outputPath,
    expected: out,
    busy: () => get(useBooleanStore).status === 'loading',
    elapsed: () => get(useBooleanStore).result?.elapsed,
    failure: () => get(useBooleanStore).error,
  },
  {
    name: 'orientation',
    store: useOrientationStore,
    prepare: () => get(useOrientationStore).setInputPath('/m/a.stl', 'a'),
    start: () => get(useOrientationStore).optimize(),
    complete: (n) => ({ type: 'complete', candidates: [], engine: `e${n}` }),
    shown: () => get(useOrientationStore).result?.engine,
    expected: (n) => `e${n}`,
    busy: () => get(useOrientationStore).status === 'loading',
    failure: () => get(useOrientationStore).error,
  },
  {
    name: 'print bed',
    store: usePrintBedStore,
    prepare: () => get(usePrintBedStore).addToQueue('a', '/m/a.stl', 10, 10, 10),
    start: () => get(usePrintBedStore).runNesting(),
    complete: (n) => ({ type: 'complete', placed: [], utilization: n }),
    shown: () => get(usePrintBedStore).result?.utilization,
    expected: (n) => n,
    busy: () => get(usePrintBedStore).status === 'loading',
    failure: () => get(usePrintBedStore).error,
  },
  {
    name: 'component split',
    store: useComponentSplitStore,
    prepare: () => get(useComponentSplitStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useComponentSplitStore).autoSplit(),
    complete: (n) => ({ type: 'complete', components: [], engine: `e${n}` }),
    shown: () => get(useComponentSplitStore).engine,
    expected: (n) => `e${n}`,
    busy: () => get(useComponentSplitStore).analyzing,
    failure: () => get(useComponentSplitStore).error,
    standIn: () => get(useComponentSplitStore).engine === 'mock',
  },
  {
    name: 'multi-colour',
    store: useMultiColorStore,
    prepare: () => get(useMultiColorStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useMultiColorStore).loadParts(),
    complete: (n) => ({ type: 'complete', parts: [], engine: `e${n}` }),
    shown: () => get(useMultiColorStore).engine,
    expected: (n) => `e${n}`,
    failure: () => get(useMultiColorStore).error,
    standIn: () => get(useMultiColorStore).engine === 'mock',
  },
  {
    name: 'support',
    store: useSupportDesignStore,
    prepare: () => get(useSupportDesignStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useSupportDesignStore).generate(),
    complete: (n) => ({ type: 'complete', support_count: n }),
    shown: () => get(useSupportDesignStore).supportCount,
    expected: (n) => n,
    busy: () => get(useSupportDesignStore).generating,
    failure: () => get(useSupportDesignStore).error,
    standIn: () => get(useSupportDesignStore).engine === 'mock',
  },
  {
    name: 'slice estimate',
    store: useSliceParamsStore,
    prepare: () => get(useSliceParamsStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useSliceParamsStore).estimate(),
    complete: (n) => ({ type: 'complete', estimated_time: n }),
    shown: () => get(useSliceParamsStore).estimatedTime,
    expected: (n) => n,
    busy: () => get(useSliceParamsStore).estimating,
    settleMs: ESTIMATE_SETTLE_MS + 20,
    failure: () => get(useSliceParamsStore).estimateError,
    standIn: () => get(useSliceParamsStore).estimateSource === 'local',
  },
  {
    name: 'slice',
    store: useSliceParamsStore,
    prepare: () => get(useSliceParamsStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useSliceParamsStore).runSlice(),
    complete: (n) => ({ type: 'complete', output_path: `/m/a-${n}.gcode` }),
    shown: () => get(useSliceParamsStore).sliceResult?.outputPath,
    expected: (n) => `/m/a-${n}.gcode`,
    busy: () => get(useSliceParamsStore).slicing,
    failure: () => get(useSliceParamsStore).sliceError,
  },
  {
    name: 'parametric CAD',
    store: useParametricCadStore,
    prepare: () => {},
    start: () => get(useParametricCadStore).generate(),
    complete: (n) => ({ type: 'complete', output_path: `/m/part-${n}.step` }),
    shown: () => get(useParametricCadStore).result?.outputPath,
    expected: (n) => `/m/part-${n}.step`,
    slot: ['stepModel', (n) => `/m/part-${n}.step`],
    busy: () => get(useParametricCadStore).generating,
    failure: () => get(useParametricCadStore).error,
  },
  {
    name: 'STEP conversion',
    store: useStepConvertStore,
    prepare: () => get(useStepConvertStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useStepConvertStore).startConvert(),
    complete: (n) => ({ type: 'complete', output_path: `/m/a-${n}.step` }),
    shown: () => get(useStepConvertStore).result?.outputPath,
    expected: (n) => `/m/a-${n}.step`,
    slot: ['stepModel', (n) => `/m/a-${n}.step`],
    busy: () => get(useStepConvertStore).converting,
    elapsed: () => {
      const ms = get(useStepConvertStore).result?.convertTime;
      return ms === undefined ? undefined : ms / 1000;
    },
    failure: () => get(useStepConvertStore).error,
  },
  {
    name: 'tool path',
    store: useToolpathStore,
    prepare: () => get(useToolpathStore).setModelPath('/m/a.stl', 'a'),
    start: () => get(useToolpathStore).generate(),
    complete: (n) => ({ type: 'complete', output_path: `/m/a-${n}.gcode` }),
    shown: () => get(useToolpathStore).outputPath,
    expected: (n) => `/m/a-${n}.gcode`,
    busy: () => get(useToolpathStore).generating,
    failure: () => get(useToolpathStore).error,
  },
  {
    name: 'format conversion',
    store: useFormatConvertStore,
    prepare: () => {},
    start: () =>
      get(useFormatConvertStore).startConvert({
        input: '/m/a.glb',
        target_ratio: 1,
        print3d: false,
        export_step: false,
      }),
    complete: (n) => ({ type: 'complete', stl_path: out(n) }),
    shown: () => get(useFormatConvertStore).result?.stl_path,
    expected: out,
    slot: ['convertedModel', out],
    busy: () => get(useFormatConvertStore).status === 'running',
    elapsed: () => get(useFormatConvertStore).result?.elapsed,
    channel: 'convert-progress',
    failure: () => get(useFormatConvertStore).error,
  },
  {
    name: 'pre-processing',
    store: useImagePreprocessStore,
    prepare: () => useImagePreprocessStore.setState({ inputPath: '/m/a.png', operations: [{ type: 'crop' }] }),
    start: () => get(useImagePreprocessStore).startProcess(),
    complete: (n) => ({ type: 'complete', output_path: `/m/a-${n}.png` }),
    shown: () => get(useImagePreprocessStore).result?.outputPath,
    expected: (n) => `/m/a-${n}.png`,
    slot: ['processedImage', (n) => `/m/a-${n}.png`],
    busy: () => get(useImagePreprocessStore).status === 'running',
    elapsed: () => get(useImagePreprocessStore).result?.elapsed,
    failure: () => get(useImagePreprocessStore).error,
  },
  {
    name: 'LAN send',
    store: useBambuPrintStore,
    prepare: () => get(useBambuPrintStore).setGcode('/m/a.gcode', 'a.gcode'),
    start: () => get(useBambuPrintStore).dryRun(),
    complete: (n) => ({ type: 'complete', stage: 'dry_run', message: `校验通过 ${n}` }),
    shown: () => get(useBambuPrintStore).result?.message,
    expected: (n) => `校验通过 ${n}`,
    busy: () => get(useBambuPrintStore).sending,
    failure: () => get(useBambuPrintStore).error,
  },
];

const resetAll = () => {
  for (const c of CASES) (c.store.getState() as { reset(): void }).reset();
};

let clock = 0;
beforeEach(() => {
  localStorage.clear();
  resetAll();
  usePipelineStore.getState().reset();
  useSettingsStore.getState().updateSettings({ outputDir: '' });
  useToastStore.setState({ toasts: [] });
  useModelLibraryStore.setState({ addProcessedModel: vi.fn(async () => false) });
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeHost();
  resetAll();
});

describe.each(CASES)('$name', (c) => {
  it('an overtaken run writes nothing and hands nothing to the pipeline', async () => {
    const { emit } = installBridge();
    const settle = () => new Promise((r) => setTimeout(r, c.settleMs ?? 0));
    c.prepare();
    const first = c.start();
    await settle();
    const second = c.start();
    await settle();
    emit(2, c.complete(2), c.channel);
    await second;
    await flush();
    const pipeline = usePipelineStore.getState().data;
    emit(1, c.complete(1), c.channel);
    await first;
    await flush();
    expect(c.shown()).toEqual(c.expected(2));
    expect(usePipelineStore.getState().data).toEqual(pipeline);
    if (c.slot) expect(pipeline[c.slot[0]]).toBe(c.slot[1](2));
  });
});

describe.each(CASES.filter((c) => c.elapsed))('$name', (c) => {
  it('measures the elapsed time when the bridge reports none', async () => {
    const { emit } = installBridge();
    c.prepare();
    const run = c.start();
    await flush();
    clock = 3500;
    emit(1, c.complete(1), c.channel);
    await run;
    await flush();
    expect(c.elapsed!()).toBe(2.5);
  });
});

/** The failure lines the stores logged. */
const failureLogs = () =>
  vi.mocked(console.error).mock.calls.filter((line) => line.some((v) => String(v).startsWith('Sidecar 调用失败')));

describe.each(CASES)('$name', (c) => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it("a refusal shows the bridge's words and is logged once", async () => {
    const { emit } = installBridge();
    c.prepare();
    void c.start();
    await new Promise((r) => setTimeout(r, c.settleMs ?? 0));
    emit(1, { type: 'error', code: 'BAD_MODEL', message: '模型 E-42 读不出' }, c.channel);
    await flush();
    expect(c.failure()).toContain('模型 E-42 读不出');
    expect(c.standIn?.() ?? false).toBe(false);
    expect(failureLogs()).toHaveLength(1);
  });

  it(
    c.standIn
      ? 'a bridge that cannot start gives the marked stand-in, logged'
      : 'a bridge that cannot start shows why, logged',
    async () => {
      installFakeHost((cmd) => {
        if (cmd === 'run_sidecar_task' || cmd === 'start_model_convert') throw new Error('桥接程序 E-7 无法启动');
        return null;
      });
      c.prepare();
      void c.start();
      await new Promise((r) => setTimeout(r, c.settleMs ?? 0));
      await flush();
      if (c.standIn) {
        expect(c.standIn()).toBe(true);
        expect(c.failure() ?? null).toBe(null);
      } else expect(c.failure()).toContain('桥接程序 E-7 无法启动');
      expect(failureLogs()).toHaveLength(1);
    },
  );
});

describe.each(CASES.filter((c) => c.store.persist && c.busy))('$name', (c) => {
  it('a store saved in the middle of a run comes back idle', async () => {
    installBridge();
    c.prepare();
    void c.start();
    await flush();
    expect(c.busy!()).toBe(true);
    const key = c.store.persist!.getOptions().name!;
    const saved = localStorage.getItem(key);
    // A restart: the fresh store reads what was saved mid-run.
    (c.store.getState() as { reset(): void }).reset();
    if (saved !== null) localStorage.setItem(key, saved);
    await c.store.persist!.rehydrate();
    expect(c.busy!()).toBe(false);
  });
});

describe('runs finishing out of order', () => {
  const withSlots = CASES.filter((c) => ['repair', 'hollow', 'size'].includes(c.name));

  const orders = withSlots.flatMap((c) => [
    { ...c, finishing: [2, 1] },
    { ...c, finishing: [1, 2] },
  ]);

  it.each(orders)('$name finishing $finishing: the slot holds the newer run', async (c) => {
    const { emit } = installBridge();
    c.prepare();
    const runs = [c.start()];
    await flush();
    runs.push(c.start());
    await flush();
    for (const n of c.finishing) {
      emit(n, c.complete(n));
      await runs[n - 1];
      await flush();
    }
    const [slot, file] = c.slot!;
    expect(usePipelineStore.getState().data[slot]).toBe(file(2));
    expect(c.shown()).toEqual(c.expected(2));
  });

  it('hollowing adopts the newer repair', async () => {
    const { emit } = installBridge();
    const repair = CASES.find((c) => c.name === 'repair')!;
    repair.prepare();
    const older = repair.start();
    await flush();
    const newer = repair.start();
    await flush();
    emit(2, repair.complete(2));
    await newer;
    emit(1, repair.complete(1));
    await older;
    expect(usePipelineStore.getState().getAvailableModel()).toBe(out(2));
  });
});

// A repairs x (its file reaches the pipeline), then y; the run of y ends after some sign-ins and
// sign-outs, then A or B signs in. The slot takes y's file while the starter is signed in, or nobody
// is and the pipeline is still the starter's; the toast shows only under the starter; the library
// row is the starter's whatever happens.
describe('a run ending after a change of user', () => {
  const ENDINGS: { ending: string; between: (string | null)[]; slot: string | null; toast: boolean }[] = [
    { ending: 'under its starter', between: [], slot: out(2), toast: true },
    { ending: "under nobody after A's sign-out", between: [null], slot: out(2), toast: false },
    { ending: 'under nobody after B signed in and out', between: [null, 'B', null], slot: null, toast: false },
    { ending: 'under B', between: [null, 'B'], slot: null, toast: false },
  ];
  const rows = ENDINGS.flatMap((row) => [
    // The page and the pipeline as the one who signs in next finds them: A keeps what the pipeline
    // and the repair page held for A, B finds neither.
    { ...row, then: 'A', shown: row.between.includes('B') ? undefined : out(2), after: row.slot },
    { ...row, then: 'B', shown: undefined, after: null },
  ]);

  afterEach(() => signIn(null));

  it.each(rows)('$ending, then $then signs in', async ({ between, slot, toast, then, shown, after }) => {
    const addProcessedModel = vi.fn(async () => true);
    useModelLibraryStore.setState({ addProcessedModel });
    const { emit } = installBridge();
    const repair = get(useModelRepairStore);
    signIn('A');
    repair.setInputPath('/m/x.stl', 'x');
    const x = get(useModelRepairStore).repair();
    await flush();
    emit(1, { type: 'complete', output_path: out(1) });
    await x;
    await flush();
    expect(usePipelineStore.getState().data.repairedModel).toBe(out(1));
    useToastStore.setState({ toasts: [] });

    get(useModelRepairStore).setInputPath('/m/y.stl', 'y');
    const y = get(useModelRepairStore).repair();
    await flush();
    for (const user of between) signIn(user);
    emit(2, { type: 'complete', output_path: out(2) });
    await y;
    await flush();
    expect(usePipelineStore.getState().data.repairedModel ?? null).toBe(slot);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(toast ? ['修复后模型已自动存入模型库'] : []);
    expect(addProcessedModel).toHaveBeenLastCalledWith(out(2), 'y', expect.anything(), 'A');

    signIn(then);
    expect(usePipelineStore.getState().data.repairedModel ?? null).toBe(after);
    expect(get(useModelRepairStore).result?.outputPath).toBe(shown);
  });
});

describe('exports after a new pick', () => {
  const EXPORTS: Array<[string, () => void, () => string]> = [
    [
      'tool path',
      () => get(useToolpathStore).setModelPath('/m/b.stl', 'b'),
      () => get(useToolpathStore).programModelName,
    ],
    [
      'component split',
      () => get(useComponentSplitStore).setModelPath('/m/b.stl', 'b'),
      () => get(useComponentSplitStore).partsModelName,
    ],
    [
      'support',
      () => get(useSupportDesignStore).setModelPath('/m/b.stl', 'b'),
      () => get(useSupportDesignStore).planModelName,
    ],
  ];

  it.each(EXPORTS)(
    '%s: the export keeps the name of the model the run was made from',
    async (name, pick, exportName) => {
      const { emit } = installBridge();
      const c = CASES.find((x) => x.name === name)!;
      c.prepare();
      const run = c.start();
      await flush();
      emit(1, c.complete(1));
      await run;
      pick();
      expect(exportName()).toBe('a');
    },
  );
});

describe('restoring a stored state', () => {
  const defaults = {
    status: 'idle',
    progress: 0,
    phase: '',
    ownerId: null as string | null,
    result: null as unknown,
    params: { inputPath: '', density: 15, size: { width: 0, depth: 0 }, tags: ['a'] },
    reset: () => {},
  };
  const rules = { params: { targetFaces: (n: unknown) => Number.isInteger(n) } };

  it.each<[string, unknown, Record<string, unknown>]>([
    ['nothing stored', undefined, {}],
    ['a record stored as a number', { params: 5 }, {}],
    [
      'a partial record',
      { params: { inputPath: '/m/a.stl' } },
      { params: { ...defaults.params, inputPath: '/m/a.stl' } },
    ],
    [
      'a field of the wrong kind, and one inside a record inside it',
      { progress: '9', params: { density: 'x', size: { width: 5, depth: null } } },
      { params: { ...defaults.params, size: { width: 5, depth: 0 } } },
    ],
    ['a list of another kind', { params: { tags: 'a' } }, {}],
    ['a text where the default is none', { ownerId: '7' }, { ownerId: '7' }],
    ['a record where the default is none, without a rule', { result: { x: 1 } }, {}],
    [
      'a field the defaults leave out, allowed by its rule',
      { params: { targetFaces: 500 } },
      { params: { ...defaults.params, targetFaces: 500 } },
    ],
    ['a field the defaults leave out, refused by its rule', { params: { targetFaces: 'many' } }, {}],
    ['a field this version does not have', { gone: 1 }, {}],
    ['a status saved mid-run', { status: 'loading', progress: 40, phase: '切片中' }, {}],
  ])('%s', (_, stored, changed) => {
    const restored = mergeRestored<typeof defaults>(['loading'], undefined, rules)(stored, defaults);
    const { reset, ...fields } = restored;
    const { reset: _reset, ...fresh } = defaults;
    expect(reset).toBe(defaults.reset);
    expect(fields).toEqual({ ...fresh, ...changed });
  });
});

// One row per tool page with a result and a next-step bar. Every way a model comes in (the picker,
// the bar of another page, a library or a drop) ends in the store's own input action; the bar's
// hand-over is also taken through its table of destinations where the page is one.
describe('a new input on a page with a result', () => {
  interface InputCase {
    name: string;
    /** The run that makes the result, from the table above; none for a result written as is. */
    run?: Case;
    /** Chooses the model (or picture) the result is made from, when the run's own preparation does not. */
    prepare?(): void;
    /** Writes a result of the first input directly (a cloud task, the simulated texture). */
    result?(): void;
    /** The store's input action. */
    input(path: string, name: string): void;
    /** The route whose store takes a model handed on by the bar. */
    route?: string;
    /** The result, its badge and figures as the page shows them: empty once dropped. */
    shown(): unknown;
    /** The model the page's bar hands on; none for a page that always hands its input on. */
    handOn?(): HandedModel | null;
    /** The file the bar hands on while the result is shown. */
    resultFile?: string;
    /** The new input; a model unless the page works on a picture. */
    next?: string;
    /** What the bar hands on once the new input is in. */
    handsNext?: 'input' | 'nothing';
    /** The host command that ends the run under way when a new input comes in, where one is sent. */
    cancels?: string;
  }
  const run = (name: string) => CASES.find((c) => c.name === name)!;
  const stillShown = (v: unknown) => v !== undefined && v !== null && v !== false && v !== 0 && v !== '';

  const ROWS: InputCase[] = [
    {
      name: 'repair',
      run: run('repair'),
      input: (p, n) => get(useModelRepairStore).setInputPath(p, n),
      route: '/modeling/repair',
      shown: () => get(useModelRepairStore).result,
      handOn: () => repairHandOn(get(useModelRepairStore)),
      resultFile: out(1),
    },
    {
      name: 'hollow',
      run: run('hollow'),
      input: (p, n) => get(useHollowStore).setInputPath(p, n),
      route: '/modeling/hollow',
      shown: () => get(useHollowStore).result,
      handOn: () => hollowHandOn(get(useHollowStore)),
      resultFile: out(1),
    },
    {
      name: 'size',
      run: run('size'),
      input: (p, n) => get(useSizeToolStore).setInputPath(p, n),
      route: '/modeling/size-tool',
      shown: () => get(useSizeToolStore).result,
      handOn: () => sizeHandOn(get(useSizeToolStore)),
      resultFile: out(1),
    },
    {
      name: 'UV unwrap',
      run: run('UV unwrap'),
      input: (p, n) => get(useUVUnwrapStore).setInputPath(p, n),
      shown: () => get(useUVUnwrapStore).result,
      handOn: () => uvHandOn(get(useUVUnwrapStore)),
      resultFile: out(1),
    },
    {
      name: 'relief',
      run: run('relief'),
      input: (p, n) => get(useReliefStore).setInputPath(p, n),
      shown: () => get(useReliefStore).result,
      handOn: () => reliefHandOn(get(useReliefStore)),
      resultFile: out(1),
      next: '/m/b.png',
      handsNext: 'nothing',
    },
    {
      name: 'boolean',
      run: run('boolean'),
      input: (p, n) => get(useBooleanStore).setInputA(p, n),
      shown: () => get(useBooleanStore).result,
      handOn: () => booleanHandOn(get(useBooleanStore)),
      resultFile: out(1),
    },
    {
      name: 'format conversion',
      run: run('format conversion'),
      prepare: () => get(useFormatConvertStore).setInputPath('/m/a.glb'),
      input: (p) => get(useFormatConvertStore).setInputPath(p),
      route: '/modeling/convert',
      shown: () => {
        const s = get(useFormatConvertStore);
        return s.result ?? s.stats ?? (s.status === 'idle' ? null : s.status);
      },
      handOn: () => convertHandOn(get(useFormatConvertStore)),
      resultFile: out(1),
      // The host's queue takes one conversion at a time: one nobody follows would hold it.
      cancels: 'cancel_model_convert',
    },
    {
      name: 'STEP conversion',
      run: run('STEP conversion'),
      input: (p, n) => get(useStepConvertStore).setModelPath(p, n),
      route: '/cnc/step-convert',
      shown: () => get(useStepConvertStore).result,
    },
    {
      name: 'support',
      run: run('support'),
      input: (p, n) => get(useSupportDesignStore).setModelPath(p, n),
      shown: () => get(useSupportDesignStore).generated || get(useSupportDesignStore).supportCount,
    },
    {
      name: 'multi-colour',
      run: run('multi-colour'),
      input: (p, n) => get(useMultiColorStore).setModelPath(p, n),
      shown: () => get(useMultiColorStore).engine,
    },
    {
      name: 'slicing',
      run: run('slice'),
      input: (p, n) => get(useSliceParamsStore).setModelPath(p, n),
      route: '/printing/slice',
      shown: () => get(useSliceParamsStore).sliceResult,
    },
    {
      name: 'pre-processing',
      run: run('pre-processing'),
      input: (p) => get(useImagePreprocessStore).setInputPath(p),
      shown: () => get(useImagePreprocessStore).result,
      next: '/m/b.png',
    },
    {
      name: 'LAN printing',
      run: run('LAN send'),
      input: (p, n) => get(useBambuPrintStore).setGcode(p, n),
      shown: () => get(useBambuPrintStore).result,
      next: '/m/b.gcode',
    },
    {
      name: 'texture',
      prepare: () => get(useTextureStore).setInputPath('/m/a.stl', 'a'),
      result: () =>
        useTextureStore.setState({
          status: 'success',
          result: { maps: [], packagePath: '/m/pbr.zip', elapsed: 1, engine: 'mock' },
        }),
      input: (p, n) => get(useTextureStore).setInputPath(p, n),
      shown: () => get(useTextureStore).result,
    },
    ...(
      [
        ['cloud format conversion', useCloudFormatConvertStore],
        ['cloud UV unwrap', useCloudUVUnwrapStore],
      ] as const
    ).map(([name, store]): InputCase => ({
      name,
      prepare: () => get(store).setInputPath('/m/a.glb', 'a'),
      result: () =>
        store.setState({ taskStatus: 'completed', resultUrl: 'https://cdn.test/a.stl', madeFrom: '/m/a.glb' }),
      input: (p, n) => get(store).setInputPath(p, n),
      shown: () => get(store).resultUrl,
      handOn: () => cloudTaskHandOn(get(store)),
      resultFile: 'https://cdn.test/a.stl',
    })),
  ];

  const SOURCES = ROWS.flatMap((row) => [
    { ...row, source: 'the picker' },
    ...(row.route ? [{ ...row, source: 'the next-step bar' }] : []),
  ]);

  const bringIn = (row: InputCase & { source: string }) => {
    const next = row.next ?? '/m/b.stl';
    if (row.source === 'the picker') row.input(next, 'b');
    else handModelTo(row.route!, { path: next });
    return next;
  };

  const expectHandsNext = (row: InputCase, next: string) => {
    if (!row.handOn) return;
    if (row.handsNext === 'nothing') expect(row.handOn()).toBeNull();
    else expect(row.handOn()).toMatchObject({ path: next });
  };

  afterEach(() => {
    useTextureStore.getState().reset();
    useCloudFormatConvertStore.getState().reset();
    useCloudUVUnwrapStore.getState().reset();
  });

  it.each(SOURCES)('$name, a model from $source: the result goes, the bar hands the new one on', async (row) => {
    const { emit } = installBridge();
    row.prepare?.();
    if (row.run) {
      row.run.prepare();
      row.prepare?.();
      const started = row.run.start();
      await new Promise((r) => setTimeout(r, row.run!.settleMs ?? 0));
      emit(1, row.run.complete(1), row.run.channel);
      await started;
      await flush();
    } else row.result!();
    expect(stillShown(row.shown())).toBe(true);
    if (row.resultFile) expect(row.handOn!()).toMatchObject({ path: row.resultFile });

    const next = bringIn(row);
    expect(stillShown(row.shown())).toBe(false);
    expectHandsNext(row, next);
  });

  it.each(SOURCES.filter((row) => row.run))(
    '$name, a model from $source during a run: the run lands nothing beside it',
    async (row) => {
      const { emit, host } = installBridge();
      const r = row.run!;
      r.prepare();
      row.prepare?.();
      const started = r.start();
      await new Promise((res) => setTimeout(res, r.settleMs ?? 0));
      const next = bringIn(row);
      if (row.cancels) expect(host.calls()).toContain(row.cancels);
      emit(1, r.complete(1), r.channel);
      await started;
      await flush();
      expect(stillShown(row.shown())).toBe(false);
      expectHandsNext(row, next);
    },
  );
});
