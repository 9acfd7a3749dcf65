// The local format conversion page: a model converted to STL and GLB (optionally STEP) by the local
// bridge through the host's queue, with its steps, statistics, log and result files.
import { useEffect, useRef, useState } from 'react';
import { hasHost, openPath, selectFile } from '../../services/host';
import { toast } from '../../services/feedback/toast';
import { lastSegment, modelExtension } from '../../services/toolOutput';
import { fmtCount, fmtSeconds } from '../../services/units';
import { ConvertStepIndicator } from '../../components/tool/ConvertStepIndicator';
import { LabeledSlider, PanelActions, ResetButton } from '../../components/tool/controls';
import { MODEL_FILTERS } from '../../components/tool/modelInput';
import { ViewCorners } from '../../components/tool/BeforeAfter';
import {
  PanelSection,
  PickModelCover,
  ToolFileRow,
  ToolPageFrame,
  ToolViewerArea,
} from '../../components/tool/ToolPageFrame';
import { ToolViewer } from '../../components/tool/ToolViewer';
import { convertHandOn, useFormatConvertStore, type ConvertStats } from '../../stores/modeling/useFormatConvertStore';
import { AlertBox } from '../../components/ui/AlertBox';
import { Switch } from '../../components/ui/Switch';

const PATH = '/modeling/convert';

function StatsCells({ stats }: { stats: ConvertStats }) {
  const cell = (value: React.ReactNode, label: string) => (
    <div className="rounded-lg bg-gray-950/60 p-3 text-center">
      <div className="text-lg font-semibold text-gray-100">{value}</div>
      <div className="text-xs text-gray-500">{label}</div>
    </div>
  );
  const watertight =
    stats.watertight === true ? (
      <span className="text-green-400">✓ 良好</span>
    ) : stats.watertight === false ? (
      <span className="text-red-400">✗ 有漏洞</span>
    ) : (
      <span className="text-gray-400">—</span>
    );
  return (
    <section
      className="grid grid-cols-3 gap-3 rounded-xl border border-gray-800 bg-gray-900 p-4"
      data-testid="convert-stats"
    >
      {cell(fmtCount(stats.faces), '面数')}
      {cell(fmtCount(stats.vertices), '顶点')}
      {cell(watertight, '水密性')}
    </section>
  );
}

function LogCard({ lines }: { lines: string[] }) {
  const box = useRef<HTMLPreElement>(null);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines]);
  return (
    <section className="rounded-xl border border-gray-800 bg-gray-900 p-4">
      <h3 className="mb-2 text-sm font-semibold text-white">转换日志</h3>
      <pre
        ref={box}
        className="h-40 overflow-y-auto rounded-lg bg-gray-950 p-2 font-mono text-[10px] leading-4 text-gray-400"
        data-testid="convert-log"
      >
        {lines.length ? lines.join('\n') : '等待转换…'}
      </pre>
    </section>
  );
}

