// Cloud part generation (the component split's first way): submit a model, follow its task.
import { lastSegment } from '../toolOutput';
import { apiClient } from './api';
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

/** Submits the task; resolves to the new task id. */
export async function createPartGenerateTask(request: PartGenerateRequest): Promise<string> {
  const body: Record<string, string> = { sourceModelUrl: request.sourceModelUrl };
  if (request.sourceFormat) body.sourceFormat = request.sourceFormat;
  if (request.model) body.model = request.model;
  const { data } = await apiClient.post<unknown>('/api/vorta/part/create', body);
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
