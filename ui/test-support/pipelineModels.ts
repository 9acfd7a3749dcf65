// Puts exactly the given models in the pipeline's five model stages, the others emptied.
import { usePipelineStore, type PipelineData } from '../stores/usePipelineStore';

export function setPipelineModels(models: Partial<PipelineData>) {
  usePipelineStore.setState((s) => ({
    data: {
      ...s.data,
      generatedModel: null,
      repairedModel: null,
      convertedModel: null,
      hollowedModel: null,
      scaledModel: null,
      ...models,
    },
  }));
}
