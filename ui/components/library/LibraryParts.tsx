// What the image and the model library pages show alike: toolbar, source tabs, tag bar, batch bar, card parts, tag dialog and details panel.
import { useState, type ReactNode } from 'react';
import type { LibraryActions } from '../../stores/assets/libraryStoreShared';
import { AlertBox } from '../ui/AlertBox';
import { buttonLook } from '../ui/buttons';
import { BADGE_TONES } from '../ui/tones';

export interface SourceTab {
  value: string;
  label: string;
  count: number;
  tooltip?: string;
}

export function SourceTabs({
  tabs,
  active,
  onPick,
}: {
  tabs: SourceTab[];
  active: string;
  onPick(value: string): void;
}) {
  return (
    <div className="flex gap-1 border-b border-gray-800">
      {tabs.map((t) => (
        <button
          key={t.value}
          type="button"
          title={t.tooltip}
          aria-pressed={t.value === active}
          className={`px-4 py-2 text-sm ${t.value === active ? 'border-b-2 border-blue-500 text-white' : 'text-gray-400 hover:text-white'}`}
          onClick={() => onPick(t.value)}
        >
          {`${t.label}(${t.count})`}
        </button>
      ))}
    </div>
  );
}

/** "全部" and one button per tag; pressing the chosen tag clears the filter. */
export function TagBar({
  tags,
  chosen,
  onChoose,
}: {
  tags: string[];
  chosen: string | null;
  onChoose(tag: string | null): void;
}) {
  if (tags.length === 0) return null;
  const look = (on: boolean) =>
    `rounded-full px-3 py-0.5 text-xs ${on ? 'bg-blue-600 text-white' : 'bg-gray-800 text-gray-400 hover:text-white'}`;
  return (
    <div className="flex flex-wrap gap-2">
      <button type="button" className={look(chosen === null)} onClick={() => onChoose(null)}>
        全部
      </button>
      {tags.map((tag) => (
        <button
          key={tag}
          type="button"
          className={look(chosen === tag)}
          onClick={() => onChoose(chosen === tag ? null : tag)}
        >
          {`#${tag}`}
        </button>
      ))}
    </div>
  );
}

/** The bar of batch mode: the count, "批量下载到本地", `children`, "批量删除", then the download progress. */
export function BatchBar({
  count,
  progress,
  onDownload,
  onRemove,
  children,
}: {
  count: number;
  progress: number;
  onDownload(): void;
  onRemove(): void;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-lg bg-gray-900 px-3 py-2 text-sm text-gray-300">
      <span>{`已选 ${count} 项`}</span>
      <button type="button" className={buttonLook.small} disabled={count === 0} onClick={onDownload}>
        批量下载到本地
      </button>
      {children}
      <button type="button" className={buttonLook.danger} disabled={count === 0} onClick={onRemove}>
        批量删除
      </button>
      {progress > 0 && <span className="text-xs text-gray-500">{`下载进度: ${Math.round(progress)}%`}</span>}
    </div>
  );
}

/** The first two tags and the number of the others. */
export function CardTags({ tags }: { tags: string[] }) {
  return (
    <div className="flex gap-1 text-[10px] text-gray-500">
      {tags.slice(0, 2).map((t) => (
        <span key={t}>{`#${t}`}</span>
      ))}
      {tags.length > 2 && <span>{`+${tags.length - 2}`}</span>}
    </div>
  );
}

export function SourceBadge({ text, tone }: { text: string; tone: string }) {
  return <span className={`rounded px-1.5 py-0.5 text-[10px] ${tone}`}>{text}</span>;
}

export function PanelTags({ tags, onRemove, onAdd }: { tags: string[]; onRemove(tag: string): void; onAdd(): void }) {
  return (
    <div>
      <div className="mb-1 text-xs text-gray-500">标签</div>
      <div className="flex flex-wrap items-center gap-1">
        {tags.map((t) => (
          <span key={t} className="flex items-center gap-1 rounded-full bg-gray-800 px-2 py-0.5 text-xs text-gray-300">
            {`#${t}`}
            <button
              type="button"
              aria-label={`移除标签 ${t}`}
              className="text-gray-500 hover:text-red-400"
              onClick={() => onRemove(t)}
            >
              x
            </button>
          </span>
        ))}
        <button type="button" className="text-xs text-blue-400 hover:text-blue-300" onClick={onAdd}>
          + 添加
        </button>
      </div>
    </div>
  );
}

