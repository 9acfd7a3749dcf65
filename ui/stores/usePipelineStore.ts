import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { ownedByUser, type OwnedFields } from './formOwner';
import { localJsonStorage } from './persist';

/** The modules of the workbench; they head the route groups. */
export type ModuleId = 'M1' | 'M2' | 'M3' | 'M4' | 'M5' | 'M6';

export type StepStatus = 'done' | 'current' | 'pending';

/** One suggested next step for the action bar. */
export interface PipelineAction {
  label: string;
  desc: string;
  path: string;
  icon: string;
  primary: boolean;
}

/** Hand-over slots between pages: each a local path or a URL, exactly as the writing page gave it. */
export interface PipelineData {
  sourceImage: string | null;
  processedImage: string | null;
  multiViewImages: string[];
  generatedModel: string | null;
  repairedModel: string | null;
  convertedModel: string | null;
  hollowedModel: string | null;
  scaledModel: string | null;
  stepModel: string | null;
}

/** The slots that hold a model a tool page can work on. */
export type ModelSlot = 'generatedModel' | 'repairedModel' | 'convertedModel' | 'hollowedModel' | 'scaledModel';

/** When each model slot was last written, in epoch milliseconds. */
export type ModelTimes = Partial<Record<ModelSlot, number>>;

export interface PipelineFields {
  data: PipelineData;
  /** The write times of the filled model slots; a state stored before they were kept has none. */
  modelTimes: ModelTimes;
  completed: Record<ModuleId, boolean>;
  currentModule: ModuleId | null;
  lastActivity: string | null;
}

export interface PipelineState extends PipelineFields, OwnedFields {
  setSourceImage(value: string | null): void;
  setProcessedImage(value: string | null): void;
  setMultiViewImages(value: string[]): void;
  setGeneratedModel(value: string | null): void;
  setRepairedModel(value: string | null): void;
  setConvertedModel(value: string | null): void;
  setHollowedModel(value: string | null): void;
  setScaledModel(value: string | null): void;
  setStepModel(value: string | null): void;
  markCompleted(module: ModuleId): void;
  setCurrentModule(module: ModuleId | null): void;
  pushToImageTo3D(): void;
  pushToMultiView(): void;
  pushToRepair(): void;
  pushToConvert(): void;
  pushToSlice(): void;
  pushToCNC(): void;
  /** The model tools take by default, the newest written; "" when the pipeline holds none. */
  getAvailableModel(): string;
  /** The newest written model among `slots`; "" when none of them holds one. */
  getNewestModelOf(slots: readonly ModelSlot[]): string;
  getNextActions(): PipelineAction[];
  getStepStatus(module: ModuleId | string): StepStatus;
  reset(): void;
}

export const PIPELINE_KEY = 'halvard-pipeline';

export function defaultPipeline(): PipelineFields {
  return {
    data: {
      sourceImage: null,
      processedImage: null,
      multiViewImages: [],
      generatedModel: null,
      repairedModel: null,
      convertedModel: null,
      hollowedModel: null,
      scaledModel: null,
      stepModel: null,
    },
    modelTimes: {},
    completed: { M1: false, M2: false, M3: false, M4: false, M5: false, M6: false },
    currentModule: null,
    lastActivity: null,
  };
}

const filled = (v: string | null | undefined): v is string => typeof v === 'string' && v !== '';
const now = () => new Date().toISOString();

const MODEL_SLOTS: readonly ModelSlot[] = [
  'hollowedModel',
  'repairedModel',
  'convertedModel',
  'generatedModel',
  'scaledModel',
];

// Slots without a write time (a state stored before times were kept) come after every timed one,
// in the order the tools used before; a scaled copy was never offered then, and an untimed one is not.
const UNTIMED_ORDER: readonly ModelSlot[] = ['hollowedModel', 'repairedModel', 'convertedModel', 'generatedModel'];

const timeOf = (times: unknown, slot: ModelSlot): number | null => {
  const t = times !== null && typeof times === 'object' ? (times as Record<string, unknown>)[slot] : undefined;
  return typeof t === 'number' && Number.isFinite(t) ? t : null;
};

/**
 * The models a page takes from the pipeline when it opens without one, by the slots it reads:
 * repair neither a repaired model (it is done) nor a hollowed one (a repair can turn its inner
 * wall), hollowing no hollowed model, and no page a scaled copy, which is handed on by the bar.
 */
export const REPAIR_TAKES: readonly ModelSlot[] = ['convertedModel', 'generatedModel'];
export const HOLLOW_TAKES: readonly ModelSlot[] = ['repairedModel', 'convertedModel', 'generatedModel'];
export const TOOL_TAKES: readonly ModelSlot[] = ['hollowedModel', 'repairedModel', 'convertedModel', 'generatedModel'];

