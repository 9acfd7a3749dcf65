/**
 * The signed-in user's image library: local files and cloud results, rebuilt from the asset
 * database by `loadImages` and switched to another user by `switchUser`. Not persisted.
 */
import { create } from 'zustand';
import { toast } from '../../services/feedback/toast';
import { makeRecordId } from '../../services/assetIds';
import * as assetDb from '../../services/assetDb';
import { downloadImageTo } from '../../services/downloadImage';
import { createLogger } from '../../services/logger';
import { keptPerMachine } from '../formOwner';
import {
  failureWords,
  generatedName,
  heldRecords,
  holdsKeyword,
  initialLibraryFields,
  libraryStoreParts,
  rowFilterOf,
  signedInUserId,
  withoutMissingFiles,
  type LibraryActions,
  type LibraryFields,
  type Tab,
} from './libraryStoreShared';

export { distinctTags, generatedName, signedInUserId, type DownloadState } from './libraryStoreShared';

const log = createLogger('ImageLibrary');

export type ImageSource = 'local_import' | 'local_process' | 'server_generate';

export interface ImageAsset {
  id: string;
  name: string;
  /** The empty text when the image exists only remotely. */
  localPath: string;
  remoteUrl?: string;
  prompt?: string;
  /** A preview URL a page made; never stored. */
  thumbnail?: string;
  width: number;
  height: number;
  fileSize: number;
  format: string;
  tags: string[];
  source: ImageSource;
  createdAt: string;
  /** The local file was not there at the last look (memory only). */
  fileMissing?: boolean;
}

export interface ImportFile {
  path: string;
  /** File name with extension. */
  name: string;
  thumbnail?: string;
  fileSize?: number;
  width?: number;
  height?: number;
}

export interface ServerImageInput {
  remoteUrl: string;
  name?: string;
  prompt?: string;
  /** "1024:1024", "1024x768", "1024 × 768". */
  resolution?: string;
  width?: number;
  height?: number;
  format?: string;
  tags?: string[];
}

interface ImageLibraryFields extends LibraryFields<ImageAsset> {
  images: ImageAsset[];
}

interface ImageLibraryState extends ImageLibraryFields, LibraryActions {
  selectImage(record: ImageAsset | null): void;
  /** True once the row is stored; a failure is shown. */
  addImage(record: ImageAsset): Promise<boolean>;
  /** How many files were imported: those that exist, all in one write, or none when it failed. */
  importImages(files: ImportFile[]): Promise<number>;
  /**
   * The stored record, or null when its row could not be written (the failure is shown). Signed
   * out, a temporary record that is neither kept nor written. `owner`, the user whose paid task made
   * it (null: nobody): when another user, or nobody, is signed in now, the row goes to the owner's
   * rows only and the list stays as it is.
   */
  addServerAsset(input: ServerImageInput, owner?: string | null): Promise<ImageAsset | null>;
  /** True once the row is deleted. */
  removeImage(id: string): Promise<boolean>;
  updateImageMeta(id: string, fields: Partial<ImageAsset>): void;
  /** `updateImageMeta` for several records in one change (thumbnails that arrived together). */
  updateImagesMeta(changes: [id: string, fields: Partial<ImageAsset>][]): void;
  loadImages(): Promise<void>;
}

const initialFields = (): ImageLibraryFields => ({ ...initialLibraryFields<ImageAsset>(), images: [] });

const IMAGE_FORMATS = new Set(['png', 'jpg', 'webp', 'bmp']);

/** A library image format: png, jpg (".jpeg" too), webp or bmp; anything else is recorded as png. */
function imageFormat(ext: string | undefined): string {
  const lower = (ext ?? '').toLowerCase();
  const f = lower === 'jpeg' ? 'jpg' : lower;
  return IMAGE_FORMATS.has(f) ? f : 'png';
}

/** The name without its last extension (a name without "." stays whole). */
function withoutExtension(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot < 0 ? fileName : fileName.slice(0, dot);
}

const DIMENSIONS = /^\s*(\d+)\s*[:xX×]\s*(\d+)\s*$/;

export function parseResolution(resolution: string | undefined): { width: number; height: number } {
  const m = resolution ? DIMENSIONS.exec(resolution) : null;
  return m ? { width: Number(m[1]), height: Number(m[2]) } : { width: 0, height: 0 };
}

const STORED_SOURCE: Record<ImageSource, string> = {
  local_import: 'local',
  local_process: 'local_process',
  server_generate: 'server_generate',
};