/** The modal that asks for one tag; a text of blanks only adds nothing and keeps it open. */
export function TagDialog({ onAdd, onClose }: { onAdd(tag: string): void; onClose(): void }) {
  const [text, setText] = useState('');
  const submit = () => {
    const tag = text.trim();
    if (!tag) return;
    onAdd(tag);
    onClose();
  };
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60" onClick={onClose}>
      <div
        role="dialog"
        aria-label="添加标签"
        className="w-80 rounded-xl border border-gray-700 bg-gray-900 p-4"
        onClick={(e) => e.stopPropagation()}
      >
        <h3 className="mb-3 text-sm font-semibold text-white">添加标签</h3>
        <input
          autoFocus
          placeholder="输入标签名"
          className="w-full rounded-lg border border-gray-700 bg-gray-800 px-3 py-1.5 text-sm text-gray-200"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className={buttonLook.small} onClick={onClose}>
            取消
          </button>
          <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-xs text-white" onClick={submit}>
            添加
          </button>
        </div>
      </div>
    </div>
  );
}

export function DetailRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex justify-between text-xs">
      <span className="text-gray-500">{label}</span>
      <span className="text-gray-300">{value}</span>
    </div>
  );
}

/** The first 50 characters of a remote address, its whole text as the tooltip. */
export function RemoteAddress({ url }: { url: string }) {
  return (
    <div>
      <div className="mb-1 text-xs text-gray-500">远程地址</div>
      <div className="break-all text-xs text-gray-400" title={url}>
        {url.slice(0, 50) + '...'}
      </div>
    </div>
  );
}

/** The search field, the import button and the batch switch at the right of a library's heading. */
export function LibraryToolbar({
  searchPlaceholder,
  keyword,
  onKeyword,
  onImport,
  batchMode,
  onFlipBatch,
  children,
}: {
  searchPlaceholder: string;
  keyword: string;
  onKeyword(keyword: string): void;
  onImport(): void;
  batchMode: boolean;
  onFlipBatch(): void;
  children?: ReactNode;
}) {
  return (
    <div className="ml-auto flex items-center gap-2">
      <input
        placeholder={searchPlaceholder}
        className="w-48 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1.5 text-sm text-gray-200"
        value={keyword}
        onChange={(e) => onKeyword(e.target.value)}
      />
      <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-sm text-white" onClick={onImport}>
        + 导入
      </button>
      <button type="button" className={buttonLook.small} onClick={onFlipBatch}>
        {batchMode ? '取消批量' : '批量操作'}
      </button>
      {children}
    </div>
  );
}

/** "加载中…" while the list loads, then the tab's own notice when nothing is left to show. */
/**
 * "加载中…" while loading; after a failed load its `failure` text (never the empty notice, which
 * would say the library is empty); otherwise the empty notice when nothing is shown.
 */
export function ListNotice({
  loading,
  failure,
  empty,
  notice,
}: {
  loading: boolean;
  failure?: string | null;
  empty: boolean;
  notice: string;
}) {
  if (loading) return <p className="text-sm text-gray-500">加载中…</p>;
  if (failure) return <AlertBox testId="page-error">{failure}</AlertBox>;
  if (!empty) return null;
  return <p className="py-12 text-center text-sm text-gray-500">{notice}</p>;
}

export const MISSING_FILE = '文件缺失';

/** The card's mark of a record whose local file is gone. */
export function MissingFileBadge() {
  return <SourceBadge text={MISSING_FILE} tone={BADGE_TONES.red} />;
}

