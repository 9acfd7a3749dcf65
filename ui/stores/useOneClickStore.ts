// The one-click run: its steps, pauses and context, and the runner that works a step through its
// executor. The run is not the page's: a step goes on and records its outcome while other pages are
// shown or its user is signed out, and only a reset (restart, cancel, another user) ends it.
import { create } from 'zustand';
import { messageOf } from '../services/errors';
import { friendlyError } from '../services/feedback/friendlyError';
import { toast } from '../services/feedback/toast';
import { createLogger } from '../services/logger';
import { lastSegment } from '../services/toolOutput';
import {
  RunSuperseded,
  savePhoto,
  STEP_EXECUTORS,
  type RunContext,
  type StepEngine,
  type StepOutcome,
  type WorkingStep,
} from './oneClickSteps';
import { ownedByUser } from './formOwner';
import { usePipelineStore } from './usePipelineStore';

const log = createLogger('OneClick');

export const STEP_ORDER = ['upload', 'preprocess', 'generate', 'repair', 'convert', 'slice', 'done'] as const;
export type StepId = (typeof STEP_ORDER)[number];

export const STEP_META: Record<StepId, { label: string; icon: string }> = {
  upload: { label: '上传照片', icon: '📸' },
  preprocess: { label: '图片预处理', icon: '🎨' },
  generate: { label: 'AI 3D 生成', icon: '🧊' },
  repair: { label: '模型修复', icon: '🔧' },
  convert: { label: '格式转换', icon: '🔄' },
  slice: { label: '切片参数', icon: '🖨️' },
  done: { label: '完成', icon: '✅' },
};

export const ENGINE_NOTES: Partial<Record<StepEngine, string>> = {
  mock: '本步由模拟引擎完成，产物未经真实处理',
  estimate: '本步仅完成本地估算，未生成真实产物',
};

export type StepStatus = 'pending' | 'running' | 'success' | 'error';

export interface StepRecord {
  step: StepId;
  status: StepStatus;
  output?: string;
  error?: string;
  startedAt?: number;
  elapsed?: number;
  engine?: StepEngine;
  warning?: string;
  /** What the run changed for this step on the user's word (the model it works on). */
  note?: string;
}

interface OneClickFields {
  currentStep: StepId;
  steps: Record<StepId, StepRecord>;
  running: boolean;
  paused: boolean;
  imageUrl: string | null;
  ctx: RunContext;
  stepProgress: number;
  stepPhase: string;
  /** Which run this is: work begun under an earlier one no longer writes here. */
  runToken: number;
}

export interface OneClickState extends OneClickFields {
  setImage(url: string | null): void;
  setStepStatus(step: StepId, status: StepStatus, output?: string, error?: string): void;
  setStepMeta(step: StepId, fields: Pick<StepRecord, 'engine' | 'warning'>): void;
  setCurrentStep(step: StepId): void;
  setRunning(on: boolean): void;
  setPaused(on: boolean): void;
  patchCtx(fields: Partial<RunContext>): void;
  setStepProgress(percent: number, phase?: string): void;
  advanceStep(): void;
  reset(): void;
  /** The upload step: saves the first file and moves on to pre-processing. */
  choosePhoto(files: File[]): Promise<void>;
  /** Works the current step through its executor (nothing at "upload", "done" or while one runs). */
  runCurrentStep(): Promise<void>;
  /**
   * Sets the failed step back to pending. Answers whether it may run at once: a generation with no
   * task of this run to follow would pay for a new one, so it waits at the coin pause instead.
   */
  retry(): boolean;
  /**
   * A scaled copy was written from `from`: when that is the STL the run waits to slice, the copy
   * takes its place, so that "重试" slices it.
   */
  takeScaledCopy(from: string, copy: string): void;
}

const freshSteps = () =>
  Object.fromEntries(STEP_ORDER.map((step) => [step, { step, status: 'pending' }])) as Record<StepId, StepRecord>;

const initialFields = (runToken: number): OneClickFields => ({
  currentStep: 'upload',
  steps: freshSteps(),
  running: false,
  paused: false,
  imageUrl: null,
  ctx: {},
  stepProgress: 0,
  stepPhase: '',
  runToken,
});

const clampPercent = (p: number) => Math.min(100, Math.max(0, Math.round(Number.isFinite(p) ? p : 0)));

/** What the pipeline receives after each step, when the step gave it. */
const HANDOVER: Partial<Record<WorkingStep, (ctx: RunContext) => void>> = {
  preprocess: (c) => c.processedImagePath && usePipelineStore.getState().setProcessedImage(c.processedImagePath),
  generate: (c) => c.localModelPath && usePipelineStore.getState().setGeneratedModel(c.localModelPath),
  repair: (c) => c.repairedPath && usePipelineStore.getState().setRepairedModel(c.repairedPath),
  convert: (c) => c.stlPath && usePipelineStore.getState().setConvertedModel(c.stlPath),
};

const isWorkingStep = (step: StepId): step is WorkingStep => step in STEP_EXECUTORS;

