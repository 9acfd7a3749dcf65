/**
 * Parts the two AI image pages draw alike: the ratio buttons, the balance-and-price box, and the
 * result column with its cards, cover, error box and hand-over buttons.
 */
import type { ReactNode } from 'react';
import type { GeneratedImage, ImageRatio } from '../stores/aiImageShared';
import { useAuthStore } from '../stores/useAuthStore';
import { AiGeneratedBadge } from './tool/AiGeneratedBadge';
import { LoadingOverlay } from './tool/LoadingOverlay';
import { ImagePreview } from './ImagePreview';

export const fieldClass =
  'w-full rounded-lg border border-gray-700 bg-gray-950 px-3 py-2 text-sm text-gray-100 placeholder-gray-500 focus:border-brand-500 focus:outline-none';

/** A text of thousands-separated coins, or "—" when there is no number. */
export const coinText = (coins: number | null | undefined) =>
  typeof coins === 'number' ? coins.toLocaleString('zh-CN') : '—';

export function RatioPicker({
  ratios,
  value,
  onChange,
  disabled,
}: {
  ratios: readonly ImageRatio[];
  value: string;
  onChange(value: string): void;
  disabled?: boolean;
}) {
  const current = ratios.find((r) => r.value === value);
  return (
    <div>
      <div className="grid grid-cols-4 gap-2" role="radiogroup" aria-label="图片比例">
        {ratios.map((r) => (
          <button
            key={r.value}
            type="button"
            role="radio"
            aria-checked={r.value === value}
            disabled={disabled}
            onClick={() => onChange(r.value)}
            className={
              'flex flex-col items-center gap-1 rounded-lg border p-2 text-xs ' +
              (r.value === value
                ? 'border-brand-500 bg-brand-500/10 text-white'
                : 'border-gray-700 text-gray-400 hover:border-gray-500')
            }
          >
            <span className="flex h-[40px] items-center">
              <span className="block rounded-sm border border-current" style={{ width: r.box[0], height: r.box[1] }} />
            </span>
            {r.label}
          </button>
        ))}
      </div>
      <p className="mt-1 text-xs text-gray-500">{'当前: ' + (current?.size ?? value)}</p>
    </div>
  );
}

/** The signed-in user's cached balance and the price of one task ("—" while unknown). */
export function CoinEstimate({ price, unit }: { price: number | null; unit: string }) {
  const coins = useAuthStore((s) => s.user?.goldCoins);
  return (
    <div
      className="grid grid-cols-2 gap-2 rounded-lg border border-gray-700 bg-gray-900/60 p-3 text-sm"
      data-testid="coin-estimate"
    >
      <div>
        <div className="text-xs text-gray-500">当前余额</div>
        <div className="text-amber-400">{coinText(coins) + ' 金币'}</div>
      </div>
      <div>
        <div className="text-xs text-gray-500">预估消耗</div>
        <div className="text-gray-200">{price === null ? '—' : `${price} ${unit}`}</div>
      </div>
    </div>
  );
}

export interface ResultColumnProps {
  results: GeneratedImage[];
  selectedId: string | null;
  generating: boolean;
  coverMessage: string;
  emptyText: string;
  error: string | null;
  onSelect(id: string | null): void;
  onClear(): void;
  onHandOver(): void;
  /** The second button under the results ("再次生成"). */
  again: ReactNode;
}

export function ResultColumn({
  results,
  selectedId,
  generating,
  coverMessage,
  emptyText,
  error,
  onSelect,
  onClear,
  onHandOver,
  again,
}: ResultColumnProps) {
  return (
    <section
      className="relative flex min-h-[480px] flex-col gap-3 rounded-xl border border-gray-800 bg-gray-900 p-4 lg:col-span-2"
      data-testid="result-column"
    >
      <div className="flex items-center gap-2">
        <h2 className="font-medium text-white">
          生成结果{results.length > 0 && <span className="text-gray-400">{` (${results.length} 张)`}</span>}
        </h2>
        {results.length > 0 && <AiGeneratedBadge />}
        <div className="ml-auto flex items-center gap-3 text-sm">
          {generating && (
            <span className="flex items-center gap-1 text-brand-400">
              <span className="h-2 w-2 animate-pulse rounded-full bg-brand-400" />
              生成中
            </span>
          )}
          {results.length > 0 && (
            <button type="button" className="text-gray-400 hover:text-white" onClick={onClear}>
              清空
            </button>
          )}
        </div>
      </div>

      <div className="relative flex-1">
        {results.length > 0 ? (
          <div className="grid grid-cols-2 gap-3 2xl:grid-cols-3">
            {results.map((image) => (
              <ImagePreview
                key={image.id}
                src={image.src}
                selected={image.id === selectedId}
                onSelect={() => onSelect(image.id === selectedId ? null : image.id)}
              />
            ))}
          </div>
        ) : (
          <div className="flex h-full min-h-[320px] items-center justify-center rounded-lg border border-dashed border-gray-700 text-sm text-gray-500">
            {emptyText}
          </div>
        )}
        {generating && (
          <div className="absolute inset-0 backdrop-blur-sm">
            <LoadingOverlay visible message={coverMessage} />
          </div>
        )}
      </div>

      {error && (
        <div
          className="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300"
          role="alert"
          data-testid="page-error"
        >
          {error}
        </div>
      )}

      {results.length > 0 && (
        <div className="flex gap-3">
          <button
            type="button"
            disabled={!selectedId}
            onClick={onHandOver}
            className="flex-1 rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-40"
          >
            提交 3D 生成 →
          </button>
          {again}
        </div>
      )}
    </section>
  );
}
