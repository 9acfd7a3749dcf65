/** The kit's number field, whose tied label names it. */
import { useId, useState, type ReactNode } from 'react';
import { numberEntry } from '../../services/units';
import { FieldFrame, type FieldLabelProps } from './field';

export interface NumberFieldProps extends FieldLabelProps {
  label: ReactNode;
  /** Shown while the field does not have the focus; none leaves it empty. */
  value: number | undefined;
  /** Read as a whole number; a decimal one otherwise. */
  whole?: boolean;
  /** What an emptied field, text that is no number, or zero stands for: the field's own default. */
  fallback: number;
  /** Zero is read as zero, not as the fallback (for a value the store holds within its bounds). */
  zeroIsValue?: boolean;
  min?: number;
  max?: number;
  step?: number;
  placeholder?: string;
  disabled?: boolean;
  /** A narrow field beside its label rather than one across its panel. */
  small?: boolean;
  /**
   * Shows the value held even while the field has the focus: an emptied field shows its fallback at
   * once. Otherwise the text stays as typed until the field is left.
   */
  showsHeldValue?: boolean;
  onChange(value: number): void;
}

/** The bounds serve the spinner only; typed values are not limited. */
export function NumberField({
  label,
  value,
  whole = false,
  fallback,
  zeroIsValue = false,
  min,
  max,
  step,
  placeholder,
  disabled,
  small = false,
  showsHeldValue = false,
  onChange,
  ...frame
}: NumberFieldProps) {
  const id = useId();
  const [draft, setDraft] = useState<string | null>(null);
  const shown = value === undefined || Number.isNaN(value) ? '' : String(value);
  return (
    <FieldFrame htmlFor={id} label={label} inline={small} labelClassName="text-xs text-gray-300" {...frame}>
      <input
        id={id}
        type="number"
        min={min}
        max={max}
        step={step}
        placeholder={placeholder}
        disabled={disabled}
        value={draft ?? shown}
        onChange={(e) => {
          if (!showsHeldValue) setDraft(e.target.value);
          onChange(numberEntry(e.target.value, whole, fallback, zeroIsValue));
        }}
        onBlur={() => setDraft(null)}
        className={
          (small ? 'w-20 ' : 'w-full ') +
          'rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white disabled:opacity-50'
        }
      />
    </FieldFrame>
  );
}
