// The title bar's minimise, maximise/restore and close buttons for the undecorated window.
import { useEffect, useRef, useState } from 'react';
import type { MouseEvent, ReactNode, SVGProps } from 'react';
import { hasHost } from '../platform/core';
import { createLogger } from '../services/logger';
import { currentWindow, toggleMaximize } from '../services/window';

const log = createLogger('WindowControls');

const BUTTON = 'relative inline-flex h-[36px] w-[44px] items-center justify-center text-gray-400 transition-colors';
// The pause before a tooltip shows, as with a native one.
const TIP_DELAY_MS = 500;

// Pressing a button must not start a window drag on the title bar beneath.
const stopDrag = (e: MouseEvent) => e.stopPropagation();

/**
 * The buttons draw their own tooltips instead of the web view's native ones: a native tooltip stays
 * on screen, with the old name, when the window is maximised or restored under a still pointer.
 */
function ControlButton({
  label,
  hover = 'hover:bg-gray-800',
  resizes,
  onClick,
  children,
}: {
  label: string;
  hover?: string;
  /** The window's resize count: a tooltip shows only until the next resize. */
  resizes: number;
  onClick(): void;
  children: ReactNode;
}) {
  // The resize count at which the tooltip opened, or null while it is closed.
  const [tipAt, setTipAt] = useState<number | null>(null);
  const tip = tipAt === resizes;
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const showTip = (show: boolean) => {
    clearTimeout(timer.current);
    if (show) timer.current = setTimeout(() => setTipAt(resizes), TIP_DELAY_MS);
    else setTipAt(null);
  };
  useEffect(() => () => clearTimeout(timer.current), []);

  return (
    <button
      type="button"
      aria-label={label}
      className={`${BUTTON} ${hover} hover:text-white`}
      onMouseEnter={() => showTip(true)}
      onMouseLeave={() => showTip(false)}
      onMouseDown={(e) => {
        stopDrag(e);
        showTip(false);
      }}
      onClick={onClick}
    >
      {children}
      {tip && (
        <span
          role="tooltip"
          className="pointer-events-none absolute right-1 top-full mt-1 whitespace-nowrap rounded border border-gray-700 bg-gray-800 px-2 py-0.5 text-xs text-gray-200 shadow-lg"
        >
          {label}
        </span>
      )}
    </button>
  );
}

/** A 10 px icon that lets clicks through to its button. */
function Glyph({ children, ...look }: SVGProps<SVGSVGElement>) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" className="pointer-events-none" {...look}>
      {children}
    </svg>
  );
}

/** Minimise, maximise/restore and close for the undecorated window; nothing outside the shell. */
export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  // Counts the window's resizes, so that no tooltip outlives a maximise, a restore or a snap that
  // moved the buttons away from the pointer.
  const [resizes, setResizes] = useState(0);
  const inHost = hasHost();

  useEffect(() => {
    if (!inHost) return;
    let ended = false;
    let unlisten: (() => Promise<void>) | undefined;
    const ask = () => {
      currentWindow.isMaximized().then(
        (m) => !ended && setMaximized(m),
        () => {},
      );
    };
    ask();
    const resized = () => {
      if (!ended) setResizes((n) => n + 1);
      ask();
    };
    currentWindow.onResized(resized).then(
      (u) => {
        if (ended) void u().catch(() => {});
        else unlisten = u;
      },
      () => {},
    );
    return () => {
      ended = true;
      void unlisten?.().catch(() => {});
    };
  }, [inHost]);

  if (!inHost) return null;

  const run = (what: string, action: () => Promise<void>) => () => {
    if (!hasHost()) return;
    action().catch((e) => log.warn(what, e));
  };

  return (
    <div className="flex h-[36px] items-stretch" data-testid="window-controls">
      <ControlButton resizes={resizes} label="最小化" onClick={run('最小化失败:', currentWindow.minimize)}>
        <Glyph>
          <rect x="0" y="4" width="10" height="2" fill="currentColor" />
        </Glyph>
      </ControlButton>
      <ControlButton
        resizes={resizes}
        label={maximized ? '还原' : '最大化'}
        onClick={run('最大化失败:', toggleMaximize)}
      >
        {maximized ? (
          <Glyph fill="none" stroke="currentColor" strokeWidth="1">
            <rect x="2.5" y="0.5" width="8" height="8" />
            <rect x="0.5" y="2.5" width="8" height="8" />
          </Glyph>
        ) : (
          <Glyph fill="none" stroke="currentColor" strokeWidth="1">
            <rect x="0.5" y="0.5" width="9" height="9" />
          </Glyph>
        )}
      </ControlButton>
      <ControlButton
        resizes={resizes}
        label="关闭"
        hover="hover:bg-red-600"
        onClick={run('关闭失败:', currentWindow.close)}
      >
        <Glyph stroke="currentColor" strokeWidth="1.5">
          <line x1="0" y1="0" x2="10" y2="10" />
          <line x1="10" y1="0" x2="0" y2="10" />
        </Glyph>
      </ControlButton>
    </div>
  );
}