/** The stored source of the server tab; every other one is local. */
const SERVER_SOURCE = 'server_generate';

const tabOf = (r: ImageAsset): Tab => (r.source === 'server_generate' ? 'server' : 'local');

function sourceFromRow(stored: string): ImageSource {
  return stored === 'server_generate' || stored === 'local_process' ? stored : 'local_import';
}

function toRow(record: ImageAsset, userId: string): assetDb.NewImageRow {
  return {
    id: record.id,
    user_id: userId,
    path: record.localPath || '',
    name: record.name,
    size: record.fileSize || 0,
    format: record.format,
    width: record.width || 0,
    height: record.height || 0,
    source: STORED_SOURCE[record.source] ?? 'local',
    tags: JSON.stringify(record.tags),
    remote_url: record.remoteUrl,
    prompt: record.prompt,
    category_id: null,
  };
}

function fromRow(row: assetDb.ImageRow, inMemory: ImageAsset | undefined): ImageAsset {
  return {
    id: row.id,
    name: row.name,
    localPath: row.path,
    remoteUrl: row.remote_url || undefined,
    prompt: row.prompt || undefined,
    thumbnail: inMemory?.thumbnail,
    width: row.width || inMemory?.width || 0,
    height: row.height || inMemory?.height || 0,
    fileSize: row.size || inMemory?.fileSize || 0,
    format: row.format,
    tags: row.tags ? (JSON.parse(row.tags) as string[]) : [],
    source: sourceFromRow(row.source),
    createdAt: row.created_at,
  };
}

function revokeThumbnail(thumbnail: string | undefined) {
  if (thumbnail?.startsWith('blob:')) URL.revokeObjectURL(thumbnail);
}

