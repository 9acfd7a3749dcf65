/**
 * The AI endpoints of the cloud service: image generation and jobs, cloud image operations, the
 * cost query, and the long-running task of AI 3D generation with its status and cancel. Each
 * function returns the whole envelope and lets the client's `ApiError` through unchanged.
 */
import { apiClient, type ApiEnvelope } from './api';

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

export function textToImageLite(body: TextToImageBody): Promise<ApiEnvelope<unknown>> {
  return apiClient.post<unknown>('/api/vorta/text-to-image-lite', body);
}

export function submitImageJob(body: ImageJobBody): Promise<ApiEnvelope<unknown>> {
  return apiClient.post<unknown>('/api/vorta/submit-image', body);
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
  const headers = idempotencyKey ? { 'Idempotency-Key': idempotencyKey } : undefined;
  return apiClient.post<CloudImageProcessResult>('/api/seedream/cloud-image-process', body, { headers });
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

export function create3dTask(params: Ai3DParams): Promise<ApiEnvelope<Create3DTaskResult>> {
  return apiClient.post<Create3DTaskResult>('/api/seedream/create-3d-task', create3dTaskBody(params));
}

export function getTaskStatus(id: string | number): Promise<ApiEnvelope<Cloud3DTaskStatus>> {
  return apiClient.get<Cloud3DTaskStatus>('/api/seedream/task-status/' + pathSegment(id));
}

export function cancelTask(id: string | number): Promise<ApiEnvelope<null>> {
  return apiClient.post<null>('/api/tasks/cancel/' + pathSegment(id));
}
