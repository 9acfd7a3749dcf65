/**
 * What the image and the model library do the same way: records with ids and tags, one selected
 * record, a batch of checked ids, downloads with a progress figure, and a list that belongs to the
 * signed-in user and is thrown away when that user changes.
 */
import * as assetDb from '../../services/assetDb';
import type { Logger } from '../../services/logger';
import { messageOf } from '../../services/errors';
import { friendlyError } from '../../services/feedback/friendlyError';
import { toast } from '../../services/feedback/toast';
import { useAuthStore } from '../useAuthStore';

export interface DownloadState {
  downloadingIds: string[];
  progress: number;
}

/** The signed-in user's id as text, read at the moment an action runs. */
export function signedInUserId(): string | null {
  const user = useAuthStore.getState().user;
  return user ? String(user.userId) : null;
}

/** Distinct tags in order of first appearance. */
export function distinctTags(lists: Iterable<string[]>, start: string[] = []): string[] {
  const out = [...start];
  const seen = new Set(out);
  for (const tags of lists) {
    for (const tag of tags) {
      if (!seen.has(tag)) {
        seen.add(tag);
        out.push(tag);
      }
    }
  }
  return out;
}

/** "AI生成_" and the local date and time as digits (month and day without leading zeros), as the zh-CN form writes them. */
export function generatedName(prefix: string, now: Date = new Date()): string {
  const p2 = (n: number) => String(n).padStart(2, '0');
  return `${prefix}${now.getFullYear()}${now.getMonth() + 1}${now.getDate()}${p2(now.getHours())}${p2(now.getMinutes())}${p2(now.getSeconds())}`;
}

export interface LibraryRecord {
  id: string;
  tags: string[];
}

export interface LibraryFields<R extends LibraryRecord> {
  currentUserId: string | null;
  selected: R | null;
  sourceFilter: string;
  keyword: string;
  allTags: string[];
  batchSelected: string[];
  downloadState: DownloadState;
  loading: boolean;
}

/** A library's fields as they are before any user's records are loaded. */
export function initialLibraryFields<R extends LibraryRecord>(): LibraryFields<R> {
  return {
    currentUserId: null,
    selected: null,
    sourceFilter: 'all',
    keyword: '',
    allTags: [],
    batchSelected: [],
    downloadState: { downloadingIds: [], progress: 0 },
    loading: false,
  };
}

export interface LibraryActions {
  setKeyword(keyword: string): void;
  setSourceFilter(value: string): void;
  toggleBatch(id: string): void;
  clearBatch(): void;
  batchRemove(ids: string[]): void;
  addTag(id: string, tag: string): void;
  removeTag(id: string, tag: string): void;
  downloadToLocal(id: string): Promise<boolean>;
  downloadBatchToLocal(ids: string[]): Promise<void>;
  switchUser(userId: string | null): Promise<void>;
}

interface LibraryState<R extends LibraryRecord> extends LibraryFields<R>, LibraryActions {}

type SetState<S> = (partial: Partial<S> | ((s: S) => Partial<S>)) => void;

export interface LibraryDescription<R extends LibraryRecord, S extends LibraryState<R>> {
  /** The store's record list, and the change that puts a new one in its place. */
  records(s: S): R[];
  withRecords(records: R[]): Partial<S>;
  table: 'images' | 'models';
  deleteRow(record: R, userId: string): Promise<void>;
  insertRow(record: R, userId: string): Promise<void>;
  initialFields(): Partial<S>;
  /** The store's own load, run after a switch to a signed-in user. */
  load(): Promise<void>;
  log: Logger;
}

const ignore = () => {};

