/**
 * The signed-in user's image library: local files and cloud results, rebuilt from the asset
 * database by `loadImages` and switched to another user by `switchUser`. Not persisted.
 */
import { create } from 'zustand';
import { friendlyError } from '../shell/friendlyError';
import { toast } from '../shell/toast';
import { makeRecordId } from '../services/assetIds';
import * as assetDb from '../services/assetDb';
import { downloadImageTo } from '../services/downloadImage';
import { messageOf } from '../services/fileSources';
import { createLogger } from '../services/logger';
import { useAuthStore } from './useAuthStore';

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

export interface DownloadState {
  downloadingIds: string[];
  progress: number;
}

interface ImageLibraryFields {
  currentUserId: string | null;
  images: ImageAsset[];
  selected: ImageAsset | null;
  sourceFilter: string;
  keyword: string;
  allTags: string[];
  batchSelected: string[];
  downloadState: DownloadState;
  loading: boolean;
}

interface ImageLibraryState extends ImageLibraryFields {
  setKeyword(keyword: string): void;
  setSourceFilter(value: string): void;
  selectImage(record: ImageAsset | null): void;
  toggleBatch(id: string): void;
  clearBatch(): void;
  addImage(record: ImageAsset): void;
  importImages(files: ImportFile[]): void;
  addServerAsset(input: ServerImageInput): ImageAsset;
  removeImage(id: string): void;
  batchRemove(ids: string[]): void;
  addTag(id: string, tag: string): void;
  removeTag(id: string, tag: string): void;
  updateImageMeta(id: string, fields: Partial<ImageAsset>): void;
  downloadToLocal(id: string): Promise<boolean>;
  downloadBatchToLocal(ids: string[]): Promise<void>;
  loadImages(): Promise<void>;
  switchUser(userId: string | null): Promise<void>;
}

const initialFields = (): ImageLibraryFields => ({
  currentUserId: null,
  images: [],
  selected: null,
  sourceFilter: 'all',
  keyword: '',
  allTags: [],
  batchSelected: [],
  downloadState: { downloadingIds: [], progress: 0 },
  loading: false,
});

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

const ignore = () => {};

