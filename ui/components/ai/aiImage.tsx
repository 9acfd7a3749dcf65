/**
 * Parts the AI pages draw alike: the page header, the prompt box, the template toggle, the ratio
 * buttons, the unit price with the balance, the error box, and the frame, generate button and
 * result column of the image pages.
 */
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { getCost, type CostModelType } from '../../services/cloud/seedream';
import { toast } from '../../services/feedback/toast';
import type { GeneratedImage, ImageRatio } from '../../stores/concept/aiImageShared';
import type { AppliedTemplate } from '../../stores/concept/usePromptTemplateStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { AiGeneratedBadge } from '../tool/AiGeneratedBadge';
import { CoinBadge } from '../tool/CoinBadge';
import { LoadingOverlay } from '../ui/Spinner';
import { ImagePreview } from '../ImagePreview';
import { PromptTemplatePanel } from '../PromptTemplatePanel';
import { AlertBox } from '../ui/AlertBox';
import { EndlessMotion } from '../ui/EndlessMotion';
import { coverGround } from '../ui/waiting';

export const fieldClass =
  'w-full rounded-lg border border-gray-700 bg-gray-950 px-3 py-2 text-sm text-gray-100 placeholder-gray-500 focus:border-brand-500 focus:outline-none';

/** A text of thousands-separated coins, or "—" when there is no number. */
export const coinText = (coins: number | null | undefined) =>
  typeof coins === 'number' ? coins.toLocaleString('zh-CN') : '—';

/**
 * The price of one task of `modelType`, or null while unknown (a failed query or an answer that is
 * no number). The balance it is compared with is read afresh when the page opens, not taken as
 * cached at sign-in; an answer for a type asked before is dropped.
 */
export function useUnitPrice(modelType: CostModelType): number | null {
  const [priced, setPriced] = useState<{ modelType: CostModelType; price: number | null } | null>(null);
  useEffect(() => {
    void useAuthStore.getState().fetchUserInfo();
  }, []);
  useEffect(() => {
    let current = true;
    getCost(modelType, 1)
      .then(({ data }) => current && setPriced({ modelType, price: typeof data === 'number' ? data : null }))
      .catch(() => current && setPriced({ modelType, price: null }));
    return () => {
      current = false;
    };
  }, [modelType]);
  return priced?.modelType === modelType ? priced.price : null;
}

export function PageHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <header className="flex items-start justify-between">
      <div>
        <h1 className="text-xl font-semibold text-white">{title}</h1>
        <p className="text-sm text-gray-400">{subtitle}</p>
      </div>
      <CoinBadge size="md" />
    </header>
  );
}

/** The labelled description box with its counter; an edit keeps the first `max` characters. */
export function PromptField({
  id,
  value,
  max,
  rows,
  placeholder,
  hint,
  onChange,
}: {
  id: string;
  value: string;
  max: number;
  rows: number;
  placeholder: string;
  hint: string;
  onChange(value: string): void;
}) {
  return (
    <div>
      <div className="mb-1 flex justify-between text-sm">
        <label htmlFor={id} className="text-gray-200">
          描述词 (Prompt)
        </label>
        <span className="text-xs text-gray-500">{`${value.length}/${max}`}</span>
      </div>
      <textarea
        id={id}
        rows={rows}
        className={fieldClass}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value.slice(0, max))}
      />
      <p className="mt-1 text-xs text-gray-500">{hint}</p>
    </div>
  );
}

/** "📋 从模板库选择": the compact template panel, closed again once a template is applied. */
export function TemplateToggle({ onApply }: { onApply(template: AppliedTemplate): void }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" className="text-sm text-brand-400 hover:text-brand-300" onClick={() => setOpen((o) => !o)}>
        {open ? '▴ 收起模板库' : '📋 从模板库选择'}
      </button>
      {open && (
        <div className="mt-2">
          <PromptTemplatePanel
            compact
            onApply={(template) => {
              onApply(template);
              setOpen(false);
              toast.success('已应用模板');
            }}
          />
        </div>
      )}
    </div>
  );
}

/**
 * "提交 3D 生成 →": hands the selected result to AI 3D generation as its input image, with where it
 * came from, in the navigation state.
 */
export function useHandOverTo3D(results: GeneratedImage[], selectedId: string | null, source: string) {
  const navigate = useNavigate();
  return () => {
    const selected = results.find((r) => r.id === selectedId);
    if (!selected) {
      toast.warning('请先选中一张图片');
      return;
    }
    navigate('/modeling/ai-generate', { state: { imageUrl: selected.src, source } });
  };
}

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

/** "图片比例" and its buttons. */
export function RatioField({
  ratios,
  value,
  onChange,
}: {
  ratios: readonly ImageRatio[];
  value: string;
  onChange(value: string): void;
}) {
  return (
    <div>
      <div className="mb-1 text-sm text-gray-200">图片比例</div>
      <RatioPicker ratios={ratios} value={value} onChange={onChange} />
    </div>
  );
}

/** The form's main button; `busyText` stands on it while a generation runs. */
export function GenerateButton({
  generating,
  busyText,
  disabled,
  onClick,
}: {
  generating: boolean;
  busyText: string;
  disabled: boolean;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="rounded-lg bg-brand-600 py-2.5 font-medium text-white hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-40"
    >
      {generating ? busyText : '✨ 生成图片'}
    </button>
  );
}

/** An image page: the header, the form at the left, the result column beside it, then `children` (dialogs). */
export function AiImagePageFrame({
  testId,
  title,
  subtitle,
  form,
  results,
  children,
}: {
  testId: string;
  title: string;
  subtitle: string;
  form: ReactNode;
  results: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="mx-auto flex max-w-7xl flex-col gap-4" data-testid={testId}>
      <PageHeader title={title} subtitle={subtitle} />

      <div className="grid grid-cols-1 gap-4 lg:grid-cols-3">
        <section className="flex flex-col gap-4 rounded-xl border border-gray-800 bg-gray-900 p-4">{form}</section>
        {results}
      </div>

      {children}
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
  /** "再次生成" under the results. */
  onAgain(): void;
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
  onAgain,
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
              <EndlessMotion motion="animate-pulse" className="h-2 w-2 rounded-full bg-brand-400" />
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
          <div className={`absolute inset-0 ${coverGround('none')}`}>
            <LoadingOverlay visible message={coverMessage} />
          </div>
        )}
      </div>

      {error && <AlertBox testId="page-error">{error}</AlertBox>}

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
          <button
            type="button"
            disabled={generating}
            onClick={onAgain}
            className="flex-1 rounded-lg border border-gray-600 py-2 text-sm text-gray-200 hover:bg-gray-800 disabled:opacity-40"
          >
            再次生成
          </button>
        </div>
      )}
    </section>
  );
}
