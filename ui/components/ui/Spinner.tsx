/** The one spinner of the kit, and the loading layer built on it. */
import { EndlessMotion } from './EndlessMotion';
import { barEase, coverGround, coverSpin } from './waiting';

const SIZES = {
  small: 'h-3.5 w-3.5 border-2',
  medium: 'h-8 w-8 border-2',
  large: 'h-[40px] w-[40px] border-4',
};

export interface SpinnerProps {
  size?: keyof typeof SIZES;
  /** The ring's colours; the brand colour on a dark ground by default. */
  tone?: string;
  /** Dims its positioned parent and centres the spinner on it (a card being downloaded). */
  cover?: boolean;
  /** Drawn on, under or beside a waiting cover, whose text says that work goes on (see `coverSpin`). */
  onCover?: boolean;
}

/** A turning ring; decorative, the text beside it says what goes on. */
export function Spinner({
  size = 'medium',
  tone = 'border-gray-600 border-t-brand-500',
  cover = false,
  onCover = false,
}: SpinnerProps) {
  const ring = (
    <EndlessMotion
      motion={onCover ? coverSpin() : 'animate-spin'}
      as="div"
      className={`rounded-full ${SIZES[size]} ${tone}`}
      aria-hidden="true"
    />
  );
  if (!cover) return ring;
  return <div className="absolute inset-0 flex items-center justify-center bg-black/40">{ring}</div>;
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
        `flex flex-col items-center justify-center gap-3 ${coverGround('black')} ` +
        (fullscreen ? 'fixed inset-0 z-[9998] ' : 'absolute inset-0 z-10 rounded-xl ') +
        className
      }
    >
      <div className="relative h-[40px] w-[40px]">
        <Spinner size="large" onCover />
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
            className={`h-full rounded-full bg-brand-500 ${barEase('transition-[width] duration-300')}`}
            style={{ width: `${filled}%` }}
            data-testid="loading-bar"
          />
        </div>
      )}
      <p className="text-sm text-gray-200">{message}</p>
    </div>
  );
}
