// The tool path page's store: "toolpath" run on a model with the path settings and the machining
// plan's matching tool, its G-code statistics and preview, and the export of the program the bridge
// wrote. Only the settings persist.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr, textOr } from '../../services/bridgeResult';
import { saveToolpathProgram, type ProgramSaveOutcome } from '../../services/toolpathProgram';
import { ownedByUser, resetKeeping } from '../formOwner';
import { localJsonStorage, oneOf } from '../persist';
import { createToolRuns, mergeRestored } from '../tools/toolRun';
import { useMachiningStrategyStore, type MachiningStrategy, type OperationType } from './useMachiningStrategyStore';

export type PathStrategy = 'adaptive' | 'contour' | 'pocket' | 'drill' | 'engrave';
export type LeadIn = 'none' | 'ramp' | 'helical';
export type LeadOut = 'none' | 'arc' | 'straight';

export interface ToolpathConfig {
  strategy: PathStrategy;
  stockOffset: number;
  clearanceHeight: number;
  retractHeight: number;
  leadIn: LeadIn;
  leadOut: LeadOut;
}

export interface ToolpathStats {
  totalLines: number;
  rapidMoves: number;
  cuttingMoves: number;
  toolChanges: number;
  /** Minutes; 0 when the bridge gave none. */
  estimatedTime: number;
  /** Grams removed; 0 when the bridge gave none. */
  estimatedMaterial: number;
}

export type GcodeKind = 'gcode' | 'nc';

/**
 * How an export ended: "not-generated" before a completed run, "missing" when the run left no
 * program to save (no file, an empty one, or a simulated run's), else the save dialog's outcome.
 */
export type GcodeExportOutcome = ProgramSaveOutcome | 'not-generated';

export const defaultToolpathConfig: ToolpathConfig = {
  strategy: 'adaptive',
  stockOffset: 2,
  clearanceHeight: 10,
  retractHeight: 5,
  leadIn: 'ramp',
  leadOut: 'arc',
};

export const PREVIEW_LINES = 50;

/** The machining operation whose cutting values suit each path strategy. */
const PLAN_OPERATION: Record<PathStrategy, OperationType> = {
  drill: 'drilling',
  contour: 'contouring',
  engrave: 'contouring',
  adaptive: 'roughing',
  pocket: 'roughing',
};

/** The plan's strategy a run uses: the first of the matching operation, else the plan's first. */
export function planStrategyFor(
  strategies: readonly MachiningStrategy[],
  path: PathStrategy,
): MachiningStrategy | undefined {
  return strategies.find((s) => s.operationType === PLAN_OPERATION[path]) ?? strategies[0];
}

/** The request's config: the path settings, and the plan's tool and cutting values when there is a plan. */
export function toolpathRequestConfig(config: ToolpathConfig, plan: MachiningStrategy | undefined) {
  if (!plan) return { ...config };
  const { type, diameter, fluteCount } = plan.tool;
  return {
    ...config,
    tool: { type, diameter, fluteCount },
    spindleSpeed: plan.spindleSpeed,
    feedRate: plan.feedRate,
    depthOfCut: plan.depthOfCut,
    stepOver: plan.stepOver,
  };
}

export function statsOf(value: unknown): ToolpathStats {
  const raw = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const n = (key: string) => numberOr(raw[key]) ?? 0;
  return {
    totalLines: n('total_lines'),
    rapidMoves: n('rapid_moves'),
    cuttingMoves: n('cutting_moves'),
    toolChanges: n('tool_changes') || 1,
    estimatedTime: n('estimated_time'),
    estimatedMaterial: n('estimated_material'),
  };
}

const exportBaseName = (modelName: string) => modelName || 'toolpath';

/** The export's file name: the model's name (or "toolpath"), "." and the kind. */
export function gcodeFileName(modelName: string, kind: GcodeKind): string {
  return `${exportBaseName(modelName)}.${kind === 'nc' ? 'nc' : 'gcode'}`;
}

