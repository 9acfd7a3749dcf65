/**
 * The signed-in user's model library: rows of the asset database merged with the user's cloud model
 * list and with records added while the program runs. Not persisted; `loadModels` rebuilds it.
 */
import { create } from 'zustand';
import { toast } from '../../services/feedback/toast';
import { makeRecordId } from '../../services/assetIds';
import * as assetDb from '../../services/assetDb';
import { listCloudModels, type CloudModelItem } from '../../services/cloud/cloudModels';
import { downloadImageTo } from '../../services/downloadImage';
import { messageOf } from '../../services/errors';
import { extensionOf } from '../../services/fileSources';
import { createLogger } from '../../services/logger';
import { keptPerMachine } from '../formOwner';
import { datedOutputDir, todayYmd } from '../useSettingsStore';
import {
  distinctTags,
  generatedName,
  holdsKeyword,
  initialLibraryFields,
  libraryStoreParts,
  rowFilterOf,
  signedInUserId,
  withoutMissingFiles,
  type LibraryActions,
  type LibraryFields,
  type LibraryQuery,
  type Tab,
} from './libraryStoreShared';

const log = createLogger('ModelLibrary');

export type ModelSource = 'local_upload' | 'ai_generate' | 'cloud_sync' | 'sync_from_order';

export interface ModelAsset {
  id: string;
  name: string;
  /** The empty text when the model exists only in the cloud. */
  localPath: string;
  remoteUrl?: string;
  /** A cloud URL readers use in place of `localPath`. */
  cloudUrl?: string;
  /** Preview image URL from the cloud; never stored. */
  thumbnail?: string;
  prompt?: string;
  format: string;
  fileSize?: number;
  source: ModelSource;
  status: 'completed';
  tags: string[];
  createdAt: string;
  /** The local file was not there at the last look (memory only). */
  fileMissing?: boolean;
}

export interface ServerModelInput {
  remoteUrl: string;
  name?: string;
  prompt?: string;
  format?: string;
  fileSize?: number;
  thumbnail?: string;
  tags?: string[];
}

export interface ProcessedModelOptions {
  tag?: string;
  nameSuffix?: string;
}

interface ModelLibraryFields extends LibraryFields<ModelAsset> {
  models: ModelAsset[];
  justDownloadedId: string | null;
}

interface ModelLibraryState extends ModelLibraryFields, LibraryActions {
  selectModel(record: ModelAsset | null): void;
  /** True once the row is stored; a failure is shown. */
  addModel(record: ModelAsset): Promise<boolean>;
  /** True once imported; a file that does not exist is skipped with a warning. */
  importModel(path: string, fileName: string, format: string): Promise<boolean>;
  /**
   * Adds a tool's output as a processed copy once its row is stored; false when it was known
   * already or could not be stored (the failure is shown). `owner`, the user a run started under
   * (null: nobody was signed in): when another user is signed in now, the row goes to the owner's
   * rows only (as a finished download does), or nowhere, and the answer is false.
   */
  addProcessedModel(
    path: string,
    baseName?: string,
    options?: ProcessedModelOptions,
    owner?: string | null,
  ): Promise<boolean>;
  addRepairedModel(path: string, baseName?: string): Promise<boolean>;
  /**
   * The stored record, or null when its row could not be written (the failure is shown). Signed
   * out, a temporary record that is neither kept nor written. `owner` as in the image library's.
   */
  addServerAsset(input: ServerModelInput, owner?: string | null): Promise<ModelAsset | null>;
  /** True once the row is deleted. */
  removeModel(id: string): Promise<boolean>;
  renameModel(id: string, newName: string): Promise<void>;
  loadModels(): Promise<void>;
}

const initialFields = (): ModelLibraryFields => ({
  ...initialLibraryFields<ModelAsset>(),
  models: [],
  justDownloadedId: null,
});

export const MODEL_FORMATS = new Set(['glb', 'gltf', 'obj', 'stl', 'fbx']);
const JUST_DOWNLOADED_MS = 6000;

const STORED_SOURCE: Record<ModelSource, string> = {
  local_upload: 'local',
  ai_generate: 'ai_generate',
  cloud_sync: 'cloud_sync',
  sync_from_order: 'sync_from_order',
};

function sourceFromRow(stored: string): ModelSource {
  return stored === 'ai_generate' || stored === 'cloud_sync' || stored === 'sync_from_order' ? stored : 'local_upload';
}

