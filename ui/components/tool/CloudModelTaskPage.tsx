// The one implementation of the twin cloud pages (format conversion and UV unwrap): model choice,
// viewer, task notes, price, start, progress and the result's URL; each page gives its texts.
import { useState, type ReactNode } from 'react';
import { selectFile } from '../../services/host';
import { toast } from '../../services/feedback/toast';
import type { CostModelType } from '../../services/cloud/seedream';
import { modelExtension } from '../../services/toolOutput';
import { fmtBoxMm, fmtCount } from '../../services/units';
import {
  CLOUD_MODEL_INPUT_FORMATS,
  cloudTaskHandOn,
  isCloudTaskBusy,
  type CloudTaskActions,
  type CloudTaskFields,
} from '../../stores/tools/cloudModelTask';
import { useAuthStore } from '../../stores/useAuthStore';
import { useUnitPrice } from '../ai/aiImage';
import type { ModelMetrics } from '../viewer/ModelViewer';
import { useAdoptPipelineModelOnce } from './modelInput';
import { TOOL_TAKES } from '../../stores/usePipelineStore';
import { modelBaseName } from '../../services/toolOutput';
import { ViewCorners } from './BeforeAfter';
import { MetricsPending } from './ModelInfoBox';
import { PanelSection, PickModelCover, ToolFileRow, ToolPageFrame, ToolViewerArea } from './ToolPageFrame';
import { ToolViewer } from './ToolViewer';
import { AlertBox } from '../ui/AlertBox';

const CLOUD_FILTERS = [{ name: '3D 模型', extensions: [...CLOUD_MODEL_INPUT_FORMATS] }];

export interface CloudModelTaskTexts {
  title: string;
  subtitle: string;
  path: string;
  costType: CostModelType;
  emptyHint: string;
  notes: string[];
  startLabel: string;
  doneTitle: string;
  /** The sentence under the URL when the result goes on to the pipeline. */
  pipelineNote?: string;
}

const boxText = (m: ModelMetrics) => fmtBoxMm(m.boundingBox, 2);

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex justify-between gap-3 py-0.5">
      <span className="shrink-0 text-gray-500">{label}</span>
      <span className="min-w-0 truncate text-right text-gray-200">{children}</span>
    </div>
  );
}

async function copyLink(url: string) {
  try {
    await navigator.clipboard.writeText(url);
    toast.success('结果链接已复制');
  } catch {
    toast.error('复制失败，请手动复制');
  }
}

