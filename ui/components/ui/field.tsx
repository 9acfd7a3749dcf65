/** The label of a kit control, tied to the control: its text is the control's accessible name. */
import type { ReactNode } from 'react';

export interface FieldLabelProps {
  /** Beside the control, spread across the row, instead of above it. */
  inline?: boolean;
  /** The label's letters where its row sets its own (a settings row). */
  labelClassName?: string;
  /** A line under the control. */
  hint?: ReactNode;
  className?: string;
}

export function FieldFrame({
  htmlFor,
  label,
  inline,
  labelClassName = 'text-xs text-gray-300',
  hint,
  className = '',
  children,
}: FieldLabelProps & { htmlFor: string; label: ReactNode; children: ReactNode }) {
  const tied = (
    <label htmlFor={htmlFor} className={(inline ? '' : 'mb-1 block ') + labelClassName}>
      {label}
    </label>
  );
  const hintLine = hint ? <p className="mt-1 text-[11px] text-gray-500">{hint}</p> : null;
  if (inline) {
    return (
      <div className={className}>
        <div className="flex items-center justify-between gap-2">
          {tied}
          {children}
        </div>
        {hintLine}
      </div>
    );
  }
  return (
    <div className={className}>
      {tied}
      {children}
      {hintLine}
    </div>
  );
}
