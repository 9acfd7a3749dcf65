// The error screen that replaces the whole interface when rendering fails.
import { Component } from 'react';
import type { ErrorInfo, MouseEvent, ReactNode } from 'react';
import { WindowControls } from '../components/WindowControls';
import { hasHost } from '../platform/core';
import { errorDetail } from '../services/errors';
import { createLogger } from '../services/logger';
import { currentWindow } from '../services/window';

const log = createLogger('ErrorBoundary');

/** What the error screen shows for any thrown value. */
export function errorText(thrown: unknown): string {
  return errorDetail(thrown) || '未知错误';
}

interface State {
  failed: boolean;
  thrown: unknown;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false, thrown: undefined };

  static getDerivedStateFromError(thrown: unknown): State {
    return { failed: true, thrown };
  }

  componentDidCatch(thrown: unknown, info: ErrorInfo) {
    log.error('应用渲染异常，已启用降级界面:', thrown, info.componentStack);
  }

  private startDrag = (e: MouseEvent) => {
    if (!hasHost() || (e.target as Element).closest('button')) return;
    currentWindow.startDragging().catch(() => {});
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="flex h-screen flex-col bg-gray-950 text-gray-200">
        <div
          className="flex h-[36px] shrink-0 select-none items-center justify-between border-b border-gray-800 bg-gray-900 pl-3"
          onMouseDown={this.startDrag}
        >
          <span className="text-sm text-gray-400">Corvela · 应用出现异常</span>
          <WindowControls />
        </div>
        <div className="flex flex-1 items-center justify-center p-6">
          <div className="w-full max-w-lg rounded-xl border border-gray-800 bg-gray-900 p-6 shadow-xl" role="alert">
            <div className="mb-3 flex items-center gap-3">
              <span className="inline-flex h-9 w-9 items-center justify-center rounded-full bg-red-500/20 text-lg text-red-400">
                ✕
              </span>
              <h1 className="text-lg font-semibold text-white">应用出现异常</h1>
            </div>
            <p className="mb-4 text-sm text-gray-400">
              页面渲染发生错误，已切换到安全界面。窗口控制按钮仍可正常使用，
              您可以最小化或关闭应用，也可以尝试重新加载恢复。
            </p>
            <pre
              className="mb-4 max-h-48 overflow-auto whitespace-pre-wrap break-all rounded bg-gray-950 p-3 text-xs text-red-300"
              data-testid="error-text"
            >
              {errorText(this.state.thrown)}
            </pre>
            <button
              type="button"
              className="w-full rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700"
              onClick={() => {
                try {
                  // At the start page: the page that failed would fail again at its own address.
                  window.history.replaceState(null, '', '#/');
                  window.location.reload();
                } catch {
                  // Nothing else to offer; the screen stays.
                }
              }}
            >
              重新加载应用
            </button>
          </div>
        </div>
      </div>
    );
  }
}
