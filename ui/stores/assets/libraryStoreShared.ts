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
  /** The library page's tab, search text and tag: only the page's own list (`found`) follows them. */
  sourceFilter: string;
  keyword: string;
  /** The tag the library page's list is kept to, or none. */
  tagFilter: string | null;
  allTags: string[];
  batchSelected: string[];
  downloadState: DownloadState;
  /** The whole library's list is being read. */
  loading: boolean;
  /** Why the whole library's last read failed (the user's words); null after a read that succeeded. */
  loadError: string | null;
  /** More records of the whole library follow the ones read so far. */
  hasMore: boolean;
  /** A further page of the whole library is being read. */
  loadingMore: boolean;
  /** The whole library's records per tab. */
  counts: TabCounts;
  /**
   * What the library page's tab, tag and search find, read page by page; null while they filter
   * nothing (the page then shows the whole library). Every other reader reads the whole library.
   */
  found: FoundList<R> | null;
}

/** The library page's tab, tag and search text. */
export interface PageQuery {
  tab: string;
  tag: string | null;
  keyword: string;
}

/** The records a library page's query finds. */
export interface FoundList<R> {
  /** The query the list is read for. */
  query: PageQuery;
  records: R[];
  /** The records under the query, read or not. */
  total: number;
  hasMore: boolean;
  loading: boolean;
  loadingMore: boolean;
  /** Why its last read failed (the user's words); null after a read that succeeded. */
  loadError: string | null;
}

/** The records of a list, as a reader shows them: the page's found list, or else the whole library. */
export interface ShownList<R> {
  records: R[];
  total: number;
  loading: boolean;
  loadError: string | null;
}

/** What the library page shows: what its query finds, or the whole library while it filters nothing. */
export function shownList<R extends LibraryRecord>(
  s: Pick<LibraryFields<R>, 'found' | 'counts' | 'loading' | 'loadError'>,
  whole: R[],
): ShownList<R> {
  return s.found ?? { records: whole, total: s.counts.all, loading: s.loading, loadError: s.loadError };
}

/** A query of a tab, a tag and a search text that filters nothing. */
export const filtersNothing = (q: PageQuery) => q.tab === 'all' && !q.tag && !q.keyword.trim();

/** Every record held, the whole library's and then the found list's that it lacks, each once. */
export function heldRecords<R extends LibraryRecord>(whole: R[], found: FoundList<R> | null): R[] {
  if (!found || found.records.length === 0) return whole;
  const ids = new Set(whole.map((r) => r.id));
  return [...whole, ...found.records.filter((r) => !ids.has(r.id))];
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
    found: null,
  };
}

export interface LibraryActions {
  /** Sets the search text at once; the list follows once typing pauses. */
  setKeyword(keyword: string): void;
  setSourceFilter(value: string): void;
  /** Keeps the list to a tag (null: every tag) and reads it again, unless `reload` is false. */
  setTagFilter(tag: string | null, reload?: boolean): void;
  /** Reads the next page of what the library page shows (its found list, else the whole library). */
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
  /** The whole library's tab counts and every tag, read with its first page. */
  readCounts(userId: string): Promise<{ counts: TabCounts; allTags: string[] }>;
  /** How many records a query finds, read with the first page of its found list. */
  readTotal(query: LibraryQuery): Promise<number>;
  /** Records that follow the last page of rows (the model library's cloud records), for the query. */
  tail?(query: LibraryQuery): Promise<R[]>;
  /** Whether a record belongs to the query's tab, tag and keyword. */
  matches(record: R, query: LibraryQuery): boolean;
  /** The tab a record counts in. */
  tabOf(record: R): Tab;
  onError?(e: unknown): void;
}

/** Where one list stands in its reading: the next page's offset and what is read already. */
interface Paging<R> {
  /** Bumped by every new query and user: answers of older ones are dropped. */
  generation: number;
  /** Where the next page of rows starts. */
  nextOffset: number;
  /** The rows of the query have all been read. */
  rowsDone: boolean;
  /** The records after the rows (the cloud's) are in the list. */
  tailShown: boolean;
  /** Records put first while the first page was being read. */
  addedDuringLoad: R[] | null;
}

type ListChange<R> = Partial<Omit<FoundList<R>, 'query'>>;

/** One of a library's two lists (the whole library, the page's found list) as the shared paging sees it. */
interface ListSlot<R, S> {
  paging: Paging<R>;
  /** The list's query; null without a user, or for a found list that is not there. */
  query(s: S): LibraryQuery | null;
  records(s: S): R[];
  total(s: S): number;
  /** The change that lays `fields` over the list (nothing for a found list that is not there). */
  change(s: S, fields: ListChange<R>): Partial<S>;
}

