// The multi-colour page's store: the model's parts from "multicolor_detect" (eight mock parts when
// it fails), each part's colour, the palette, the user's named palettes and the AMS slot count.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { textOr } from '../../services/bridgeResult';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage, oneOf } from '../persist';
import { createToolRuns, listOf, mergeRestored, recordOf } from '../tools/toolRun';

export interface ColorPart {
  partId: string;
  partName: string;
  color: string;
}

export interface SavedPalette {
  id: string;
  name: string;
  colors: string[];
}

export type AmsSlots = 4 | 8 | 16;

export const DEFAULT_PALETTE: readonly string[] = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#8b5cf6',
  '#ec4899',
  '#ffffff',
  '#000000',
  '#6b7280',
  '#92400e',
];

export const MOCK_PART_NAMES = ['头部', '躯干', '左臂', '右臂', '左腿', '右腿', '底座', '配饰'];

interface MultiColorFields {
  modelPath: string | null;
  modelName: string;
  colorParts: ColorPart[];
  palette: string[];
  savedPalettes: SavedPalette[];
  amsSlots: AmsSlots;
  engine: string | null;
  /** The bridge's refusal of the model, shown in the red box. */
  error: string | null;
}

export interface MultiColorState extends MultiColorFields, OwnedFields {
  setModelPath(path: string | null, name?: string): void;
  setPartColor(partId: string, color: string): void;
  setPalette(colors: string[]): void;
  setAmsSlots(count: AmsSlots): void;
  randomColorize(): void;
  gradientColorize(): void;
  loadParts(): Promise<void>;
  savePalette(name: string): void;
  removePalette(id: string): void;
  reset(): void;
}

/**
 * A colour as typed, with the "#" added when missing; null unless it is "#" and six hexadecimal
 * digits (either case).
 */
export function normalizeHex(text: string): string | null {
  const hex = text.startsWith('#') ? text : '#' + text;
  return /^#[0-9a-fA-F]{6}$/.test(hex) ? hex : null;
}

export function mockColorParts(palette: readonly string[]): ColorPart[] {
  return MOCK_PART_NAMES.map((partName, i) => ({
    partId: `part-${i + 1}`,
    partName,
    color: palette.length ? palette[i % palette.length] : '#ffffff',
  }));
}

const initialFields = (): MultiColorFields => ({
  modelPath: null,
  modelName: '',
  colorParts: [],
  palette: [...DEFAULT_PALETTE],
  savedPalettes: [],
  amsSlots: 4,
  engine: null,
  error: null,
});

export const useMultiColorStore = create<MultiColorState>()(
  persist(
    (set, get) => {
      // A detection overtaken by another file or a reset does not write its parts.
      // Without the bridge the parts are stand-ins, marked by the "mock" engine.
      const runs = createToolRuns<MultiColorFields>(set, {
        tag: 'MultiColor',
        // A refusal of the model is shown as such, with no parts.
        words: { started: { error: null }, failed: (error) => ({ colorParts: [], engine: null, error }) },
      });
      return {
        ...initialFields(),
        ownerId: null,
        setModelPath(modelPath, modelName = '') {
          // The parts are the former model's: another model shows none until its own are found.
          runs.supersede();
          set({ modelPath, modelName, colorParts: [], engine: null, error: null });
        },
        setPartColor: (partId, color) =>
          set((s) => ({ colorParts: s.colorParts.map((p) => (p.partId === partId ? { ...p, color } : p)) })),
        setPalette: (colors) => set({ palette: [...colors] }),
        setAmsSlots: (amsSlots) => set({ amsSlots }),
        randomColorize() {
          const { palette } = get();
          if (!palette.length) return;
          set((s) => ({
            colorParts: s.colorParts.map((p) => ({ ...p, color: palette[Math.floor(Math.random() * palette.length)] })),
          }));
        },
        gradientColorize() {
          const { palette } = get();
          if (!palette.length) return;
          set((s) => ({ colorParts: s.colorParts.map((p, i) => ({ ...p, color: palette[i % palette.length] })) }));
        },
        async loadParts() {
          const { palette, modelPath, amsSlots } = get();
          await runs.run({
            action: 'multicolor_detect',
            params: () => ({ input: modelPath ?? '', amsSlots }),
            done({ data }, run) {
              const parts = Array.isArray(data.parts) ? data.parts : [];
              const colorParts = parts.map((entry: unknown, i: number) => {
                const e = entry !== null && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
                return {
                  partId: textOr(e.partId) ?? `part-${i + 1}`,
                  partName: textOr(e.partName) ?? `部件 ${i + 1}`,
                  color: textOr(e.color) ?? palette[0] ?? '#ffffff',
                };
              });
              run.finish({ colorParts, engine: textOr(data.engine) });
            },
            standIn: () => ({ colorParts: mockColorParts(palette), engine: 'mock' }),
          });
        },
        savePalette(name) {
          set((s) => ({
            savedPalettes: [...s.savedPalettes, { id: 'palette-' + Date.now(), name, colors: [...s.palette] }],
          }));
        },
        removePalette: (id) => set((s) => ({ savedPalettes: s.savedPalettes.filter((p) => p.id !== id) })),
        reset() {
          runs.supersede();
          set(initialFields());
        },
      };
    },
    {
      name: 'halvard-multi-color',
      storage: localJsonStorage,
      partialize: (s) => ({
        modelPath: s.modelPath,
        modelName: s.modelName,
        palette: s.palette,
        savedPalettes: s.savedPalettes,
        amsSlots: s.amsSlots,
        ownerId: s.ownerId,
      }),
      merge: mergeRestored<MultiColorState>([], undefined, {
        palette: listOf((c) => typeof c === 'string'),
        savedPalettes: listOf(recordOf({ id: 'string', name: 'string', colors: listOf((c) => typeof c === 'string') })),
        amsSlots: oneOf([4, 8, 16]),
      }),
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(useMultiColorStore, (s, store) => {
  s.setModelPath(null);
  store.setState({ colorParts: [], engine: null, error: null });
});