export function CloudModelTaskPage({
  state,
  texts,
  settings,
}: {
  state: CloudTaskFields & CloudTaskActions;
  texts: CloudModelTaskTexts;
  /** Sections between the model information and the task notes (the target format). */
  settings?: ReactNode;
}) {
  const { inputPath, modelName, taskStatus, progress, phase, error, resultUrl, coinCost } = state;
  const signedIn = useAuthStore((s) => Boolean(s.token));
  const price = useUnitPrice(texts.costType);
  const [measured, setMeasured] = useState<{ path: string; metrics: ModelMetrics } | null>(null);
  const metrics = measured && measured.path === inputPath ? measured.metrics : null;
  const busy = isCloudTaskBusy(taskStatus);
  const ext = inputPath ? modelExtension(inputPath) : '';

  useAdoptPipelineModelOnce(() => Boolean(state.inputPath), state.setInputPath, TOOL_TAKES);

  const pick = async () => {
    const path = await selectFile(CLOUD_FILTERS);
    if (path) state.setInputPath(path, modelBaseName(path));
  };

  const panel = (
    <>
      {inputPath && (
        <PanelSection
          title="模型信息"
          aside={
            ext && <span className="rounded bg-gray-800 px-1.5 py-0.5 text-[10px] uppercase text-gray-300">{ext}</span>
          }
        >
          <div className="text-xs" data-testid="model-info">
            <Row label="名称">{modelName || '—'}</Row>
            {metrics ? (
              <>
                <Row label="尺寸">{boxText(metrics)}</Row>
                <Row label="面数">{fmtCount(metrics.faceCount)}</Row>
                <Row label="顶点数">{fmtCount(metrics.vertexCount)}</Row>
              </>
            ) : (
              <MetricsPending />
            )}
          </div>
        </PanelSection>
      )}
      {settings}
      <PanelSection title="任务说明">
        <ul className="space-y-1 text-xs text-gray-400">
          {texts.notes.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      </PanelSection>
      <div className="mb-3 flex items-center justify-between rounded-lg bg-gray-950/60 px-3 py-2 text-xs">
        <span className="text-gray-400">本次预计消耗</span>
        <span className="text-amber-300" data-testid="cloud-price">
          {price === null ? '加载中…' : `🪙 ${price} 金币`}
        </span>
      </div>
      {!signedIn && <p className="mb-2 text-xs text-amber-300">⚠ 请先登录后使用云端 AI 功能</p>}
      <div className="flex gap-2">
        <button
          type="button"
          disabled={!inputPath || busy || !signedIn}
          title={signedIn ? undefined : '请先登录后使用云端 AI 功能'}
          onClick={() => state.requestStart(price)}
          className="flex-1 rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
        >
          {busy ? '任务执行中…' : texts.startLabel}
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={state.reset}
          className="rounded-lg bg-gray-800 px-3 text-sm text-gray-200 hover:bg-gray-700 disabled:opacity-50"
        >
          重置
        </button>
      </div>
      {error && (
        <AlertBox testId="tool-error" className="mt-2">
          {error}
        </AlertBox>
      )}
      {taskStatus === 'completed' && resultUrl && (
        <div
          className="mt-3 rounded-lg border border-green-500/40 bg-green-500/10 p-3 text-xs text-green-300"
          data-testid="tool-success"
        >
          <div className="mb-1 text-sm font-medium">{texts.doneTitle}</div>
          {coinCost !== null && <div>消耗 {coinCost} 金币</div>}
          <div className="break-all text-green-200" data-testid="cloud-result-url">
            {resultUrl}
          </div>
          {texts.pipelineNote && <div className="mt-1">{texts.pipelineNote}</div>}
          <div className="mt-2 flex gap-2">
            <a
              href={resultUrl}
              target="_blank"
              rel="noreferrer"
              className="rounded-md bg-gray-800 px-2.5 py-1 text-gray-100 hover:bg-gray-700"
            >
              打开结果文件
            </a>
            <button
              type="button"
              onClick={() => void copyLink(resultUrl)}
              className="rounded-md bg-gray-800 px-2.5 py-1 text-gray-100 hover:bg-gray-700"
            >
              复制链接
            </button>
          </div>
        </div>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title={texts.title}
      subtitle={texts.subtitle}
      pipelinePath={texts.path}
      pipelineModel={cloudTaskHandOn(state)}
    >
      <ToolFileRow
        buttonLabel={inputPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        disabled={busy}
        name={modelName}
        path={inputPath}
      />
      <ToolViewerArea
        panel={panel}
        busy={busy ? { phase, progress, fallback: '' } : null}
        overlays={
          <>
            <ViewCorners ext={ext} viewLabel={null} />
            {metrics && (
              <div className="absolute right-3 top-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-right text-xs text-gray-300">
                <div>包围盒：{boxText(metrics)}</div>
                <div>
                  面数 {fmtCount(metrics.faceCount)} · 顶点 {fmtCount(metrics.vertexCount)}
                </div>
              </div>
            )}
          </>
        }
      >
        {inputPath ? (
          <ToolViewer
            key={inputPath}
            modelUrl={inputPath}
            formatHint={ext}
            showGrid
            lockCenter
            onLoad={(m) => setMeasured({ path: inputPath, metrics: m })}
            onError={(message) => toast.error('3D 模型加载失败：' + message)}
          />
        ) : (
          <PickModelCover
            message="管线中暂无可用模型，请选择模型文件"
            hint={texts.emptyHint}
            onPick={() => void pick()}
          />
        )}
      </ToolViewerArea>
    </ToolPageFrame>
  );
}
