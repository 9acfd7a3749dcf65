import type { ReactNode } from 'react';

const TONES = {
  red: 'border-red-500/40 bg-red-500/10 text-red-300',
  /** A failure the user can get past (a conversion that can be run again another way). */
  amber: 'border-amber-500/40 bg-amber-500/10 text-amber-200',
};

/**
 * The box of a failure, announced to assistive technology; the only element that is an alert. `testId`
 * names whose failure it is: "page-error" for a page's last failure, "tool-error" for a failed tool
 * run. `severity`, when given, is written out for tests and styles as `data-severity`.
 */
export function AlertBox({
  testId,
  tone = 'red',
  severity,
  className = '',
  children,
}: {
  testId?: string;
  tone?: keyof typeof TONES;
  severity?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      role="alert"
      className={'rounded-lg border p-3 text-sm ' + TONES[tone] + ' ' + className}
      data-testid={testId}
      data-severity={severity}
    >
      {children}
    </div>
  );
}