function toRow(record: ModelAsset, userId: string): assetDb.NewModelRow {
  return {
    id: record.id,
    user_id: userId,
    path: record.localPath || record.cloudUrl || '',
    name: record.name,
    format: record.format,
    faces: 0,
    vertices: 0,
    size: record.fileSize || 0,
    source: STORED_SOURCE[record.source] ?? 'local',
    tags: JSON.stringify(record.tags),
    version: 1,
    file_hash: null,
    remote_url: record.remoteUrl,
    prompt: record.prompt,
  };
}

function fromRow(row: assetDb.ModelRow): ModelAsset {
  return {
    id: row.id,
    name: row.name,
    localPath: row.path,
    remoteUrl: row.remote_url || undefined,
    prompt: row.prompt || undefined,
    format: row.format,
    fileSize: row.size,
    source: sourceFromRow(row.source),
    status: 'completed',
    tags: row.tags ? (JSON.parse(row.tags) as string[]) : [],
    createdAt: row.created_at,
  };
}

/** The first of several URLs joined by ",", trimmed ("" for none). */
export function firstUrl(text: string | null | undefined): string {
  return (text ?? '').split(',')[0].trim();
}

/** Records are matched by the first URL without its query string, in lower case. */
export function urlKey(text: string | null | undefined): string {
  return firstUrl(text).split('?')[0].toLowerCase();
}

