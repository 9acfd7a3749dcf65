// One owner rule for every store. Every exported store is declared owned by the user or kept per
// machine; every owned store, filled by A with a file, a result and a log, is empty for B (in the
// same window or after a restart) and kept for A, its settings kept for both.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type State = Record<string, unknown>;
interface Store {
  getState(): State;
  setState(change: State): void;
  subscribe(listener: () => void): () => void;
}

// Every store module, loaded as the app loads it (fresh after `vi.resetModules`, as at a restart).
const MODULES = import.meta.glob<Record<string, unknown>>(['./**/*.ts', '!./**/*.test.ts']);

const isStore = (value: unknown): value is Store =>
  (typeof value === 'function' || (typeof value === 'object' && value !== null)) &&
  ['getState', 'setState', 'subscribe'].every((m) => typeof (value as Record<string, unknown>)[m] === 'function');

/** Every exported store by its module and export name, with the owner rule's module of the same load. */
async function loadStores() {
  const stores = new Map<string, { module: string; store: Store }>();
  for (const [module, load] of Object.entries(MODULES))
    for (const [name, value] of Object.entries(await load()))
      if (isStore(value)) stores.set(name, { module, store: value });
  return { stores, ...(await import('./formOwner')), auth: (await import('./useAuthStore')).useAuthStore };
}

const A_MARK = 'a-owned';
const FILE = `/home/${A_MARK}/model.stl`;
const OUT = `/home/${A_MARK}/model_out.stl`;
const URL_A = `https://files.example/${A_MARK}/model.glb`;
const LOG = [`读取 ${FILE}`];
const ERROR = `找不到输入文件：${FILE}`;
const PATH_AND_NAME = { modelPath: FILE, modelName: A_MARK };

/**
 * A change of a store's state, laid over it one level deep: a record over a record is merged into
 * it, anything else replaces the field.
 */
type Change = State;

interface Row {
  /** A's file, result and log. */
  fill: Change;
  /** A setting (not A's work): it survives another user. */
  setting?: Change;
}

const isRecord = (v: unknown): v is State => typeof v === 'object' && v !== null && !Array.isArray(v);

function apply(store: Store, change: Change) {
  const state = store.getState();
  const next: State = {};
  for (const [key, value] of Object.entries(change))
    next[key] = isRecord(value) && isRecord(state[key]) ? { ...state[key], ...value } : value;
  store.setState(next);
}

