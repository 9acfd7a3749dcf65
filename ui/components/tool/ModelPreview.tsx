// The viewer of the print pages: the chosen model with grid and locked centre, a cover inviting a
// file choice while there is none, and the model's format in the bottom-right corner.
import { toast } from '../../services/feedback/toast';
import { ToolViewer } from './ToolViewer';
import { Spinner } from '../ui/Spinner';
import { coverGround } from '../ui/waiting';

export interface ModelPreviewProps {
  /** The model's path or address; none shows the cover. */
  path: string | null | undefined;
  /** The cover's lead ("选择模型文件配置切片参数"). */
  emptyTitle: string;
  onPick(): void;
  /** The cover's small print. */
  hint?: string;
}

/** The text after the path's last point, in upper case. */
export function formatTag(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toUpperCase();
}

export function ModelPreview({ path, emptyTitle, onPick, hint = '支持 GLB / GLTF / OBJ / STL' }: ModelPreviewProps) {
  if (!path)
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 pl-[340px] text-gray-300">
        <span className="text-base font-medium">{emptyTitle}</span>
        <button
          type="button"
          onClick={onPick}
          className="rounded-lg bg-brand-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-brand-700"
        >
          选择模型文件
        </button>
        <span className="text-xs text-gray-500">{hint}</span>
      </div>
    );
  return (
    <>
      <ToolViewer
        key={path}
        modelUrl={path}
        showGrid
        lockCenter
        onError={(message) => toast.error('3D 模型加载失败：' + message)}
      />
      <span
        className="absolute bottom-3 right-3 rounded bg-gray-950/80 px-2 py-0.5 text-xs text-gray-300"
        data-testid="model-format"
      >
        {formatTag(path)}
      </span>
    </>
  );
}

/** The dimming cover with a spinner while a run goes on. */
export function BusyCover({ text, detail }: { text: string; detail?: string }) {
  return (
    <div
      className={`absolute inset-0 z-20 flex flex-col items-center justify-center gap-3 ${coverGround('gray')}`}
      data-testid="busy-cover"
    >
      <Spinner tone="border-brand-500 border-t-transparent" onCover />
      <div className="text-sm text-gray-200">{text}</div>
      {detail && <div className="text-xs text-gray-400">{detail}</div>}
    </div>
  );
}

/** A small label in a viewer's top-right corner. */
export function CornerNote({ children }: { children: string }) {
  return (
    <div
      className="absolute right-3 top-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-xs text-green-300"
      data-testid="corner-note"
    >
      {children}
    </div>
  );
}