function parseCloudTags(text: string | undefined): string[] {
  try {
    const parsed: unknown = JSON.parse(text ?? '');
    return Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

export function fromCloudItem(item: CloudModelItem): ModelAsset {
  const format = (item.format || 'glb').toLowerCase();
  return {
    id: 'srv-' + item.id,
    name: item.name || 'AI生成模型',
    localPath: '',
    remoteUrl: firstUrl(item.fileUrl) || undefined,
    thumbnail: item.thumbnailUrl || undefined,
    prompt: item.prompt || undefined,
    format: MODEL_FORMATS.has(format) ? format : 'glb',
    fileSize: item.fileSizeBytes || 0,
    source: 'ai_generate',
    status: 'completed',
    tags: distinctTags([['AI生成', ...parseCloudTags(item.tags)]]),
    createdAt: item.createdAt || new Date().toISOString(),
  };
}

/**
 * The database records, then the cloud records whose URL no database record (nor an earlier cloud
 * record) has. A database record without a local file takes the cloud's current URL for its key.
 */
export function mergeWithCloud(database: ModelAsset[], cloud: ModelAsset[]): ModelAsset[] {
  const cloudByKey = new Map<string, ModelAsset>();
  for (const record of cloud) {
    const key = urlKey(record.remoteUrl);
    if (key) cloudByKey.set(key, record);
  }
  const seen = new Set<string>();
  const result: ModelAsset[] = [];
  for (const record of database) {
    const key = urlKey(record.remoteUrl);
    if (!key) {
      result.push(record);
      continue;
    }
    seen.add(key);
    const current = cloudByKey.get(key)?.remoteUrl;
    result.push(!record.localPath && current ? { ...record, remoteUrl: current } : record);
  }
  for (const record of cloud) {
    const key = urlKey(record.remoteUrl);
    if (key && seen.has(key)) continue;
    if (key) seen.add(key);
    result.push(record);
  }
  return result;
}

/** A name that is safe as a file name: no separators or reserved characters, no dots or blanks at the ends. */
export function fileSafeName(name: string): string {
  const cleaned = name
    .replace(/[\\/:*?"<>|]/g, '_')
    .trim()
    .replace(/^[.\s]+|[.\s]+$/g, '');
  return cleaned || 'model';
}

/** A format from stored or cloud data becomes a file extension only as a short lower-case word. */
function safeExtension(format: string): string {
  return /^[a-z0-9]{1,8}$/.test(format) ? format : 'glb';
}

async function downloadFolder(): Promise<string | undefined> {
  const dated = datedOutputDir();
  if (dated) return dated;
  try {
    const { appDataDir } = await import('../../platform/path');
    return `${await appDataDir()}/models/${todayYmd()}`;
  } catch {
    return undefined;
  }
}

const ignore = () => {};

/** A record of the cloud list: it has no row of its own. */
const listedByCloud = (record: ModelAsset) => record.id.startsWith('srv-');

/** A model the cloud lists, or may list, is remembered as deleted so that the next load leaves it out. */
function deleteModelRows(records: ModelAsset[], userId: string): Promise<void> {
  return assetDb.deleteModels(
    records.map((record) => {
      const key = urlKey(record.remoteUrl);
      return !key && !listedByCloud(record) ? { id: record.id } : { id: record.id, hideUrlKey: key };
    }),
    userId,
  );
}

/** The cloud records the user has not deleted. */
function withoutHidden(cloud: ModelAsset[], hidden: assetDb.HiddenModel[]): ModelAsset[] {
  const ids = new Set(hidden.map((h) => h.record_id));
  const keys = new Set(hidden.map((h) => h.url_key).filter(Boolean));
  return cloud.filter((r) => !ids.has(r.id) && !keys.has(urlKey(r.remoteUrl)));
}

/** The stored source of the server tab; every other one is local. */
const SERVER_SOURCE = 'ai_generate';

/** Cloud items per page; the list is read page by page up to its total. */
export const CLOUD_PAGE_SIZE = 500;

const tabOf = (r: ModelAsset): Tab => (r.source === 'ai_generate' ? 'server' : 'local');

/** Whether a record belongs to a query's tab, tag and keyword (name, tags, prompt or format). */
function matchesQuery(r: ModelAsset, query: LibraryQuery): boolean {
  return (
    (query.tab === 'all' || tabOf(r) === query.tab) &&
    (!query.tag || r.tags.includes(query.tag)) &&
    holdsKeyword([r.name, r.prompt, r.format, ...r.tags], query.keyword)
  );
}

/**
 * The cloud records the library shows beside its rows: those whose key no row of the user holds
 * and that the user has not deleted; of several with one key the first; all of those without one.
 */
export function keptCloudRecords(cloud: ModelAsset[], rowKeys: Set<string>, hidden: assetDb.HiddenModel[]) {
  const seen = new Set(rowKeys);
  return withoutHidden(cloud, hidden).filter((r) => {
    const key = urlKey(r.remoteUrl);
    if (!key) return true;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/**
 * Reads the cloud list: the first page at once, the others in the background up to the list's
 * total. Null in place of a list that could not be read.
 */
function readCloudList(): { first: Promise<ModelAsset[] | null>; all: Promise<ModelAsset[] | null> } {
  const query = { pageSize: CLOUD_PAGE_SIZE, sortField: 'created_at', sortOrder: 'desc' };
  const failed = (e: unknown) => {
    log.warn('拉取后端模型库失败，仅展示本地资产: ' + messageOf(e));
    return null;
  };
  const firstPage = listCloudModels({ ...query, page: 1 });
  const first = firstPage.then((p) => (p?.list ?? []).map(fromCloudItem), failed);
  const all = firstPage.then(async (p) => {
    const records = (p?.list ?? []).map(fromCloudItem);
    const pages = Math.ceil(Number(p?.total ?? 0) / CLOUD_PAGE_SIZE);
    for (let page = 2; page <= pages; page++) {
      const next = await listCloudModels({ ...query, page });
      const list = next?.list ?? [];
      records.push(...list.map(fromCloudItem));
      if (list.length === 0) break;
    }
    return records;
  }, failed);
  return { first, all: all.catch(failed) };
}

export const useModelLibraryStore = create<ModelLibraryState>()((set, get) => {
  /** The cloud list as the last load reads it, and the records of it the library keeps. */
  interface CloudRead {
    /** Cloud records by key, the last of a key winning: rows without a local file take its URL. */
    byKey: Map<string, ModelAsset>;
    keptFirst: Promise<ModelAsset[]>;
    keptAll: Promise<ModelAsset[]>;
    /** What `keptAll` gave, once it has. */
    all: ModelAsset[] | null;
  }
  let cloudRead: CloudRead | null = null;
  /** The cloud read of the last whole-library load, from the moment that load begins. */
  let cloudStarted: Promise<CloudRead> | null = null;
  /** The cloud list of the last load that could read it: kept when a later one cannot. */
  let lastCloud: ModelAsset[] = [];

  /** A row without a local file takes the cloud's current URL for its key. */
  const withCloudUrl = (record: ModelAsset): ModelAsset => {
    if (record.localPath || listedByCloud(record)) return record;
    const current = cloudRead?.byKey.get(urlKey(record.remoteUrl))?.remoteUrl;
    return current && current !== record.remoteUrl ? { ...record, remoteUrl: current } : record;
  };

  /** Reads the cloud list, the keys the user's rows hold and what the user deleted (once per load). */
  function startCloudRead(userId: string): CloudRead {
    const list = readCloudList();
    const keysAndHidden = Promise.all([assetDb.listModelRemoteUrls(userId), assetDb.listHiddenModels(userId)]);
    const read: CloudRead = {
      byKey: new Map(),
      keptFirst: Promise.resolve([]),
      keptAll: Promise.resolve([]),
      all: null,
    };
    const keep = async (cloud: Promise<ModelAsset[] | null>, complete: boolean) => {
      const [urls, hidden] = await keysAndHidden;
      let records = await cloud;
      if (records && complete) lastCloud = records;
      // Records held from an earlier load stay when the cloud cannot be read now.
      records ??= lastCloud;
      for (const r of records) {
        const key = urlKey(r.remoteUrl);
        if (key) read.byKey.set(key, r);
      }
      return keptCloudRecords(records, new Set(urls.map(urlKey)), hidden);
    };
    read.keptFirst = keep(list.first, false);
    read.keptAll = keep(list.all, true);
    read.keptAll.then(
      (all) => (read.all = all),
      () => {},
    );
    cloudRead = read;
    return read;
  }

  const {
    actions,
    held,
    mapHeld,
    countArrivals,
    addRecord,
    updateStored,
    removeRecords,
    downloadRecord,
    storeDownloaded,
    pagedLoads,
    replaceRecord,
  } = libraryStoreParts<ModelAsset, ModelLibraryState>(set, get, {
    records: (s) => s.models,
    withRecords: (models) => ({ models }),
    table: 'models',
    noun: '模型',
    deleteRows: deleteModelRows,
    insertRow: (record, userId) => assetDb.insertModel(toRow(record, userId)),
    hasRow: (record) => !listedByCloud(record),
    initialFields,
    load: () => get().loadModels(),
    log,
  });

  return {
    ...initialFields(),
    ...actions,

    selectModel: (selected) => set({ selected }),

    addModel: (record) => addRecord(record),

    async importModel(path, fileName, format) {
      if (!signedInUserId()) return false;
      if ((await withoutMissingFiles([{ path }], () => fileName)).length === 0) return false;
      const dot = fileName.lastIndexOf('.');
      return addRecord(
        {
          id: makeRecordId('local'),
          name: dot < 0 ? fileName : fileName.slice(0, dot),
          localPath: path,
          format,
          source: 'local_upload',
          status: 'completed',
          tags: [],
          createdAt: new Date().toISOString(),
        },
        '导入失败',
      );
    },

    async addProcessedModel(path, baseName, options = {}, owner) {
      const userId = owner === undefined ? signedInUserId() : owner;
      const elsewhere = userId !== signedInUserId();
      if (!userId || !path || (!elsewhere && held(get()).some((r) => r.localPath === path))) return false;
      try {
        if (await assetDb.findModelByPath(userId, path)) return false;
      } catch {
        // Without the lookup the model is still worth keeping.
      }
      const ext = extensionOf(path).toLowerCase() || 'stl';
      const lastPart = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
      const dot = lastPart.lastIndexOf('.');
      const fileBase = (dot < 0 ? lastPart : lastPart.slice(0, dot)) || 'model';
      const tag = options.tag ?? '模型处理';
      const suffix = options.nameSuffix ?? '（已处理）';
      const record: ModelAsset = {
        id: makeRecordId('local'),
        name: (baseName?.trim() || fileBase) + suffix,
        localPath: path,
        format: MODEL_FORMATS.has(ext) ? ext : 'stl',
        source: 'local_upload',
        status: 'completed',
        tags: [tag],
        createdAt: new Date().toISOString(),
      };
      if (signedInUserId() !== userId) {
        // The run's starter signed out meanwhile: the file is theirs, never the next user's list.
        await assetDb.insertModel(toRow(record, userId)).catch(ignore);
        return false;
      }
      return addRecord(record);
    },

    addRepairedModel(path, baseName) {
      return get().addProcessedModel(path, baseName, { tag: '模型修复', nameSuffix: '（修复后）' });
    },

    async addServerAsset(input, owner) {
      const userId = owner === undefined ? signedInUserId() : owner;
      const base = {
        localPath: '',
        remoteUrl: input.remoteUrl,
        prompt: input.prompt,
        format: input.format || 'glb',
        fileSize: input.fileSize || 0,
        thumbnail: input.thumbnail,
        source: 'ai_generate' as const,
        status: 'completed' as const,
        tags: ['AI生成', ...(input.tags ?? [])],
        createdAt: new Date().toISOString(),
      };
      if (!userId) return { ...base, id: `server-temp-${Date.now()}`, name: input.name || 'AI生成模型' };
      const record: ModelAsset = { ...base, id: makeRecordId('server'), name: input.name || generatedName('AI生成_') };
      return (await addRecord(record, undefined, userId)) ? record : null;
    },

    removeModel: (id) => removeRecords([id]),

    async renameModel(id, newName) {
      const name = newName.trim();
      const record = held(get()).find((r) => r.id === id);
      if (!record || !name || name === record.name) return;
      const renamed = await updateStored(
        id,
        '重命名失败',
        (_, userId) => assetDb.renameModelRow(id, name, userId),
        (r) => ({ ...r, name }),
      );
      if (renamed && signedInUserId()) toast.success('重命名成功');
    },

    downloadToLocal: (id) =>
      downloadRecord(id, '模型不存在或无远程地址', async (old, userId) => {
        const folder = await downloadFolder();
        const fileName = `${fileSafeName(old.name)}_${Date.now()}.${safeExtension(old.format)}`;
        const file = await downloadImageTo(old.remoteUrl, fileName, folder);
        const record: ModelAsset = {
          id: makeRecordId('local'),
          name: old.name,
          remoteUrl: old.remoteUrl,
          thumbnail: old.thumbnail,
          prompt: old.prompt,
          format: old.format,
          localPath: file.localPath,
          fileSize: file.fileSize,
          source: 'cloud_sync',
          status: 'completed',
          tags: distinctTags([[...old.tags, '已下载']]),
          createdAt: new Date().toISOString(),
        };
        if (signedInUserId() !== userId) {
          // Whoever started it signed out meanwhile: the file is theirs, never the next user's list.
          if (userId) await assetDb.replaceModelRow(toRow(record, userId), id, userId);
          return true;
        }
        if (userId && !(await storeDownloaded(id, () => assetDb.replaceModelRow(toRow(record, userId), id, userId))))
          return false;
        const downloading = get().downloadState;
        replaceRecord(old, record, {
          justDownloadedId: record.id,
          downloadState: { ...downloading, downloadingIds: downloading.downloadingIds.filter((d) => d !== id) },
        });
        setTimeout(() => {
          if (get().justDownloadedId === record.id) set({ justDownloadedId: null });
        }, JUST_DOWNLOADED_MS);
        toast.success('下载成功，已保存到: ' + file.localPath);
        return true;
      }),

    loadModels: pagedLoads<assetDb.ModelRow>({
      readPage: (query, offset, limit) => assetDb.listModels({ ...rowFilterOf(query, SERVER_SOURCE), limit, offset }),
      toRecords: (rows) => rows.map((row) => withCloudUrl(fromRow(row))),
      async readCounts(userId) {
        const figures = Promise.all([
          assetDb.countBySource('models', userId, SERVER_SOURCE),
          assetDb.listTags('models', userId),
        ]);
        // Asked only once the database answers: without the rows there is nothing to merge into.
        const started = figures.then(() => startCloudRead(userId));
        cloudStarted = started;
        const [[bySource, allTags], read] = await Promise.all([figures, started]);
        const kept = await read.keptFirst;
        void read.keptAll.then((all) => {
          // The cloud's later pages came: their records count too, and rows take their current URLs.
          if (cloudRead !== read || get().currentUserId !== userId) return;
          mapHeld(withCloudUrl);
          countArrivals(all.slice(kept.length));
        });
        const counts = {
          local: bySource.others,
          server: bySource.matching + kept.length,
          all: bySource.others + bySource.matching + kept.length,
        };
        return {
          counts,
          allTags: distinctTags(
            kept.map((r) => r.tags),
            allTags,
          ),
        };
      },
      async readTotal(query) {
        const [rows, read] = await Promise.all([
          assetDb.countRows('models', rowFilterOf(query, SERVER_SOURCE)),
          cloudStarted?.catch(() => null) ?? null,
        ]);
        // The cloud's records the last load keeps: all of them once every page is in, else the first page's.
        const kept = read ? (read.all ?? (await read.keptFirst)) : [];
        return rows + kept.filter((r) => matchesQuery(r, query)).length;
      },
      // The cloud's records follow the last page of rows, once every page of the cloud list is in.
      tail: async (query) => (await (cloudRead?.keptAll ?? Promise.resolve([]))).filter((r) => matchesQuery(r, query)),
      matches: matchesQuery,
      tabOf,
      onError: (e) => log.error('loadModels 失败', e),
    }),
  };
});

keptPerMachine(useModelLibraryStore, 'its rows are kept per user and switched at sign-in and sign-out');