const newPaging = <R>(): Paging<R> => ({
  generation: 0,
  nextOffset: 0,
  rowsDone: true,
  tailShown: true,
  addedDuringLoad: null,
});

const hasMoreOf = (paging: Paging<unknown>) => !paging.rowsDone || !paging.tailShown;

export function libraryStoreParts<R extends LibraryRecord, S extends LibraryState<R>>(
  set: SetState<S>,
  get: () => S,
  lib: LibraryDescription<R, S>,
) {
  const stored = `未能存入${lib.noun}库`;

  // The paging of the lists; `source` is given by the store (`pagedLoads`).
  let source: PagedSource<R, unknown> | null = null;

  const userOf = (s: S) => s.currentUserId ?? signedInUserId();

  /** The whole library, newest first: what every reader but the library page's search shows. */
  const wholeList: ListSlot<R, S> = {
    paging: newPaging(),
    query(s) {
      const userId = userOf(s);
      return userId ? { userId, tab: 'all', tag: null, keyword: '' } : null;
    },
    records: lib.records,
    total: (s) => s.counts.all,
    change: (_, { records, hasMore, loading, loadingMore, loadError }) => {
      const flags = { hasMore, loading, loadingMore, loadError };
      const given = Object.fromEntries(Object.entries(flags).filter(([, v]) => v !== undefined));
      return { ...(records ? lib.withRecords(records) : {}), ...given } as Partial<S>;
    },
  };

  /** What the library page's tab, tag and search find. */
  const foundList: ListSlot<R, S> = {
    paging: newPaging(),
    query(s) {
      const userId = userOf(s);
      return userId && s.found ? { userId, ...s.found.query } : null;
    },
    records: (s) => s.found?.records ?? [],
    total: (s) => s.found?.total ?? 0,
    change: (s, fields) => (s.found ? ({ found: { ...s.found, ...fields } } as Partial<S>) : {}),
  };

  const lists = [wholeList, foundList];

  /** Every record memory holds, each once. */
  const held = (s: S) => heldRecords(lib.records(s), s.found);

  /** One change of both lists: `each` gives a list's new fields from its records and query. */
  const changeLists = (
    s: S,
    each: (records: R[], query: LibraryQuery | null, slot: ListSlot<R, S>) => ListChange<R>,
  ): Partial<S> =>
    Object.assign({}, ...lists.map((slot) => slot.change(s, each(slot.records(s), slot.query(s), slot))));

  const takes = (query: LibraryQuery | null, r: R) => !source || (query !== null && source.matches(r, query));

  /** The tab counts after `added` came and `removed` went. */
  function countsAfter(s: S, added: R[], removed: R[]): TabCounts {
    const counts = { ...s.counts };
    if (!source) return counts;
    for (const [records, step] of [
      [added, 1],
      [removed, -1],
    ] as const) {
      for (const r of records) {
        counts[source.tabOf(r)] += step;
        counts.all += step;
      }
    }
    return counts;
  }

  /** A list's total after `added` came and `removed` went. */
  function totalAfter(slot: ListSlot<R, S>, s: S, added: R[], removed: R[]): number {
    const query = slot.query(s);
    const step = (records: R[]) => records.filter((r) => query !== null && takes(query, r)).length;
    return slot.total(s) + step(added) - step(removed);
  }

  /** Lays `change` over every record held, `selected` too. */
  const mapHeld = (change: (r: R) => R) =>
    set((s) => ({
      ...changeLists(s, (records) => ({ records: records.map(change) })),
      selected: s.selected && change(s.selected),
    }));

  /** Lays `change` over the record `id` and over `selected` when it is that record. */
  const patchRecord = (id: string, change: (r: R) => R) => mapHeld((r) => (r.id === id ? change(r) : r));

  /** New records: counted, and first in each list whose query takes them. */
  const putFirst = (...records: R[]) =>
    set((s) => ({
      ...changeLists(s, (list, query, slot) => {
        const shown = records.filter((r) => takes(query, r));
        slot.paging.addedDuringLoad?.push(...shown);
        return { records: [...shown, ...list], total: totalAfter(slot, s, records, []) };
      }),
      allTags: distinctTags(
        records.map((r) => r.tags),
        s.allTags,
      ),
      counts: countsAfter(s, records, []),
    }));

  /** Records that count though no list shows them yet (the cloud's later pages): counts, totals and tags follow. */
  const countArrivals = (records: R[]) =>
    set((s) => ({
      ...changeLists(s, (_, __, slot) => ({ total: totalAfter(slot, s, records, []) })),
      counts: countsAfter(s, records, []),
      allTags: distinctTags(
        records.map((r) => r.tags),
        s.allTags,
      ),
    }));

  const removeIds = (ids: string[]) =>
    set((s) => {
      const removed = held(s).filter((r) => ids.includes(r.id));
      return {
        ...changeLists(s, (list, _, slot) => {
          const kept = list.filter((r) => !ids.includes(r.id));
          // Each of them took a place before the next page: that page now starts that much earlier.
          slot.paging.nextOffset = Math.max(0, slot.paging.nextOffset - (list.length - kept.length));
          return { records: kept, total: totalAfter(slot, s, [], removed) };
        }),
        selected: s.selected && ids.includes(s.selected.id) ? null : s.selected,
        batchSelected: s.batchSelected.filter((b) => !ids.includes(b)),
        counts: countsAfter(s, [], removed),
      };
    });

  /**
   * One change of the lists: `old` leaves them, `record` comes first (in each list whose query
   * takes it), the counts follow and the selection moves to it; `extra` is set with them.
   */
  const replaceRecord = (old: R, record: R, extra: Partial<S> = {}) =>
    set((s) => ({
      ...changeLists(s, (list, query, slot) => {
        const kept = list.filter((r) => r.id !== old.id);
        if (kept.length < list.length) slot.paging.nextOffset = Math.max(0, slot.paging.nextOffset - 1);
        return {
          records: takes(query, record) ? [record, ...kept] : kept,
          total: totalAfter(slot, s, [record], [old]),
        };
      }),
      selected: s.selected?.id === old.id ? record : s.selected,
      allTags: distinctTags([record.tags], s.allTags),
      counts: countsAfter(s, [record], [old]),
      ...extra,
    }));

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
    const record = held(get()).find((r) => r.id === id);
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
    const record = held(get()).find((r) => r.id === id) as (R & { remoteUrl?: string }) | undefined;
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
    const removed = held(get()).filter((r) => ids.includes(r.id));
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
    mapHeld((r) => (changed.has(r.id) ? { ...r, fileMissing: changed.get(r.id) } : r));
  }

  /** Records of `more` whose id `list` does not hold yet: a row read twice shows once. */
  const unseen = (list: R[], more: R[]) => {
    const ids = new Set(list.map((r) => r.id));
    return more.filter((r) => !ids.has(r.id) && (ids.add(r.id), true));
  };

  /**
   * Reads the first page of a list, with the whole library's counts or the found list's total.
   * Records stored while it was read that it does not hold stay on top. A failure keeps the list
   * and says why in its `loadError`.
   */
  async function reload(slot: ListSlot<R, S>) {
    const userId = signedInUserId();
    const paging = slot.paging;
    const gen = ++paging.generation;
    if (!userId || !source) {
      set({
        ...slot.change(get(), { records: [], loading: false, loadError: null, hasMore: false }),
        allTags: [] as string[],
      } as Partial<S>);
      return;
    }
    const paged = source;
    if (get().currentUserId !== userId) set({ currentUserId: userId } as Partial<S>);
    const query = slot.query(get());
    if (!query) return;
    set(slot.change(get(), { loading: true, loadingMore: false }));
    const added: R[] = [];
    paging.addedDuringLoad = added;
    try {
      const figures: Promise<{ store: Partial<S>; list: ListChange<R> }> =
        slot === wholeList
          ? paged.readCounts(userId).then((f) => ({ store: f as Partial<S>, list: {} }))
          : paged.readTotal(query).then((total) => ({ store: {}, list: { total } }));
      const [rows, read] = await Promise.all([paged.readPage(query, 0, PAGE_SIZE), figures]);
      if (gen !== paging.generation) return;
      paging.nextOffset = rows.length;
      paging.rowsDone = rows.length < PAGE_SIZE;
      paging.tailShown = !paged.tail;
      let records = unseen(added, paged.toRecords(rows, held(get())));
      if (paging.rowsDone && paged.tail) {
        const tail = await paged.tail(query);
        if (gen !== paging.generation) return;
        records = [...records, ...unseen(records, tail)];
        paging.tailShown = true;
      }
      const list = [...added, ...unseen(added, records)];
      set({
        ...slot.change(get(), {
          records: list,
          ...read.list,
          hasMore: hasMoreOf(paging),
          loading: false,
          loadError: null,
        }),
        ...read.store,
      });
      if (gen === paging.generation) paging.addedDuringLoad = null;
      await markMissingFiles(userId, list);
    } catch (e) {
      paged.onError?.(e);
      if (gen !== paging.generation) return;
      paging.addedDuringLoad = null;
      set(slot.change(get(), { loading: false, loadError: assetDb.storageFailureReason(e) }));
    }
  }

  /** Reads a list's next page (or, after its last page of rows, the records that follow them). */
  async function loadMoreOf(slot: ListSlot<R, S>) {
    const s = get();
    const paging = slot.paging;
    const flags = slot === wholeList ? s : s.found;
    if (!source || !flags || flags.loading || flags.loadingMore || !hasMoreOf(paging)) return;
    const paged = source;
    const gen = paging.generation;
    const query = slot.query(s);
    const userId = s.currentUserId;
    if (!query || !userId) return;
    set(slot.change(s, { loadingMore: true }));
    try {
      let more: R[] = [];
      if (!paging.rowsDone) {
        const offset = paging.nextOffset;
        const rows = await paged.readPage(query, offset, PAGE_SIZE);
        if (gen !== paging.generation) return;
        paging.nextOffset = offset + rows.length;
        paging.rowsDone = rows.length < PAGE_SIZE;
        more = paged.toRecords(rows, held(get()));
      }
      if (paging.rowsDone && !paging.tailShown && paged.tail) {
        const tail = await paged.tail(query);
        if (gen !== paging.generation) return;
        more = [...more, ...tail];
        paging.tailShown = true;
      }
      const current = slot.records(get());
      const fresh = unseen(current, more);
      set(slot.change(get(), { records: [...current, ...fresh], hasMore: hasMoreOf(paging), loadingMore: false }));
      await markMissingFiles(userId, fresh);
    } catch (e) {
      paged.onError?.(e);
      if (gen === paging.generation)
        set(slot.change(get(), { loadingMore: false, loadError: assetDb.storageFailureReason(e) }));
    }
  }

  /**
   * The found list follows the page's tab, tag and search: read anew for a query that filters,
   * gone for one that filters nothing.
   */
  function followPageQuery(): Promise<void> {
    const s = get();
    const query: PageQuery = { tab: s.sourceFilter, tag: s.tagFilter, keyword: s.keyword };
    if (filtersNothing(query)) {
      foundList.paging.generation++;
      foundList.paging.addedDuringLoad = null;
      if (s.found) set({ found: null } as Partial<S>);
      return Promise.resolve();
    }
    const list: FoundList<R> = s.found ?? {
      query,
      records: [],
      total: 0,
      hasMore: false,
      loading: true,
      loadingMore: false,
      loadError: null,
    };
    set({ found: { ...list, query } } as Partial<S>);
    return reload(foundList);
  }

  /** Reads the whole library again, and the page's found list when its query filters. */
  async function loadAll() {
    await Promise.all([reload(wholeList), followPageQuery()]);
  }

  /** Hands the store's pages to the shared paging; its `load` is the returned reload of both lists. */
  function pagedLoads<Row>(paged: PagedSource<R, Row>) {
    source = paged as PagedSource<R, unknown>;
    return loadAll;
  }

  let keywordTimer: ReturnType<typeof setTimeout> | null = null;
  /** A change of the page's query reads its found list again; one waiting for typing to pause is dropped. */
  const requery = (change: Partial<S>) => {
    if (keywordTimer) clearTimeout(keywordTimer);
    keywordTimer = null;
    set(change);
    void followPageQuery();
  };

  // A database found damaged was replaced by an empty one: what memory holds of it goes too.
  assetDb.onDatabaseSetAside(() => {
    set({
      ...changeLists(get(), () => ({ records: [] })),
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
    loadMore: () => loadMoreOf(get().found ? foundList : wholeList),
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
      const record = held(get()).find((r) => r.id === id);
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
      const record = held(get()).find((r) => r.id === id);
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
      for (const slot of lists) {
        slot.paging.generation++;
        slot.paging.addedDuringLoad = null;
      }
      if (keywordTimer) clearTimeout(keywordTimer);
      keywordTimer = null;
      set({ ...lib.initialFields(), currentUserId: userId });
      if (userId) await lib.load();
      if (old !== userId) lib.log.info(`用户切换: ${old ?? 'null'} → ${userId ?? 'null'}`);
    },
  };

  return {
    actions,
    held,
    mapHeld,
    patchRecord,
    putFirst,
    countArrivals,
    addRecord,
    addRecords,
    updateStored,
    removeRecords,
    downloadRecord,
    storeDownloaded,
    leaveDownloading,
    pagedLoads,
    replaceRecord,
  };
}