export const useImageLibraryStore = create<ImageLibraryState>()((set, get) => {
  const {
    actions,
    held,
    mapHeld,
    patchRecord,
    putFirst,
    addRecord,
    addRecords,
    removeRecords,
    downloadRecord,
    storeDownloaded,
    leaveDownloading,
    pagedLoads,
  } = libraryStoreParts<ImageAsset, ImageLibraryState>(set, get, {
    records: (s) => s.images,
    withRecords: (images) => ({ images }),
    table: 'images',
    noun: '图片',
    deleteRows: (records, userId) =>
      assetDb.deleteImages(
        records.map((r) => r.id),
        userId,
      ),
    insertRow: (record, userId) => assetDb.insertImage(toRow(record, userId)),
    hasRow: () => true,
    initialFields,
    load: () => get().loadImages(),
    log,
  });

  /** Makes one record per file and stores them all in one write; the records once stored, else none. */
  async function importFiles(files: ImportFile[]): Promise<ImageAsset[]> {
    const createdAt = new Date().toISOString();
    const records: ImageAsset[] = files.map((file) => {
      const dot = file.name.lastIndexOf('.');
      return {
        id: makeRecordId('img'),
        name: withoutExtension(file.name),
        localPath: file.path,
        thumbnail: file.thumbnail,
        width: file.width || 0,
        height: file.height || 0,
        fileSize: file.fileSize || 0,
        format: imageFormat(dot < 0 ? '' : file.name.slice(dot + 1)),
        tags: [],
        source: 'local_import',
        createdAt,
      };
    });
    const imported = await addRecords(
      records,
      (userId) =>
        assetDb.insertImages(
          records.map((r) => ({ ...toRow(r, userId), source: 'local', tags: '[]', remote_url: null, prompt: null })),
        ),
      '导入失败',
    );
    return imported ? records : [];
  }

  return {
    ...initialFields(),
    ...actions,

    selectImage: (selected) => set({ selected }),

    addImage: addRecord,

    async importImages(chosen) {
      const imported = signedInUserId() ? await importFiles(await withoutMissingFiles(chosen, (f) => f.name)) : [];
      // The thumbnails the page read for files that did not come in have nobody to show them.
      const shown = new Set(imported.map((r) => r.thumbnail));
      for (const file of chosen) if (!shown.has(file.thumbnail)) revokeThumbnail(file.thumbnail);
      return imported.length;
    },

    async addServerAsset(input, owner) {
      const parsed = parseResolution(input.resolution);
      const width = input.width || parsed.width;
      const height = input.height || parsed.height;
      const tags = ['AI生成', ...(input.tags ?? [])];
      const userId = owner === undefined ? signedInUserId() : owner;
      if (!userId) {
        return {
          id: `server-temp-${Date.now()}`,
          name: input.name || 'AI生成',
          localPath: '',
          remoteUrl: input.remoteUrl,
          prompt: input.prompt,
          width,
          height,
          fileSize: 0,
          format: input.format || 'png',
          tags,
          source: 'server_generate',
          createdAt: new Date().toISOString(),
        };
      }

      const format = input.format || imageFormat(/data:image\/([A-Za-z]+)/.exec(input.remoteUrl)?.[1]);
      const record: ImageAsset = {
        id: makeRecordId('server'),
        name: input.name || generatedName('AI生成_'),
        localPath: '',
        remoteUrl: input.remoteUrl,
        prompt: input.prompt,
        width,
        height,
        fileSize: 0,
        format,
        tags,
        source: 'server_generate',
        createdAt: new Date().toISOString(),
      };
      try {
        await assetDb.insertImage(toRow(record, userId));
      } catch (e) {
        log.error('SQLite 写入失败: ' + record.name, e);
        toast.error(failureWords('未能存入图片库', e));
        return null;
      }
      log.debug('SQLite 写入成功: ' + record.name);
      if (signedInUserId() !== userId) return record;
      putFirst(record);
      log.debug(
        `addServerAsset: 添加图片 "${record.name}", 当前总数: ${get().images.length}, remoteUrl长度: ${input.remoteUrl.length}`,
      );
      return record;
    },

    removeImage: (id) => removeRecords([id]),

    updateImageMeta(id, fields) {
      get().updateImagesMeta([[id, fields]]);
    },

    updateImagesMeta(changes) {
      const byId = new Map(changes);
      const present = new Set(held(get()).map((r) => r.id));
      // A thumbnail read for a record that left memory meanwhile has nobody to show it.
      for (const [id, fields] of changes) if (!present.has(id)) revokeThumbnail(fields.thumbnail);
      if (!changes.some(([id]) => present.has(id))) return;
      mapHeld((r) => {
        const fields = byId.get(r.id);
        return fields ? { ...r, ...fields } : r;
      });
    },

    downloadToLocal: (id) =>
      downloadRecord(id, '图片不存在或无远程地址', async (record, userId) => {
        const file = await downloadImageTo(record.remoteUrl);
        if (
          userId &&
          !(await storeDownloaded(id, () => assetDb.updateImagePath(id, file.localPath, file.fileSize, userId)))
        )
          return false;
        patchRecord(id, (r) => ({ ...r, localPath: file.localPath, fileSize: file.fileSize, fileMissing: false }));
        leaveDownloading(id);
        toast.success('下载成功');
        return true;
      }),

    loadImages: pagedLoads<assetDb.ImageRow>({
      readPage: (query, offset, limit) => assetDb.listImages({ ...rowFilterOf(query, SERVER_SOURCE), limit, offset }),
      toRecords(rows, present) {
        const byId = new Map(present.map((r) => [r.id, r]));
        return rows.map((row) => fromRow(row, byId.get(row.id)));
      },
      async readCounts(userId) {
        const [bySource, allTags] = await Promise.all([
          assetDb.countBySource('images', userId, SERVER_SOURCE),
          assetDb.listTags('images', userId),
        ]);
        const counts = { all: bySource.matching + bySource.others, local: bySource.others, server: bySource.matching };
        return { counts, allTags };
      },
      readTotal: (query) => assetDb.countRows('images', rowFilterOf(query, SERVER_SOURCE)),
      matches: (r, query) =>
        (query.tab === 'all' || tabOf(r) === query.tab) &&
        (!query.tag || r.tags.includes(query.tag)) &&
        holdsKeyword([r.name, r.prompt, ...r.tags], query.keyword),
      tabOf,
      onError: (e) => log.error('loadImages 失败，图片库将显示为空', e),
    }),
  };
});

keptPerMachine(useImageLibraryStore, 'its rows are kept per user and switched at sign-in and sign-out');

// The store owns its records' object-URL thumbnails: one is let go when its record leaves memory
// (deleted, or another user's library loaded in its place) or gets another thumbnail; the whole
// library's list and the library page's found list may hold the same one.
useImageLibraryStore.subscribe((state, previous) => {
  if (state.images === previous.images && state.found === previous.found) return;
  const kept = new Set(heldRecords(state.images, state.found).map((r) => r.thumbnail));
  for (const r of heldRecords(previous.images, previous.found))
    if (!kept.has(r.thumbnail)) revokeThumbnail(r.thumbnail);
});
