/**
 * One card of the model library's grid. It draws again only when its record or one of its flags
 * changes; the handlers come as one object that stays the same.
 */
import { memo } from 'react';
import type { ModelAsset } from '../../stores/assets/useModelLibraryStore';
import { SmallPicture } from '../SmallPicture';
import { Spinner } from '../ui/Spinner';
import { BatchCheck, CardActions, CardTags, MissingFileBadge, SourceBadge } from './LibraryParts';
import { useInView } from './useInView';

export interface ModelCardHandlers {
  /** A click on the card: its choice in batch mode, otherwise the selection. */
  click(record: ModelAsset): void;
  openTagDialog(id: string): void;
  download(id: string): void;
  remove(record: ModelAsset): void;
}

export interface ModelCardProps {
  record: ModelAsset;
  /** Device pixels of the card's picture. */
  side: number;
  badge: [text: string, tone: string];
  formatLabel: string;
  canDownload: boolean;
  chosen: boolean;
  selected: boolean;
  /** Just downloaded: framed green and marked above the card. */
  fresh: boolean;
  batchMode: boolean;
  downloading: boolean;
  handlers: ModelCardHandlers;
}

export const ModelCard = memo(function ModelCard({
  record,
  side,
  badge,
  formatLabel,
  canDownload,
  chosen,
  selected,
  fresh,
  batchMode,
  downloading,
  handlers,
}: ModelCardProps) {
  const [pictureRef, inView] = useInView<HTMLDivElement>();
  const frame = fresh ? 'border-green-500' : (batchMode && chosen) || selected ? 'border-blue-500' : 'border-gray-800';
  const placeholder = (
    <span className="text-center text-2xl text-gray-400">
      📦<span className="block text-[10px]">{formatLabel}</span>
    </span>
  );
  return (
    <div
      data-testid="model-card"
      className={`group relative cursor-pointer rounded-lg border bg-gray-900 p-2 ${frame}`}
      onClick={() => handlers.click(record)}
    >
      {fresh && (
        <span className="absolute -top-2 left-1/2 z-10 -translate-x-1/2 rounded bg-green-600 px-2 text-[10px] text-white">
          已下载到本地
        </span>
      )}
      <div className="absolute left-3 top-3 z-10 flex gap-1">
        <SourceBadge text={badge[0]} tone={badge[1]} />
        {record.fileMissing && <MissingFileBadge />}
      </div>
      {batchMode && <BatchCheck chosen={chosen} />}
      <div
        ref={pictureRef}
        className="relative flex aspect-square items-center justify-center overflow-hidden rounded bg-gray-800"
      >
        {/* The cloud's preview picture, drawn from a copy at the card's size once the card is in view. */}
        {record.thumbnail && inView ? (
          <SmallPicture
            address={record.thumbnail}
            side={side}
            alt={record.name}
            className="h-full w-full object-cover"
            fallback={placeholder}
          />
        ) : (
          placeholder
        )}
        {downloading && <Spinner size="small" tone="border-gray-500 border-t-white" cover />}
      </div>
      <div className="mt-1 flex items-center gap-1">
        <span className="truncate text-xs text-gray-200" title={record.name}>
          {record.name}
        </span>
        <span className="rounded bg-gray-800 px-1 text-[9px] text-gray-400">{record.format}</span>
      </div>
      <CardTags tags={record.tags} />
      {!batchMode && (
        <CardActions
          id={record.id}
          canDownload={canDownload}
          store={{ downloadToLocal: async (id) => (handlers.download(id), true), removeTag: async () => {} }}
          view={{ downloading: () => downloading, setTagDialogFor: handlers.openTagDialog }}
          onRemove={() => handlers.remove(record)}
        />
      )}
    </div>
  );
});