/** The newest written model of `data` among `slots` (every model slot by default); "" when none holds one. */
export function newestModel(
  data: Partial<PipelineData> | undefined,
  times: unknown,
  slots: readonly ModelSlot[] = MODEL_SLOTS,
): string {
  let best: { path: string; time: number } | null = null;
  for (const slot of MODEL_SLOTS.filter((s) => slots.includes(s))) {
    const path = data?.[slot];
    const time = timeOf(times, slot);
    // Equal times keep the earlier slot of the list.
    if (filled(path) && time !== null && (!best || time > best.time)) best = { path, time };
  }
  if (best) return best.path;
  for (const slot of UNTIMED_ORDER.filter((s) => slots.includes(s))) {
    const path = data?.[slot];
    if (filled(path)) return path;
  }
  return '';
}

/**
 * The times after `slot` was written with `value`: a filled slot is stamped now, but always after
 * every other time kept, so that the later of two writes ranks newer; an emptied slot has none.
 */
function withWriteTime(times: unknown, slot: ModelSlot, value: string | null): ModelTimes {
  const out: ModelTimes = {};
  for (const kept of MODEL_SLOTS) {
    const t = timeOf(times, kept);
    if (kept !== slot && t !== null) out[kept] = t;
  }
  if (filled(value)) out[slot] = Math.max(Date.now(), ...Object.values(out).map((t) => t + 1));
  return out;
}

const isModelSlot = (slot: string): slot is ModelSlot => (MODEL_SLOTS as readonly string[]).includes(slot);

interface ActionRow extends Omit<PipelineAction, 'primary'> {
  when(f: Facts): boolean;
  primary(f: Facts): boolean;
}

interface Facts {
  S: boolean;
  G: boolean;
  R: boolean;
  A: boolean;
  C3: boolean;
  C4: boolean;
}

const yes = () => true;
const no = () => false;

// Tested in order; the first four that hold are the suggestions.
const NEXT_ACTIONS: ActionRow[] = [
  {
    label: 'AI 3D 生成',
    desc: '将图片转为 3D 模型',
    path: '/modeling/ai-generate',
    icon: '🧊',
    when: (f) => f.S && !f.G,
    primary: yes,
  },
  {
    label: '多视图生成',
    desc: '生成多角度视图提升精度',
    path: '/concept/multi-view',
    icon: '🔄',
    when: (f) => f.S && !f.G,
    primary: no,
  },
  {
    label: '模型修复',
    desc: '检测并修复模型问题',
    path: '/modeling/repair',
    icon: '🔧',
    when: (f) => f.A && !f.R,
    primary: yes,
  },
  {
    label: '格式转换',
    desc: '转换为 STL/OBJ/STEP 等格式',
    path: '/modeling/convert',
    icon: '🔄',
    when: (f) => f.A,
    primary: no,
  },
  {
    label: '模型掏空',
    desc: '挖空内部节省 60%+ 材料',
    path: '/modeling/hollow',
    icon: '🕳️',
    when: (f) => f.A,
    primary: no,
  },
  {
    label: '尺寸工具',
    desc: '缩放、标注、打印尺寸校验',
    path: '/modeling/size-tool',
    icon: '📏',
    when: (f) => f.A,
    primary: no,
  },
  {
    label: '切片参数',
    desc: '配置 3D 打印切片参数',
    path: '/printing/slice',
    icon: '🖨️',
    when: (f) => f.A && !f.C3,
    primary: (f) => f.R,
  },
  {
    label: 'Bambu 打印',
    desc: '局域网直连打印机下发切片',
    path: '/printing/bambu',
    icon: '📡',
    when: (f) => f.C3,
    primary: yes,
  },
  {
    label: 'STEP 转换',
    desc: '转换为 STEP 用于 CNC 加工',
    path: '/cnc/step-convert',
    icon: '📐',
    when: (f) => f.A && !f.C4,
    primary: no,
  },
  {
    label: '保存到模型库',
    desc: '将模型添加到资产管理',
    path: '/assets/models',
    icon: '📦',
    when: (f) => f.A,
    primary: no,
  },
  {
    label: '文生图',
    desc: '用 AI 生成概念图像',
    path: '/concept/text-to-image',
    icon: '📝',
    when: (f) => !f.S && !f.A,
    primary: yes,
  },
  {
    label: '图生 3D',
    desc: '上传照片生成 3D 模型',
    path: '/modeling/ai-generate',
    icon: '📸',
    when: (f) => !f.S && !f.A,
    primary: no,
  },
];

