/**
 * What the image and the model library do the same way: records with ids and tags, one selected
 * record, a batch of checked ids, downloads with a progress figure, and a list that belongs to the
 * signed-in user and is thrown away when that user changes. A change reaches memory, and a success
 * is announced, only once the database has stored it; a failed write leaves memory as it was and
 * says what failed and why.
 */
import * as assetDb from '../../services/assetDb';
import type { Logger } from '../../services/logger';
import { messageOf } from '../../services/errors';
import { isLocalPath, isMissingLocalFile } from '../../services/fileSources';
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
  localPath: string;
  /** The local file was not there at the last look (memory only). */
  fileMissing?: boolean;
}

/** The words of a failed library read or write: what failed, then why. */
export function failureWords(action: string, e: unknown): string {
  return `${action}：${assetDb.storageFailureReason(e)}`;
}

/** Runs a library write; a failure is shown as `action` and its reason, and gives false. */
export async function storedOrSaid(action: string, write: () => Promise<unknown>): Promise<boolean> {
  try {
    await write();
    return true;
  } catch (e) {
    toast.error(failureWords(action, e));
    return false;
  }
}

export const damagedDatabaseText = ({ file, kept, lost }: assetDb.SetAsideOutcome) =>
  `资产数据库已损坏，已另存为 ${file}；新库保留了仍可读取的 ${kept} 条记录，${lost} 条无法读取；图片和模型文件未受影响`;

export const WRITES_STOPPED_TEXT = '资产数据库已损坏，已停止写入；重启应用后将尝试恢复';

// Each said once, whichever library's statement came upon the damage; they stay until closed.
assetDb.onDatabaseSetAside((outcome) => toast.error(damagedDatabaseText(outcome), 0));
assetDb.onWritesStopped(() => toast.error(WRITES_STOPPED_TEXT, 0));

/**
 * The files among `files` that are not known to be missing; each missing one is named in a warning.
 * A file the shell may not check is kept.
 */
export async function withoutMissingFiles<F extends { path: string }>(files: F[], nameOf: (f: F) => string) {
  const missing = await Promise.all(files.map((f) => isMissingLocalFile(f.path)));
  files.forEach((f, i) => missing[i] && toast.warning(`文件不存在，已跳过：${nameOf(f)}`));
  return files.filter((_, i) => !missing[i]);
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
  /** Why the last load failed (the user's words); null after a load that succeeded. */
  loadError: string | null;
  /** The tag the list is kept to, or none. */
  tagFilter: string | null;
  /** More records follow the ones read so far. */
  hasMore: boolean;
  /** A further page is being read. */
  loadingMore: boolean;
  /** The whole library's records per tab, whatever the filters. */
  counts: TabCounts;
  /** The records under the tab, the tag and the keyword, read or not. */
  total: number;
}

export interface TabCounts {
  all: number;
  local: number;
  server: number;
}

export type Tab = 'local' | 'server';

const NO_COUNTS: TabCounts = { all: 0, local: 0, server: 0 };

/** Records a library reads per page. */
export const PAGE_SIZE = 500;

/** A changed search text is looked up once typing has paused this long. */
export const KEYWORD_PAUSE_MS = 300;

/** What the list shows: the signed-in user's records of a tab, a tag and a keyword. */
export interface LibraryQuery {
  userId: string;
  tab: string;
  tag: string | null;
  /** Blank when it holds nothing but white space (it then filters nothing). */
  keyword: string;
}

/** The database filter of a query, for a table whose stored source `server` makes the server tab. */
export function rowFilterOf(query: LibraryQuery, server: string): assetDb.RowFilter {
  return {
    userId: query.userId,
    source: query.tab === 'server' ? server : undefined,
    notSource: query.tab === 'local' ? server : undefined,
    tag: query.tag,
    keyword: query.keyword.trim() ? query.keyword : undefined,
  };
}

