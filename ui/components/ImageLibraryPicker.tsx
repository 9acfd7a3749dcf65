/**
 * The dialog that offers the image library's items: source tabs, a search over name, tags and prompt,
 * and tiles of what the library store holds now (it loads nothing itself). A page names what the
 * choice is for, may mark tiles with a badge of its own and names the tiles' test id.
 */
import { useMemo, useState, type ReactNode } from 'react';
import { isLocalPath } from '../services/fileSources';
import { useImageLibraryStore, type ImageAsset } from '../stores/assets/useImageLibraryStore';
import { fieldClass } from './ai/aiImage';
import { SmallPicture, SmallPictures, devicePixels } from './SmallPicture';

/** The tiles are at most this wide. */
const TILE_WIDTH = 160;

type SourceTab = 'all' | 'ai' | 'local';

const TABS: [SourceTab, string][] = [
  ['all', '全部'],
  ['ai', 'AI 生成'],
  ['local', '本地导入'],
];

const isLocal = (item: ImageAsset) => item.source === 'local_import' || item.source === 'local_process';

/** The items the picker offers for a tab and a search text. */
export function pickableImages(images: ImageAsset[], tab: SourceTab, search: string): ImageAsset[] {
  const query = search.trim().toLowerCase();
  return images.filter(
    (item) =>
      !!(item.remoteUrl || item.localPath || item.thumbnail) &&
      (tab === 'all' || (tab === 'ai' ? item.source === 'server_generate' : isLocal(item))) &&
      (!query ||
        item.name.toLowerCase().includes(query) ||
        item.tags.some((t) => t.toLowerCase().includes(query)) ||
        (item.prompt ?? '').toLowerCase().includes(query)),
  );
}

export interface ImageLibraryPickerProps {
  onPick(item: ImageAsset): void;
  onClose(): void;
  title?: string;
  lead?: string;
  /** A mark in a tile's corner (the pre-processing page's "需下载"), or nothing. */
  badge?(item: ImageAsset): ReactNode;
  itemTestId?: string;
}

export function ImageLibraryPicker({
  onPick,
  onClose,
  title = '从图片库选择参考图',
  lead = '选择一张图片作为当前图生图的参考图（支持 AI 生成和本地导入）',
  badge,
  itemTestId = 'library-item',
}: ImageLibraryPickerProps) {
  const images = useImageLibraryStore((s) => s.images);
  const [tab, setTab] = useState<SourceTab>('all');
  const [search, setSearch] = useState('');
  const items = useMemo(() => pickableImages(images, tab, search), [images, tab, search]);

  return (
    <SmallPictures>
      <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-6">
        <div
          role="dialog"
          aria-modal="true"
          aria-labelledby="library-picker-title"
          className="flex max-h-[80vh] w-[860px] max-w-full flex-col rounded-xl border border-gray-700 bg-gray-900"
        >
          <div className="flex items-start justify-between border-b border-gray-800 p-4">
            <div>
              <h2 id="library-picker-title" className="text-base font-semibold text-white">
                {title}
              </h2>
              <p className="text-xs text-gray-400">{lead}</p>
            </div>
            <button type="button" aria-label="关闭" className="text-gray-400 hover:text-white" onClick={onClose}>
              ✕
            </button>
          </div>
          <div className="flex items-center gap-2 p-4 pb-2">
            {TABS.map(([key, label]) => (
              <button
                key={key}
                type="button"
                aria-pressed={tab === key}
                onClick={() => setTab(key)}
                className={
                  'rounded-full px-3 py-1 text-xs ' +
                  (tab === key ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300')
                }
              >
                {label}
              </button>
            ))}
            <input
              className={fieldClass + ' ml-auto max-w-xs py-1'}
              placeholder="搜索名称/标签/描述词…"
              aria-label="搜索图片"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </div>
          <div className="min-h-[200px] flex-1 overflow-y-auto px-4">
            {items.length === 0 ? (
              <div className="flex h-full min-h-[200px] flex-col items-center justify-center gap-1 text-sm text-gray-400">
                <span>{search.trim() ? '未找到匹配的图片' : '暂无可用图片'}</span>
                <span className="text-xs text-gray-500">
                  {search.trim() ? '试试其他关键词' : '通过文生图/图生图生成图片，或在图片库中导入本地图片'}
                </span>
              </div>
            ) : (
              <div className="grid grid-cols-4 gap-3 md:grid-cols-5 xl:grid-cols-6">
                {items.map((item) => {
                  const none = (
                    <span className="flex h-full items-center justify-center text-xs text-gray-500">无预览</span>
                  );
                  return (
                    <button
                      key={item.id}
                      type="button"
                      title={item.prompt || item.name}
                      onClick={() => onPick(item)}
                      className="group flex flex-col gap-1 text-left"
                      data-testid={itemTestId}
                    >
                      <span className="relative block aspect-square w-full overflow-hidden rounded-lg border border-gray-700 bg-gray-800 group-hover:border-brand-500">
                        {item.thumbnail ? (
                          <img src={item.thumbnail} alt="" loading="lazy" className="h-full w-full object-cover" />
                        ) : item.remoteUrl && !isLocalPath(item.localPath) ? (
                          // A cloud image as a copy at the tile's size, never the full picture.
                          <SmallPicture
                            address={item.remoteUrl}
                            side={devicePixels(TILE_WIDTH, 64)}
                            className="h-full w-full object-cover"
                            fallback={none}
                          />
                        ) : (
                          none
                        )}
                        <span className="absolute left-1 top-1 rounded bg-black/60 px-1 text-[10px] text-white">
                          {isLocal(item) ? '本地' : 'AI'}
                        </span>
                        {badge?.(item)}
                      </span>
                      <span className="truncate text-xs text-gray-300">{item.name}</span>
                      {item.width > 0 && (
                        <span className="text-[10px] text-gray-500">{`${item.width}×${item.height}`}</span>
                      )}
                    </button>
                  );
                })}
              </div>
            )}
          </div>
          <div className="flex items-center justify-between border-t border-gray-800 p-4 text-sm">
            <span className="text-gray-400">{`共 ${items.length} 张图片`}</span>
            <button
              type="button"
              className="rounded-lg border border-gray-600 px-4 py-1.5 text-gray-200"
              onClick={onClose}
            >
              取消
            </button>
          </div>
        </div>
      </div>
    </SmallPictures>
  );
}
