/// <reference lib="webworker" />
// Volume and closure of a large model, away from the page's thread.
import { measureSolidMeshes, type SolidMeshInput } from './solidMeasure';

self.onmessage = (e: MessageEvent<SolidMeshInput[]>) => {
  (self as unknown as DedicatedWorkerGlobalScope).postMessage(measureSolidMeshes(e.data));
};
