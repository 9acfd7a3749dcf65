// The STEP conversion page's store: a mesh turned into a STEP solid next to it by "step_convert",
// followed through its own task events. Only the settings persist.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr, textOr } from '../../services/bridgeResult';
import { ownedByUser, resetKeeping } from '../formOwner';
import { localJsonStorage, oneOf } from '../persist';
import { usePipelineStore } from '../usePipelineStore';
import { CANCELLED_TEXT, createToolRuns, mergeRestored } from '../tools/toolRun';

export type SurfaceType = 'bspline' | 'nurbs' | 'analytic';
export type StepUnit = 'mm' | 'cm' | 'inch';

export interface StepConvertConfig {
  tolerance: number;
  surfaceType: SurfaceType;
  unit: StepUnit;
  mergeCoplanar: boolean;
}

export interface StepFacts {
  bbox?: { size: [number, number, number] };
  volume?: number;
  solid_count?: number;
  face_count?: number;
}

export interface StepConvertResult {
  outputPath: string;
  fileSize: number;
  surfaceCount: number;
  /** Milliseconds from the start to the complete event. */
  convertTime: number;
  facts?: StepFacts;
  engine: string;
  /** False for an open mesh written as a shell: not a solid, so it fills no pipeline slot. */
  closed: boolean;
}

interface StepConvertFields {
  modelPath: string | null;
  modelName: string;
  config: StepConvertConfig;
  converting: boolean;
  progress: number;
  currentPhase: string;
  result: StepConvertResult | null;
  error: string | null;
}

export interface StepConvertState extends StepConvertFields {
  setModelPath(path: string | null, name?: string): void;
  setConfig(changes: Partial<StepConvertConfig>): void;
  startConvert(): Promise<void>;
  reset(): void;
}

export const defaultStepConfig: StepConvertConfig = {
  tolerance: 0.01,
  surfaceType: 'bspline',
  unit: 'mm',
  mergeCoplanar: true,
};

/** The OpenCASCADE engines whose STEP files are real solids; anything else is the placeholder. */
const REAL_ENGINES = ['build123d', 'occt-faceted'];

export function stepEngineLabel(engine: string): { text: string; real: boolean } {
  return REAL_ENGINES.includes(engine)
    ? { text: 'OCCT 真实转换', real: true }
    : { text: 'Mock 占位(引擎未安装)', real: false };
}

function factsOf(value: unknown): StepFacts | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as StepFacts) : undefined;
}

const initial: StepConvertFields = {
  modelPath: null,
  modelName: '',
  config: defaultStepConfig,
  converting: false,
  progress: 0,
  currentPhase: '',
  result: null,
  error: null,
};

export const useStepConvertStore = create<StepConvertState>()(
  persist(
    (set, get) => {
      const runs = createToolRuns<StepConvertFields>(set, {
        tag: 'StepConvert',
        words: {
          started: { converting: true, progress: 0, error: null, result: null, currentPhase: '' },
          finished: { converting: false, progress: 100, currentPhase: '转换完成' },
          failed: (error) => ({ converting: false, error, currentPhase: '转换失败' }),
        },
      });
      return {
        ...initial,
        setModelPath: (path, name) => {
          // The STEP file and its figures belong to the model they were made from: another model
          // shows none, and a late result of the former one must not land beside it.
          runs.supersede();
          set({
            modelPath: path,
            modelName: name ?? '',
            converting: false,
            progress: 0,
            currentPhase: '',
            result: null,
            error: null,
          });
        },
        setConfig: (changes) => set({ config: { ...get().config, ...changes } }),
        reset: () => {
          runs.supersede();
          set({ ...initial });
        },
        startConvert: async () => {
          const { modelPath, config } = get();
          const run = runs.start();
          run.write(runs.words.started);
          await runs.follow(run, {
            options: {
              action: 'step_convert',
              params: {
                input: modelPath ?? undefined,
                tolerance: config.tolerance,
                surfaceType: config.surfaceType,
                mergeCoplanar: config.mergeCoplanar,
                unit: config.unit,
              },
            },
            progress: (e) => ({ progress: numberOr(e.percent) ?? get().progress, currentPhase: textOr(e.phase) ?? '' }),
            complete(e) {
              const result: StepConvertResult = {
                outputPath: textOr(e.output_path) ?? '',
                fileSize: numberOr(e.file_size) ?? 0,
                surfaceCount: numberOr(e.surface_count) ?? 0,
                convertTime: run.elapsedSeconds() * 1000,
                facts: factsOf(e.facts),
                engine: textOr(e.engine) ?? 'mock',
                closed: e.closed !== false,
              };
              run.finish({ result });
              // An open shell is shown, not handed on as a solid.
              if (result.closed)
                run.handOver({ slot: () => usePipelineStore.getState().setStepModel(result.outputPath) });
            },
            failed: ({ code, message }) => ({ text: code === 'CANCELLED' ? CANCELLED_TEXT : `[${code}] ${message}` }),
          });
        },
      };
    },
    {
      name: 'halvard-step-convert',
      storage: localJsonStorage,
      partialize: (s) => ({ config: s.config }),
      merge: mergeRestored<StepConvertState>([], undefined, {
        config: { surfaceType: oneOf(['bspline', 'nurbs', 'analytic']), unit: oneOf(['mm', 'cm', 'inch']) },
      }),
    },
  ),
);

// The model and its STEP result are the user's; the conversion settings stay.
ownedByUser(useStepConvertStore, resetKeeping('config'));
