// The model viewer as the tool pages show it: loaded on first use, with the pages' placeholder meanwhile,
// or the cover that asks for a model.
import { lazy, Suspense } from 'react';
import { toast } from '../../services/feedback/toast';
import type { ModelMetrics, ModelViewerProps } from '../viewer/ModelViewer';
import { PickModelCover } from './ToolPageFrame';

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

/** The viewer on the chosen model, rebuilt for each path, or the cover that asks for a model. */
export function ToolModelView({
  modelPath,
  message,
  hint,
  onPick,
}: {
  modelPath: string | null;
  message: string;
  hint: string;
  onPick(): void;
}) {
  return modelPath ? (
    <ToolViewer
      key={modelPath}
      modelUrl={modelPath}
      showGrid
      lockCenter
      onError={(error) => toast.error('3D 模型加载失败：' + error)}
    />
  ) : (
    <PickModelCover message={message} hint={hint} onPick={onPick} />
  );
}