/** Whether one of `fields` holds the keyword, as the database's search compares them (ASCII case ignored). */
export function holdsKeyword(fields: (string | undefined)[], keyword: string): boolean {
  if (!keyword.trim()) return true;
  const folded = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const needle = folded(keyword);
  return fields.some((field) => field !== undefined && folded(field).includes(needle));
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
    loadError: null,
    tagFilter: null,
    hasMore: false,
    loadingMore: false,
    counts: NO_COUNTS,
    total: 0,
  };
}

export interface LibraryActions {
  /** Sets the search text at once; the list follows once typing pauses. */
  setKeyword(keyword: string): void;
  setSourceFilter(value: string): void;
  /** Keeps the list to a tag (null: every tag) and reads it again, unless `reload` is false. */
  setTagFilter(tag: string | null, reload?: boolean): void;
  /** Reads the next page when there is one. */
  loadMore(): Promise<void>;
  toggleBatch(id: string): void;
  clearBatch(): void;
  /** True once the rows are deleted; a failure is shown and memory keeps the records. */
  batchRemove(ids: string[]): Promise<boolean>;
  addTag(id: string, tag: string): Promise<void>;
  removeTag(id: string, tag: string): Promise<void>;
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
  /** "图片" or "模型", for the words of a failure. */
  noun: string;
  /** Deletes the rows of `records` together: all of them, or none. */
  deleteRows(records: R[], userId: string): Promise<void>;
  insertRow(record: R, userId: string): Promise<void>;
  /** Whether a record is kept as a row (a record the cloud lists has none of its own). */
  hasRow(record: R): boolean;
  initialFields(): Partial<S>;
  /** The store's own load, run after a switch to a signed-in user. */
  load(): Promise<void>;
  log: Logger;
}

/** Where a library's pages come from. */
export interface PagedSource<R, Row> {
  /** Rows of the query from `offset` on, newest first. */
  readPage(query: LibraryQuery, offset: number, limit: number): Promise<Row[]>;
  /** Records of rows, given the records memory holds (which may keep what rows lack). */
  toRecords(rows: Row[], present: R[]): R[];
  /** The tab counts, the query's total and every tag, read with the first page. */
  readFigures(query: LibraryQuery): Promise<{ counts: TabCounts; total: number; allTags: string[] }>;
  /** Records that follow the last page of rows (the model library's cloud records), for the query. */
  tail?(query: LibraryQuery): Promise<R[]>;
  /** Whether a record belongs to the query's tab, tag and keyword. */
  matches(record: R, query: LibraryQuery): boolean;
  /** The tab a record counts in. */
  tabOf(record: R): Tab;
  onError?(e: unknown): void;
}

