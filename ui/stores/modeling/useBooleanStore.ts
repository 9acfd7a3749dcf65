// The boolean page's store: union, intersection or difference of two models by the "boolean"
// bridge action. Only the chosen operation outlives a restart.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { booleanOr, numberOr, textOr } from '../../services/bridgeResult';
import { lastSegment } from '../../services/toolOutput';
import { ownedByUser, resetKeeping } from '../formOwner';
import { localJsonStorage, oneOf, overDefaults } from '../persist';
import { createToolRuns, pageModel, statusWords, type HandedModel } from '../tools/toolRun';

export type BooleanOperation = 'union' | 'intersection' | 'difference';
export type BooleanStatus = 'idle' | 'loading' | 'success' | 'error';

export const BOOLEAN_OPERATIONS: ReadonlyArray<{
  key: BooleanOperation;
  icon: string;
  label: string;
  description: string;
}> = [
  { key: 'union', icon: '⊕', label: '并集', description: '合并两个模型为一个整体' },
  { key: 'intersection', icon: '⊗', label: '交集', description: '仅保留两个模型重叠的部分' },
  { key: 'difference', icon: '⊖', label: '差集', description: '从模型 A 中减去模型 B 的体积' },
];

const OPERATION_KEYS = BOOLEAN_OPERATIONS.map((o) => o.key);

export const operationOf = (key: BooleanOperation) => BOOLEAN_OPERATIONS.find((o) => o.key === key)!;

/** A figure the engine left out is null, so the page shows "—" rather than a made-up value. */
export interface BooleanResult {
  outputPath: string | null;
  faceCount: number | null;
  volumeCm3: number | null;
  facesA: number | null;
  facesB: number | null;
  watertight: boolean | null;
  /** The engine the bridge names; none means no badge, not a guessed one. */
  engine: string | null;
  /** Seconds: the engine's own figure, else measured from start to completion. */
  elapsed: number;
}

interface BooleanFields {
  inputA: string;
  nameA: string;
  inputB: string;
  nameB: string;
  operation: BooleanOperation;
  result: BooleanResult | null;
  /** Model A of the result (a change of either model clears the result). */
  madeFrom: string | null;
  status: BooleanStatus;
  error: string | null;
  progress: number;
  phase: string;
}

export interface BooleanState extends BooleanFields {
  setInputA(path: string, name: string): void;
  setInputB(path: string, name: string): void;
  setOperation(operation: BooleanOperation): void;
  reset(): void;
  execute(): Promise<void>;
}

const initialFields = (): BooleanFields => ({
  inputA: '',
  nameA: '',
  inputB: '',
  nameB: '',
  operation: 'union',
  result: null,
  madeFrom: null,
  status: 'idle',
  error: null,
  progress: 0,
  phase: '',
});

export function booleanResult(data: Record<string, unknown>, elapsed: number): BooleanResult {
  return {
    outputPath: textOr(data.output_path),
    faceCount: numberOr(data.face_count),
    volumeCm3: numberOr(data.volume_cm3),
    facesA: numberOr(data.faces_a),
    facesB: numberOr(data.faces_b),
    watertight: booleanOr(data.watertight),
    engine: textOr(data.engine),
    elapsed,
  };
}

/** The name a chosen model is shown by: its last path segment (a web address's, decoded), extension kept. */
export function booleanModelName(path: string): string {
  return lastSegment(path) || path;
}

export const useBooleanStore = create<BooleanState>()(
  persist(
    (set, get) => {
      // Another model or operation makes a running run's answer belong to inputs no longer shown.
      const runs = createToolRuns<BooleanFields>(set, {
        tag: 'Boolean',
        words: statusWords('loading', 'success', 'error', '启动布尔运算引擎…'),
      });
      const changeInputs = (change: Partial<BooleanFields>) => {
        runs.supersede();
        set({ ...change, result: null, madeFrom: null, status: 'idle', progress: 0, phase: '' });
      };
      return {
        ...initialFields(),
        setInputA: (path, name) => changeInputs({ inputA: path, nameA: name }),
        setInputB: (path, name) => changeInputs({ inputB: path, nameB: name }),
        setOperation: (operation) => changeInputs({ operation }),
        reset() {
          runs.supersede();
          set(initialFields());
        },
        async execute() {
          const { inputA, inputB, operation } = get();
          if (!inputA || !inputB) {
            set({ status: 'error', error: '请选择两个模型文件' });
            return;
          }
          // The earlier result stays on screen until this run ends: a failure shows beside it.
          await runs.run({
            action: 'boolean',
            // Pipeline models may be web addresses: the bridge gets local copies.
            inputs: [inputA, inputB],
            params: ([a, b]) => ({ input_a: a, input_b: b, operation }),
            done: ({ data, elapsed }, run) => run.finish({ result: booleanResult(data, elapsed), madeFrom: inputA }),
          });
        },
      };
    },
    {
      name: 'halvard-boolean',
      storage: localJsonStorage,
      partialize: (s) => ({ operation: s.operation }) as unknown as BooleanState,
      // An operation this version does not know comes back as the default one.
      merge: (stored, current) => ({
        ...current,
        ...overDefaults(stored, { operation: initialFields().operation }, { operation: oneOf(OPERATION_KEYS) }),
      }),
    },
  ),
);

// Both models, the result and its error are the user's; the operation stays.
ownedByUser(useBooleanStore, resetKeeping('operation'));

/** The model the page hands on: the result made from the models shown, else model A. */
export function booleanHandOn(s: BooleanState): HandedModel | null {
  return pageModel({ path: s.result?.outputPath, madeFrom: s.madeFrom }, s.inputA, s.nameA);
}
