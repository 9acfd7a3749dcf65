// The model viewer as the tool pages show it: loaded on first use, with the pages' placeholder meanwhile.
import { lazy, Suspense } from 'react';
import type { ModelViewerProps } from '../viewer/ModelViewer';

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