interface ToolpathFields {
  modelPath: string | null;
  modelName: string;
  config: ToolpathConfig;
  generating: boolean;
  progress: number;
  generated: boolean;
  error: string | null;
  stats: ToolpathStats | null;
  gcodePreview: string[];
  engine: string | null;
  /** The program file the last completed run wrote; the export saves it. */
  outputPath: string | null;
  /** The model that program was made from; the export is named after it. */
  programModelName: string;
  /** The plan strategy the last request carried, or null when the bridge's defaults applied. */
  planStrategyId: string | null;
}

export interface ToolpathState extends ToolpathFields {
  setModelPath(path: string | null, name?: string): void;
  setConfig(changes: Partial<ToolpathConfig>): void;
  generate(): Promise<void>;
  exportGcode(kind: GcodeKind): Promise<GcodeExportOutcome>;
  clear(): void;
  reset(): void;
}

const initial: ToolpathFields = {
  modelPath: null,
  modelName: '',
  config: defaultToolpathConfig,
  generating: false,
  progress: 0,
  generated: false,
  error: null,
  stats: null,
  gcodePreview: [],
  engine: null,
  outputPath: null,
  programModelName: '',
  planStrategyId: null,
};

const idleRun = { generating: false, progress: 0 };

export const useToolpathStore = create<ToolpathState>()(
  persist(
    (set, get) => {
      const runs = createToolRuns<ToolpathFields>(set, {
        tag: 'Toolpath',
        words: {
          started: { generating: true, progress: 0, generated: false, stats: null, error: null },
          finished: { generating: false, progress: 100, generated: true },
          failed: (error) => ({ ...idleRun, error }),
        },
      });
      return {
        ...initial,
        setModelPath: (path, name) => {
          // A late result of the former model must not land beside the new one.
          if (get().generating) {
            runs.supersede();
            set(idleRun);
          }
          set({ modelPath: path, modelName: name ?? '' });
        },
        setConfig: (changes) => set({ config: { ...get().config, ...changes } }),
        exportGcode: async (kind) => {
          const { generated, outputPath, engine, gcodePreview, programModelName } = get();
          if (!generated) return 'not-generated';
          // A simulated run's file is no program for a machine; nor is a run that wrote no lines.
          if (!outputPath || engine === 'mock' || gcodePreview.length === 0) return 'missing';
          return saveToolpathProgram(outputPath, exportBaseName(programModelName), kind);
        },
        clear: () => {
          runs.supersede();
          set({ ...idleRun, generated: false, stats: null, gcodePreview: [], engine: null, outputPath: null });
        },
        reset: () => {
          runs.supersede();
          set({ ...initial });
        },
        generate: async () => {
          const { modelPath, modelName, config } = get();
          const run = runs.start();
          const plan = planStrategyFor(useMachiningStrategyStore.getState().strategies, config.strategy);
          run.write(runs.words.started);
          run.write({ planStrategyId: plan?.id ?? null });
          await runs.follow(run, {
            options: {
              action: 'toolpath',
              params: { input: modelPath ?? undefined, config: toolpathRequestConfig(config, plan) },
            },
            progress: (e) => ({ progress: numberOr(e.percent) ?? get().progress }),
            complete: (e) =>
              run.finish({
                stats: statsOf(e.stats),
                gcodePreview: Array.isArray(e.gcode_lines) ? e.gcode_lines.slice(0, PREVIEW_LINES).map(String) : [],
                engine: textOr(e.engine),
                outputPath: textOr(e.output_path) ?? null,
                programModelName: modelName,
              }),
            failed: ({ code, message }) => ({ text: message || `[${code}]` }),
          });
        },
      };
    },
    {
      name: 'halvard-toolpath',
      storage: localJsonStorage,
      partialize: (s) => ({ config: s.config }),
      merge: mergeRestored<ToolpathState>([], undefined, {
        config: {
          strategy: oneOf(['adaptive', 'contour', 'pocket', 'drill', 'engrave']),
          leadIn: oneOf(['none', 'ramp', 'helical']),
          leadOut: oneOf(['none', 'arc', 'straight']),
        },
      }),
    },
  ),
);

// The model, the program and its preview are the user's; the tool-path settings stay.
ownedByUser(useToolpathStore, resetKeeping('config'));
