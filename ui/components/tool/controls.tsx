// Form controls of the tool panels: labelled sliders and the panels' buttons and boxes.
import type { ReactNode } from 'react';
import { Spinner } from '../ui/Spinner';

export interface SliderProps {
  label: string;
  /** The value as shown beside the label; without it no heading row is drawn. */
  shown?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  ends: [string, string];
  disabled?: boolean;
  onChange(value: number): void;
}

export function LabeledSlider({ label, shown, value, min, max, step, ends, disabled, onChange }: SliderProps) {
  return (
    <div className="mb-3">
      {shown !== undefined && (
        <div className="mb-1 flex justify-between text-xs">
          <span className="text-gray-300">{label}</span>
          <span className="text-gray-100">{shown}</span>
        </div>
      )}
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-brand-600 disabled:opacity-50"
      />
      <div className="flex justify-between text-[10px] text-gray-500">
        <span>{ends[0]}</span>
        <span>{ends[1]}</span>
      </div>
    </div>
  );
}

/** The main button of a panel with the "重置" beside it. */
export function RunButtons({
  label,
  busyLabel,
  busy,
  disabled,
  onRun,
  onReset,
}: {
  label: string;
  busyLabel: string;
  busy: boolean;
  disabled: boolean;
  onRun(): void;
  onReset(): void;
}) {
  return (
    <div className="flex gap-2">
      <button
        type="button"
        disabled={disabled}
        onClick={onRun}
        className="flex flex-1 items-center justify-center gap-2 rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
      >
        {busy ? (
          <>
            {/* The page's progress cover is up meanwhile (over this panel, or beside it) and says
                that the run goes on, and so does the label. */}
            <Spinner size="small" tone="border-white border-t-transparent" onCover />
            {busyLabel}
          </>
        ) : (
          label
        )}
      </button>
      <button
        type="button"
        disabled={busy}
        onClick={onReset}
        className="rounded-lg bg-gray-800 px-3 text-sm text-gray-200 hover:bg-gray-700 disabled:opacity-50"
      >
        重置
      </button>
    </div>
  );
}

/** The green box of a finished run that wrote a file. */
export function SavedBox({ title, lead, path }: { title: string; lead: string; path: string }) {
  return (
    <div
      className="mt-3 rounded-lg border border-green-500/40 bg-green-500/10 p-3 text-xs text-green-300"
      data-testid="tool-success"
    >
      <div className="mb-1 text-sm font-medium">{title}</div>
      <div>{lead}</div>
      <div className="truncate text-green-200" title={path}>
        {path}
      </div>
    </div>
  );
}

/** A choice card's icon, name and one-line description. */
export function CardText({ icon, label, description }: { icon: ReactNode; label: string; description: string }) {
  return (
    <>
      <span aria-hidden="true">{icon}</span>
      <span className="min-w-0">
        <span className="block text-sm text-white">{label}</span>
        <span className="block text-[11px] text-gray-500">{description}</span>
      </span>
    </>
  );
}

/** A panel's main button and, beside it, `children` ("重置", "取消"). */
export function PanelActions({
  label,
  disabled,
  onMain,
  className = 'flex gap-2',
  children,
}: {
  label: ReactNode;
  disabled: boolean;
  onMain(): void;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <div className={className}>
      <button
        type="button"
        disabled={disabled}
        onClick={onMain}
        className="flex-1 rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
      >
        {label}
      </button>
      {children}
    </div>
  );
}

/** A panel's main button across its whole width, above the secondary ones. */
export function WideRunButton({
  disabled,
  onClick,
  children,
}: {
  disabled: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="mb-2 w-full rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
    >
      {children}
    </button>
  );
}

/** "重置" beside a panel's main button, always usable. */
export function ResetButton({ onClick }: { onClick(): void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="rounded-lg bg-gray-800 px-3 text-sm text-gray-200 hover:bg-gray-700"
    >
      重置
    </button>
  );
}
