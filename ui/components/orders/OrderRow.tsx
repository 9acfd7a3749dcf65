/** One creation order in the list: thumbnail, type and status, description, times and the download icon. */
import { memo, useState } from 'react';
import {
  formatRelativeTime,
  formatShortTime,
  getStatusMeta,
  getTaskTypeMeta,
  isActiveStatus,
  taskPromptOf,
} from '../../services/cloud/orderMeta';
import type { CloudTask } from '../../services/cloud/tasks';
import { orderImageSrc } from '../../stores/orderSync';
import { SmallPicture, devicePixels } from '../SmallPicture';
import { StatusPill, StatusProgressBar, useOrderDownload } from './orderParts';

/** The side of a row's picture in CSS pixels. */
export const ROW_PICTURE_SIDE = 48;

/** The order's whole picture (the drawer); the type icon when it has none or it fails. */
export function OrderThumb({ task, className }: { task: CloudTask; className: string }) {
  const src = orderImageSrc(task);
  const [failed, setFailed] = useState<string | null>(null);
  const icon = getTaskTypeMeta(task).icon;
  if (!src || failed === src) return <span className={className + ' flex items-center justify-center'}>{icon}</span>;
  return <img src={src} alt="" className={className + ' object-cover'} onError={() => setFailed(src)} />;
}

/** A row's picture: a small copy of the order's picture, never the picture itself. */
function RowPicture({ task }: { task: CloudTask }) {
  const box = 'h-12 w-12 shrink-0 rounded-lg bg-gray-800 text-2xl';
  const icon = <span className={box + ' flex items-center justify-center'}>{getTaskTypeMeta(task).icon}</span>;
  return (
    <SmallPicture
      address={orderImageSrc(task)}
      side={devicePixels(ROW_PICTURE_SIDE)}
      className={box + ' object-cover'}
      fallback={icon}
    />
  );
}

/** Drawn again only when its record (a new object after a change) or `onOpen` changes. */
export const OrderRow = memo(function OrderRow({ task, onOpen }: { task: CloudTask; onOpen(task: CloudTask): void }) {
  const type = getTaskTypeMeta(task);
  const status = getStatusMeta(task.status);
  const download = useOrderDownload(task);
  const cost = typeof task.costGold === 'number' && task.costGold > 0 ? task.costGold : null;
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="order-row"
      data-order-no={task.orderNo}
      className="flex cursor-pointer items-center gap-3 rounded-xl border border-gray-800 bg-gray-900/60 p-3 hover:border-gray-600"
      onClick={() => onOpen(task)}
      onKeyDown={(e) => e.key === 'Enter' && onOpen(task)}
    >
      <RowPicture task={task} />
      <div className="min-w-0 flex-1 space-y-1">
        <div className="flex items-center gap-2 text-xs">
          <span className={'rounded px-1.5 py-0.5 ' + type.badge}>{type.icon + ' ' + type.label}</span>
          <StatusPill status={task.status} />
          {cost !== null && <span className="text-amber-300">{'⚡ ' + cost}</span>}
          <span className="ml-auto text-gray-500">{formatRelativeTime(task.createdAt ?? '')}</span>
        </div>
        <p className="truncate text-sm text-gray-200">{taskPromptOf(task)}</p>
        <p className="text-xs text-gray-500">
          {formatShortTime(task.createdAt ?? '')} <span className="font-mono">{'· ' + task.orderNo}</span>
        </p>
        {/* Every row keeps the bar's room, so that all rows are one height. */}
        {isActiveStatus(task.status) ? <StatusProgressBar status={task.status} /> : <div className="h-[6px]" />}
      </div>
      <div className="flex items-center gap-2">
        {download.target && (
          <button
            type="button"
            title={download.target.kind === 'model' ? '下载模型' : '下载图片'}
            className="rounded p-1 text-gray-300 hover:bg-gray-800"
            onClick={(e) => {
              e.stopPropagation();
              void download.run();
            }}
          >
            {download.saving ? '…' : '⬇'}
          </button>
        )}
        <span title={status.label} className={'inline-block h-2.5 w-2.5 rounded-full ' + status.dot} />
        <span className="text-gray-500">›</span>
      </div>
    </div>
  );
});
