// The build-plate page's store: the plate, the spacing and a queue of measured models, laid out by
// "platform_nesting". There is no local fallback: a failed layout keeps its message.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr, textOr } from '../../services/bridgeResult';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { runSidecar } from '../../services/sidecar';
import { modelExtension } from '../../services/toolOutput';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage } from '../persist';
import { createToolRuns, listOf, mergeRestored, recordOf, statusWords } from '../tools/toolRun';

export interface BedPreset {
  width: number;
  depth: number;
  height: number;
  label: string;
}

export const bedPresets: readonly BedPreset[] = [
  { width: 220, depth: 220, height: 250, label: 'Ender 3 (220×220)' },
  { width: 300, depth: 300, height: 400, label: 'CR-10 (300×300)' },
  { width: 250, depth: 210, height: 210, label: 'Prusa i3 MK3 (250×210)' },
  { width: 130, depth: 80, height: 165, label: 'Elegoo Mars (130×80)' },
  { width: 219, depth: 123, height: 250, label: 'Anycubic Photon Mono X (219×123)' },
  { width: 335, depth: 200, height: 300, label: 'Bambu X1 Carbon (335×200)' },
];

export interface QueueEntry {
  name: string;
  path: string;
  footprintW: number;
  footprintD: number;
  height: number;
  qty: number;
}

export interface PlacedItem {
  id: string;
  modelPath: string;
  name: string;
  x: number;
  y: number;
  rotation: number;
  footprintW: number;
  footprintD: number;
  height: number;
  quantity: number;
  color: string;
}

export interface LayoutResult {
  placed: PlacedItem[];
  overflow: string[];
  utilization: number;
  estimatedTime: number;
}

export type PrintBedStatus = 'idle' | 'loading' | 'success' | 'error';

interface PrintBedFields {
  bed: BedPreset;
  queue: QueueEntry[];
  spacing: number;
  result: LayoutResult | null;
  selectedId: string | null;
  status: PrintBedStatus;
  error: string | null;
  progress: number;
  phase: string;
  /** Models are being measured before they join the queue. */
  measuring: boolean;
}

export interface PrintBedState extends PrintBedFields, OwnedFields {
  setBedPreset(index: number): void;
  setSpacing(mm: number): void;
  addToQueue(name: string, path: string, width: number, depth: number, height: number, qty?: number): void;
  /** Measures the models one after another and queues each that could be measured. */
  addMeasured(paths: string[], nameOf: (path: string) => string): Promise<void>;
  /** Ends the measuring: nothing more it measures is queued. */
  stopMeasuring(): void;
  removeFromQueue(position: number): void;
  clearQueue(): void;
  selectItem(id: string | null): void;
  reset(): void;
  runNesting(): Promise<void>;
}

export const EMPTY_QUEUE_ERROR = '请先添加模型到队列';

const initialFields = (): PrintBedFields => ({
  bed: { ...bedPresets[0] },
  queue: [],
  spacing: 5,
  result: null,
  selectedId: null,
  status: 'idle',
  error: null,
  progress: 0,
  phase: '',
  measuring: false,
});

/** The grid lines of a plate side: every 50 mm inside it. */
export function gridLines(sizeMm: number): number[] {
  return Array.from({ length: Math.floor(sizeMm / 50) }, (_, i) => (i + 1) * 50);
}

/** An item's label in the drawing, or null when the drawn box is too small for one. */
export function itemLabel(name: string, drawnW: number, drawnD: number): { text: string; size: number } | null {
  if (!(drawnW > 30 && drawnD > 20)) return null;
  const chars = Array.from(name);
  const text = chars.length > 10 ? chars.slice(0, 10).join('') + '…' : name;
  return { text, size: Math.min(11, drawnW / 6) };
}

export interface Footprint {
  width: number;
  depth: number;
  height: number;
}

/**
 * A model's bounding box as it stands on the plate: glTF stands on its Y axis (footprint x × z,
 * height y), the other formats on Z (x × y, height z).
 */
export function footprintOf(path: string, box: { x: number; y: number; z: number }): Footprint {
  const gltf = ['glb', 'gltf'].includes(modelExtension(path));
  return gltf ? { width: box.x, depth: box.z, height: box.y } : { width: box.x, depth: box.y, height: box.z };
}

/** Measures a model with the size tool; rejects with the bridge's message when it cannot. */
export async function measureFootprint(path: string): Promise<Footprint> {
  const { data } = await runSidecar({
    action: 'size_tool',
    params: {
      input: path,
      operation: 'analyze',
      scale_factor: 1,
      unit: 'mm',
      input_unit: 'auto',
      validate_for_print: false,
      min_wall_thickness: 0.8,
    },
  });
  const o =
    data.original !== null && typeof data.original === 'object' ? (data.original as Record<string, unknown>) : {};
  const [x, y, z] = [numberOr(o.width), numberOr(o.height), numberOr(o.depth)];
  if (x === null || y === null || z === null || !(x > 0 && y > 0 && z >= 0)) throw new Error('尺寸引擎未返回包围盒');
  const round1 = (v: number) => Math.round(v * 10) / 10;
  const f = footprintOf(path, { x, y, z });
  return { width: round1(f.width), depth: round1(f.depth), height: round1(f.height) };
}

