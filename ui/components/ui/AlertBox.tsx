import type { ReactNode } from 'react';

/**
 * The red box of a failure, announced to assistive technology. `testId` names whose failure it is:
 * "page-error" for a page's last failure, "tool-error" for a failed tool run.
 */
export function AlertBox({
  testId,
  className = '',
  children,
}: {
  testId: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      role="alert"
      className={'rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300 ' + className}
      data-testid={testId}
    >
      {children}
    </div>
  );
}