// One row per owned store.
const OWNED: Record<string, Row> = {
  useAccountStore: {
    fill: { account: { userId: 'A', nickname: A_MARK }, pendingPayOrder: { orderNo: A_MARK, codeUrl: URL_A } },
  },
  useProfileStore: { fill: { profile: { userId: 'A', nickname: A_MARK } } },
  useTaskStore: { fill: { tasks: [{ taskId: A_MARK }], error: ERROR } },
  useSensitiveConsentStore: { fill: { request: { id: A_MARK, resolve: () => {} } } },
  useOneClickStore: { fill: { imageUrl: URL_A, ctx: { stlPath: FILE, gcodePath: OUT } } },
  useCloudFormatConvertStore: { fill: { inputPath: FILE, modelName: A_MARK, resultUrl: URL_A, error: ERROR } },
  useCloudUVUnwrapStore: { fill: { inputPath: FILE, modelName: A_MARK, resultUrl: URL_A, error: ERROR } },
  useModelCompareStore: { fill: { slots: [{ id: 'slot-0', label: A_MARK, modelPath: FILE }] } },
  useAi3DStore: { fill: { inputImageUrl: URL_A, modelUrl: URL_A, error: ERROR, params: { prompt: A_MARK } } },
  useTextToImageStore: { fill: { results: [{ id: A_MARK, src: URL_A }], error: ERROR, form: { prompt: A_MARK } } },
  useImageToImageStore: {
    fill: { refs: [{ id: A_MARK, preview: URL_A, url: URL_A }], results: [{ id: A_MARK }], form: { prompt: A_MARK } },
  },
  useImagePreprocessStore: {
    fill: { inputPath: FILE, result: { outputPath: OUT }, logs: LOG, error: ERROR, history: [{ path: OUT }] },
  },
  usePipelineStore: { fill: { data: { generatedModel: URL_A, repairedModel: OUT } } },
  useModelRepairStore: {
    fill: { params: { inputPath: FILE }, modelName: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { params: { targetFaces: 30_000 } },
  },
  useReliefStore: {
    fill: { params: { inputPath: FILE }, imageName: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { params: { depth: 4 } },
  },
  useUVUnwrapStore: {
    fill: { params: { inputPath: FILE }, modelName: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { params: { texelDensity: 2048 } },
  },
  useHollowStore: {
    fill: { params: { inputPath: FILE }, modelName: A_MARK, result: { outputPath: OUT }, logs: LOG, error: ERROR },
    setting: { params: { wallThickness: 3.5 } },
  },
  useOrientationStore: {
    fill: { inputPath: FILE, modelName: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { layerHeight: 0.1 },
  },
  useTextureStore: {
    fill: { config: { inputPath: FILE }, modelName: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { config: { resolution: 4096 } },
  },
  useSizeToolStore: {
    fill: {
      params: { inputPath: FILE, targetSize: { width: 41.5, height: 12, depth: 7 }, scaleFactor: 0.5 },
      modelName: A_MARK,
      prefilledInputPath: FILE,
      result: { original: { width: 83 }, outputPath: OUT },
      logs: LOG,
      error: ERROR,
    },
    setting: { scaleMode: 'targetSize', params: { minWallThickness: 1.2 } },
  },
  useMachiningStrategyStore: { fill: PATH_AND_NAME, setting: { editingIndex: 0 } },
  useSupportDesignStore: {
    fill: { ...PATH_AND_NAME, planModelName: A_MARK, generated: true, error: ERROR },
    setting: { config: { density: 0.7 } },
  },
  useComponentSplitStore: {
    fill: { ...PATH_AND_NAME, components: [{ name: A_MARK }], partsModelName: A_MARK, error: ERROR },
    setting: { sensitivity: 3 },
  },
  usePrintBedStore: {
    fill: {
      // A whole entry: a restart takes back only entries the page can lay out.
      queue: [{ name: A_MARK, path: FILE, footprintW: 20, footprintD: 20, height: 10, qty: 1 }],
      result: { outputPath: OUT },
      error: ERROR,
    },
    setting: { spacing: 9 },
  },
  useMultiColorStore: {
    fill: { ...PATH_AND_NAME, colorParts: [{ partId: 'p1', partName: A_MARK }], error: ERROR },
    setting: { palette: ['#123456'] },
  },
  useSliceParamsStore: {
    fill: {
      ...PATH_AND_NAME,
      estimatedMaterial: 27.4,
      sliceResult: { outputPath: OUT.replace('.stl', '.gcode') },
      sliceError: ERROR,
      estimateError: ERROR,
    },
    setting: { realSlice: true, config: { layerHeight: 0.1 } },
  },
  useBambuPrintStore: {
    fill: {
      gcodePath: OUT,
      gcodeName: A_MARK,
      gcodeSource: 'slice',
      stage: 'dry_run',
      result: { stage: 'dry_run', message: A_MARK },
      error: ERROR,
    },
    setting: { printer: { name: '客厅', ip: '192.0.2.7', serial: '01S00C' } },
  },
  useBooleanStore: {
    fill: { inputA: FILE, nameA: A_MARK, inputB: OUT, nameB: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { operation: 'difference' },
  },
  useFormatConvertStore: {
    fill: { inputPath: FILE, taskId: A_MARK, result: { stl_path: OUT }, logs: LOG, error: ERROR },
  },
  useToolpathStore: {
    fill: { ...PATH_AND_NAME, gcodePreview: [`; ${A_MARK}`], outputPath: OUT, programModelName: A_MARK },
    setting: { config: { strategy: 'pocket' } },
  },
  useStepConvertStore: {
    fill: { ...PATH_AND_NAME, result: { outputPath: OUT }, error: ERROR },
    setting: { config: { unit: 'inch' } },
  },
  useParametricCadStore: {
    fill: { source: `# ${A_MARK}`, prompt: A_MARK, result: { outputPath: OUT }, error: ERROR },
    setting: { mode: 'source', templateId: 'box', params: { width: 80 } },
  },
};

/** Whether `value` holds what `partial` gives, records compared key by key. */
const matches = (value: unknown, partial: unknown): boolean =>
  isRecord(partial)
    ? isRecord(value) && Object.entries(partial).every(([key, part]) => matches(value[key], part))
    : JSON.stringify(value) === JSON.stringify(partial);

const holdsA = (store: Store) => JSON.stringify(store.getState()).includes(A_MARK);

type Loaded = Awaited<ReturnType<typeof loadStores>>;

function signIn(app: Loaded, userId: string | null) {
  app.auth.setState({
    user: userId === null ? null : { userId, nickname: '', avatar: '', phone: '' },
    token: userId && `token-${userId}`,
    isLoggedIn: userId !== null,
  });
}

/** A restart: fresh modules over the same local storage, with `userId` kept signed in. */
async function restart(userId: string) {
  const auth = JSON.parse(localStorage.getItem('halvard-auth')!);
  auth.state.user = { ...auth.state.user, userId };
  localStorage.setItem('halvard-auth', JSON.stringify(auth));
  vi.resetModules();
  return loadStores();
}

let app: Loaded;
beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  app = await loadStores();
});

describe('the store registry', () => {
  it('declares every exported store owned by the user or kept per machine', () => {
    const undeclared = [...app.stores]
      .filter(([, { store }]) => !app.declarationOf(store))
      .map(([name, { module }]) => `${module} ${name}`);
    expect(undeclared).toEqual([]);
  });

  it('has a row of the table below for every owned store, and only for those', () => {
    const owned = [...app.stores].filter(([, { store }]) => app.declarationOf(store)?.kind === 'owned');
    expect(owned.map(([name]) => name).sort()).toEqual(Object.keys(OWNED).sort());
  });
});

describe.each(Object.entries(OWNED))('%s', (name, row) => {
  const store = (loaded: Loaded) => loaded.stores.get(name)!.store;
  const setting = row.setting ?? {};

  /** A fills the store with a file, a result and a log, and changes a setting. */
  function fillAsA(loaded: Loaded) {
    signIn(loaded, 'A');
    apply(store(loaded), setting);
    apply(store(loaded), row.fill);
    expect(holdsA(store(loaded))).toBe(true);
  }

  it('B finds it empty in the same window, settings kept; A finds it again after a sign-out', () => {
    const { atSignOut } = app.declarationOf(store(app)) as { atSignOut: boolean };
    fillAsA(app);
    signIn(app, null);
    signIn(app, 'A');
    expect(holdsA(store(app))).toBe(!atSignOut);

    apply(store(app), row.fill);
    signIn(app, 'B');
    expect(holdsA(store(app))).toBe(false);
    expect(store(app).getState()).toMatchObject(setting);

    signIn(app, null);
    signIn(app, 'A');
    expect(holdsA(store(app))).toBe(false);
  });

  it('after a restart A finds what the store keeps, B finds nothing; kept settings stay', async () => {
    const { ownerStored } = app.declarationOf(store(app)) as { ownerStored: boolean };
    fillAsA(app);

    const asA = await restart('A');
    expect(holdsA(store(asA))).toBe(ownerStored);
    // The settings the store keeps over a restart are kept for B as well.
    const keptSettings = Object.fromEntries(
      Object.entries(setting).filter(([key, value]) => matches(store(asA).getState()[key], value)),
    );

    const asB = await restart('B');
    expect(holdsA(store(asB))).toBe(false);
    expect(store(asB).getState()).toMatchObject(keptSettings);
  });
});