export function libraryStoreParts<R extends LibraryRecord, S extends LibraryState<R>>(
  set: SetState<S>,
  get: () => S,
  lib: LibraryDescription<R, S>,
) {
  /** Lays `change` over the record `id` and over `selected` when it is that record. */
  const patchRecord = (id: string, change: (r: R) => R) =>
    set((s) => ({
      ...lib.withRecords(lib.records(s).map((r) => (r.id === id ? change(r) : r))),
      selected: s.selected?.id === id ? change(s.selected) : s.selected,
    }));

  const storeTags = (id: string) => {
    const userId = signedInUserId();
    const record = lib.records(get()).find((r) => r.id === id);
    if (userId && record) assetDb.updateTags(lib.table, id, record.tags, userId).catch(ignore);
  };

  const putFirst = (record: R) =>
    set((s) => ({ ...lib.withRecords([record, ...lib.records(s)]), allTags: distinctTags([record.tags], s.allTags) }));

  const removeIds = (ids: string[]) =>
    set((s) => ({
      ...lib.withRecords(lib.records(s).filter((r) => !ids.includes(r.id))),
      selected: s.selected && ids.includes(s.selected.id) ? null : s.selected,
      batchSelected: s.batchSelected.filter((b) => !ids.includes(b)),
    }));

  const enterDownloading = (id: string) =>
    set(
      (s) =>
        ({
          downloadState: { ...s.downloadState, downloadingIds: [...s.downloadState.downloadingIds, id] },
        }) as Partial<S>,
    );

  const leaveDownloading = (id: string) =>
    set(
      (s) =>
        ({
          downloadState: { ...s.downloadState, downloadingIds: s.downloadState.downloadingIds.filter((d) => d !== id) },
        }) as Partial<S>,
    );

  /** Puts a new record first and writes it for the signed-in user; nothing without one. */
  const addRecord = (record: R) => {
    const userId = signedInUserId();
    if (!userId) return;
    putFirst(record);
    lib.insertRow(record, userId).catch(ignore);
  };

  /**
   * Runs `fetch` for a record with a remote address while its id counts as downloading; `fetch` ends
   * that itself on success. A missing record says `missing`; a failure ends it and says why.
   */
  async function downloadRecord(
    id: string,
    missing: string,
    fetch: (record: R & { remoteUrl: string }, userId: string | null) => Promise<boolean>,
  ): Promise<boolean> {
    const record = lib.records(get()).find((r) => r.id === id) as (R & { remoteUrl?: string }) | undefined;
    if (!record || !record.remoteUrl) {
      toast.error(friendlyError(missing));
      return false;
    }
    const userId = signedInUserId();
    enterDownloading(id);
    try {
      return await fetch(record as R & { remoteUrl: string }, userId);
    } catch (e) {
      leaveDownloading(id);
      toast.error(friendlyError('下载失败: ' + messageOf(e)));
      return false;
    }
  }

  const removeRecords = (ids: string[]) => {
    const userId = signedInUserId();
    if (!userId) return;
    const removed = lib.records(get()).filter((r) => ids.includes(r.id));
    removeIds(ids);
    for (const record of removed) lib.deleteRow(record, userId).catch(ignore);
  };

  /**
   * Reads the signed-in user's records with `fetch` and shapes them with `toRecords` (which sees the
   * records in memory at that moment). Records only in memory (writes in flight or failed) stay on
   * top, in their order.
   */
  async function loadForSignedInUser<T>(
    fetch: (userId: string) => Promise<T>,
    toRecords: (fetched: T, present: R[]) => R[],
    onError?: (e: unknown) => void,
  ) {
    const userId = signedInUserId();
    if (!userId) {
      set({ ...lib.withRecords([]), allTags: [], loading: false });
      return;
    }
    if (get().currentUserId !== userId) set({ currentUserId: userId } as Partial<S>);
    set({ loading: true } as Partial<S>);
    const stillCurrent = () => get().currentUserId === userId;
    try {
      const fetched = await fetch(userId);
      // The user changed while the rows were read: they are not this library's any more.
      if (!stillCurrent()) return;
      const present = lib.records(get());
      const loaded = toRecords(fetched, present);
      const ids = new Set(loaded.map((r) => r.id));
      const records = [...present.filter((r) => !ids.has(r.id)), ...loaded];
      set({ ...lib.withRecords(records), allTags: distinctTags(records.map((r) => r.tags)), loading: false });
    } catch (e) {
      onError?.(e);
      if (stillCurrent()) set({ loading: false } as Partial<S>);
    }
  }

  const actions = {
    setKeyword: (keyword: string) => set({ keyword } as Partial<S>),
    setSourceFilter: (sourceFilter: string) => set({ sourceFilter } as Partial<S>),
    toggleBatch: (id: string) =>
      set(
        (s) =>
          ({
            batchSelected: s.batchSelected.includes(id)
              ? s.batchSelected.filter((b) => b !== id)
              : [...s.batchSelected, id],
          }) as Partial<S>,
      ),
    clearBatch: () => set({ batchSelected: [] as string[] } as Partial<S>),

    batchRemove: removeRecords,

    addTag(id: string, tag: string) {
      const record = lib.records(get()).find((r) => r.id === id);
      if (!record) return;
      if (!record.tags.includes(tag)) {
        patchRecord(id, (r) => (r.tags.includes(tag) ? r : { ...r, tags: [...r.tags, tag] }));
        storeTags(id);
      }
      set((s) => ({ allTags: distinctTags([[tag]], s.allTags) }) as Partial<S>);
    },

    removeTag(id: string, tag: string) {
      const record = lib.records(get()).find((r) => r.id === id);
      if (!record?.tags.includes(tag)) return;
      patchRecord(id, (r) => ({ ...r, tags: r.tags.filter((t) => t !== tag) }));
      storeTags(id);
    },

    async downloadBatchToLocal(ids: string[]) {
      let succeeded = 0;
      for (let i = 0; i < ids.length; i++) {
        if (await get().downloadToLocal(ids[i])) succeeded += 1;
        set((s) => ({ downloadState: { ...s.downloadState, progress: ((i + 1) / ids.length) * 100 } }) as Partial<S>);
      }
      toast.success(`批量下载完成: ${succeeded}/${ids.length} 成功`);
      set({ downloadState: { downloadingIds: [] as string[], progress: 0 } } as Partial<S>);
    },

    async switchUser(userId: string | null) {
      const old = get().currentUserId;
      set({ ...lib.initialFields(), currentUserId: userId });
      if (userId) await lib.load();
      if (old !== userId) lib.log.info(`用户切换: ${old ?? 'null'} → ${userId ?? 'null'}`);
    },
  };

  return {
    actions,
    patchRecord,
    putFirst,
    addRecord,
    removeRecords,
    downloadRecord,
    leaveDownloading,
    loadForSignedInUser,
  };
}
