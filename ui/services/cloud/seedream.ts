/**
 * The AI endpoints of the cloud service: image generation and jobs, cloud image operations, the
 * cost query, and the long-running task of AI 3D generation with its status and cancel. Each
 * function returns the whole envelope and lets the client's `ApiError` through unchanged.
 */
import { apiClient, type ApiEnvelope } from './api';
import { ApiError } from '../errors';
import { BAD_ANSWER, BAD_ANSWER_CODE, postPaid, requireData, taskPathSegment } from './paidRequest';

/** The cost query's model type of each cloud image operation. */
export const CLOUD_IMAGE_OP_COST_TYPE = {
  upscale: 'image-upscale',
  style_transfer: 'image-style-transfer',
  ai_repair: 'image-repair',
  enhance_face: 'image-enhance-face',
} as const;

export type CostModelType =
  | 'hunyuan-3d-pro'
  | 'hunyuan-multiview'
  | 'hunyuan-3d-rapid'
  | 'hunyuan-image-lite'
  | 'hunyuan-image-3'
  | 'image-upscale'
  | 'image-style-transfer'
  | 'image-repair'
  | 'image-enhance-face'
  | 'image-to-image'
  | 'texture'
  | 'part-generate'
  | 'format-convert'
  | 'uv-unwrap';

export interface TextToImageBody {
  prompt: string;
  resolution: string;
  rspImgType: 'base64';
  logoAdd: 0;
  negativePrompt?: string;
  seed?: number;
}

export interface ImageJobBody {
  prompt: string;
  resolution: string;
  images: string[];
  logoAdd: 0;
}

export interface ImageJobStatus {
  /** "5" done, "4" failed, anything else still running. */
  jobStatusCode: string;
  jobStatusMsg?: string;
  resultImage?: string[] | null;
}

export interface CloudImageProcessBody {
  imageUrl: string;
  operation: string;
  style?: string;
  prompt?: string;
  negativePrompt?: string;
  strength?: number;
  resolution?: string;
}

export interface CloudImageProcessResult {
  url: string;
  costGold?: number;
}

export type Ai3DMode = 'image_to_3d' | 'multi_view_to_3d' | 'text_to_3d';
export type GenerateType = 'Normal' | 'LowPoly' | 'Geometry' | 'Sketch';

/** The parameters of an AI 3D task as the generation store keeps them. */
export interface Ai3DParams {
  mode: Ai3DMode;
  outputFormat: string;
  enablePBR: boolean;
  faceCount?: number;
  generateType: GenerateType;
  model: string;
  prompt?: string;
  polygonType?: 'triangle' | 'quadrilateral';
  sourceImage?: string;
  multiView?: Record<string, string>;
}

export interface Create3DTaskResult {
  taskId: string | number;
  coinCost?: number;
}

/** The status record of the service's long-running tasks (3D generation, parts, UV, conversion). */
export interface Cloud3DTaskStatus {
  taskId: string | number;
  /** "completed" and "failed" end the task; "processing" means the work has started. */
  status: string;
  progress?: number;
  resultModel?: { cloudUrl?: string; localPath?: string; name?: string } | null;
  coinCost?: number;
  errorMessage?: string;
}

/** An id as one path segment: "a/../b" stays one segment and never walks the path. */
export const pathSegment = (id: string | number) => encodeURIComponent(String(id));

/** Paid: `idempotencyKey` makes a retry of the same request get the first answer (see paidRequest). */
export function textToImageLite(body: TextToImageBody, idempotencyKey?: string): Promise<ApiEnvelope<unknown>> {
  return postPaid<unknown>('/api/vorta/text-to-image-lite', body, idempotencyKey);
}

/** Paid, with its key as `textToImageLite`. */
export function submitImageJob(body: ImageJobBody, idempotencyKey?: string): Promise<ApiEnvelope<unknown>> {
  return postPaid<unknown>('/api/vorta/submit-image', body, idempotencyKey);
}

export function queryImageJob(jobId: string): Promise<ApiEnvelope<ImageJobStatus | null>> {
  return apiClient.get<ImageJobStatus | null>('/api/vorta/query', { jobId });
}

/**
 * One paid image operation. A retry of the same step sends the same `idempotencyKey`, so the
 * service charges it once even when the first answer was lost on the way back.
 */
export function cloudImageProcess(
  body: CloudImageProcessBody,
  idempotencyKey?: string,
): Promise<ApiEnvelope<CloudImageProcessResult>> {
  return postPaid<CloudImageProcessResult>('/api/seedream/cloud-image-process', body, idempotencyKey);
}

export function getCost(modelType: CostModelType, count: number): Promise<ApiEnvelope<unknown>> {
  return apiClient.get<unknown>('/api/seedream/cost', { modelType, count: String(count) });
}

/**
 * The body the service receives for a task: white models carry no PBR, a low-poly model lets the
 * service choose its face count (and only then is a polygon type sent).
 */
export function create3dTaskBody(params: Ai3DParams): Ai3DParams {
  const body: Ai3DParams = { ...params };
  if (body.generateType === 'Geometry') body.enablePBR = false;
  if (body.generateType === 'LowPoly') delete body.faceCount;
  else delete body.polygonType;
  return body;
}

/** Paid, with its key as `textToImageLite`; an answer without a task id is no answer. */
export async function create3dTask(
  params: Ai3DParams,
  idempotencyKey?: string,
): Promise<ApiEnvelope<Create3DTaskResult>> {
  const answer = await postPaid<Create3DTaskResult>(
    '/api/seedream/create-3d-task',
    create3dTaskBody(params),
    idempotencyKey,
  );
  const taskId = answer.data.taskId;
  if ((typeof taskId !== 'string' && typeof taskId !== 'number') || String(taskId).trim() === '') {
    throw new ApiError(BAD_ANSWER_CODE, BAD_ANSWER);
  }
  return answer;
}

export async function getTaskStatus(id: string | number): Promise<ApiEnvelope<Cloud3DTaskStatus>> {
  return requireData(await apiClient.get<Cloud3DTaskStatus>('/api/seedream/task-status/' + taskPathSegment(id)));
}

export async function cancelTask(id: string | number): Promise<ApiEnvelope<null>> {
  return apiClient.post<null>('/api/tasks/cancel/' + taskPathSegment(id));
}
