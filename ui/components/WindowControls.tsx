import { useEffect, useState } from 'react';
import type { MouseEvent } from 'react';
import { hasHost } from '../platform/core';
import { createLogger } from '../services/logger';
import { currentWindow, toggleMaximize } from '../services/window';

const log = createLogger('WindowControls');

const BUTTON = 'inline-flex h-[36px] w-[44px] items-center justify-center text-gray-400 transition-colors';

// Pressing a button must not start a window drag on the title bar beneath.
const stopDrag = (e: MouseEvent) => e.stopPropagation();

/** Minimise, maximise/restore and close for the undecorated window; nothing outside the shell. */
export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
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
    currentWindow.onResized(ask).then(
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
      <button
        type="button"
        title="最小化"
        aria-label="最小化"
        className={`${BUTTON} hover:bg-gray-800 hover:text-white`}
        onMouseDown={stopDrag}
        onClick={run('最小化失败:', currentWindow.minimize)}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" className="pointer-events-none">
          <rect x="0" y="4" width="10" height="2" fill="currentColor" />
        </svg>
      </button>
      <button
        type="button"
        title={maximized ? '还原' : '最大化'}
        aria-label={maximized ? '还原' : '最大化'}
        className={`${BUTTON} hover:bg-gray-800 hover:text-white`}
        onMouseDown={stopDrag}
        onClick={run('最大化失败:', toggleMaximize)}
      >
        {maximized ? (
          <svg
            width="10"
            height="10"
            viewBox="0 0 10 10"
            className="pointer-events-none"
            fill="none"
            stroke="currentColor"
            strokeWidth="1"
          >
            <rect x="2.5" y="0.5" width="8" height="8" />
            <rect x="0.5" y="2.5" width="8" height="8" />
          </svg>
        ) : (
          <svg
            width="10"
            height="10"
            viewBox="0 0 10 10"
            className="pointer-events-none"
            fill="none"
            stroke="currentColor"
            strokeWidth="1"
          >
            <rect x="0.5" y="0.5" width="9" height="9" />
          </svg>
        )}
      </button>
      <button
        type="button"
        title="关闭"
        aria-label="关闭"
        className={`${BUTTON} hover:bg-red-600 hover:text-white`}
        onMouseDown={stopDrag}
        onClick={run('关闭失败:', currentWindow.close)}
      >
        <svg
          width="10"
          height="10"
          viewBox="0 0 10 10"
          className="pointer-events-none"
          stroke="currentColor"
          strokeWidth="1.5"
        >
          <line x1="0" y1="0" x2="10" y2="10" />
          <line x1="10" y1="0" x2="0" y2="10" />
        </svg>
      </button>
    </div>
  );
}
