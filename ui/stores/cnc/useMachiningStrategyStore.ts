// The machining strategy page's store: a plan of CNC operations, their tools, materials and cutting
// values, and the saved tool presets. Nothing is computed from the model; everything persists.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage } from '../persist';
import { listOf, mergeRestored, nullOr, recordOf } from '../tools/toolRun';

export type OperationType = 'roughing' | 'finishing' | 'drilling' | 'contouring';
export type ToolType = 'endmill' | 'ballnose' | 'bullnose' | 'drill';
export type MaterialKey = 'aluminum' | 'steel' | 'brass' | 'copper' | 'wood' | 'acrylic' | 'custom';

export interface MachiningTool {
  type: ToolType;
  diameter: number;
  fluteCount: number;
  length: number;
}

export interface MachiningMaterial {
  type: MaterialKey;
  hardness: number;
  cuttingSpeed: number;
  feedPerTooth: number;
}

export interface MachiningStrategy {
  id: string;
  operationType: OperationType;
  tool: MachiningTool;
  material: MachiningMaterial;
  spindleSpeed: number;
  feedRate: number;
  depthOfCut: number;
  stepOver: number;
  coolantEnabled: boolean;
}

export interface ToolPreset {
  id: string;
  name: string;
  tool: MachiningTool;
}

interface OperationInfo {
  type: OperationType;
  label: string;
  icon: string;
  tool: MachiningTool;
  spindleSpeed: number;
  feedRate: number;
  depthOfCut: number;
  stepOver: number;
}

/** The operations in the order the page offers them, with a new strategy's defaults. */
export const machiningOperations: readonly OperationInfo[] = [
  {
    type: 'roughing',
    label: '粗加工',
    icon: '⚒',
    tool: { type: 'endmill', diameter: 10, fluteCount: 4, length: 40 },
    spindleSpeed: 8000,
    feedRate: 2000,
    depthOfCut: 3,
    stepOver: 0.5,
  },
  {
    type: 'finishing',
    label: '精加工',
    icon: '✦',
    tool: { type: 'ballnose', diameter: 4, fluteCount: 4, length: 40 },
    spindleSpeed: 12000,
    feedRate: 1500,
    depthOfCut: 0.5,
    stepOver: 0.2,
  },
  {
    type: 'drilling',
    label: '钻孔',
    icon: '⊙',
    tool: { type: 'drill', diameter: 6, fluteCount: 2, length: 50 },
    spindleSpeed: 6000,
    feedRate: 500,
    depthOfCut: 5,
    stepOver: 0.2,
  },
  {
    type: 'contouring',
    label: '轮廓',
    icon: '◇',
    tool: { type: 'endmill', diameter: 10, fluteCount: 4, length: 40 },
    spindleSpeed: 6000,
    feedRate: 500,
    depthOfCut: 5,
    stepOver: 0.2,
  },
];

export const machiningMaterials: Readonly<
  Record<MaterialKey, { label: string; hardness: number; cuttingSpeed: number; feedPerTooth: number }>
> = {
  aluminum: { label: '铝合金', hardness: 60, cuttingSpeed: 250, feedPerTooth: 0.05 },
  steel: { label: '钢', hardness: 200, cuttingSpeed: 120, feedPerTooth: 0.03 },
  brass: { label: '黄铜', hardness: 100, cuttingSpeed: 200, feedPerTooth: 0.04 },
  copper: { label: '紫铜', hardness: 80, cuttingSpeed: 180, feedPerTooth: 0.04 },
  wood: { label: '木材', hardness: 20, cuttingSpeed: 400, feedPerTooth: 0.08 },
  acrylic: { label: '亚克力', hardness: 30, cuttingSpeed: 350, feedPerTooth: 0.06 },
  custom: { label: '自定义', hardness: 100, cuttingSpeed: 150, feedPerTooth: 0.04 },
};

export const toolTypeLabels: Readonly<Record<ToolType, string>> = {
  endmill: '立铣刀',
  ballnose: '球头刀',
  bullnose: '牛鼻刀',
  drill: '钻头',
};

export function operationInfo(type: OperationType): OperationInfo {
  return machiningOperations.find((o) => o.type === type) ?? machiningOperations[0];
}

function materialValues(type: MaterialKey): MachiningMaterial {
  const { hardness, cuttingSpeed, feedPerTooth } = machiningMaterials[type];
  return { type, hardness, cuttingSpeed, feedPerTooth };
}

/** A new strategy of that operation with its defaults, in aluminium with coolant on. */
export function createStrategy(operationType: OperationType): MachiningStrategy {
  const op = operationInfo(operationType);
  return {
    id: `strategy-${Date.now()}-${Math.random().toString(36).slice(2, 6).padEnd(4, '0')}`,
    operationType,
    tool: { ...op.tool },
    material: materialValues('aluminum'),
    spindleSpeed: op.spindleSpeed,
    feedRate: op.feedRate,
    depthOfCut: op.depthOfCut,
    stepOver: op.stepOver,
    coolantEnabled: true,
  };
}

