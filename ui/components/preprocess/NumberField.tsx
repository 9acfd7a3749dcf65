/** A labelled small number input: every edit that reads as a number goes out, an emptied field as 0. */
export function NumberField({
  label,
  value,
  min,
  max,
  step,
  disabled,
  onChange,
}: {
  label: string;
  value: number | undefined;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  onChange(value: number): void;
}) {
  return (
    <label className="flex items-center gap-1 text-xs text-gray-300">
      <span>{label}</span>
      <input
        type="number"
        aria-label={label}
        className="w-20 rounded border border-gray-700 bg-gray-800 px-1.5 py-0.5 text-white"
        value={value ?? ''}
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        onChange={(e) => {
          const text = e.target.value;
          if (text === '') return onChange(0);
          const n = Number(text);
          if (!Number.isNaN(n)) onChange(n);
        }}
      />
    </label>
  );
}
