// The model viewer as the tool pages show it: loaded on first use, with the pages' placeholder meanwhile.
import { lazy, Suspense } from 'react';
import type { ModelMetrics, ModelViewerProps } from '../viewer/ModelViewer';

const ModelViewer = lazy(() => import('../viewer/ModelViewer'));

/** The loaded model's box, faces and vertices in the file's own units, as the geometry corner shows them. */
export const viewerGeometryOf = (m: ModelMetrics) => ({
  width: m.boundingBox.width,
  height: m.boundingBox.height,
  depth: m.boundingBox.depth,
  faces: m.faceCount,
  vertices: m.vertexCount,
});

export function ToolViewer(props: ModelViewerProps) {
  return (
    <Suspense
      fallback={<div className="flex h-full items-center justify-center text-sm text-gray-400">3D 引擎加载中…</div>}
    >
      <ModelViewer {...props} />
    </Suspense>
  );
}
