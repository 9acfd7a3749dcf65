/** The kit's drop-down: a native select whose tied label names it. */
import { useId, type ReactNode } from 'react';
import { FieldFrame, type FieldLabelProps } from './field';

export interface SelectProps<T extends string | number> extends FieldLabelProps {
  label: ReactNode;
  value: T;
  options: ReadonlyArray<{ key: T; label: string }>;
  disabled?: boolean;
  onChange(value: T): void;
}

export function Select<T extends string | number>({
  label,
  value,
  options,
  disabled,
  onChange,
  ...frame
}: SelectProps<T>) {
  const id = useId();
  return (
    <FieldFrame htmlFor={id} label={label} {...frame}>
      <select
        id={id}
        value={value}
        disabled={disabled}
        onChange={(e) => {
          // The chosen option's key, with its own type: a number key comes back as a number.
          const chosen = options.find((o) => String(o.key) === e.target.value);
          if (chosen) onChange(chosen.key);
        }}
        className={
          (frame.inline ? '' : 'w-full ') +
          'rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white disabled:opacity-50'
        }
      >
        {options.map((o) => (
          <option key={o.key} value={o.key}>
            {o.label}
          </option>
        ))}
      </select>
    </FieldFrame>
  );
}
