/** The kit's figure: a value over its label, in a small card (a result's size, an estimate). */

export function Figure({
  label,
  value,
  testId,
  warn = false,
}: {
  label: string;
  value: string;
  testId?: string;
  /** The value in amber: past a limit. */
  warn?: boolean;
}) {
  return (
    <div className="flex-1 rounded-lg bg-gray-950 p-3 text-center">
      <div className={'text-lg font-semibold ' + (warn ? 'text-amber-300' : 'text-white')} data-testid={testId}>
        {value}
      </div>
      <div className="text-xs text-gray-400">{label}</div>
    </div>
  );
}