export const useOneClickStore = create<OneClickState>()((set, get) => {
  const patchStep = (step: StepId, change: Partial<StepRecord>) =>
    set((s) => ({ steps: { ...s.steps, [step]: { ...s.steps[step], ...change } } }));

  /** The next step of the run after `step`'s success. */
  function afterSuccess(step: WorkingStep) {
    const s = get();
    if (step === 'slice') {
      patchStep('done', { status: 'success' });
      set({ currentStep: 'done', running: false });
      toast.success('一键出片流程结束');
      return;
    }
    s.setRunning(false);
    s.advanceStep();
    if (step === 'preprocess') {
      s.setPaused(true);
      toast.info('照片预处理完成，确认后开始 AI 建模');
    } else if (step === 'convert') {
      s.setPaused(true);
      toast.info('格式转换完成！请确认打印参数后继续切片');
    }
  }

  function recordOutcome(step: WorkingStep, outcome: StepOutcome) {
    const s = get();
    if (outcome.ctxPatch) s.patchCtx(outcome.ctxPatch);
    s.setStepStatus(step, 'success', outcome.output);
    s.setStepMeta(step, { engine: outcome.engine, warning: outcome.warning });
    if (outcome.warning) toast.warning(outcome.warning, 6000);
    HANDOVER[step]?.(get().ctx);
    afterSuccess(step);
  }

  return {
    ...initialFields(0),

    setImage: (imageUrl) => set({ imageUrl }),

    setStepStatus(step, status, output, error) {
      const record = get().steps[step];
      const change: Partial<StepRecord> = { status, error };
      if (output !== undefined) change.output = output;
      if (status === 'running') {
        Object.assign(change, { startedAt: Date.now(), elapsed: undefined, engine: undefined, warning: undefined });
        set({ stepProgress: 0, stepPhase: '' });
      } else if ((status === 'success' || status === 'error') && record.startedAt !== undefined) {
        change.elapsed = Math.round((Date.now() - record.startedAt) / 100) / 10;
      }
      patchStep(step, change);
    },

    setStepMeta: (step, fields) => patchStep(step, fields),
    setCurrentStep: (currentStep) => set({ currentStep }),
    setRunning: (running) => set({ running }),
    setPaused: (paused) => set({ paused }),
    patchCtx: (fields) => set((s) => ({ ctx: { ...s.ctx, ...fields } })),

    setStepProgress(percent, phase) {
      set(
        phase === undefined
          ? { stepProgress: clampPercent(percent) }
          : { stepProgress: clampPercent(percent), stepPhase: phase },
      );
    },

    advanceStep() {
      const at = STEP_ORDER.indexOf(get().currentStep);
      if (at < STEP_ORDER.length - 1) set({ currentStep: STEP_ORDER[at + 1] });
    },

    reset() {
      const { imageUrl, runToken } = get();
      if (imageUrl?.startsWith('blob:')) URL.revokeObjectURL(imageUrl);
      set(initialFields(runToken + 1));
    },

    async choosePhoto(files) {
      const file = files[0];
      const s = get();
      // A second photo chosen while the first is written must not move the run on twice.
      if (!file || s.currentStep !== 'upload' || s.steps.upload.status === 'running') return;
      const token = s.runToken;
      s.setStepStatus('upload', 'running');
      try {
        const { localPath, fileName } = await savePhoto(file);
        if (get().runToken !== token) return;
        get().patchCtx({ localImagePath: localPath });
        get().setImage(URL.createObjectURL(file));
        get().setStepStatus('upload', 'success', fileName);
        get().setStepMeta('upload', { engine: 'real' });
        get().advanceStep();
        toast.success('照片已保存到本地，开始自动处理');
      } catch (e) {
        if (get().runToken !== token) return;
        const text = friendlyError(messageOf(e) || '照片保存失败');
        get().setStepStatus('upload', 'error', undefined, text);
        toast.error(text);
      }
    },

    async runCurrentStep() {
      const s = get();
      const step = s.currentStep;
      if (s.running || !isWorkingStep(step)) return;
      const token = s.runToken;
      const isCurrent = () => get().runToken === token;
      s.setStepStatus(step, 'running');
      s.setRunning(true);
      try {
        const outcome = await STEP_EXECUTORS[step](get().ctx, {
          onProgress: (percent, phase) => isCurrent() && get().setStepProgress(percent, phase),
          keep: (patch) => isCurrent() && get().patchCtx(patch),
          isCurrent,
        });
        if (isCurrent()) recordOutcome(step, outcome);
        else log.info('已重置的流程步骤结束，结果不再记录: ' + step);
      } catch (e) {
        if (!isCurrent() || e instanceof RunSuperseded) return;
        const text = friendlyError(messageOf(e) || '步骤执行失败');
        log.warn('步骤失败: ' + step, messageOf(e));
        get().setStepStatus(step, 'error', undefined, text);
        get().setRunning(false);
        toast.error(text);
      }
    },

    retry() {
      const { currentStep, steps, ctx } = get();
      if (steps[currentStep].status !== 'error') return false;
      get().setStepStatus(currentStep, 'pending');
      if (currentStep === 'generate' && ctx.cloudTaskId === undefined && ctx.cloudModelUrl === undefined) {
        get().setPaused(true);
        return false;
      }
      return true;
    },

    takeScaledCopy(from, copy) {
      const { ctx, currentStep, running } = get();
      if (currentStep !== 'slice' || running || !ctx.stlPath || ctx.stlPath !== from) return;
      get().patchCtx({ stlPath: copy });
      patchStep('slice', { note: '已换用缩放后的模型：' + lastSegment(copy) });
    },
  };
});

// A sign-out (a 401 among them) pauses the run as it pauses its cloud task: the same user's sign-in
// goes on with its task and key, so that nothing is paid twice. Another user's sign-in forgets it;
// its task stays in the first user's creation orders.
ownedByUser(useOneClickStore, (s) => s.reset());
