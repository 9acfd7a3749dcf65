/** The signed-in user's creation orders (cloud tasks). */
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
  createdAt?: string;
  [key: string]: unknown;
}

export function listTasks() {
  return apiClient.post<CloudTask[] | null>('/api/tasks/list', {});
}