export const useImageLibraryStore = create<ImageLibraryState>()((set, get) => {
  /** Lays `change` over the record `id` and over `selected` when it is that record. */
  const patchRecord = (id: string, change: (r: ImageAsset) => ImageAsset) =>
    set((s) => ({
      images: s.images.map((r) => (r.id === id ? change(r) : r)),
      selected: s.selected?.id === id ? change(s.selected) : s.selected,
    }));

  const storeTags = (id: string) => {
    const userId = signedInUserId();
    const record = get().images.find((r) => r.id === id);
    if (userId && record) assetDb.updateTags('images', id, record.tags, userId).catch(ignore);
  };

  const removeIds = (ids: string[]) =>
    set((s) => ({
      images: s.images.filter((r) => !ids.includes(r.id)),
      selected: s.selected && ids.includes(s.selected.id) ? null : s.selected,
      batchSelected: s.batchSelected.filter((b) => !ids.includes(b)),
    }));

  return {
    ...initialFields(),

    setKeyword: (keyword) => set({ keyword }),
    setSourceFilter: (sourceFilter) => set({ sourceFilter }),
    selectImage: (selected) => set({ selected }),
    toggleBatch: (id) =>
      set((s) => ({
        batchSelected: s.batchSelected.includes(id) ? s.batchSelected.filter((b) => b !== id) : [...s.batchSelected, id],
      })),
    clearBatch: () => set({ batchSelected: [] }),

    addImage(record) {
      const userId = signedInUserId();
      if (!userId) return;
      set((s) => ({ images: [record, ...s.images], allTags: distinctTags([record.tags], s.allTags) }));
      assetDb.insertImage(toRow(record, userId)).catch(ignore);
    },

    importImages(files) {
      const userId = signedInUserId();
      if (!userId) return;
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
      set((s) => ({ images: [...records, ...s.images] }));
      for (const record of records) {
        assetDb.insertImage({ ...toRow(record, userId), source: 'local', tags: '[]', remote_url: null, prompt: null }).catch(ignore);
      }
    },

    addServerAsset(input) {
      const parsed = parseResolution(input.resolution);
      const width = input.width || parsed.width;
      const height = input.height || parsed.height;
      const tags = ['AI生成', ...(input.tags ?? [])];
      const userId = signedInUserId();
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
      set((s) => ({ images: [record, ...s.images], allTags: distinctTags([record.tags], s.allTags) }));
      log.debug(`addServerAsset: 添加图片 "${record.name}", 当前总数: ${get().images.length}, remoteUrl长度: ${input.remoteUrl.length}`);
      assetDb
        .insertImage(toRow(record, userId))
        .then(() => log.debug('SQLite 写入成功: ' + record.name))
        .catch((e) => log.error('SQLite 写入失败: ' + record.name, e));
      return record;
    },

    removeImage(id) {
      const userId = signedInUserId();
      if (!userId) return;
      removeIds([id]);
      assetDb.deleteImage(id, userId).catch(ignore);
    },

    batchRemove(ids) {
      const userId = signedInUserId();
      if (!userId) return;
      removeIds(ids);
      for (const id of ids) assetDb.deleteImage(id, userId).catch(ignore);
    },

    addTag(id, tag) {
      const record = get().images.find((r) => r.id === id);
      if (!record) return;
      if (!record.tags.includes(tag)) {
        patchRecord(id, (r) => (r.tags.includes(tag) ? r : { ...r, tags: [...r.tags, tag] }));
        storeTags(id);
      }
      set((s) => ({ allTags: distinctTags([[tag]], s.allTags) }));
    },

    removeTag(id, tag) {
      const record = get().images.find((r) => r.id === id);
      if (!record?.tags.includes(tag)) return;
      patchRecord(id, (r) => ({ ...r, tags: r.tags.filter((t) => t !== tag) }));
      storeTags(id);
    },

    updateImageMeta(id, fields) {
      patchRecord(id, (r) => ({ ...r, ...fields }));
    },

    async downloadToLocal(id) {
      const record = get().images.find((r) => r.id === id);
      if (!record || !record.remoteUrl) {
        toast.error(friendlyError('图片不存在或无远程地址'));
        return false;
      }
      const userId = signedInUserId();
      const leave = () =>
        set((s) => ({ downloadState: { ...s.downloadState, downloadingIds: s.downloadState.downloadingIds.filter((d) => d !== id) } }));
      set((s) => ({ downloadState: { ...s.downloadState, downloadingIds: [...s.downloadState.downloadingIds, id] } }));
      try {
        const file = await downloadImageTo(record.remoteUrl);
        patchRecord(id, (r) => ({ ...r, localPath: file.localPath, fileSize: file.fileSize }));
        leave();
        if (userId) await assetDb.updateImagePath(id, file.localPath, file.fileSize, userId);
        toast.success('下载成功');
        return true;
      } catch (e) {
        leave();
        toast.error(friendlyError('下载失败: ' + messageOf(e)));
        return false;
      }
    },

    async downloadBatchToLocal(ids) {
      let succeeded = 0;
      for (let i = 0; i < ids.length; i++) {
        if (await get().downloadToLocal(ids[i])) succeeded += 1;
        set((s) => ({ downloadState: { ...s.downloadState, progress: ((i + 1) / ids.length) * 100 } }));
      }
      toast.success(`批量下载完成: ${succeeded}/${ids.length} 成功`);
      set({ downloadState: { downloadingIds: [], progress: 0 } });
    },

    async loadImages() {
      const userId = signedInUserId();
      if (!userId) {
        set({ images: [], allTags: [], loading: false });
        return;
      }
      if (get().currentUserId !== userId) set({ currentUserId: userId });
      set({ loading: true });
      try {
        const rows = await assetDb.listImages({ userId, limit: 500 });
        // The user changed while the rows were read: they are not this library's any more.
        if (get().currentUserId !== userId) return;
        const present = get().images;
        const byId = new Map(present.map((r) => [r.id, r]));
        const mapped = rows.map((row) => fromRow(row, byId.get(row.id)));
        const rowIds = new Set(rows.map((r) => r.id));
        const images = [...present.filter((r) => !rowIds.has(r.id)), ...mapped];
        set({ images, allTags: distinctTags(images.map((r) => r.tags)), loading: false });
      } catch (e) {
        log.error('loadImages 失败，图片库将显示为空', e);
        if (get().currentUserId === userId) set({ loading: false });
      }
    },

    async switchUser(userId) {
      const old = get().currentUserId;
      set({ ...initialFields(), currentUserId: userId });
      if (userId) await get().loadImages();
      if (old !== userId) log.info(`用户切换: ${old ?? 'null'} → ${userId ?? 'null'}`);
    },
  };
});
