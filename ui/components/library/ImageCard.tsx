/**
 * One card of the image library's grid. It draws again only when its record (a new object after a
 * change) or one of its flags changes; the handlers come as one object that stays the same.
 */
import { memo, useEffect } from 'react';
import { isLocalPath } from '../../services/fileSources';
import type { ImageAsset } from '../../stores/assets/useImageLibraryStore';
import { SmallPicture } from '../SmallPicture';
import { Spinner } from '../ui/Spinner';
import { BatchCheck, CardActions, CardTags, MissingFileBadge, SourceBadge } from './LibraryParts';
import { useInView } from './useInView';

export interface ImageCardHandlers {
  /** A click on the card: its choice in batch mode, otherwise the selection. */
  click(record: ImageAsset): void;
  openPreview(record: ImageAsset): void;
  openTagDialog(id: string): void;
  send(record: ImageAsset): void;
  download(id: string): void;
  remove(record: ImageAsset): void;
  /** Asks for the thumbnail of a record with a local file; returns the cancel. */
  thumbnail(record: ImageAsset, side: number): () => void;
}

export interface ImageCardProps {
  record: ImageAsset;
  /** Device pixels of the card's picture. */
  side: number;
  badge: [text: string, tone: string];
  canDownload: boolean;
  chosen: boolean;
  selected: boolean;
  batchMode: boolean;
  downloading: boolean;
  handlers: ImageCardHandlers;
}

function Placeholder({ format }: { format: string }) {
  return (
    <span className="text-center text-2xl text-gray-400">
      🖼<span className="block text-[10px]">{format.toUpperCase()}</span>
    </span>
  );
}

function CardPicture({
  record,
  side,
  inView,
  handlers,
}: {
  record: ImageAsset;
  side: number;
  inView: boolean;
  handlers: ImageCardHandlers;
}) {
  const wantsThumbnail = !record.thumbnail && !record.fileMissing && isLocalPath(record.localPath);
  useEffect(() => {
    if (!wantsThumbnail || !inView) return;
    return handlers.thumbnail(record, side);
    // The read is for this file at this size; other changes of the record do not ask again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wantsThumbnail, inView, record.id, record.localPath, side, handlers]);

  const placeholder = <Placeholder format={record.format} />;
  if (record.thumbnail)
    return (
      <img
        src={record.thumbnail}
        alt={record.name}
        className="h-full w-full object-cover"
        onError={(e) => (e.currentTarget.style.display = 'none')}
      />
    );
  // A cloud image is drawn from a copy at the card's size, never from the full picture.
  if (!isLocalPath(record.localPath) && record.remoteUrl && inView)
    return (
      <SmallPicture
        address={record.remoteUrl}
        side={side}
        alt={record.name}
        className="h-full w-full object-cover"
        fallback={placeholder}
      />
    );
  return placeholder;
}

export const ImageCard = memo(function ImageCard({
  record,
  side,
  badge,
  canDownload,
  chosen,
  selected,
  batchMode,
  downloading,
  handlers,
}: ImageCardProps) {
  const [pictureRef, inView] = useInView<HTMLDivElement>();
  return (
    <div
      data-testid="image-card"
      className={`group relative cursor-pointer rounded-lg border bg-gray-900 p-2 ${
        (batchMode && chosen) || selected ? 'border-blue-500' : 'border-gray-800'
      }`}
      onClick={() => handlers.click(record)}
    >
      <div className="absolute left-3 top-3 z-10 flex gap-1">
        <SourceBadge text={badge[0]} tone={badge[1]} />
        {record.fileMissing && <MissingFileBadge />}
      </div>
      {batchMode && <BatchCheck chosen={chosen} />}
      <div
        ref={pictureRef}
        className="relative flex aspect-square items-center justify-center overflow-hidden rounded bg-gray-800"
        onDoubleClick={() => handlers.openPreview(record)}
      >
        <CardPicture record={record} side={side} inView={inView} handlers={handlers} />
        {downloading && <Spinner size="small" tone="border-gray-500 border-t-white" cover />}
      </div>
      <div className="mt-1 truncate text-xs text-gray-200" title={record.name}>
        {record.name}
      </div>
      <CardTags tags={record.tags} />
      {!batchMode && (
        <CardActions
          id={record.id}
          canDownload={canDownload}
          store={{ downloadToLocal: async (id) => (handlers.download(id), true), removeTag: async () => {} }}
          view={{ downloading: () => downloading, setTagDialogFor: handlers.openTagDialog }}
          onRemove={() => handlers.remove(record)}
        >
          <button type="button" className="text-green-400" onClick={() => handlers.send(record)}>
            去处理
          </button>
        </CardActions>
      )}
    </div>
  );
});
