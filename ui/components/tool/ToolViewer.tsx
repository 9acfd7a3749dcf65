// The model viewer as the tool pages show it: loaded on first use, with the pages' placeholder meanwhile.
import { lazy, Suspense } from 'react';
import { toast } from '../../services/feedback/toast';
import type { ModelViewerProps } from '../viewer/ModelViewer';
import { PickModelCover } from './ToolPageFrame';

const ModelViewer = lazy(() => import('../viewer/ModelViewer'));

export function ToolViewer(props: ModelViewerProps) {
  return (
    <Suspense
      fallback={<div className="flex h-full items-center justify-center text-sm text-gray-400">3D 引擎加载中…</div>}
    >
      <ModelViewer {...props} />
    </Suspense>
  );
}

/**
 * The input model of a tool page (grid on, centre locked, built anew for each path, a failure told
 * by toast), or with no model the cover that offers the file dialog.
 */
export function InputModelView(props: { path: string; message: string; hint: string; onPick(): void }) {
  return props.path ? (
    <ToolViewer
      key={props.path}
      modelUrl={props.path}
      showGrid
      lockCenter
      onError={(message) => toast.error('3D 模型加载失败：' + message)}
    />
  ) : (
    <PickModelCover message={props.message} hint={props.hint} onPick={props.onPick} />
  );
}