/** S × Z × fz, to the nearest whole mm/min; never limited to the feed slider's range. */
export function computedFeedRate(s: MachiningStrategy): number {
  return Math.round(s.spindleSpeed * s.tool.fluteCount * s.material.feedPerTooth);
}

/** A model's name: the path's last segment without its last extension. */
export function modelNameOf(path: string): string {
  const file = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = file.lastIndexOf('.');
  return dot >= 0 ? file.slice(0, dot) : file;
}

interface MachiningStrategyFields {
  modelPath: string | null;
  modelName: string;
  strategies: MachiningStrategy[];
  editingIndex: number | null;
  toolPresets: ToolPreset[];
}

export interface MachiningStrategyState extends MachiningStrategyFields, OwnedFields {
  setModelPath(path: string, name?: string): void;
  addStrategy(operationType: OperationType): void;
  removeStrategy(id: string): void;
  updateStrategy(id: string, changes: Partial<Omit<MachiningStrategy, 'id'>>): void;
  moveStrategy(id: string, direction: 'up' | 'down'): void;
  setEditingIndex(index: number | null): void;
  updateTool(id: string, changes: Partial<MachiningTool>): void;
  updateMaterial(id: string, changes: Partial<MachiningMaterial>): void;
  saveToolPreset(name: string, tool: MachiningTool): void;
  removeToolPreset(id: string): void;
  applyToolPreset(strategyId: string, presetId: string): void;
  reset(): void;
}

const isTool = recordOf({ type: 'string', diameter: 'number', fluteCount: 'number', length: 'number' });
const isStrategy = recordOf({
  id: 'string',
  operationType: 'string',
  tool: isTool,
  material: recordOf({ type: 'string', hardness: 'number', cuttingSpeed: 'number', feedPerTooth: 'number' }),
  spindleSpeed: 'number',
  feedRate: 'number',
  depthOfCut: 'number',
  stepOver: 'number',
  coolantEnabled: 'boolean',
});

const initial: MachiningStrategyFields = {
  modelPath: null,
  modelName: '',
  strategies: [],
  editingIndex: null,
  toolPresets: [],
};

export const useMachiningStrategyStore = create<MachiningStrategyState>()(
  persist(
    (set, get) => {
      const change = (id: string, edit: (s: MachiningStrategy) => MachiningStrategy) =>
        set({ strategies: get().strategies.map((s) => (s.id === id ? edit(s) : s)) });
      return {
        ...initial,
        ownerId: null,
        setModelPath: (path, name) => set({ modelPath: path, modelName: name ?? '' }),
        addStrategy: (operationType) => set({ strategies: [...get().strategies, createStrategy(operationType)] }),
        removeStrategy: (id) => set({ strategies: get().strategies.filter((s) => s.id !== id), editingIndex: null }),
        updateStrategy: (id, changes) => change(id, (s) => ({ ...s, ...changes })),
        moveStrategy: (id, direction) => {
          const list = [...get().strategies];
          const from = list.findIndex((s) => s.id === id);
          const to = direction === 'up' ? from - 1 : from + 1;
          if (from < 0 || to < 0 || to >= list.length) return;
          [list[from], list[to]] = [list[to], list[from]];
          set({ strategies: list });
        },
        setEditingIndex: (index) => set({ editingIndex: index }),
        updateTool: (id, changes) => change(id, (s) => ({ ...s, tool: { ...s.tool, ...changes } })),
        updateMaterial: (id, changes) =>
          change(id, (s) => {
            const merged = { ...s.material, ...changes };
            const switched = changes.type !== undefined && changes.type !== s.material.type;
            return { ...s, material: switched ? materialValues(merged.type) : merged };
          }),
        saveToolPreset: (name, tool) =>
          set({ toolPresets: [...get().toolPresets, { id: `tp-${Date.now()}`, name, tool: { ...tool } }] }),
        removeToolPreset: (id) => set({ toolPresets: get().toolPresets.filter((p) => p.id !== id) }),
        applyToolPreset: (strategyId, presetId) => {
          const preset = get().toolPresets.find((p) => p.id === presetId);
          if (preset) change(strategyId, (s) => ({ ...s, tool: { ...preset.tool } }));
        },
        reset: () => set({ ...initial }),
      };
    },
    {
      name: 'halvard-machining-strategy',
      storage: localJsonStorage,
      merge: mergeRestored<MachiningStrategyState>([], undefined, {
        strategies: listOf(isStrategy),
        toolPresets: listOf(recordOf({ id: 'string', name: 'string', tool: isTool })),
        editingIndex: nullOr('number'),
      }),
    },
  ),
);

// The chosen model belongs to the user it was chosen for; the settings stay.
ownedByUser(useMachiningStrategyStore, () => useMachiningStrategyStore.setState({ modelPath: null, modelName: '' }));
