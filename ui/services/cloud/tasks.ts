/** The signed-in user's creation orders (cloud tasks) and the service's list of order groups. */
import { apiClient } from './api';

/** One creation order (a cloud task) as the frame and the order pages read it. */
export interface CloudTask {
  id: number | string;
  orderNo: string;
  taskType: number;
  bizType?: string;
  bizTypeName?: string;
  status: number;
  taskParams?: string;
  costGold?: number;
  referenceImageUrl?: string;
  resultUrl?: string;
  createdAt?: string;
  [key: string]: unknown;
}

export interface BizTypeItem {
  bizTypeCode: string;
  bizTypeName: string;
}

export function listTasks() {
  return apiClient.post<CloudTask[] | null>('/api/tasks/list', {});
}

export function getBizTypes() {
  return apiClient.get<BizTypeItem[] | null>('/api/tasks/biz-types');
}
