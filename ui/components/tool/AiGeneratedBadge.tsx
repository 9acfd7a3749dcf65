// The AI-generated content label, and the loading overlay that ships in the same module.
export interface AiGeneratedBadgeProps {
  contentType?: string;
  className?: string;
}

/** The explicit label that AI-generated content must carry. */
export function AiGeneratedBadge({ contentType = '图片', className = '' }: AiGeneratedBadgeProps) {
  const notice = '该' + contentType + '由人工智能生成，依据《互联网信息服务深度合成管理规定》添加显式标识';
  return (
    <span
      title={notice}
      aria-label={notice}
      role="note"
      className={`inline-flex select-none items-center gap-1 rounded-full bg-violet-500/15 px-2 py-0.5 text-xs text-violet-300 ${className}`}
    >
      <span aria-hidden="true">◆</span>
      AI 生成
    </span>
  );
}

export interface LoadingOverlayProps {
  visible: boolean;
  message?: string;
  /** Percent; without it neither the number nor the bar is shown. */
  progress?: number;
  fullscreen?: boolean;
  className?: string;
}

/** A spinner layer over its positioned parent (or the whole window), with an optional progress bar. */
export function LoadingOverlay({
  visible,
  message = '加载中…',
  progress,
  fullscreen = false,
  className = '',
}: LoadingOverlayProps) {
  if (!visible) return null;
  const hasProgress = typeof progress === 'number';
  const filled = hasProgress ? Math.min(100, Math.max(0, progress)) : 0;
  return (
    <div
      data-testid="loading-overlay"
      className={
        'flex flex-col items-center justify-center gap-3 bg-black/60 backdrop-blur-sm ' +
        (fullscreen ? 'fixed inset-0 z-[9998] ' : 'absolute inset-0 z-10 rounded-xl ') +
        className
      }
    >
      <div className="relative h-[40px] w-[40px]">
        <div className="h-[40px] w-[40px] animate-spin rounded-full border-4 border-gray-600 border-t-brand-500" />
        {hasProgress && (
          <span
            className="absolute inset-0 flex items-center justify-center text-[10px] font-semibold text-white"
            data-testid="loading-progress"
          >
            {Math.round(progress)}
          </span>
        )}
      </div>
      {hasProgress && (
        <div className="h-1.5 w-[160px] overflow-hidden rounded-full bg-gray-700">
          <div
            className="h-full rounded-full bg-brand-500 transition-[width] duration-300"
            style={{ width: `${filled}%` }}
            data-testid="loading-bar"
          />
        </div>
      )}
      <p className="text-sm text-gray-200">{message}</p>
    </div>
  );
}
