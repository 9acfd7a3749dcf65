/** The kit's row of choices: a titled group of buttons, the current one pressed. */
import { useId, type ReactNode } from 'react';
import { buttonLook } from './buttons';

export interface ChoiceButtonsProps<T extends string | number> {
  /** The group's visible title and accessible name, above the buttons (or beside them, `inline`). */
  title?: ReactNode;
  /** Instead of a title: the id of the visible heading the group sits under. */
  labelledBy?: string;
  inline?: boolean;
  /** The title's letters where its row sets its own (a settings row). */
  labelClassName?: string;
  hint?: ReactNode;
  options: ReadonlyArray<{ key: T; label: ReactNode; title?: string }>;
  value: T | null | undefined;
  disabled?: boolean;
  /** Buttons per row; without it the buttons sit side by side. */
  columns?: number;
  className?: string;
  onChange(value: T): void;
}

export function ChoiceButtons<T extends string | number>({
  title,
  labelledBy,
  inline = false,
  labelClassName = 'text-xs text-gray-300',
  hint,
  options,
  value,
  disabled,
  columns,
  className = '',
  onChange,
}: ChoiceButtonsProps<T>) {
  const id = useId();
  const heading = title !== undefined && (
    <p id={id} className={(inline ? '' : 'mb-1 ') + labelClassName}>
      {title}
    </p>
  );
  const group = (
    <div
      role="group"
      aria-labelledby={title !== undefined ? id : labelledBy}
      className={columns ? 'grid gap-1' : 'flex flex-wrap gap-1'}
      style={columns ? { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` } : undefined}
    >
      {options.map((o) => (
        <button
          key={o.key}
          type="button"
          title={o.title}
          aria-pressed={value === o.key}
          disabled={disabled}
          className={buttonLook.choice(value === o.key)}
          onClick={() => onChange(o.key)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
  const hintLine = hint ? <p className="mt-1 text-[11px] text-gray-500">{hint}</p> : null;
  return inline ? (
    <div className={className}>
      <div className="flex items-center justify-between gap-4">
        <div className="min-w-0">
          {heading}
          {hintLine}
        </div>
        {group}
      </div>
    </div>
  ) : (
    <div className={className}>
      {heading}
      {group}
      {hintLine}
    </div>
  );
}
