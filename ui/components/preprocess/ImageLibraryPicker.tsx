/** The image pre-processing page's library picker: source tabs, a search, and a badge where a local run needs a download. */
import { useEffect, useMemo, useState } from 'react';
import { useImageLibraryStore, type ImageAsset } from '../../stores/useImageLibraryStore';
import { readLocalImageUrl } from './thumbnails';

type Tab = 'all' | 'local' | 'server';

const isLocalSource = (item: ImageAsset) => item.source === 'local_import' || item.source === 'local_process';
const SOURCE_BADGE: Record<string, string> = {
  local_import: '导入',
  local_process: '本地处理',
  server_generate: 'AI生成',
};
const isFilePath = (path: string) => !!path && !/^(https?:|data:|blob:)/i.test(path);

export function matchesPicker(item: ImageAsset, tab: Tab, search: string): boolean {
  if (tab === 'local' && !isLocalSource(item)) return false;
  if (tab === 'server' && item.source !== 'server_generate') return false;
  const q = search.trim().toLowerCase();
  return !q || item.name.toLowerCase().includes(q) || item.tags.some((t) => t.toLowerCase().includes(q));
}

export function ImageLibraryPicker({
  mode,
  onPick,
  onClose,
}: {
  mode: string;
  onPick(item: ImageAsset): void;
  onClose(): void;
}) {
  const images = useImageLibraryStore((s) => s.images);
  const loading = useImageLibraryStore((s) => s.loading);
  const [tab, setTab] = useState<Tab>('all');
  const [search, setSearch] = useState('');
  const local = mode === 'local';

  useEffect(() => {
    let live = true;
    const library = useImageLibraryStore.getState();
    void library.loadImages().then(async () => {
      for (const item of useImageLibraryStore.getState().images) {
        if (!live) return;
        if (item.thumbnail || !isFilePath(item.localPath)) continue;
        const url = await readLocalImageUrl(item.localPath);
        if (url && live) useImageLibraryStore.getState().updateImageMeta(item.id, { thumbnail: url });
      }
    });
    return () => {
      live = false;
    };
  }, []);

  const items = useMemo(() => images.filter((i) => matchesPicker(i, tab, search)), [images, tab, search]);

  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-6" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="从图片库选择"
        className="flex max-h-[80vh] w-[720px] max-w-full flex-col rounded-xl border border-gray-700 bg-gray-900"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-start justify-between border-b border-gray-800 p-4">
          <div>
            <h2 className="text-base font-semibold text-white">从图片库选择</h2>
            <p className="text-xs text-gray-400">
              {local
                ? '本地处理：选择服务器端资产时将自动下载到本地后再处理'
                : '云端处理：可直接使用服务器端资产，或上传本地资产处理'}
            </p>
          </div>
          <button type="button" aria-label="关闭" className="text-gray-400 hover:text-white" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="flex items-center gap-2 p-4 pb-2">
          {(
            [
              ['all', '全部'],
              ['local', '本地资产'],
              ['server', '服务器端'],
            ] as [Tab, string][]
          ).map(([key, label]) => (
            <button
              key={key}
              type="button"
              aria-pressed={tab === key}
              className={
                'rounded-full px-3 py-1 text-xs ' +
                (tab === key ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300')
              }
              onClick={() => setTab(key)}
            >
              {label}
            </button>
          ))}
          <input
            className="ml-auto w-56 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1 text-sm text-white"
            placeholder="搜索名称 / 标签…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <div className="min-h-[200px] flex-1 overflow-y-auto px-4 pb-4">
          {loading && items.length === 0 ? (
            <p className="py-10 text-center text-gray-400">加载中…</p>
          ) : items.length === 0 ? (
            <div className="py-10 text-center text-gray-400">
              <p className="text-3xl">🗂️</p>
              <p>图片库暂无匹配的图片</p>
            </div>
          ) : (
            <div className="grid grid-cols-[repeat(auto-fill,minmax(120px,1fr))] gap-3">
              {items.map((item) => {
                const preview = item.thumbnail || item.remoteUrl;
                return (
                  <button
                    key={item.id}
                    type="button"
                    data-testid="picker-item"
                    className="flex flex-col gap-1 text-left"
                    onClick={() => onPick(item)}
                  >
                    <span className="relative block aspect-square w-full overflow-hidden rounded-lg border border-gray-700 bg-gray-800">
                      {preview ? (
                        <img src={preview} alt="" className="h-full w-full object-cover" />
                      ) : (
                        <span className="flex h-full items-center justify-center text-2xl">🖼️</span>
                      )}
                      <span className="absolute left-1 top-1 rounded bg-black/60 px-1 text-[10px] text-white">
                        {SOURCE_BADGE[item.source] ?? ''}
                      </span>
                      {local && item.source === 'server_generate' && !item.localPath && (
                        <span className="absolute right-1 top-1 rounded bg-amber-500 px-1 text-[10px] text-gray-950">
                          需下载
                        </span>
                      )}
                    </span>
                    <span className="truncate text-xs text-gray-300">{item.name}</span>
                  </button>
                );
              })}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