function toPlaced(value: unknown, index: number): PlacedItem {
  const e = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const n = (v: unknown) => numberOr(v) ?? 0;
  return {
    id: e.id === undefined || e.id === null ? `item-${index + 1}` : String(e.id),
    modelPath: textOr(e.model_path) ?? '',
    name: textOr(e.name) ?? '',
    x: n(e.x),
    y: n(e.y),
    rotation: n(e.rotation),
    footprintW: n(e.footprint_w),
    footprintD: n(e.footprint_d),
    height: n(e.height),
    quantity: numberOr(e.quantity) ?? 1,
    color: textOr(e.color) ?? '#3b82f6',
  };
}

export function toLayoutResult(data: Record<string, unknown>): LayoutResult {
  return {
    placed: Array.isArray(data.placed) ? data.placed.map(toPlaced) : [],
    overflow: Array.isArray(data.overflow) ? data.overflow.map(String) : [],
    utilization: numberOr(data.utilization) ?? 0,
    estimatedTime: numberOr(data.estimated_time) ?? 0,
  };
}

export const usePrintBedStore = create<PrintBedState>()(
  persist(
    (set, get) => {
      // A plate change, a cleared queue or a reset leaves an older layout nowhere to land.
      const runs = createToolRuns<PrintBedFields>(set, {
        tag: 'PrintBed',
        words: statusWords('loading', 'success', 'error', '启动排版引擎…'),
      });
      const drop = () => {
        if (get().status === 'loading') set({ status: 'idle', progress: 0, phase: '' });
        runs.supersede();
      };
      // A reset or a page left ends the measuring: what it still measures joins no queue.
      let measuringRound = 0;
      const stopMeasuring = () => {
        measuringRound++;
        set({ measuring: false });
      };
      return {
        ...initialFields(),
        ownerId: null,
        setBedPreset(index) {
          drop();
          set({ bed: { ...(bedPresets[index] ?? bedPresets[0]) }, result: null, selectedId: null });
        },
        setSpacing: (spacing) => set({ spacing }),
        addToQueue(name, path, footprintW, footprintD, height, qty = 1) {
          set((s) => ({ queue: [...s.queue, { name, path, footprintW, footprintD, height, qty }] }));
        },
        async addMeasured(paths, nameOf) {
          const round = ++measuringRound;
          set({ measuring: true });
          for (const path of paths) {
            const name = nameOf(path);
            try {
              const f = await measureFootprint(path);
              if (round !== measuringRound) return;
              get().addToQueue(name, path, f.width, f.depth, f.height, 1);
            } catch (e) {
              if (round !== measuringRound) return;
              toast.error('无法测量模型尺寸：' + name + '：' + messageOf(e));
            }
          }
          if (round === measuringRound) set({ measuring: false });
        },
        stopMeasuring,
        removeFromQueue: (position) => set((s) => ({ queue: s.queue.filter((_, i) => i !== position) })),
        clearQueue() {
          drop();
          set({ queue: [], result: null, selectedId: null });
        },
        selectItem: (selectedId) => set({ selectedId }),
        reset() {
          runs.supersede();
          stopMeasuring();
          set(initialFields());
        },
        async runNesting() {
          const { queue, bed, spacing } = get();
          if (queue.length === 0) {
            runs.supersede();
            set({ status: 'error', error: EMPTY_QUEUE_ERROR });
            return;
          }
          await runs.run({
            action: 'platform_nesting',
            // A model at a web address (an AI result) is laid out from its local copy: the bridge
            // reads local files only. The queue keeps the address the user added.
            inputs: queue.map((q) => q.path),
            params: (local) => ({
              models: queue.map((q, i) => ({
                path: local[i],
                name: q.name,
                width: q.footprintW,
                depth: q.footprintD,
                height: q.height,
                qty: q.qty,
              })),
              bed_width: bed.width,
              bed_depth: bed.depth,
              bed_height: bed.height,
              spacing,
            }),
            done: ({ data }, run) => run.finish({ result: toLayoutResult(data), selectedId: null }),
          });
        },
      };
    },
    {
      name: 'halvard-print-bed',
      storage: localJsonStorage,
      partialize: (s) => ({ bed: s.bed, spacing: s.spacing, queue: s.queue, ownerId: s.ownerId }),
      merge: mergeRestored<PrintBedState>([], undefined, {
        queue: listOf(
          recordOf({
            name: 'string',
            path: 'string',
            footprintW: 'number',
            footprintD: 'number',
            height: 'number',
            qty: 'number',
          }),
        ),
      }),
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(usePrintBedStore, (s, store) => {
  s.stopMeasuring();
  s.clearQueue();
  store.setState({ error: null });
});
