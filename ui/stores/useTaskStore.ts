// The signed-in user's creation orders and their counts, as the frame and the order pages read them.
import { create } from 'zustand';
import { computeTaskStats, type TaskStats } from '../services/cloud/orderMeta';
import { listTasks, type CloudTask } from '../services/cloud/tasks';
import { messageOr } from '../services/errors';
import { ownedByUser } from './formOwner';

export type { TaskStats };

interface TaskState {
  tasks: CloudTask[];
  loading: boolean;
  error: string | null;
  lastLoadedAt: number | null;
  stats: TaskStats;
  loadTasks(options?: { force?: boolean }): Promise<void>;
  refresh(): Promise<void>;
  reset(): void;
}

const CACHE_MS = 60_000;

// Every request is numbered: an answer older than the list already shown is dropped, and a reset
// (sign-out) moves the numbers past every request in flight, so the next user never sees them.
let lastIssued = 0;
let lastApplied = 0;
let loadsInFlight = 0;
let epoch = 0;

const initial = () => ({ tasks: [], loading: false, error: null, lastLoadedAt: null, stats: computeTaskStats([]) });

function sameRecord(a: CloudTask, b: CloudTask): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.is(a[k], b[k]));
}

/**
 * The new list with the old object in place of every record that did not change, so that a reload
 * redraws only the orders that moved on; the old list itself when nothing changed at all.
 */
export function keepUnchanged(old: CloudTask[], fresh: CloudTask[]): CloudTask[] {
  const byId = new Map(old.map((t) => [String(t.id), t]));
  let changed = old.length !== fresh.length;
  const kept = fresh.map((t, i) => {
    const before = byId.get(String(t.id));
    const same = before !== undefined && sameRecord(before, t);
    if (!same || old[i] !== before) changed = true;
    return same ? before : t;
  });
  return changed ? kept : old;
}

export const useTaskStore = create<TaskState>()((set, get) => {
  /** Applies a list when its request is newer than the one shown; whether it was applied. */
  const apply = (request: number, data: CloudTask[] | null | undefined) => {
    if (request <= lastApplied) return false;
    lastApplied = request;
    const old = get().tasks;
    const tasks = keepUnchanged(old, data ?? []);
    set(
      tasks === old
        ? { lastLoadedAt: Date.now() }
        : { tasks, stats: computeTaskStats(tasks), lastLoadedAt: Date.now() },
    );
    return true;
  };

  return {
    ...initial(),

    async loadTasks(options) {
      const { loading, lastLoadedAt } = get();
      if (!options?.force && !loading && lastLoadedAt !== null && Date.now() - lastLoadedAt < CACHE_MS) return;
      const request = ++lastIssued;
      const mine = epoch;
      loadsInFlight += 1;
      set({ loading: true, error: null });
      try {
        const { data } = await listTasks();
        apply(request, data);
      } catch (e) {
        if (request > lastApplied) set({ error: messageOr(e, '加载失败') });
      } finally {
        // Loads started before a reset no longer count towards the new user's spinner.
        if (mine === epoch) {
          loadsInFlight -= 1;
          if (loadsInFlight === 0) set({ loading: false });
        }
      }
    },

    async refresh() {
      const request = ++lastIssued;
      try {
        const { data } = await listTasks();
        apply(request, data);
      } catch {
        // A quiet reload: the list shown stays as it is.
      }
    },

    reset() {
      lastApplied = lastIssued;
      loadsInFlight = 0;
      epoch += 1;
      set(initial());
    },
  };
});

ownedByUser(useTaskStore, (s) => s.reset(), { atSignOut: true });