type SlotSetter =
  | 'setSourceImage'
  | 'setProcessedImage'
  | 'setGeneratedModel'
  | 'setRepairedModel'
  | 'setConvertedModel'
  | 'setHollowedModel'
  | 'setScaledModel'
  | 'setStepModel';
type TextSlot = Exclude<keyof PipelineData, 'multiViewImages'>;

// Which module a slot's first non-empty value completes.
const SETTERS: ReadonlyArray<readonly [SlotSetter, TextSlot, ModuleId | null]> = [
  ['setSourceImage', 'sourceImage', 'M1'],
  ['setProcessedImage', 'processedImage', null],
  ['setGeneratedModel', 'generatedModel', 'M2'],
  ['setRepairedModel', 'repairedModel', null],
  ['setConvertedModel', 'convertedModel', null],
  ['setHollowedModel', 'hollowedModel', null],
  ['setScaledModel', 'scaledModel', null],
  ['setStepModel', 'stepModel', 'M4'],
];

/** Makes the store; the app uses the one below, tests make fresh ones to see what a restart restores. */
export function createPipelineStore() {
  const store = create<PipelineState>()(
    persist(
      (set, get) => {
        const markCompleted = (module: ModuleId) =>
          set((s) => ({ completed: { ...s.completed, [module]: true }, lastActivity: now() }));

        const setters = Object.fromEntries(
          SETTERS.map(([name, slot, module]) => [
            name,
            (value: string | null) => {
              set((s) => ({
                data: { ...s.data, [slot]: value },
                ...(isModelSlot(slot) ? { modelTimes: withWriteTime(s.modelTimes, slot, value) } : {}),
                lastActivity: now(),
              }));
              if (module && filled(value)) markCompleted(module);
            },
          ]),
        ) as Pick<PipelineState, SlotSetter>;

        const pushWhen = (ok: () => boolean, module: ModuleId) => () => {
          if (ok()) set({ currentModule: module, lastActivity: now() });
        };
        const hasModel = () => get().getAvailableModel() !== '';

        return {
          ...defaultPipeline(),
          ownerId: null,
          ...setters,
          setMultiViewImages(value) {
            set((s) => ({ data: { ...s.data, multiViewImages: value }, lastActivity: now() }));
          },
          markCompleted,
          setCurrentModule(module) {
            set({ currentModule: module });
          },
          pushToImageTo3D: pushWhen(() => filled(get().data?.processedImage) || filled(get().data?.sourceImage), 'M2'),
          pushToMultiView: pushWhen(() => filled(get().data?.sourceImage), 'M1'),
          pushToRepair: pushWhen(hasModel, 'M2'),
          pushToConvert: pushWhen(hasModel, 'M2'),
          pushToSlice: pushWhen(hasModel, 'M3'),
          pushToCNC: pushWhen(hasModel, 'M4'),
          getAvailableModel() {
            return newestModel(get().data, get().modelTimes);
          },
          getNewestModelOf(slots) {
            return newestModel(get().data, get().modelTimes, slots);
          },
          getNextActions() {
            const { data, completed } = get();
            const facts: Facts = {
              S: filled(data?.sourceImage),
              G: filled(data?.generatedModel),
              R: filled(data?.repairedModel),
              A: get().getAvailableModel() !== '',
              C3: completed?.M3 === true,
              C4: completed?.M4 === true,
            };
            return NEXT_ACTIONS.filter((row) => row.when(facts))
              .slice(0, 4)
              .map(({ label, desc, path, icon, primary }) => ({ label, desc, path, icon, primary: primary(facts) }));
          },
          getStepStatus(module) {
            const { data, completed, currentModule } = get();
            if (completed?.[module as ModuleId] === true) return 'done';
            switch (module) {
              case 'M1':
                return filled(data?.sourceImage) ? 'done' : 'current';
              case 'M2':
                return filled(data?.sourceImage) && !filled(data?.generatedModel) ? 'current' : 'pending';
              case 'M3':
                return filled(data?.generatedModel) ? 'current' : 'pending';
              case 'M4':
                return filled(data?.generatedModel) || filled(data?.repairedModel) ? 'current' : 'pending';
              default:
                return currentModule === module ? 'current' : 'pending';
            }
          },
          reset() {
            set(defaultPipeline());
          },
        };
      },
      {
        name: PIPELINE_KEY,
        version: 0,
        storage: localJsonStorage,
        partialize: ({ data, modelTimes, completed, currentModule, lastActivity, ownerId }) => ({
          data,
          modelTimes,
          completed,
          currentModule,
          lastActivity,
          ownerId,
        }),
      },
    ),
  );
  // Hand-overs are the signed-in user's: another user finds the pipeline empty.
  ownedByUser(store, (s) => s.reset());
  return store;
}

export const usePipelineStore = createPipelineStore();
