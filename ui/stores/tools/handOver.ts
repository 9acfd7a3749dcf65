// A file a tool wrote from a model goes into the model library as a processed copy of that model.
import { toast } from '../../services/feedback/toast';
import { modelBaseName } from '../../services/toolOutput';
import { useModelLibraryStore, type ProcessedModelOptions } from '../useModelLibraryStore';

/** Adds `outputPath` under the input's name with `options`; `savedNotice` tells when it was new there. */
export function addToModelLibrary(
  outputPath: string,
  inputPath: string,
  options: Required<ProcessedModelOptions>,
  savedNotice: string,
) {
  useModelLibraryStore
    .getState()
    .addProcessedModel(outputPath, modelBaseName(inputPath), options)
    .then((added) => {
      if (added) toast.success(savedNotice);
    })
    .catch(() => {});
}
