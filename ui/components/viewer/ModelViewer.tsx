/**
 * The one 3D view of the user interface. Given a model location it resolves it to a readable
 * address, shows the model fitted on a fixed stage and reports its metrics; every problem becomes
 * a placeholder screen and one message to the page, nothing is thrown.
 */
import { useCallback, useEffect, useState } from 'react';
import { messageOf } from '../../services/errors';
import { createLogger } from '../../services/logger';
import { resolveModelSource, type ResolvedModelSource } from '../../services/modelSource';
import { useLatest } from '../useLatest';
import type { ModelMetrics } from './modelMetrics';
import { dropModel, holdBytes, releaseBytes, type ReaderKind } from './modelViewerCache';
import type { CameraBus } from './cameraBus';
import { ModelViewerStage, type ModelRotation, type RenderMode } from './ModelViewerStage';

export type { ModelMetrics } from './modelMetrics';
export { createCameraBus } from './cameraBus';
export type { CameraBus, CameraState } from './cameraBus';
export type { ModelRotation, RenderMode } from './ModelViewerStage';

const log = createLogger('ModelViewer');

export interface ModelViewerProps {
  modelUrl?: string;
  renderMode?: RenderMode;
  showGrid?: boolean;
  onLoad?(metrics: ModelMetrics): void;
  onError?(message: string): void;
  extendedMetrics?: boolean;
  cameraSync?: CameraBus;
  verticalAlign?: 'center' | 'bottom';
  lockCenter?: boolean;
  draggable?: boolean;
  formatHint?: string;
  modelRotation?: ModelRotation;
}

const REFUSED = new Set(['fbx', 'usdz', '3mf', 'step', 'stp']);

/** The format named by the location (its first ".ext" right before "?", "#" or the end), else the hint. */
export function viewerFormat(modelUrl: string | undefined, formatHint?: string): string {
  const m = /\.([A-Za-z0-9]+)(?=[?#]|$)/.exec(modelUrl ?? '');
  return (m ? m[1] : formatHint || '').toLowerCase();
}

export function readerFor(format: string): ReaderKind {
  return format === 'stl' ? 'stl' : format === 'obj' ? 'obj' : 'gltf';
}

/** Whether this page can draw WebGL at all; the probe's own context is released at once. */
export function webglAvailable(): boolean {
  if (typeof document === 'undefined') return true;
  try {
    if (!('WebGLRenderingContext' in window)) return false;
    const canvas = document.createElement('canvas');
    const gl = (canvas.getContext('webgl') ?? canvas.getContext('experimental-webgl')) as WebGLRenderingContext | null;
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return gl !== null;
  } catch {
    return false;
  }
}

interface SourceState {
  key: string;
  url: string | null;
  error: string | null;
  box: ModelMetrics['boundingBox'] | null;
  loading: boolean;
}

function Notice({ title, detail, tooltip }: { title: string; detail: string; tooltip?: string }) {
  return (
    <div
      className="model-viewer flex h-full w-full flex-col items-center justify-center gap-2 bg-gray-900 p-4 text-center"
      data-testid="model-viewer-notice"
    >
      <div className="text-sm font-medium text-gray-200">{title}</div>
      <div className="max-w-full truncate text-xs text-gray-400" title={tooltip}>
        {detail}
      </div>
    </div>
  );
}

export function ModelViewer({
  modelUrl,
  renderMode = 'solid',
  showGrid = true,
  onLoad,
  onError,
  extendedMetrics = false,
  cameraSync,
  verticalAlign = 'center',
  lockCenter = false,
  draggable = false,
  formatHint,
  modelRotation,
}: ModelViewerProps) {
  const [webgl] = useState(webglAvailable);
  const format = viewerFormat(modelUrl, formatHint);
  const refused = REFUSED.has(format);
  // Everything learnt about a source is tagged with it, so a render right after the location
  // changed never shows the previous model's address, failure or box.
  const sourceKey = `${modelUrl ?? ''}\n${formatHint ?? ''}`;
  const fresh: SourceState = {
    key: sourceKey,
    url: null,
    error: null,
    box: null,
    loading: Boolean(modelUrl) && !refused,
  };
  const [stored, setSource] = useState<SourceState>(() => ({ ...fresh, loading: Boolean(modelUrl) }));
  const source = stored.key === sourceKey ? stored : fresh;
  // A new location starts from nothing known; set while rendering, so news that arrives for it
  // (tagged with its key) always lands.
  if (stored.key !== sourceKey) setSource(fresh);
  // News about a source that has since been replaced is dropped.
  const update = useCallback(
    (key: string, change: Partial<SourceState>) => setSource((s) => (s.key === key ? { ...s, ...change } : s)),
    [],
  );

  const onLoadRef = useLatest(onLoad);
  const onErrorRef = useLatest(onError);

  useEffect(() => {
    const key = sourceKey;
    if (!modelUrl || refused) return;

    let letGo = false;
    let resolved: { source: ResolvedModelSource; address: string } | null = null;
    const reader = readerFor(format);
    resolveModelSource(modelUrl, formatHint).then(
      (result) => {
        if (letGo) {
          result.revoke();
          return;
        }
        // Bytes read for this source go to the readers as they are.
        resolved = { source: result, address: result.bytes ? holdBytes(result.bytes) : result.url };
        update(key, { url: resolved.address });
      },
      (e: unknown) => {
        if (letGo) return;
        const message = messageOf(e);
        log.error('模型源解析失败:', message);
        update(key, { loading: false, error: message });
        onErrorRef.current?.(message);
      },
    );
    return () => {
      letGo = true;
      if (resolved) {
        dropModel(reader, resolved.address);
        releaseBytes(resolved.address);
        resolved.source.revoke();
      }
    };
    // The format follows from these two; a refused format never resolves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [modelUrl, formatHint]);

  useEffect(() => {
    if (!refused) return;
    const name = format.toUpperCase();
    onErrorRef.current?.(`暂不支持在线预览 ${name} 格式的模型，请使用格式转换功能转为 GLB/STL/OBJ 后预览`);
  }, [refused, format, onErrorRef]);

  const handleMetrics = useCallback(
    (metrics: ModelMetrics) => {
      update(sourceKey, { loading: false, box: metrics.boundingBox });
      onLoadRef.current?.(metrics);
    },
    [sourceKey, update, onLoadRef],
  );

  const handleFailure = useCallback(
    (message: string) => {
      update(sourceKey, { loading: false });
      onErrorRef.current?.(message);
    },
    [sourceKey, update, onErrorRef],
  );

  if (!webgl)
    return <Notice title="3D 渲染引擎不可用" detail="当前环境不支持 WebGL，请更新显卡驱动或开启硬件加速后重试" />;
  if (source.error !== null) return <Notice title="3D 模型加载失败" detail={source.error} tooltip={source.error} />;
  if (refused)
    return (
      <Notice
        title={`暂不支持在线预览 ${format.toUpperCase()} 格式`}
        detail="请使用「格式转换」功能转为 GLB/STL/OBJ 后预览"
      />
    );

  return (
    <ModelViewerStage
      key={modelUrl || 'placeholder'}
      url={source.url}
      hasModel={Boolean(modelUrl)}
      reader={readerFor(format)}
      renderMode={renderMode}
      showGrid={showGrid}
      extendedMetrics={extendedMetrics}
      cameraSync={cameraSync}
      verticalAlign={verticalAlign}
      lockCenter={lockCenter}
      draggable={draggable}
      modelRotation={modelRotation}
      box={source.box}
      loading={source.loading}
      onMetrics={handleMetrics}
      onFailure={handleFailure}
    />
  );
}

export default ModelViewer;
