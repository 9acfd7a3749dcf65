// The result box under a local tool's viewer and the saving of the file the run wrote.
import { fmtSeconds } from '../../services/units';
import { useState, type ReactNode } from 'react';
import { toast } from '../../services/feedback/toast';
import { saveFileAs, type SaveFileOptions } from '../../services/saveImage';

/** The finished run's box: its title and run time above the figures and buttons. */
export function RunResultSection({
  testId,
  title,
  elapsed,
  children,
}: {
  testId: string;
  title: string;
  /** The run's time in seconds. */
  elapsed: number;
  children: ReactNode;
}) {
  return (
    <section className="rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid={testId}>
      <div className="mb-3 flex items-center gap-3">
        <h2 className="text-sm font-semibold text-white">{title}</h2>
        <span className="text-xs text-gray-400">耗时 {fmtSeconds(elapsed)}</span>
      </div>
      {children}
    </section>
  );
}

/**
 * Saving a run's output where the user chooses, with `savedText` as the toast; `saving` holds while
 * the dialog is open, so the button cannot open a second one.
 */
export function useSaveOutput(savedText: string) {
  const [saving, setSaving] = useState(false);
  const save = async (path: string, name: string, options: SaveFileOptions) => {
    setSaving(true);
    const outcome = await saveFileAs(path, name, options);
    setSaving(false);
    if (outcome === 'saved') toast.success(savedText);
    else if (outcome === 'error') toast.error('保存失败，请确认模型文件存在后重试');
  };
  return { saving, save };
}

/** The result's main button, which saves the output; it waits while a save dialog is open. */
export function SaveOutputButton({
  saving,
  disabled,
  onClick,
  children,
}: {
  saving: boolean;
  disabled: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={saving || disabled}
      onClick={onClick}
      className="rounded-lg bg-brand-600 px-3 py-1.5 text-sm text-white hover:bg-brand-700 disabled:opacity-50"
    >
      {saving ? '保存中...' : children}
    </button>
  );
}
