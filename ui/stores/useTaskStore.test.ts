// The order list store: its cache, quiet refresh, numbered answers and sign-out reset.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudTask } from '../services/cloud/tasks';
import { signOut } from '../test-support/session';
import { useTaskStore } from './useTaskStore';

const listTasks = vi.fn();
vi.mock('../services/cloud/tasks', () => ({ listTasks: () => listTasks() }));

const order = (id: number, status = 2): CloudTask => ({ id, orderNo: 'N' + id, taskType: 1, status });
const store = () => useTaskStore.getState();

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(1_000_000);
  listTasks.mockReset();
  store().reset();
});
afterEach(() => vi.useRealTimers());

describe('loadTasks', () => {
  it('keeps the list for 60 s unless forced', async () => {
    listTasks.mockResolvedValue({ data: [order(1, 1)] });
    await store().loadTasks();
    expect(store()).toMatchObject({ loading: false, lastLoadedAt: 1_000_000, stats: { total: 1, generating: 1 } });
    vi.setSystemTime(1_059_999);
    await store().loadTasks();
    expect(listTasks).toHaveBeenCalledTimes(1);
    await store().loadTasks({ force: true });
    vi.setSystemTime(1_059_999 + 60_000);
    await store().loadTasks();
    expect(listTasks).toHaveBeenCalledTimes(3);
  });

  it('a failure keeps the list and the cache time and sets the error', async () => {
    listTasks.mockResolvedValueOnce({ data: [order(1)] }).mockRejectedValueOnce(new Error(''));
    await store().loadTasks();
    await store().loadTasks({ force: true });
    expect(store()).toMatchObject({ error: '加载失败', loading: false, lastLoadedAt: 1_000_000 });
    expect(store().tasks).toHaveLength(1);
    await store().loadTasks();
    expect(listTasks).toHaveBeenCalledTimes(2);
  });

  it('an absent list counts as empty', async () => {
    listTasks.mockResolvedValue({ data: null });
    await store().loadTasks();
    expect(store().tasks).toEqual([]);
  });

  it('a call while a load runs asks again; an older answer arriving last is dropped', async () => {
    const first = deferred<{ data: CloudTask[] }>();
    const second = deferred<{ data: CloudTask[] }>();
    listTasks.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const a = store().loadTasks();
    const b = store().loadTasks();
    expect(listTasks).toHaveBeenCalledTimes(2);
    second.resolve({ data: [order(2)] });
    await b;
    expect(store().loading).toBe(true);
    first.resolve({ data: [order(1)] });
    await a;
    expect(store().tasks.map((t) => t.id)).toEqual([2]);
    expect(store().loading).toBe(false);
  });
});

describe('refresh', () => {
  it('replaces the list quietly and ignores failures', async () => {
    listTasks.mockResolvedValueOnce({ data: [order(1)] }).mockRejectedValueOnce(new Error('x'));
    await store().refresh();
    expect(store()).toMatchObject({ loading: false, error: null, lastLoadedAt: 1_000_000 });
    await store().refresh();
    expect(store().tasks).toHaveLength(1);
    expect(store().error).toBeNull();
  });

  it('keeps the object of every order that did not change, and the list when none did', async () => {
    // Fresh objects on every answer, as the network gives them.
    const answer = (statusOf2: number) => ({ data: [order(1, 1), order(2, statusOf2), order(3)] });
    listTasks.mockResolvedValueOnce(answer(1)).mockResolvedValueOnce(answer(2)).mockResolvedValueOnce(answer(2));
    await store().refresh();
    const first = store().tasks;
    await store().refresh();
    const second = store().tasks;
    expect(second).not.toBe(first);
    expect([second[0] === first[0], second[1] === first[1], second[2] === first[2]]).toEqual([true, false, true]);
    expect(second[1].status).toBe(2);
    expect(store().stats).toMatchObject({ generating: 1, success: 2 });
    await store().refresh();
    expect(store().tasks).toBe(second);
  });
});

describe('sign-out', () => {
  it('empties the store and drops the answers of requests made before it', async () => {
    listTasks.mockResolvedValueOnce({ data: [order(1)] });
    await store().loadTasks();
    const late = deferred<{ data: CloudTask[] }>();
    const lateRefresh = deferred<{ data: CloudTask[] }>();
    listTasks.mockReturnValueOnce(late.promise).mockReturnValueOnce(lateRefresh.promise);
    const loading = store().loadTasks({ force: true });
    const refreshing = store().refresh();
    signOut();
    expect(store()).toMatchObject({ tasks: [], loading: false, lastLoadedAt: null, stats: { total: 0 } });
    late.resolve({ data: [order(9)] });
    lateRefresh.resolve({ data: [order(9)] });
    await Promise.all([loading, refreshing]);
    expect(store()).toMatchObject({ tasks: [], loading: false, lastLoadedAt: null });
  });
});
