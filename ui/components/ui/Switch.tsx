/** The kit's on/off control: a switch whose tied label names it. */
import { useId, type ReactNode } from 'react';
import { FieldFrame, type FieldLabelProps } from './field';

export interface SwitchProps extends FieldLabelProps {
  label: ReactNode;
  checked: boolean;
  /** A tooltip saying what a press will do. */
  title?: string;
  /** The switch's own accessible name, where it is not its label's words. */
  name?: string;
  disabled?: boolean;
  onChange(on: boolean): void;
}

export function Switch({ label, checked, title, name, disabled, onChange, inline = true, ...frame }: SwitchProps) {
  const id = useId();
  return (
    <FieldFrame htmlFor={id} label={label} inline={inline} {...frame}>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={name}
        title={title}
        disabled={disabled}
        className={
          'relative h-5 w-9 shrink-0 rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ' +
          (checked ? 'bg-brand-600' : 'bg-gray-700')
        }
        onClick={() => onChange(!checked)}
      >
        <span
          aria-hidden="true"
          className={
            'absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ' + (checked ? 'left-[18px]' : 'left-0.5')
          }
        />
      </button>
    </FieldFrame>
  );
}
