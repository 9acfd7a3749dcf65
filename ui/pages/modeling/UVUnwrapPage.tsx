// The local UV unwrap page: texture coordinates for a model by the bridge, with the island count and
// coverage of the result and the unwrapped GLB offered for saving.
import { fmtSeconds } from '../../services/units';
import { pickModelFile } from '../../components/tool/modelInput';
import { LabeledSlider, RunButtons } from '../../components/tool/controls';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { RunResultSection, SaveOutputButton, useSaveOutput } from '../../components/tool/RunResult';
import { ToolModelView } from '../../components/tool/ToolViewer';
import { modelExtension } from '../../services/toolOutput';
import {
  coveragePercent,
  seamQualityPercent,
  useUVUnwrapStore,
  UV_METHODS,
  uvHandOn,
} from '../../stores/modeling/useUVUnwrapStore';
import { AlertBox } from '../../components/ui/AlertBox';

const UV_FORMATS = ['glb', 'gltf', 'obj', 'stl'];

export default function UVUnwrapPage() {
  const store = useUVUnwrapStore();
  const { params, result, status, error, progress, phase, modelName } = store;
  const seamQuality = result ? seamQualityPercent(result.coverage) : null;
  const running = status === 'loading';
  const { saving, save } = useSaveOutput('UV 模型已保存');

  const pick = async () => {
    const picked = await pickModelFile(UV_FORMATS).catch(() => null);
    if (picked) store.setInputPath(picked.path, picked.name);
  };

  const saveModel = async () => {
    if (!result?.outputPath) return;
    await save(result.outputPath, (modelName || 'model') + '_uv', { fallbackExt: 'glb', filterName: 'GLB 模型' });
  };

  const panel = (
    <>
      <PanelSection title="展开方式">
        <div className="flex flex-col gap-2" role="radiogroup" aria-label="展开方式">
          {UV_METHODS.map((m) => (
            <button
              key={m.key}
              type="button"
              role="radio"
              aria-checked={params.method === m.key}
              disabled={running}
              onClick={() => store.setMethod(m.key)}
              className={
                'rounded-lg border px-3 py-2 text-left disabled:opacity-50 ' +
                (params.method === m.key
                  ? 'border-brand-500 bg-brand-500/10'
                  : 'border-gray-800 bg-gray-950/40 hover:border-gray-700')
              }
            >
              <div className="text-sm text-white">{m.label}</div>
              <div className="text-xs text-gray-400">{m.description}</div>
            </button>
          ))}
        </div>
      </PanelSection>
      <PanelSection title="参数设置">
        <LabeledSlider
          label="纹理像素密度"
          shown={String(params.texelDensity)}
          value={params.texelDensity}
          min={256}
          max={4096}
          step={256}
          ends={['256', '4096']}
          disabled={running}
          onChange={store.setTexelDensity}
        />
        <LabeledSlider
          label="接缝容差"
          shown={params.seamTolerance.toFixed(3)}
          value={params.seamTolerance}
          min={0.001}
          max={0.1}
          step={0.001}
          ends={['0.001', '0.100']}
          disabled={running}
          onChange={store.setSeamTolerance}
        />
      </PanelSection>
      <RunButtons
        label="开始 UV 展开"
        busyLabel="展开中..."
        busy={running}
        disabled={!params.inputPath || running}
        onRun={() => void store.unwrap()}
        onReset={store.reset}
      />
      {status === 'error' && error && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title="UV 展开"
      subtitle="对 3D 模型进行智能 UV 展开，生成高质量纹理映射坐标"
      pipelinePath="/modeling/uv-unwrap"
      pipelineModel={uvHandOn(store)}
    >
      <ToolFileRow
        buttonLabel={params.inputPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        disabled={running}
        name={modelName}
        path={params.inputPath}
      />
      <ToolViewerArea
        panel={panel}
        busy={running ? { phase, progress, fallback: '启动UV展开引擎...' } : null}
        overlays={
          <>
            {params.inputPath && (
              <span
                className="absolute bottom-3 right-3 z-[5] rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-200"
                data-testid="uv-format"
              >
                {modelExtension(params.inputPath).toUpperCase()}
              </span>
            )}
            {status === 'success' && result && (
              <span className="absolute right-3 top-3 z-[5] rounded bg-green-600/80 px-2 py-0.5 text-xs text-white">
                UV 展开完成 · 耗时 {fmtSeconds(result.elapsed)}
              </span>
            )}
          </>
        }
      >
        <ToolModelView
          modelPath={params.inputPath}
          message="请选择需要进行 UV 展开的模型文件"
          hint="支持 GLB / GLTF / OBJ / STL"
          onPick={() => void pick()}
        />
      </ToolViewerArea>
      {status === 'success' && result && (
        <RunResultSection testId="uv-result" title="UV 展开结果" elapsed={result.elapsed}>
          <div className="flex gap-4">
            <div
              className="aspect-square w-40 shrink-0 rounded-lg bg-gradient-to-br from-blue-500 to-purple-600"
              aria-hidden="true"
            />
            <div className="grid flex-1 grid-cols-3 gap-3">
              <div className="rounded-lg bg-gray-950/60 p-3">
                <div className="text-xs text-gray-400">UV 岛数量</div>
                <div className="text-lg text-white">{result.islandCount ?? '—'}</div>
              </div>
              <div className="rounded-lg bg-gray-950/60 p-3">
                <div className="text-xs text-gray-400">UV 覆盖率</div>
                <div className="text-lg text-white">{coveragePercent(result.coverage)}</div>
              </div>
              <div className="rounded-lg bg-gray-950/60 p-3">
                <div className="text-xs text-gray-400">接缝质量</div>
                <div className="mt-2 h-2 overflow-hidden rounded-full bg-gray-800">
                  <div className="h-full bg-green-500" style={{ width: `${seamQuality ?? 0}%` }} />
                </div>
                <div className="mt-1 text-xs text-gray-300">
                  {seamQuality === null ? '—' : `${seamQuality.toFixed(1)}%`}
                </div>
              </div>
            </div>
          </div>
          <div className="mt-4 flex gap-2">
            <SaveOutputButton saving={saving} disabled={!result.outputPath} onClick={() => void saveModel()}>
              导出 UV 模型
            </SaveOutputButton>
            <button
              type="button"
              disabled
              title="暂无 UV 图可导出"
              className="rounded-lg bg-gray-800 px-3 py-1.5 text-sm text-gray-200 disabled:opacity-50"
            >
              导出 UV 图
            </button>
          </div>
        </RunResultSection>
      )}
    </ToolPageFrame>
  );
}
