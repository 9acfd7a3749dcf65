// What the image and the model library pages show alike: source tabs, the tag bar, the batch bar, tags and the tag dialog.
import { useState, type ReactNode } from 'react';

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

export const SMALL_BUTTON =
  'rounded-lg bg-gray-800 px-3 py-1.5 text-xs text-gray-200 hover:bg-gray-700 disabled:cursor-not-allowed disabled:opacity-50';
export const DANGER_BUTTON =
  'rounded-lg bg-red-900/40 px-3 py-1.5 text-xs text-red-300 hover:bg-red-900/60 disabled:cursor-not-allowed disabled:opacity-50';

export function BatchBar({ count, progress, children }: { count: number; progress: number; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-lg bg-gray-900 px-3 py-2 text-sm text-gray-300">
      <span>{`已选 ${count} 项`}</span>
      {children}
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

export const BADGE_TONES = {
  blue: 'bg-blue-900/60 text-blue-300',
  green: 'bg-green-900/60 text-green-300',
  purple: 'bg-purple-900/60 text-purple-300',
  amber: 'bg-amber-900/60 text-amber-300',
  grey: 'bg-gray-800 text-gray-400',
};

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
          <button type="button" className={SMALL_BUTTON} onClick={onClose}>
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

export function Spinner() {
  return (
    <div className="absolute inset-0 flex items-center justify-center bg-black/40">
      <div className="h-6 w-6 animate-spin rounded-full border-2 border-gray-500 border-t-white" />
    </div>
  );
}
