// The parametric CAD page's store: a part drafted from a template's values or from a build123d
// script, its STEP file and derived STL/GLB handed to the pipeline. The choices and texts persist;
// a run and its result do not.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { CAD_ACTION, cadGenerateRequest, cadResultOf, type CadResult } from '../../services/cadGenerate';
import { ownedByUser, resetKeeping, type OwnedFields } from '../formOwner';
import { localJsonStorage, oneOf } from '../persist';
import { usePipelineStore } from '../usePipelineStore';
import { cadTemplates, draftFromPrompt, templateDefaults, type CadDraft, type CadParams } from './cadTemplates';
import { createToolRuns, mergeRestored, restoreRecord } from '../tools/toolRun';

export type CadMode = 'template' | 'source' | 'llm';

export const EMPTY_SOURCE_TEXT = '请先填写 build123d 源码（或由提示词生成草稿）';

interface ParametricCadFields {
  mode: CadMode;
  templateId: string;
  params: CadParams;
  source: string;
  prompt: string;
  generating: boolean;
  progress: number;
  currentPhase: string;
  result: CadResult | null;
  error: string | null;
  /** The last result came from a simulated engine: no preview, the mock badge. */
  usedMock: boolean;
}

export interface ParametricCadState extends ParametricCadFields, OwnedFields {
  setMode(mode: CadMode): void;
  setTemplate(id: string): void;
  setParam(key: string, value: number | string): void;
  setSource(text: string): void;
  setPrompt(text: string): void;
  /** Replaces the script with the prompt's offline draft. */
  draftFromPrompt(): Pick<CadDraft, 'matched' | 'note'>;
  generate(): Promise<void>;
  reset(): void;
}

const initial: ParametricCadFields & OwnedFields = {
  mode: 'template',
  templateId: 'base',
  params: templateDefaults('base'),
  source: '',
  prompt: '',
  generating: false,
  progress: 0,
  currentPhase: '',
  result: null,
  error: null,
  usedMock: false,
  ownerId: null,
};

/** The file the viewer and the pipeline's generated model take: GLB, else STL, else the STEP file. */
export function cadPreviewPath(result: CadResult): string {
  return result.secondary.glb || result.secondary.stl || result.outputPath;
}

export const useParametricCadStore = create<ParametricCadState>()(
  persist(
    (set, get) => {
      const runs = createToolRuns<ParametricCadFields>(set, {
        tag: 'ParametricCad',
        words: {
          started: { generating: true, progress: 0, currentPhase: '', error: null, result: null, usedMock: false },
          finished: { generating: false, progress: 100, currentPhase: '生成完成' },
          failed: (error) => ({ generating: false, error }),
          progress: (progress, currentPhase) =>
            typeof progress === 'number' ? { progress, currentPhase: currentPhase ?? '' } : {},
        },
      });
      return {
        ...initial,
        setMode: (mode) => set({ mode }),
        setTemplate: (id) => set({ templateId: id, params: templateDefaults(id) }),
        setParam: (key, value) => set({ params: { ...get().params, [key]: value } }),
        setSource: (source) => set({ source }),
        setPrompt: (prompt) => set({ prompt }),
        draftFromPrompt: () => {
          const { source, matched, note } = draftFromPrompt(get().prompt);
          set({ source });
          return { matched, note };
        },
        reset: () => {
          runs.supersede();
          set({ ...initial });
        },
        generate: async () => {
          const { mode, templateId, params, source } = get();
          const scripted = mode !== 'template';
          if (scripted && !source.trim()) {
            const run = runs.start();
            run.write(runs.words.started);
            return run.fail(EMPTY_SOURCE_TEXT);
          }
          const sentSource = scripted ? source : undefined;
          await runs.run({
            action: CAD_ACTION,
            params: () =>
              cadGenerateRequest(
                scripted ? undefined : templateId,
                scripted ? {} : params,
                sentSource,
                undefined,
                undefined,
                ['stl', 'glb'],
              ),
            done({ data }, run) {
              const result = cadResultOf(data, sentSource);
              run.finish({ result, usedMock: result.engine === 'mock' });
              if (!run.isCurrent()) return;
              const preview = cadPreviewPath(result);
              run.handOver({
                slot() {
                  const pipeline = usePipelineStore.getState();
                  if (preview) pipeline.setGeneratedModel(preview);
                  if (result.outputPath) pipeline.setStepModel(result.outputPath);
                },
              });
            },
          });
        },
      };
    },
    {
      name: 'halvard-parametric-cad',
      storage: localJsonStorage,
      partialize: (s) => ({
        mode: s.mode,
        templateId: s.templateId,
        params: s.params,
        source: s.source,
        prompt: s.prompt,
        ownerId: s.ownerId,
      }),
      // The values are those of the stored template, laid over that template's defaults.
      merge: (stored, current) => {
        const restored = mergeRestored<ParametricCadState>([], undefined, {
          mode: oneOf(['template', 'source', 'llm']),
          templateId: oneOf(cadTemplates.map((t) => t.id)),
          params: () => false,
        })(stored, current);
        const saved = (stored ?? {}) as { params?: unknown };
        return { ...restored, params: restoreRecord(saved.params, templateDefaults(restored.templateId)) };
      },
    },
  ),
);

// The script, the prompt and the result are the user's; the mode, template and its values stay.
ownedByUser(useParametricCadStore, resetKeeping('mode', 'templateId', 'params'));
