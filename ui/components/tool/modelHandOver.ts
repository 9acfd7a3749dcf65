// Where a page hands its model on when the user goes to the next step: the destination's store
// takes it as its input, in place of whatever it held. A route not listed takes no model.
import { modelBaseName } from '../../services/toolOutput';
import { useStepConvertStore } from '../../stores/cnc/useStepConvertStore';
import { useFormatConvertStore } from '../../stores/modeling/useFormatConvertStore';
import { useHollowStore } from '../../stores/modeling/useHollowStore';
import { useModelRepairStore } from '../../stores/modeling/useModelRepairStore';
import { useSizeToolStore } from '../../stores/modeling/useSizeToolStore';
import { useSliceParamsStore } from '../../stores/printing/useSliceParamsStore';
import type { HandedModel } from '../../stores/tools/toolRun';

export { pageModel, type HandedModel } from '../../stores/tools/toolRun';

interface Destination {
  /** The destination's current input ("" or null for none). */
  input(): string | null;
  take(path: string, name: string): void;
}

const DESTINATIONS: Readonly<Record<string, Destination>> = {
  '/modeling/repair': {
    input: () => useModelRepairStore.getState().params.inputPath,
    take: (path, name) => useModelRepairStore.getState().setInputPath(path, name),
  },
  '/modeling/hollow': {
    input: () => useHollowStore.getState().params.inputPath,
    take: (path, name) => useHollowStore.getState().setInputPath(path, name),
  },
  '/modeling/size-tool': {
    input: () => useSizeToolStore.getState().params.inputPath,
    take: (path, name) => useSizeToolStore.getState().setInputPath(path, name),
  },
  '/modeling/convert': {
    input: () => useFormatConvertStore.getState().inputPath,
    take: (path) => useFormatConvertStore.getState().setInputPath(path),
  },
  '/printing/slice': {
    input: () => useSliceParamsStore.getState().modelPath,
    take: (path, name) => useSliceParamsStore.getState().setModelPath(path, name),
  },
  '/cnc/step-convert': {
    input: () => useStepConvertStore.getState().modelPath,
    take: (path, name) => useStepConvertStore.getState().setModelPath(path, name),
  },
};

/**
 * Makes `model` the input of the page at `route` when that page takes one. The model it already
 * works on is left as it is, with its result.
 */
export function handModelTo(route: string, model: HandedModel | null | undefined): void {
  const destination = DESTINATIONS[route];
  if (!destination || !model?.path || destination.input() === model.path) return;
  destination.take(model.path, model.name || modelBaseName(model.path));
}
