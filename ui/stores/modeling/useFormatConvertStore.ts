/**
 * The local format conversion: one conversion at a time through the host's queue, its steps,
 * statistics, log and result, kept for the whole run of the app (not persisted), so a conversion
 * goes on while another page is shown. The first terminal event of a run decides its outcome.
 */
import { create } from 'zustand';
import {
  cancelModelConvert,
  convertErrorSeverity,
  startWatchedConvert,
  type ConvertErrorSeverity,
  type ConvertParams,
} from '../../services/convert';
import { ownedByUser } from '../formOwner';
import { usePipelineStore } from '../usePipelineStore';
import { datedOutputDir } from '../useSettingsStore';
import { createToolRuns, pageModel, runDuration, type HandedModel } from '../tools/toolRun';

export const MAX_CONVERT_LOG_LINES = 500;
export const CONVERT_STEP_LABELS = ['验证', '解析', '分析', '优化', '转换', '后处理', '输出'] as const;

export type ConvertStatus = 'idle' | 'running' | 'completed' | 'failed' | 'cancelled';

export interface ConvertStats {
  /** Null when the bridge sent no number. */
  faces: number | null;
  vertices: number | null;
  watertight: boolean | null;
}

export interface ConvertResult {
  stl_path: string | null;
  glb_path: string | null;
  step_path: string | null;
  /** Seconds: the bridge's own figure, else the time this page measured. */
  elapsed: number;
}

interface ConvertFields {
  taskId: string | null;
  status: ConvertStatus;
  progress: number;
  currentPhase: string;
  /** Null when the last progress event carried no step. */
  currentStep: number | null;
  totalSteps: number | null;
  logs: string[];
  stats: ConvertStats | null;
  result: ConvertResult | null;
  /** The model the result was converted from. */
  madeFrom: string | null;
  error: string | null;
  errorCode: string | null;
  errorSeverity: ConvertErrorSeverity | null;
}

export interface ConvertState extends ConvertFields {
  /** The model chosen for the next conversion ("" for none); a run or a reset leaves it. */
  inputPath: string;
  /**
   * Another model: the last conversion's result, statistics and log go, and a conversion still
   * running is cancelled (its file would not be the model shown).
   */
  setInputPath(path: string): void;
  startConvert(params: ConvertParams): Promise<void>;
  cancelConvert(): Promise<void>;
  reset(): void;
}

const initialFields = (): ConvertFields => ({
  taskId: null,
  status: 'idle',
  progress: 0,
  currentPhase: '',
  currentStep: 0,
  totalSteps: CONVERT_STEP_LABELS.length,
  logs: [],
  stats: null,
  result: null,
  madeFrom: null,
  error: null,
  errorCode: null,
  errorSeverity: null,
});

const numberOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

/** A start not yet answered with its task id, and whether a cancel came meanwhile. */
interface PendingStart {
  cancelled: boolean;
}

export const useFormatConvertStore = create<ConvertState>()((set, get) => {
  // One conversion at a time: a new run, a cancel or a reset ends the last one's subscription.
  const runs = createToolRuns<ConvertFields>(set, {
    tag: 'FormatConvert',
    words: {
      started: { ...initialFields(), status: 'running', currentPhase: '启动中…' },
      finished: { status: 'completed', progress: 100, currentPhase: '转换完成' },
      failed: (error) => ({ status: 'failed', error, currentPhase: '启动失败' }),
    },
  });
  let pending: PendingStart | null = null;
  // Ends the conversion under way in the host's queue, once its id is known.
  const cancelRunning = () => {
    const { taskId, status } = get();
    if (status !== 'running') return;
    if (taskId) void cancelModelConvert(taskId).catch(() => {});
    else if (pending) pending.cancelled = true;
  };

  return {
    ...initialFields(),
    inputPath: '',
    setInputPath(inputPath) {
      cancelRunning();
      runs.supersede();
      set({ ...initialFields(), inputPath });
    },

    async startConvert(params) {
      cancelRunning();
      const mine: PendingStart = { cancelled: false };
      pending = mine;
      // Into the dated output folder when one is set, as the other model tools do: the model's own
      // folder may be read-only.
      const folder = datedOutputDir();
      const sent: ConvertParams = folder ? { ...params, output_dir: folder } : params;
      const run = runs.start();
      run.write(runs.words.started);
      await runs.follow(run, {
        async start(onEvent) {
          try {
            const task = await startWatchedConvert(sent, onEvent);
            // Cancelled before the id was known: the cancel goes out now, once.
            if (mine.cancelled) void cancelModelConvert(task.taskId).catch(() => {});
            return task;
          } finally {
            if (pending === mine) pending = null;
          }
        },
        started: (task) => run.write({ taskId: task.taskId }),
        progress: (e) => ({
          progress: numberOrNull(e.percent) ?? 0,
          currentPhase: typeof e.phase === 'string' ? e.phase : '',
          currentStep: numberOrNull(e.step),
          totalSteps: numberOrNull(e.total),
        }),
        logs: (messages) => ({ logs: [...get().logs, ...messages].slice(-MAX_CONVERT_LOG_LINES) }),
        other: (e) =>
          e.type === 'stats'
            ? {
                stats: {
                  faces: numberOrNull(e.faces),
                  vertices: numberOrNull(e.vertices),
                  watertight: typeof e.watertight === 'boolean' ? e.watertight : null,
                },
              }
            : undefined,
        complete(e, run) {
          const result: ConvertResult = {
            stl_path: textOrNull(e.stl_path),
            glb_path: textOrNull(e.glb_path),
            step_path: textOrNull(e.step_path),
            elapsed: runDuration(e.elapsed, run),
          };
          run.finish({ result, madeFrom: params.input });
          // A result without a model leaves the pipeline's converted model as it was.
          const model = result.glb_path ?? result.stl_path;
          if (model) run.handOver({ slot: () => usePipelineStore.getState().setConvertedModel(model) });
        },
        failed: ({ code, message }) =>
          code === 'CANCELLED'
            ? { text: '', change: { status: 'cancelled', error: null, currentPhase: '已取消' } }
            : {
                text: message,
                change: {
                  errorCode: code || null,
                  errorSeverity: convertErrorSeverity(code || null),
                  currentPhase: '转换失败',
                },
              },
      });
    },

    async cancelConvert() {
      const { taskId, status } = get();
      if (!taskId) {
        // The start has not answered yet: the page shows the cancel now, and the task is
        // cancelled as soon as its id is known.
        if (status !== 'running' || !pending) return;
        pending.cancelled = true;
        runs.supersede();
        set({ status: 'cancelled', currentPhase: '已取消' });
        return;
      }
      // From here on nothing the stopped bridge still sends (its "cancelled" or "PROCESS_FAILED") is heard.
      runs.supersede();
      try {
        await cancelModelConvert(taskId);
      } catch {
        // The task may have ended meanwhile: the page shows the cancel whatever the host answered.
      }
      set({ status: 'cancelled', currentPhase: '已取消' });
    },

    reset() {
      runs.supersede();
      set(initialFields());
    },
  };
});

// Nothing of a conversion is a setting: another user starts from nothing, without the chosen model.
ownedByUser(useFormatConvertStore, (s) => {
  s.reset();
  s.setInputPath('');
});

/** The model the page hands on: the converted file (GLB, else STL) of the model shown, else that model. */
export function convertHandOn(s: ConvertState): HandedModel | null {
  return pageModel({ path: s.result?.glb_path ?? s.result?.stl_path, madeFrom: s.madeFrom }, s.inputPath);
}
