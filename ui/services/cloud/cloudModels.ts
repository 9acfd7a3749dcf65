/** The user's model list in the cloud service, and filing a finished creation order's model there. */
import { apiClient } from './api';
import { taskPathSegment } from './paidRequest';

/** One entry of the cloud model list. */
export interface CloudModelItem {
  id: number | string;
  name?: string;
  /** One URL, or several joined by ",". */
  fileUrl?: string;
  format?: string;
  /** JSON text of an array of tags. */
  tags?: string;
  thumbnailUrl?: string;
  prompt?: string;
  fileSizeBytes?: number;
  createdAt?: string;
  sourceTaskId?: number | string;
}

export interface CloudModelPage {
  list?: CloudModelItem[];
  total?: number;
  page?: number;
  pageSize?: number;
}

export interface CloudModelQuery {
  name?: string;
  format?: string;
  generateMethod?: string;
  tag?: string;
  sortField?: string;
  sortOrder?: string;
  page?: number;
  pageSize?: number;
}

export async function listCloudModels(options: CloudModelQuery = {}): Promise<CloudModelPage> {
  const { name, format, generateMethod, tag, sortField, sortOrder, page, pageSize } = options;
  const { data } = await apiClient.get<CloudModelPage>('/api/models/list', {
    name,
    format,
    generateMethod,
    tag,
    sortField,
    sortOrder,
    page,
    pageSize,
  });
  return data;
}

/** Asks the service to file the model of a finished order in the cloud list; its record, or null. */
export async function syncModelFromTask(taskId: number | string): Promise<CloudModelItem | null> {
  // The id is one path segment, whatever characters it holds.
  const { data } = await apiClient.post<CloudModelItem | null>(
    '/api/models/sync-from-task/' + taskPathSegment(taskId),
    {},
  );
  return data ?? null;
}
