/**
 * The dialog that offers the image library's items: source tabs, a search, and tiles of what the
 * library store holds now (it loads nothing itself). Each page gives it its own words (`PickerWords`:
 * title, tabs, search, empty and loading texts, the tiles' tags), may mark tiles with a badge of its
 * own and names the tiles' test id.
 */
import { useMemo, useState, type ReactNode } from 'react';
import { isLocalPath } from '../services/fileSources';
import { useImageLibraryStore, type ImageAsset } from '../stores/assets/useImageLibraryStore';
import { fieldClass } from './ai/aiImage';
import { SmallPicture, SmallPictures, devicePixels } from './SmallPicture';

/** The tiles are at most this wide. */
const TILE_WIDTH = 160;

export type SourceTab = 'all' | 'ai' | 'local';

/** What a page's picker says and how it behaves, as that page's description has it. */
export interface PickerWords {
  title: string;
  lead: string;
  /** The source tabs in their order: all, the cloud's ("server_generate") and the local ones. */
  tabs: ReadonlyArray<readonly [SourceTab, string]>;
  searchPlaceholder: string;
  /** Whether the search reads the prompt beside the name and the tags. */
  searchesPrompt: boolean;
  /** The lines shown without items, for a search text set or not. */
  empty(searching: boolean): readonly string[];
  /** Shown in place of the tiles while the library loads; without it the picker shows what is there. */
  loading?: string;
  /** A tile's tag by the item's source. */
  tag(item: ImageAsset): string;
  /** Shown in a tile without a picture. */
  noPreview: string;
  /** A click beside the dialog closes it. */
  closesOnOutsideClick: boolean;
  /** The dialog's width and its grid of tiles. */
  dialogClass: string;
  gridClass: string;
}

export const isLocal = (item: ImageAsset) => item.source === 'local_import' || item.source === 'local_process';

/** The items the picker offers for a tab and a search text. */
export function pickableImages(
  images: ImageAsset[],
  tab: SourceTab,
  search: string,
  searchesPrompt = true,
): ImageAsset[] {
  const query = search.trim().toLowerCase();
  return images.filter(
    (item) =>
      !!(item.remoteUrl || item.localPath || item.thumbnail) &&
      (tab === 'all' || (tab === 'ai' ? item.source === 'server_generate' : isLocal(item))) &&
      (!query ||
        item.name.toLowerCase().includes(query) ||
        item.tags.some((t) => t.toLowerCase().includes(query)) ||
        (searchesPrompt && (item.prompt ?? '').toLowerCase().includes(query))),
  );
}

export interface ImageLibraryPickerProps {
  onPick(item: ImageAsset): void;
  onClose(): void;
  words: PickerWords;
  /** A mark in a tile's corner (the pre-processing page's "需下载"), or nothing. */
  badge?(item: ImageAsset): ReactNode;
  itemTestId?: string;
}

export function ImageLibraryPicker({
  onPick,
  onClose,
  words,
  badge,
  itemTestId = 'library-item',
}: ImageLibraryPickerProps) {
  const images = useImageLibraryStore((s) => s.images);
  const [tab, setTab] = useState<SourceTab>('all');
  const [search, setSearch] = useState('');
  const loading = useImageLibraryStore((s) => s.loading) && !!words.loading;
  const items = useMemo(
    () => pickableImages(images, tab, search, words.searchesPrompt),
    [images, tab, search, words.searchesPrompt],
  );

  return (
    <SmallPictures>
      <div
        className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-6"
        onClick={(e) => words.closesOnOutsideClick && e.target === e.currentTarget && onClose()}
      >
        <div
          role="dialog"
          aria-modal="true"
          aria-labelledby="library-picker-title"
          className={
            'flex max-h-[80vh] max-w-full flex-col rounded-xl border border-gray-700 bg-gray-900 ' + words.dialogClass
          }
        >
          <div className="flex items-start justify-between border-b border-gray-800 p-4">
            <div>
              <h2 id="library-picker-title" className="text-base font-semibold text-white">
                {words.title}
              </h2>
              <p className="text-xs text-gray-400">{words.lead}</p>
            </div>
            <button type="button" aria-label="关闭" className="text-gray-400 hover:text-white" onClick={onClose}>
              ✕
            </button>
          </div>
          <div className="flex items-center gap-2 p-4 pb-2">
            {words.tabs.map(([key, label]) => (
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
              placeholder={words.searchPlaceholder}
              aria-label="搜索图片"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </div>
          <div className="min-h-[200px] flex-1 overflow-y-auto px-4">
            {loading || items.length === 0 ? (
              <div className="flex h-full min-h-[200px] flex-col items-center justify-center gap-1 text-sm text-gray-400">
                {(loading ? [words.loading] : words.empty(!!search.trim())).map((line, i) => (
                  <span key={i} className={i > 0 ? 'text-xs text-gray-500' : ''}>
                    {line}
                  </span>
                ))}
              </div>
            ) : (
              <div className={'grid gap-3 ' + words.gridClass}>
                {items.map((item) => {
                  const none = (
                    <span className="flex h-full items-center justify-center text-xs text-gray-500">
                      {words.noPreview}
                    </span>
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
                          {words.tag(item)}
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
