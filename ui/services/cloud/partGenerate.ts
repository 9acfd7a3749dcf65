// Cloud part generation (the component split's first way): submit a model, follow its task.
import { lastSegment } from '../toolOutput';
import { postPaid } from './paidRequest';
import { getTaskStatus } from './seedream';
import { uploadModel } from './upload';

export interface PartGenerateRequest {
  sourceModelUrl: string;
  sourceFormat?: string;
  model?: string;
}

export interface PartGenerateStatus {
  taskId: string;
  status: string;
  progress: number;
  /** The part models, filled only once the task has completed. */
  resultUrls: string[];
  coinCost: number;
}

/** The body the service receives for a part generation. */
export function partGenerateBody(request: PartGenerateRequest): Record<string, string> {
  const body: Record<string, string> = { sourceModelUrl: request.sourceModelUrl };
  if (request.sourceFormat) body.sourceFormat = request.sourceFormat;
  if (request.model) body.model = request.model;
  return body;
}

/** Submits the paid task (a retry with the same key gets the first one); resolves to its id. */
export async function createPartGenerateTask(request: PartGenerateRequest, idempotencyKey?: string): Promise<string> {
  const { data } = await postPaid<unknown>('/api/vorta/part/create', partGenerateBody(request), idempotencyKey);
  return String(data);
}

export async function queryPartGenerateStatus(taskId: string): Promise<PartGenerateStatus> {
  const { data } = await getTaskStatus(taskId);
  const status = String(data?.status ?? '');
  const cloudUrl = data?.resultModel?.cloudUrl ?? '';
  return {
    taskId: String(data?.taskId ?? taskId),
    status,
    progress: typeof data?.progress === 'number' ? data.progress : 0,
    resultUrls:
      status === 'completed' && cloudUrl
        ? cloudUrl
            .split(',')
            .map((u) => u.trim())
            .filter(Boolean)
        : [],
    coinCost: typeof data?.coinCost === 'number' ? data.coinCost : 0,
  };
}

/** Uploads a local model file as it is; resolves to its address on the service. */
export async function uploadLocalModel(path: string): Promise<string> {
  const { readFile } = await import('../../platform/fs');
  const bytes = await readFile(path);
  const name = lastSegment(path) || 'model.fbx';
  const file = new File([bytes as BlobPart], name, { type: 'application/octet-stream' });
  const { data } = await uploadModel(file);
  if (!data?.url) throw new Error('上传未返回模型地址');
  return data.url;
}
