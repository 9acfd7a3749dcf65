// Choosing the model a tool page works on: the file dialog with the model filter, the pipeline's
// model, and whole-number entries of the tool forms.
import { useEffect } from 'react';
import { selectFile } from '../../services/host';
import { modelBaseName } from '../../services/toolOutput';
import { usePipelineStore, type ModelSlot } from '../../stores/usePipelineStore';

export const MODEL_FILTERS = [{ name: '3D 模型', extensions: ['glb', 'gltf', 'obj', 'stl', 'fbx'] }];

export interface PickedModel {
  path: string;
  /** The last path segment without its extension. */
  name: string;
}

/** The model formats the print pages read (the viewer's own, without FBX). */
export const PRINT_MODEL_EXTENSIONS = ['glb', 'gltf', 'obj', 'stl'];

/** Opens the model dialog ("3D 模型" with `extensions`); null when it was cancelled. */
export async function pickModelFile(extensions?: string[]): Promise<PickedModel | null> {
  const path = await selectFile(extensions ? [{ name: '3D 模型', extensions }] : MODEL_FILTERS);
  return path ? { path, name: modelBaseName(path) } : null;
}

/**
 * Opens the model dialog (with `extensions` as in `pickModelFile`) and hands the chosen model's path
 * and name on; tells whether one was chosen.
 */
export async function pickModelInto(
  setInputPath: (path: string, name: string) => void,
  extensions?: string[],
): Promise<boolean> {
  const picked = await pickModelFile(extensions);
  if (picked) setInputPath(picked.path, picked.name);
  return picked !== null;
}

/**
 * The pipeline's model a page takes: the newest written among `slots`, "" when none holds one.
 * Redraws when it changes.
 */
export function usePipelineModel(slots: readonly ModelSlot[]): string {
  return usePipelineStore((s) => s.getNewestModelOf(slots));
}

/**
 * On the page's first display, with no input yet, the pipeline's newest model among `slots` becomes
 * the input, named by its last path segment. Other kinds stay where they are: the bar hands them on.
 */
export function useAdoptPipelineModelOnce(
  hasInput: () => boolean,
  adopt: (path: string, name: string) => void,
  slots: readonly ModelSlot[],
): void {
  useEffect(() => {
    if (hasInput()) return;
    const model = usePipelineStore.getState().getNewestModelOf(slots);
    if (model) adopt(model, modelBaseName(model));
    // Once, when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
