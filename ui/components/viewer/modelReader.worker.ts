/// <reference lib="webworker" />
// Reads a model file away from the page's thread and hands back its arrays and pictures.
import {
  PAGE_ONLY_EXTENSIONS,
  encodedPictureGltfLoader,
  gltfExtensionsUsed,
  readGltf,
  readObj,
  readStl,
  type LoadedModel,
} from './modelFiles';
import { messageOf } from '../../services/errors';
import { packModel } from './modelTransfer';
import type { ReadRequest, ReadAnswer } from './modelReaderMessages';

const scope = self as unknown as DedicatedWorkerGlobalScope;

async function read({ kind, bytes, folder }: ReadRequest): Promise<LoadedModel | null> {
  if (kind === 'stl') return { kind, geometry: readStl(bytes) };
  if (kind === 'obj') return { kind, scene: readObj(bytes) };
  if (gltfExtensionsUsed(bytes).some((e) => PAGE_ONLY_EXTENSIONS.includes(e))) return null;
  return { kind, scene: await readGltf(bytes, folder, encodedPictureGltfLoader()) };
}

scope.onmessage = async (e: MessageEvent<ReadRequest | 'hello'>) => {
  if (e.data === 'hello') {
    scope.postMessage('ready');
    return;
  }
  const request = e.data;
  // The bytes go back with a read handed to the page or failed (the page may read them itself), and
  // always when the page only lent them.
  const answer = (message: ReadAnswer, keep: Transferable[], giveBack: boolean) => {
    if (giveBack) message.bytes = request.bytes;
    scope.postMessage(message, [...new Set([...keep, ...(giveBack ? [request.bytes] : [])])]);
  };
  try {
    const model = await read(request);
    const packed = model && packModel(model);
    if (!packed) answer({ id: request.id, onPage: true }, [], true);
    else answer({ id: request.id, model: packed.packed }, packed.transfer, request.lent);
  } catch (error) {
    answer({ id: request.id, failure: messageOf(error) }, [], true);
  }
};