export default function FormatConvertPage() {
  const store = useFormatConvertStore();
  const {
    status,
    progress,
    currentPhase,
    currentStep,
    totalSteps,
    logs,
    stats,
    result,
    error,
    errorCode,
    errorSeverity,
    inputPath: path,
    setInputPath: setPath,
  } = store;
  const [ratio, setRatio] = useState(70);
  const [print3d, setPrint3d] = useState(true);
  const [exportStep, setExportStep] = useState(false);
  const running = status === 'running';
  const ext = modelExtension(path);

  const pick = async () => {
    const chosen = await selectFile(MODEL_FILTERS);
    if (chosen) setPath(chosen);
  };

  const start = () => {
    if (!path) return toast.warning('请先选择模型文件');
    void store.startConvert({ input: path, target_ratio: ratio / 100, print3d, export_step: exportStep });
  };

  const elapsedText = result ? fmtSeconds(result.elapsed) : '';
  const links = result
    ? ([
        ['STL: ', result.stl_path],
        ['GLB: ', result.glb_path],
        ['STEP: ', result.step_path],
      ] as const)
    : [];

  const panel = (
    <>
      <PanelSection title="转换参数">
        <LabeledSlider
          label="面数保留比例"
          shown={`${ratio}%`}
          value={ratio}
          min={10}
          max={100}
          step={1}
          ends={['10% (极致精简)', '100% (保留全部)']}
          disabled={running}
          onChange={setRatio}
        />
        <Switch label="3D 打印优化模式" className="mb-2" checked={print3d} disabled={running} onChange={setPrint3d} />
        <Switch
          label="同时导出 STEP"
          className="mb-2"
          checked={exportStep}
          disabled={running}
          onChange={setExportStep}
        />
      </PanelSection>
      <PanelSection title="转换说明">
        <ul className="space-y-1 text-xs text-gray-400">
          <li>· 本地引擎执行，无需联网与金币</li>
          <li>· 输出 STL / GLB，可选同时导出 STEP</li>
          <li>· 3D 打印优化模式会修复法向并保证水密性</li>
        </ul>
      </PanelSection>
      <PanelActions label={running ? '转换中…' : '开始转换'} disabled={running || !path} onMain={start}>
        {running && (
          <button
            type="button"
            onClick={() => void store.cancelConvert()}
            className="rounded-lg bg-red-600 px-3 text-sm text-white hover:bg-red-700"
          >
            取消
          </button>
        )}
        {(status === 'completed' || status === 'failed' || status === 'cancelled') && (
          <ResetButton onClick={store.reset} />
        )}
      </PanelActions>
    </>
  );

  return (
    <ToolPageFrame
      title="格式转换"
      subtitle="GLB → STL 智能优化转换，支持面数精简、尺寸控制、STEP 导出"
      pipelinePath={PATH}
      pipelineModel={convertHandOn(store)}
    >
      <ToolFileRow
        buttonLabel={path ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        disabled={running}
        name={path ? lastSegment(path) : undefined}
        tooltip={path}
      />

      <ToolViewerArea
        panel={panel}
        busy={
          running
            ? {
                phase: currentPhase,
                progress,
                fallback: '',
                belowPanel: true,
                detail: (
                  <div className="text-xs text-gray-400" data-testid="convert-step-count">
                    步骤 {currentStep ?? ''} / {totalSteps ?? ''}
                  </div>
                ),
              }
            : null
        }
        overlays={
          <>
            <ViewCorners ext={ext} viewLabel={null} />
            {status === 'completed' && result && (
              <span className="absolute right-3 top-3 z-10 rounded bg-gray-950/80 px-2 py-0.5 text-xs text-green-300">
                转换完成 · 耗时 {elapsedText}
              </span>
            )}
          </>
        }
      >
        {path ? (
          <ToolViewer
            key={path}
            modelUrl={path}
            formatHint={ext}
            showGrid
            lockCenter
            onError={(message) => toast.error('3D 模型加载失败：' + message)}
          />
        ) : (
          <PickModelCover
            message="请选择需要转换的模型文件"
            hint="支持 GLB / GLTF / OBJ / STL / FBX"
            onPick={() => void pick()}
          />
        )}
      </ToolViewerArea>

      <ConvertStepIndicator status={status} currentStep={currentStep} progress={progress} currentPhase={currentPhase} />

      {stats && <StatsCells stats={stats} />}

      {status === 'completed' && result && (
        <section
          className="rounded-xl border border-green-500/40 bg-green-500/10 p-4 text-sm"
          data-testid="convert-result"
        >
          <h3 className="mb-1 font-semibold text-green-300">转换完成</h3>
          <p className="mb-2 text-xs text-green-200">耗时: {elapsedText}</p>
          <ul className="space-y-1">
            {links.map(([label, file]) =>
              file ? (
                <li key={label}>
                  <button
                    type="button"
                    title={file}
                    onClick={() => void openPath(file)}
                    className="text-left text-brand-500 hover:underline"
                  >
                    {label}
                    {lastSegment(file)}
                  </button>
                </li>
              ) : null,
            )}
          </ul>
        </section>
      )}

      {status === 'failed' && error && (
        <AlertBox
          testId="convert-error"
          tone={errorSeverity === 'recoverable' ? 'amber' : 'red'}
          severity={errorSeverity ?? 'critical'}
        >
          <h3 className="mb-1 font-semibold">{errorCode || '转换失败'}</h3>
          <p>{error}</p>
        </AlertBox>
      )}

      <LogCard lines={logs} />

      {!hasHost() && (
        <div
          className="rounded-xl border border-amber-500/40 bg-amber-500/10 p-4 text-sm text-amber-200"
          data-testid="browser-mode-notice"
        >
          当前为浏览器模式：格式转换需要在桌面应用中运行，由桌面应用调用本地引擎执行转换。
        </div>
      )}
    </ToolPageFrame>
  );
}
