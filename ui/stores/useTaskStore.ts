// The signed-in user's creation orders and their counts, as the frame and the order pages read them.
import { create } from 'zustand';
import { listTasks, type CloudTask } from '../services/cloud/tasks';
import { registerSignOutReset } from './signOut';

export interface TaskStats {
  total: number;
  created: number;
  generating: number;
  success: number;
  failed: number;
  cancelled: number;
  goldTotal: number;
  byType: Record<number, number>;
}

interface TaskState {
  tasks: CloudTask[];
  loading: boolean;
  error: string | null;
  lastLoadedAt: number | null;
  stats: TaskStats;
  loadTasks(options?: { force?: boolean }): Promise<void>;
  reset(): void;
}

const CACHE_MS = 60_000;

// Bumped by every reset, so a list that arrives after sign-out is not shown to the next user.
let generation = 0;

export function computeStats(tasks: CloudTask[]): TaskStats {
  const stats: TaskStats = {
    total: tasks.length,
    created: 0,
    generating: 0,
    success: 0,
    failed: 0,
    cancelled: 0,
    goldTotal: 0,
    byType: {},
  };
  const byStatus = ['created', 'generating', 'success', 'failed', 'cancelled'] as const;
  for (const t of tasks) {
    const key = byStatus[t.status];
    if (key) stats[key] += 1;
    if (typeof t.costGold === 'number' && t.costGold > 0) stats.goldTotal += t.costGold;
    stats.byType[t.taskType] = (stats.byType[t.taskType] ?? 0) + 1;
  }
  return stats;
}

const initial = () => ({ tasks: [], loading: false, error: null, lastLoadedAt: null, stats: computeStats([]) });

export const useTaskStore = create<TaskState>()((set, get) => ({
  ...initial(),

  async loadTasks(options) {
    const { loading, lastLoadedAt } = get();
    if (!options?.force && !loading && lastLoadedAt !== null && Date.now() - lastLoadedAt < CACHE_MS) return;
    const mine = generation;
    set({ loading: true, error: null });
    try {
      const { data } = await listTasks();
      if (mine !== generation) return;
      const tasks = data ?? [];
      set({ tasks, stats: computeStats(tasks), loading: false, lastLoadedAt: Date.now() });
    } catch (e) {
      if (mine !== generation) return;
      set({ error: (e as Error)?.message || '加载失败', loading: false });
    }
  },

  reset() {
    generation += 1;
    set(initial());
  },
}));

registerSignOutReset(() => useTaskStore.getState().reset());
