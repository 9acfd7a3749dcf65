import { useEffect } from 'react';
import type { MouseEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { WindowControls } from '../components/WindowControls';
import { EndlessMotion } from '../components/ui/EndlessMotion';
import { hasHost } from '../platform/core';
import { currentWindow, toggleMaximize } from '../services/window';
import { useTaskStore } from '../stores/useTaskStore';

const insideButton = (e: MouseEvent) => (e.target as Element).closest('button') !== null;

/** The undecorated window's title bar and drag handle; drawn only inside the shell. */
export function TitleBar() {
  const inHost = hasHost();
  const navigate = useNavigate();
  const generating = useTaskStore((s) => s.stats.generating);

  useEffect(() => {
    if (inHost) void useTaskStore.getState().loadTasks();
  }, [inHost]);

  if (!inHost) return null;

  return (
    <header
      className="relative z-[99999] flex h-[36px] shrink-0 select-none items-center border-b border-gray-800 bg-gray-900 pl-4"
      data-testid="title-bar"
      onMouseDown={(e) => {
        if (e.button !== 0 || insideButton(e)) return;
        currentWindow.startDragging().catch(() => {});
      }}
      onDoubleClick={(e) => {
        if (insideButton(e)) return;
        toggleMaximize().catch(() => {});
      }}
    >
      <span className="text-sm font-semibold text-white">Corvela</span>
      <span className="mx-2 text-gray-600">|</span>
      <span className="text-sm text-gray-400">3D创作工作台</span>
      <div className="ml-auto flex items-center">
        <button
          type="button"
          title="创作订单"
          className="relative mr-2 flex items-center gap-1 rounded px-2 py-1 text-xs text-gray-300 hover:bg-gray-800"
          onClick={() => navigate('/profile/orders')}
        >
          <span>📋</span>
          <span>订单</span>
          {generating > 0 && (
            <EndlessMotion
              motion="order-pulse"
              title={`${generating} 个任务生成中`}
              data-testid="generating-badge"
              className="absolute -right-1 -top-1 inline-flex h-4 min-w-4 items-center justify-center rounded-full bg-yellow-500 px-1 text-[10px] font-bold text-gray-950"
            >
              {generating}
            </EndlessMotion>
          )}
        </button>
        <WindowControls />
      </div>
    </header>
  );
}
