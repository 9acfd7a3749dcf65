/**
 * The cloud's model tasks of the conversion pages: a model made reachable by URL (a local file is
 * uploaded first), a format conversion or a UV unwrap created as a paid task, and the task's status.
 */
import { ApiError, messageOf } from '../errors';
import { lastSegment, modelExtension } from '../toolOutput';
import { postPaid } from './paidRequest';
import { getTaskStatus } from './seedream';
import { uploadModel } from './upload';

export const READ_FAILED_PREFIX = '读取模型文件失败：';

const isWebAddress = (location: string) => /^https?:\/\//i.test(location);

/**
 * The lower-case format a model's location names: for a web address the extension of its path, so
 * a signed link's query does not hide it; for a local path the text after its last ".".
 */
export function extOfUrl(location: string): string {
  if (isWebAddress(location)) return modelExtension(location);
  const dot = location.lastIndexOf('.');
  return dot < 0 ? '' : location.slice(dot + 1).toLowerCase();
}

export interface PublicModel {
  url: string;
  format: string;
}

/** A web address as it is; a local file uploaded, named by its last path segment. */
export async function ensurePublicModelUrl(location: string): Promise<PublicModel> {
  const format = extOfUrl(location);
  if (isWebAddress(location)) return { url: location, format };
  let bytes: Uint8Array;
  try {
    const { readFile } = await import('../../platform/fs');
    bytes = await readFile(location);
  } catch (e) {
    throw new ApiError('READ_FAILED', READ_FAILED_PREFIX + messageOf(e));
  }
  const name = lastSegment(location) || 'model.glb';
  const file = new File([bytes as BlobPart], name, { type: 'application/octet-stream' });
  const { data } = await uploadModel(file);
  return { url: data.url, format };
}

export interface CloudConvertRequest {
  sourceModelUrl: string;
  targetFormat: string;
  sourceFormat?: string;
}

export interface CloudUvRequest {
  sourceModelUrl: string;
  sourceFormat?: string;
}

/** The body of a creation: `sourceFormat` only when there is one. */
function withSourceFormat<T extends { sourceFormat?: string }>(request: T): T {
  const body = { ...request };
  if (!body.sourceFormat) delete body.sourceFormat;
  return body;
}

/** Paid: a retry with the same `idempotencyKey` gets the first task (see paidRequest). */
export async function createCloudConvertTask(
  request: CloudConvertRequest,
  idempotencyKey?: string,
): Promise<string | number> {
  const { data } = await postPaid<string | number>(
    '/api/vorta/convert-format',
    withSourceFormat(request),
    idempotencyKey,
  );
  return data;
}

/** Paid, with its key as `createCloudConvertTask`. */
export async function createCloudUvTask(request: CloudUvRequest, idempotencyKey?: string): Promise<string | number> {
  const { data } = await postPaid<string | number>('/api/vorta/uv/create', withSourceFormat(request), idempotencyKey);
  return data;
}

export interface CloudTaskView {
  taskId: string | number;
  status: string;
  progress: number | null;
  /** The result's URL text as the service sent it (maybe several joined by ","); null until done. */
  resultUrl: string | null;
  coinCost: number | null;
}

export async function queryCloudTask(id: string | number): Promise<CloudTaskView> {
  const { data } = await getTaskStatus(id);
  const cloudUrl = data?.resultModel?.cloudUrl;
  return {
    taskId: data?.taskId ?? id,
    status: String(data?.status ?? ''),
    progress: typeof data?.progress === 'number' ? data.progress : null,
    resultUrl: data?.status === 'completed' && typeof cloudUrl === 'string' && cloudUrl ? cloudUrl : null,
    coinCost: typeof data?.coinCost === 'number' ? data.coinCost : null,
  };
}

/**
 * One URL of a result that may list several joined by ",": the one whose path ends in `format`,
 * else the first; null when the text names none.
 */
export function pickResultUrl(resultUrl: string | null, format: string): string | null {
  const parts = (resultUrl ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
  return parts.find((p) => extOfUrl(p) === format.toLowerCase()) ?? parts[0] ?? null;
}
