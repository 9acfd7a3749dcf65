// The comparison page's slots: up to four pipeline models with the metrics their viewers measured.
import { create } from 'zustand';
import { fmtPercent } from '../../services/units';
import { ownedByUser } from '../formOwner';
import { usePipelineStore, type PipelineData } from '../usePipelineStore';

export const MAX_COMPARE_SLOTS = 4;

export type SlotColor = 'blue' | 'emerald' | 'amber' | 'purple';
/** Indexed by the number of slots before the one being added, so a colour follows a position. */
export const SLOT_COLORS: readonly SlotColor[] = ['blue', 'emerald', 'amber', 'purple'];

export type CompareRenderMode = 'solid' | 'wireframe' | 'both';

export interface SlotMetrics {
  faceCount: number;
  vertexCount: number;
  dimensions: { width: number; height: number; depth: number };
  volume?: number;
  watertight?: boolean;
}

/** What a viewer reports once its model is loaded; the viewer's own type has the same shape. */
export interface ViewerMeasure {
  faceCount: number;
  vertexCount: number;
  boundingBox: { width: number; height: number; depth: number };
  volume?: number;
  watertight?: boolean;
}

export interface CompareSlot {
  id: string;
  label: string;
  modelPath: string;
  color: SlotColor;
  source: string;
  metrics?: SlotMetrics;
}

export interface PipelineStage {
  label: string;
  field: keyof Pick<
    PipelineData,
    'generatedModel' | 'repairedModel' | 'convertedModel' | 'hollowedModel' | 'scaledModel'
  >;
  source: string;
}

export const PIPELINE_STAGES: readonly PipelineStage[] = [
  { label: 'AI 生成', field: 'generatedModel', source: 'AI 3D 生成' },
  { label: '修复后', field: 'repairedModel', source: '模型修复' },
  { label: '转换后', field: 'convertedModel', source: '格式转换' },
  { label: '掏空后', field: 'hollowedModel', source: '模型掏空' },
  { label: '缩放后', field: 'scaledModel', source: '尺寸工具' },
];

/** The scaled model loads with the pipeline but is not offered by hand. */
const ADDABLE_STAGES = PIPELINE_STAGES.slice(0, 4);

interface ModelCompareState {
  slots: CompareSlot[];
  renderMode: CompareRenderMode;
  loadFromPipeline(): void;
  addSlot(label: string, modelPath: string, source: string): void;
  removeSlot(id: string): void;
  clearSlots(): void;
  updateSlotMetrics(id: string, metrics: ViewerMeasure): void;
  setRenderMode(mode: CompareRenderMode): void;
}

function makeSlot(position: number, label: string, modelPath: string, source: string): CompareSlot {
  return {
    id: `slot-${position}-${Date.now()}`,
    label,
    modelPath,
    color: SLOT_COLORS[position],
    source,
  };
}

export const useModelCompareStore = create<ModelCompareState>()((set) => ({
  slots: [],
  renderMode: 'solid',
  loadFromPipeline: () => {
    const data = usePipelineStore.getState().data;
    const slots: CompareSlot[] = [];
    for (const stage of PIPELINE_STAGES) {
      const path = data[stage.field];
      if (!path || slots.length >= MAX_COMPARE_SLOTS) continue;
      slots.push(makeSlot(slots.length, stage.label, path, stage.source));
    }
    set({ slots });
  },
  addSlot: (label, modelPath, source) =>
    set((s) =>
      s.slots.length >= MAX_COMPARE_SLOTS
        ? s
        : { slots: [...s.slots, makeSlot(s.slots.length, label, modelPath, source)] },
    ),
  removeSlot: (id) => set((s) => ({ slots: s.slots.filter((slot) => slot.id !== id) })),
  clearSlots: () => set({ slots: [] }),
  updateSlotMetrics: (id, m) =>
    set((s) => ({
      slots: s.slots.map((slot) =>
        slot.id === id
          ? {
              ...slot,
              metrics: {
                faceCount: m.faceCount,
                vertexCount: m.vertexCount,
                dimensions: { ...m.boundingBox },
                volume: m.volume,
                watertight: m.watertight,
              },
            }
          : slot,
      ),
    })),
  setRenderMode: (renderMode) => set({ renderMode }),
}));

ownedByUser(useModelCompareStore, (_s, store) => store.setState({ slots: [], renderMode: 'solid' }), {
  atSignOut: true,
});

/** Stages the add buttons offer: set in the pipeline and not shown by any slot yet. */
export function addCandidates(data: PipelineData, slots: readonly CompareSlot[]): PipelineStage[] {
  if (slots.length >= MAX_COMPARE_SLOTS) return [];
  const shown = new Set(slots.map((s) => s.modelPath));
  return ADDABLE_STAGES.filter((stage) => {
    const path = data[stage.field];
    return !!path && !shown.has(path);
  });
}

export interface DiffChip {
  text: string;
  tone: 'grey' | 'red' | 'green';
}

function chip(label: string, base: number, compare: number): DiffChip | null {
  if (base === 0) return null;
  const d = ((compare - base) / base) * 100;
  const tone = Math.abs(d) < 0.5 ? 'grey' : d > 0 ? 'red' : 'green';
  return { text: `${label} ${fmtPercent(d, 1, true)}`, tone };
}

/**
 * The second slot against the first; null when there is no pair with metrics. Only these four
 * figures are compared: depth and vertex count add little beside them.
 */
export function differenceChips(slots: readonly CompareSlot[]): DiffChip[] | null {
  const [base, compare] = slots;
  if (!base?.metrics || !compare?.metrics) return null;
  const a = base.metrics;
  const b = compare.metrics;
  const chips = [
    chip('面数', a.faceCount, b.faceCount),
    chip('宽度', a.dimensions.width, b.dimensions.width),
    chip('高度', a.dimensions.height, b.dimensions.height),
    a.volume !== undefined && b.volume !== undefined ? chip('体积', a.volume, b.volume) : null,
  ];
  return chips.filter((c): c is DiffChip => c !== null);
}