export function libraryStoreParts<R extends LibraryRecord, S extends LibraryState<R>>(
  set: SetState<S>,
  get: () => S,
  lib: LibraryDescription<R, S>,
) {
  const stored = `未能存入${lib.noun}库`;

  /** Lays `change` over the record `id` and over `selected` when it is that record. */
  const patchRecord = (id: string, change: (r: R) => R) =>
    set((s) => ({
      ...lib.withRecords(lib.records(s).map((r) => (r.id === id ? change(r) : r))),
      selected: s.selected?.id === id ? change(s.selected) : s.selected,
    }));

  // The paging of the list; `source` is given by the store (`pagedLoads`).
  let source: PagedSource<R, unknown> | null = null;
  /** Bumped by every new query and user: answers of older ones are dropped. */
  let generation = 0;
  /** Where the next page of rows starts. */
  let nextOffset = 0;
  /** The rows of the query have all been read. */
  let rowsDone = true;
  /** The records after the rows (the cloud's) are in the list. */
  let tailShown = true;
  /** Records put first while the first page was being read. */
  let addedDuringLoad: R[] | null = null;

  const queryOf = (s: S): LibraryQuery | null => {
    const userId = s.currentUserId ?? signedInUserId();
    return userId ? { userId, tab: s.sourceFilter, tag: s.tagFilter, keyword: s.keyword } : null;
  };

  /** The tab counts and the query's total after `added` came and `removed` went. */
  function countsAfter(s: S, added: R[], removed: R[]): Partial<S> {
    if (!source) return {};
    const query = queryOf(s);
    const counts = { ...s.counts };
    let total = s.total;
    for (const [records, step] of [
      [added, 1],
      [removed, -1],
    ] as const) {
      for (const r of records) {
        counts[source.tabOf(r)] += step;
        counts.all += step;
        if (query && source.matches(r, query)) total += step;
      }
    }
    return { counts, total } as Partial<S>;
  }

  /** New records: counted, and first in the list when the list's query takes them. */
  const putFirst = (...records: R[]) =>
    set((s) => {
      const query = queryOf(s);
      const shown = records.filter((r) => !source || (query !== null && source.matches(r, query)));
      if (addedDuringLoad) addedDuringLoad.push(...shown);
      return {
        ...lib.withRecords([...shown, ...lib.records(s)]),
        allTags: distinctTags(
          records.map((r) => r.tags),
          s.allTags,
        ),
        ...countsAfter(s, records, []),
      };
    });

  const removeIds = (ids: string[]) =>
    set((s) => {
      const removed = lib.records(s).filter((r) => ids.includes(r.id));
      // Each of them took a place before the next page: that page now starts that much earlier.
      nextOffset = Math.max(0, nextOffset - removed.length);
      return {
        ...lib.withRecords(lib.records(s).filter((r) => !ids.includes(r.id))),
        selected: s.selected && ids.includes(s.selected.id) ? null : s.selected,
        batchSelected: s.batchSelected.filter((b) => !ids.includes(b)),
        ...countsAfter(s, [], removed),
      };
    });

  /**
   * One change of the list: `old` leaves it, `record` comes first (when the list's query takes
   * it), the counts follow and the selection moves to it; `extra` is set with them.
   */
  const replaceRecord = (old: R, record: R, extra: Partial<S> = {}) =>
    set((s) => {
      const query = queryOf(s);
      const kept = lib.records(s).filter((r) => r.id !== old.id);
      if (kept.length < lib.records(s).length) nextOffset = Math.max(0, nextOffset - 1);
      const shown = !source || (query !== null && source.matches(record, query));
      return {
        ...lib.withRecords(shown ? [record, ...kept] : kept),
        selected: s.selected?.id === old.id ? record : s.selected,
        allTags: distinctTags([record.tags], s.allTags),
        ...countsAfter(s, [record], [old]),
        ...extra,
      };
    });

  /** A record whose row is gone (deleted elsewhere, or the database was replaced) leaves the list. */
  const dropGone = (id: string) => {
    removeIds([id]);
    toast.warning(`该${lib.noun}已不存在`);
  };

  /**
   * Stores a change of an existing row with `update` (false: no row matched) before memory takes
   * `change`. A record without a row of its own changes in memory only, as does any record while
   * nobody is signed in.
   */
  async function updateStored(
    id: string,
    action: string,
    update: (record: R, userId: string) => Promise<boolean>,
    change: (r: R) => R,
  ): Promise<boolean> {
    const record = lib.records(get()).find((r) => r.id === id);
    if (!record) return false;
    const userId = signedInUserId();
    if (userId && lib.hasRow(record)) {
      let matched: boolean;
      try {
        matched = await update(change(record), userId);
      } catch (e) {
        toast.error(failureWords(action, e));
        return false;
      }
      if (!matched) {
        dropGone(id);
        return false;
      }
    }
    patchRecord(id, change);
    return true;
  }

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

  /**
   * Writes new records for the signed-in user and then puts them first; nothing without a user.
   * A failure is shown as `action` and its reason. True once stored.
   */
  async function addRecords(
    records: R[],
    write: (userId: string) => Promise<void>,
    action = stored,
    owner?: string | null,
  ) {
    const userId = owner === undefined ? signedInUserId() : owner;
    if (!userId || records.length === 0) return false;
    if (!(await storedOrSaid(action, () => write(userId)))) return false;
    // Stored for the user the action started with; the list shows them only while that user is here.
    if (signedInUserId() === userId) putFirst(...records);
    return true;
  }

  /** Puts a new record first once its row is written; see `addRecords`. */
  const addRecord = (record: R, action = stored, owner?: string | null) =>
    addRecords([record], (userId) => lib.insertRow(record, userId), action, owner);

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

  /**
   * Stores a downloaded record's row with `write` (false: its row is gone); a failure ends the
   * download with the reason, and memory stays as it was. True once stored.
   */
  async function storeDownloaded(id: string, write: () => Promise<boolean | void>): Promise<boolean> {
    let matched: boolean | void;
    try {
      matched = await write();
    } catch (e) {
      leaveDownloading(id);
      toast.error(failureWords(stored, e));
      return false;
    }
    if (matched === false) {
      leaveDownloading(id);
      dropGone(id);
      return false;
    }
    return true;
  }

  const removeRecords = async (ids: string[]) => {
    const userId = signedInUserId();
    if (!userId) return false;
    const removed = lib.records(get()).filter((r) => ids.includes(r.id));
    if (!(await storedOrSaid('删除失败', () => lib.deleteRows(removed, userId)))) return false;
    removeIds(ids);
    return true;
  };

  /** Marks those of `records` whose local file is gone (and unmarks those whose file is back). */
  async function markMissingFiles(userId: string, records: R[]) {
    const local = records.filter((r) => isLocalPath(r.localPath));
    const missing = await Promise.all(local.map((r) => isMissingLocalFile(r.localPath)));
    if (get().currentUserId !== userId) return;
    const changed = new Map<string, boolean>();
    local.forEach((r, i) => {
      if (!!r.fileMissing !== missing[i]) changed.set(r.id, missing[i]);
    });
    if (changed.size === 0) return;
    const mark = (r: R): R => (changed.has(r.id) ? { ...r, fileMissing: changed.get(r.id) } : r);
    set((s) => ({
      ...lib.withRecords(lib.records(s).map(mark)),
      selected: s.selected ? mark(s.selected) : s.selected,
    }));
  }

  /** Records of `more` whose id `list` does not hold yet: a row read twice shows once. */
  const unseen = (list: R[], more: R[]) => {
    const ids = new Set(list.map((r) => r.id));
    return more.filter((r) => !ids.has(r.id) && (ids.add(r.id), true));
  };

  const hasMoreNow = () => !rowsDone || !tailShown;

  /**
   * Reads the first page of the signed-in user's records under the store's tab, tag and keyword,
   * with the counts. Records stored while it was read that it does not hold stay on top. A
   * failure keeps the list and says why in `loadError`.
   */
  async function reload() {
    const userId = signedInUserId();
    const gen = ++generation;
    if (!userId || !source) {
      set({ ...lib.withRecords([]), allTags: [], loading: false, loadError: null, hasMore: false } as Partial<S>);
      return;
    }
    const paged = source;
    if (get().currentUserId !== userId) set({ currentUserId: userId } as Partial<S>);
    set({ loading: true, loadingMore: false } as Partial<S>);
    const query = queryOf(get())!;
    const added: R[] = [];
    addedDuringLoad = added;
    try {
      const [rows, figures] = await Promise.all([paged.readPage(query, 0, PAGE_SIZE), paged.readFigures(query)]);
      if (gen !== generation) return;
      nextOffset = rows.length;
      rowsDone = rows.length < PAGE_SIZE;
      tailShown = !paged.tail;
      let records = unseen(added, paged.toRecords(rows, lib.records(get())));
      if (rowsDone && paged.tail) {
        const tail = await paged.tail(query);
        if (gen !== generation) return;
        records = [...records, ...unseen(records, tail)];
        tailShown = true;
      }
      const list = [...added, ...unseen(added, records)];
      set({
        ...lib.withRecords(list),
        allTags: figures.allTags,
        counts: figures.counts,
        total: figures.total,
        hasMore: hasMoreNow(),
        loading: false,
        loadError: null,
      } as Partial<S>);
      if (gen === generation) addedDuringLoad = null;
      await markMissingFiles(userId, list);
    } catch (e) {
      paged.onError?.(e);
      if (gen !== generation) return;
      addedDuringLoad = null;
      set({ loading: false, loadError: assetDb.storageFailureReason(e) } as Partial<S>);
    }
  }

  /** Reads the next page (or, after the last page of rows, the records that follow them). */
  async function loadMore() {
    const s = get();
    if (!source || s.loading || s.loadingMore || !hasMoreNow()) return;
    const paged = source;
    const gen = generation;
    const query = queryOf(s);
    const userId = s.currentUserId;
    if (!query || !userId) return;
    set({ loadingMore: true } as Partial<S>);
    try {
      let more: R[] = [];
      if (!rowsDone) {
        const offset = nextOffset;
        const rows = await paged.readPage(query, offset, PAGE_SIZE);
        if (gen !== generation) return;
        nextOffset = offset + rows.length;
        rowsDone = rows.length < PAGE_SIZE;
        more = paged.toRecords(rows, lib.records(get()));
      }
      if (rowsDone && !tailShown && paged.tail) {
        const tail = await paged.tail(query);
        if (gen !== generation) return;
        more = [...more, ...tail];
        tailShown = true;
      }
      const current = lib.records(get());
      const fresh = unseen(current, more);
      set({ ...lib.withRecords([...current, ...fresh]), hasMore: hasMoreNow(), loadingMore: false } as Partial<S>);
      await markMissingFiles(userId, fresh);
    } catch (e) {
      paged.onError?.(e);
      if (gen === generation) set({ loadingMore: false, loadError: assetDb.storageFailureReason(e) } as Partial<S>);
    }
  }

  /** Hands the store's pages to the shared paging; its `load` is the returned reload. */
  function pagedLoads<Row>(paged: PagedSource<R, Row>) {
    source = paged as PagedSource<R, unknown>;
    return reload;
  }

  let keywordTimer: ReturnType<typeof setTimeout> | null = null;
  /** A change of the query reads its first page again; one waiting for typing to pause is dropped. */
  const requery = (change: Partial<S>) => {
    if (keywordTimer) clearTimeout(keywordTimer);
    keywordTimer = null;
    set(change);
    void reload();
  };

  // A database found damaged was replaced by an empty one: what memory holds of it goes too.
  assetDb.onDatabaseSetAside(() => {
    set({
      ...lib.withRecords([]),
      selected: null,
      batchSelected: [] as string[],
      allTags: [] as string[],
    } as Partial<S>);
    if (get().currentUserId) void lib.load();
  });

  const actions = {
    setKeyword(keyword: string) {
      set({ keyword } as Partial<S>);
      if (keywordTimer) clearTimeout(keywordTimer);
      keywordTimer = setTimeout(() => requery({} as Partial<S>), KEYWORD_PAUSE_MS);
    },
    setSourceFilter: (sourceFilter: string) => requery({ sourceFilter } as Partial<S>),
    setTagFilter: (tagFilter: string | null, reload = true) =>
      reload ? requery({ tagFilter } as Partial<S>) : set({ tagFilter } as Partial<S>),
    loadMore,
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

    async addTag(id: string, tag: string) {
      const record = lib.records(get()).find((r) => r.id === id);
      if (!record) return;
      if (!record.tags.includes(tag)) {
        const added = await updateStored(
          id,
          '标签保存失败',
          (r, userId) => assetDb.updateTags(lib.table, id, r.tags, userId),
          (r) => (r.tags.includes(tag) ? r : { ...r, tags: [...r.tags, tag] }),
        );
        if (!added) return;
      }
      set((s) => ({ allTags: distinctTags([[tag]], s.allTags) }) as Partial<S>);
    },

    async removeTag(id: string, tag: string) {
      const record = lib.records(get()).find((r) => r.id === id);
      if (!record?.tags.includes(tag)) return;
      await updateStored(
        id,
        '标签保存失败',
        (r, userId) => assetDb.updateTags(lib.table, id, r.tags, userId),
        (r) => ({ ...r, tags: r.tags.filter((t) => t !== tag) }),
      );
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
      generation++;
      if (keywordTimer) clearTimeout(keywordTimer);
      keywordTimer = null;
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
    addRecords,
    updateStored,
    removeRecords,
    downloadRecord,
    storeDownloaded,
    leaveDownloading,
    pagedLoads,
    countsAfter,
    replaceRecord,
  };
}
