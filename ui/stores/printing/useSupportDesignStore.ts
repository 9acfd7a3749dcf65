// The support design page's store: type, density, contact size, overhang threshold and exclusion
// zones, run through "support_generate"; a failed run gives locally estimated figures marked "mock".
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr, textOr } from '../../services/bridgeResult';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage, oneOf } from '../persist';
import { createToolRuns, listOf, mergeRestored, recordOf } from '../tools/toolRun';

export type SupportType = 'tree' | 'line' | 'grid';

export interface SupportConfig {
  type: SupportType;
  /** 0 to 1. */
  density: number;
  /** mm */
  contactSize: number;
  /** Degrees. */
  overhangAngle: number;
  autoGenerate: boolean;
}

export interface ExcludeZone {
  id: string;
  x: number;
  y: number;
  z: number;
  /** mm */
  radius: number;
}

export interface SupportStats {
  supportCount: number;
  /** mm³ */
  supportVolume: number;
  /** g */
  materialIncrease: number;
  /** min */
  timeIncrease: number;
}

export const defaultSupportConfig: Readonly<SupportConfig> = Object.freeze({
  type: 'tree',
  density: 0.5,
  contactSize: 0.4,
  overhangAngle: 45,
  autoGenerate: false,
});

interface SupportFields extends SupportStats {
  modelPath: string | null;
  modelName: string;
  config: SupportConfig;
  excludeZones: ExcludeZone[];
  generating: boolean;
  /** The model the shown supports were planned for; the export names the plan after it. */
  planModelName: string;
  /** The settings the shown supports were planned with; the plan records them, not those changed since. */
  planSettings: { config: SupportConfig; excludeZones: ExcludeZone[] };
  generated: boolean;
  engine: string | null;
  /** The bridge's refusal of the last generation, shown in the red box. */
  error: string | null;
}

export interface SupportDesignState extends SupportFields, OwnedFields {
  setModelPath(path: string | null, name?: string): void;
  setConfig(partial: Partial<SupportConfig>): void;
  addExcludeZone(x: number, y: number, z: number, radius?: number): void;
  removeExcludeZone(id: string): void;
  generate(): Promise<void>;
  clearSupports(): void;
  reset(): void;
}

const noStats: SupportStats = { supportCount: 0, supportVolume: 0, materialIncrease: 0, timeIncrease: 0 };

const initialFields = (): SupportFields => ({
  modelPath: null,
  modelName: '',
  config: { ...defaultSupportConfig },
  excludeZones: [],
  ...noStats,
  generating: false,
  planModelName: '',
  planSettings: { config: { ...defaultSupportConfig }, excludeZones: [] },
  generated: false,
  engine: null,
  error: null,
});

/** Nearest integer, halves upwards. */
const round = (x: number) => Math.floor(x + 0.5);

/** The figures worked out without the bridge; always at least one support. */
export function localSupportEstimate(config: SupportConfig, zoneCount: number): SupportStats {
  const base = round(20 * config.density * (90 / config.overhangAngle));
  const supportCount = Math.max(1, base - 2 * zoneCount);
  const supportVolume = round(supportCount * 15 * config.density);
  return {
    supportCount,
    supportVolume,
    materialIncrease: round(supportVolume * 0.0012 * 10) / 10,
    timeIncrease: round(supportVolume * 0.003),
  };
}

export const useSupportDesignStore = create<SupportDesignState>()(
  persist(
    (set, get) => {
      // Without the bridge the figures are a local estimate, marked by the "mock" engine.
      const runs = createToolRuns<SupportFields>(set, {
        tag: 'SupportDesign',
        words: {
          started: { generating: true, error: null },
          finished: { generating: false, generated: true },
          // A refusal of the model is the answer; the earlier figures stay.
          failed: (error) => ({ generating: false, error }),
        },
      });
      return {
        ...initialFields(),
        ownerId: null,
        setModelPath(modelPath, modelName = '') {
          // The supports belong to the model they were planned for: another model shows none, and
          // a late plan of the former one must not land beside it.
          get().clearSupports();
          set({ modelPath, modelName });
        },
        setConfig: (partial) => set((s) => ({ config: { ...s.config, ...partial } })),
        addExcludeZone(x, y, z, radius = 5) {
          set((s) => ({ excludeZones: [...s.excludeZones, { id: 'zone-' + Date.now(), x, y, z, radius }] }));
        },
        removeExcludeZone: (id) => set((s) => ({ excludeZones: s.excludeZones.filter((z) => z.id !== id) })),
        async generate() {
          const { config, excludeZones, modelPath, modelName } = get();
          const planSettings = { config: { ...config }, excludeZones: excludeZones.map((z) => ({ ...z })) };
          await runs.run({
            action: 'support_generate',
            params: () => ({ input: modelPath ?? '', ...planSettings }),
            done: ({ data }, run) =>
              run.finish({
                supportCount: numberOr(data.support_count) ?? 0,
                supportVolume: numberOr(data.support_volume) ?? 0,
                materialIncrease: numberOr(data.material_increase) ?? 0,
                timeIncrease: numberOr(data.time_increase) ?? 0,
                engine: textOr(data.engine),
                planModelName: modelName,
                planSettings,
              }),
            standIn: () => ({
              ...localSupportEstimate(config, excludeZones.length),
              engine: 'mock',
              generating: false,
              generated: true,
              planModelName: modelName,
              planSettings,
            }),
          });
        },
        clearSupports() {
          runs.supersede();
          set({ ...noStats, generated: false, generating: false, engine: null, error: null });
        },
        reset() {
          runs.supersede();
          set(initialFields());
        },
      };
    },
    {
      name: 'halvard-support-design',
      storage: localJsonStorage,
      partialize: (s) => ({
        modelPath: s.modelPath,
        modelName: s.modelName,
        config: s.config,
        excludeZones: s.excludeZones,
        ownerId: s.ownerId,
      }),
      merge: mergeRestored<SupportDesignState>([], undefined, {
        config: { type: oneOf(['tree', 'line', 'grid']) },
        excludeZones: listOf(recordOf({ id: 'string', x: 'number', y: 'number', z: 'number', radius: 'number' })),
      }),
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(useSupportDesignStore, (s, store) => {
  s.setModelPath(null);
  s.clearSupports();
  store.setState({ planModelName: '', error: null });
});
