/**
 * The square card of one generated image: a click selects it; on hover, zoom, download (saved as
 * "image-<ms>.png", the bytes unchanged) and an optional remove. An image that fails to load shows
 * a placeholder for as long as the card exists and can still be selected, zoomed and downloaded.
 */
import { useState } from 'react';
import { hasHost } from '../services/host';
import { createLogger } from '../services/logger';
import { saveImageBytesAs } from '../services/saveImage';
import { toast } from '../services/feedback/toast';

const log = createLogger('ImagePreview');

export interface ImagePreviewProps {
  src: string;
  selected?: boolean;
  onSelect?(): void;
  onRemove?(): void;
  showActions?: boolean;
}

function BrokenImage() {
  return (
    <div
      className="flex h-full w-full flex-col items-center justify-center gap-2 bg-gray-800 text-gray-500"
      data-testid="image-broken"
    >
      <svg
        aria-hidden="true"
        viewBox="0 0 24 24"
        className="h-8 w-8"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.5"
      >
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <path d="M3 16l5-5 4 4 3-3 6 6" />
      </svg>
      <span className="text-xs">图片加载失败</span>
    </div>
  );
}

export function ImagePreview({ src, selected = false, onSelect, onRemove, showActions = true }: ImagePreviewProps) {
  const [broken, setBroken] = useState(false);
  const [zoomed, setZoomed] = useState(false);
  const [saving, setSaving] = useState(false);

  const download = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const outcome = await saveImageBytesAs(src, `image-${Date.now()}.png`);
      if (outcome === 'saved' && hasHost()) toast.success('图片已保存');
    } catch (e) {
      log.error('下载失败:', e);
      toast.error('下载失败，请重试');
    } finally {
      setSaving(false);
    }
  };

  const button = 'rounded bg-black/60 px-2 py-1 text-xs text-white hover:bg-black/80 disabled:opacity-50';
  return (
    <>
      <div
        role="button"
        tabIndex={0}
        aria-pressed={selected}
        data-testid="image-preview"
        onClick={onSelect}
        onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && onSelect?.()}
        className={
          'group relative aspect-square cursor-pointer overflow-hidden rounded-lg border-2 bg-gray-900 ' +
          (selected ? 'border-brand-500 ring-2 ring-brand-500/40' : 'border-gray-700 hover:border-gray-500')
        }
      >
        {broken ? (
          <BrokenImage />
        ) : (
          <img
            src={src}
            alt=""
            loading="lazy"
            className="h-full w-full object-cover"
            onError={() => {
              log.error('图片加载失败, src=' + src.slice(0, 100));
              setBroken(true);
            }}
          />
        )}
        {selected && (
          <span
            className="absolute right-2 top-2 flex h-6 w-6 items-center justify-center rounded-full bg-brand-500 text-xs text-white"
            aria-hidden="true"
          >
            ✓
          </span>
        )}
        {showActions && (
          <div className="absolute inset-x-0 bottom-0 flex justify-center gap-2 bg-gradient-to-t from-black/70 to-transparent p-2 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
            <button
              type="button"
              title="放大查看"
              className={button}
              onClick={(e) => {
                e.stopPropagation();
                setZoomed(true);
              }}
            >
              放大
            </button>
            <button
              type="button"
              title="下载"
              className={button}
              disabled={saving}
              onClick={(e) => {
                e.stopPropagation();
                void download();
              }}
            >
              {saving ? '…' : '下载'}
            </button>
            {onRemove && (
              <button
                type="button"
                title="移除"
                className={button + ' text-red-300'}
                onClick={(e) => {
                  e.stopPropagation();
                  onRemove();
                }}
              >
                移除
              </button>
            )}
          </div>
        )}
      </div>
      {zoomed && (
        <div
          className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/90 p-8"
          data-testid="image-zoom"
          onClick={() => setZoomed(false)}
        >
          {broken ? (
            <div className="h-64 w-64">
              <BrokenImage />
            </div>
          ) : (
            <img src={src} alt="" className="max-h-full max-w-full object-contain" />
          )}
          <button type="button" aria-label="关闭" className="absolute right-6 top-12 text-2xl text-white">
            ✕
          </button>
        </div>
      )}
    </>
  );
}