/** The check box a card shows in batch mode. */
export function BatchCheck({ chosen }: { chosen: boolean }) {
  return (
    <span className="absolute right-3 top-3 z-10 flex h-4 w-4 items-center justify-center rounded border border-gray-500 bg-gray-900 text-[10px] text-white">
      {chosen ? '✓' : ''}
    </span>
  );
}

/** What a library page's card and panel parts reach of its store and of `useLibraryView`. */
export interface RecordHandlers {
  store: Pick<LibraryActions, 'downloadToLocal' | 'removeTag'>;
  view: { downloading(id: string): boolean; setTagDialogFor(id: string): void };
}

/** The row a card shows under the pointer; `children` stand between "+标签" and "下载". */
export function CardActions({
  id,
  canDownload,
  store,
  view,
  onRemove,
  children,
}: RecordHandlers & {
  id: string;
  canDownload: boolean;
  onRemove(): void;
  children?: ReactNode;
}) {
  return (
    <div className="mt-1 hidden gap-1 text-[10px] group-hover:flex" onClick={(e) => e.stopPropagation()}>
      <button type="button" className="text-blue-400" onClick={() => view.setTagDialogFor(id)}>
        +标签
      </button>
      {children}
      {canDownload && (
        <button
          type="button"
          className="text-purple-400 disabled:opacity-50"
          disabled={view.downloading(id)}
          onClick={() => void store.downloadToLocal(id)}
        >
          下载
        </button>
      )}
      <button type="button" className="text-red-400" onClick={onRemove}>
        删除
      </button>
    </div>
  );
}

/** The details panel at the right edge: the record's name, the close button, then `children`. */
export function DetailsPanel({
  name,
  widths,
  onClose,
  children,
}: {
  name: string;
  /** The panel's width classes per screen size. */
  widths: string;
  onClose(): void;
  children: ReactNode;
}) {
  return (
    <aside
      className={`fixed bottom-0 right-0 top-[36px] z-20 space-y-4 overflow-y-auto border-l border-gray-800 bg-gray-950 p-4 ${widths}`}
    >
      <div className="flex items-center gap-2">
        <h2 className="truncate font-semibold text-white" title={name}>
          {name}
        </h2>
        <button type="button" className="ml-auto text-xs text-gray-400 hover:text-white" onClick={onClose}>
          收起 ✕
        </button>
      </div>
      {children}
    </aside>
  );
}

/** The panel's buttons: `children`, then "删除". */
export function PanelButtons({ onRemove, children }: { onRemove(): void; children?: ReactNode }) {
  return (
    <div className="flex gap-2">
      {children}
      <button type="button" className={buttonLook.danger} onClick={onRemove}>
        删除
      </button>
    </div>
  );
}

interface PanelRecord {
  id: string;
  localPath: string;
  remoteUrl?: string;
  prompt?: string;
  tags: string[];
}

/**
 * The end of a details panel: the prompt; for a cloud result its address, its download button and
 * whether it was downloaded; then the tags.
 */
export function PanelRecordEnd({
  record,
  fromCloud,
  canDownload,
  store,
  view,
}: RecordHandlers & {
  record: PanelRecord;
  fromCloud: boolean;
  canDownload: boolean;
}) {
  const downloading = view.downloading(record.id);
  return (
    <>
      {record.prompt && (
        <div>
          <div className="mb-1 text-xs text-gray-500">生成描述</div>
          <p className="text-xs text-gray-300">{record.prompt}</p>
        </div>
      )}
      {fromCloud && record.remoteUrl && <RemoteAddress url={record.remoteUrl} />}
      {canDownload && (
        <button
          type="button"
          className={buttonLook.small}
          disabled={downloading}
          onClick={() => void store.downloadToLocal(record.id)}
        >
          {downloading ? '下载中...' : '下载到本地'}
        </button>
      )}
      {fromCloud && record.localPath && <p className="text-xs text-green-400">已下载到本地</p>}
      <PanelTags
        tags={record.tags}
        onRemove={(t) => store.removeTag(record.id, t)}
        onAdd={() => view.setTagDialogFor(record.id)}
      />
    </>
  );
}
