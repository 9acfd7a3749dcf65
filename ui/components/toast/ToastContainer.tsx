// Draws the toast list at the top right of the window.
import { hasHost } from '../../platform/core';
import { useToastStore } from '../../services/feedback/toast';
import type { ToastType } from '../../services/feedback/toast';

const LOOK: Record<ToastType, { icon: string; box: string; badge: string }> = {
  success: { icon: '✓', box: 'border-green-500/40 bg-green-950/90 text-green-200', badge: 'bg-green-500' },
  error: { icon: '✕', box: 'border-red-500/40 bg-red-950/90 text-red-200', badge: 'bg-red-500' },
  warning: { icon: '!', box: 'border-yellow-500/40 bg-yellow-950/90 text-yellow-200', badge: 'bg-yellow-500' },
  info: { icon: 'i', box: 'border-blue-500/40 bg-blue-950/90 text-blue-200', badge: 'bg-blue-500' },
};

/** The toast column at the top right: just under the title bar inside the shell. */
export function ToastContainer() {
  const toasts = useToastStore((s) => s.toasts);
  const remove = useToastStore((s) => s.remove);
  if (toasts.length === 0) return null;
  return (
    <div
      className={`pointer-events-none fixed right-4 z-[9999] flex flex-col gap-2 ${hasHost() ? 'top-11' : 'top-4'}`}
      data-testid="toasts"
    >
      {toasts.map((t) => {
        const look = LOOK[t.type];
        return (
          <div
            key={t.id}
            role={t.type === 'error' ? 'alert' : 'status'}
            data-type={t.type}
            className={`pointer-events-auto flex min-w-[280px] max-w-md items-start gap-2 rounded-lg border px-3 py-2 text-sm shadow-lg backdrop-blur ${look.box}`}
          >
            <span
              className={`mt-0.5 inline-flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-xs font-bold text-white ${look.badge}`}
            >
              {look.icon}
            </span>
            <span className="flex-1 break-words">{t.message}</span>
            <button
              type="button"
              aria-label="关闭提示"
              className="shrink-0 opacity-70 hover:opacity-100"
              onClick={() => remove(t.id)}
            >
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}
