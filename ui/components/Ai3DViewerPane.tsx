/**
 * The viewer side of AI 3D generation: title row with the task status, render modes and the loaded
 * model's figures, the lazily loaded viewer, and the progress cover while a model is generated.
 */
import { lazy, Suspense, useState } from 'react';
import { extOfUrl } from '../services/modelSource';
import { toast } from '../services/feedback/toast';
import { fmtBoxMm } from '../services/units';
import type { Ai3DStatus } from '../stores/modeling/useAi3DStore';
import { AiGeneratedBadge } from './tool/AiGeneratedBadge';
import { LoadingOverlay } from './ui/Spinner';
import { EndlessMotion } from './ui/EndlessMotion';
import type { ModelMetrics, RenderMode } from './viewer/ModelViewer';

const ModelViewer = lazy(() => import('./viewer/ModelViewer'));

const RENDER_MODES: [RenderMode, string][] = [
  ['solid', '实体'],
  ['wireframe', '线框'],
  ['both', '叠加'],
];

export function TaskStatusBadge({ busy, status, progress }: { busy: boolean; status: Ai3DStatus; progress: number }) {
  if (busy) {
    return (
      <span
        className="flex items-center gap-1.5 rounded-full bg-brand-500/15 px-2.5 py-0.5 text-xs text-brand-300"
        data-testid="task-status"
      >
        <EndlessMotion motion="animate-pulse" className="h-2 w-2 rounded-full bg-brand-400" />
        {`生成中 ${progress}%`}
      </span>
    );
  }
  const [text, tone] =
    status === 'success'
      ? ['已完成', 'bg-green-500/15 text-green-300']
      : status === 'error'
        ? ['失败', 'bg-red-500/15 text-red-300']
        : ['等待中', 'bg-gray-700 text-gray-300'];
  return (
    <span className={'rounded-full px-2.5 py-0.5 text-xs ' + tone} data-testid="task-status">
      {text}
    </span>
  );
}

export interface Ai3DViewerPaneProps {
  modelUrl: string | null;
  outputFormat: string;
  busy: boolean;
  status: Ai3DStatus;
  progress: number;
}

export function Ai3DViewerPane({ modelUrl, outputFormat, busy, status, progress }: Ai3DViewerPaneProps) {
  const [renderMode, setRenderMode] = useState<RenderMode>('solid');
  const [info, setInfo] = useState<ModelMetrics | null>(null);
  const [reloads, setReloads] = useState(0);
  const formatHint = (modelUrl && extOfUrl(modelUrl)) || outputFormat || 'glb';

  return (
    <div className="flex h-full flex-col" data-testid="ai3d-viewer">
      <div className="flex items-center gap-2 border-b border-gray-800 px-4 py-2">
        <span className="text-sm font-medium text-white">3D 模型预览</span>
        {modelUrl && <AiGeneratedBadge contentType="3D 模型" />}
        <div className="ml-auto flex items-center gap-3">
          {modelUrl && (
            <button
              type="button"
              title="重新加载 3D 模型"
              className="text-xs text-gray-400 hover:text-white"
              onClick={() => setReloads((n) => n + 1)}
            >
              ↻ 重新加载
            </button>
          )}
          <TaskStatusBadge busy={busy} status={status} progress={progress} />
        </div>
      </div>
      {modelUrl && (
        <div
          className="flex items-center gap-3 border-b border-gray-800 px-4 py-1.5 text-xs text-gray-400"
          data-testid="viewer-toolbar"
        >
          {RENDER_MODES.map(([mode, label]) => (
            <button
              key={mode}
              type="button"
              aria-pressed={renderMode === mode}
              onClick={() => setRenderMode(mode)}
              className={renderMode === mode ? 'text-brand-400' : 'hover:text-white'}
            >
              {label}
            </button>
          ))}
          {info && (
            <span className="ml-auto flex gap-4" data-testid="model-info">
              <span>{'面数: ' + info.faceCount.toLocaleString('zh-CN')}</span>
              <span>{'顶点: ' + info.vertexCount.toLocaleString('zh-CN')}</span>
              <span>{'尺寸: ' + fmtBoxMm(info.boundingBox, 1)}</span>
            </span>
          )}
        </div>
      )}
      <div className="ai3d-view relative min-h-0 flex-1">
        <Suspense
          fallback={<div className="flex h-full items-center justify-center text-sm text-gray-500">3D 引擎加载中…</div>}
        >
          <ModelViewer
            key={`${reloads}:${modelUrl ?? ''}`}
            modelUrl={modelUrl ?? undefined}
            renderMode={renderMode}
            formatHint={formatHint}
            lockCenter
            draggable
            onLoad={setInfo}
            onError={(message) => {
              setInfo(null);
              toast.error('3D 模型加载失败：' + message);
            }}
          />
        </Suspense>
        <LoadingOverlay
          visible={busy && !modelUrl}
          progress={progress}
          message={`AI 正在生成 3D 模型… ${progress}%（预计耗时约 3 分钟，请耐心等待）`}
        />
      </div>
    </div>
  );
}
