// The STEP conversion page: a mesh model turned into a STEP solid beside it, with the solid's
// figures read back from the file and whether the real CAD engine did the work.
import { pageModel } from '../../components/tool/modelHandOver';
import { LabeledSlider, WideRunButton } from '../../components/tool/controls';
import { ToolModelView } from '../../components/tool/ToolViewer';
import {
  PanelNotes,
  PanelSection,
  ModelFileRow,
  ToolPageFrame,
  ToolViewerArea,
} from '../../components/tool/ToolPageFrame';
import { pickModelFile } from '../../components/tool/modelInput';
import { toast } from '../../services/feedback/toast';
import { fmtBytes, fmtCount } from '../../services/units';
import { useModelLibraryStore } from '../../stores/assets/useModelLibraryStore';
import {
  stepEngineLabel,
  useStepConvertStore,
  type StepUnit,
  type SurfaceType,
} from '../../stores/cnc/useStepConvertStore';
import { buttonLook } from '../../components/ui/buttons';
import { Figure } from '../../components/ui/Figure';
import { ChoiceButtons } from '../../components/ui/ChoiceButtons';
import { Switch } from '../../components/ui/Switch';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/cnc/step-convert';
const SURFACES: ReadonlyArray<{ key: SurfaceType; label: string; description: string }> = [
  { key: 'bspline', label: 'B-Spline', description: '通用曲面' },
  { key: 'nurbs', label: 'NURBS', description: '精确控制' },
  { key: 'analytic', label: '解析曲面', description: '平面/圆柱' },
];
const UNITS: readonly StepUnit[] = ['mm', 'cm', 'inch'];
const NOTES = [
  '· STEP 格式用于 CNC 加工和 CAD 软件',
  '· 容差越小，转换越精确，文件越大',
  '· B-Spline 适合有机形状',
  '· NURBS 适合精确工业设计',
  '· 解析曲面适合平面/圆柱体',
  '· 转换由本地引擎 (OpenCASCADE) 完成',
];

const chip = (on: boolean) => 'flex flex-col items-center ' + buttonLook.choice(on);
const seconds = (ms: number) => (ms / 1000).toFixed(1) + 's';

export default function StepConvertPage() {
  const store = useStepConvertStore();
  const { modelPath, modelName, config, converting, result, error } = store;
  const library = useModelLibraryStore((s) => s.models);

  const pick = async () => {
    const picked = await pickModelFile(['stl', 'obj', 'glb', 'gltf']);
    if (picked) store.setModelPath(picked.path, picked.name);
  };

  const engine = result ? stepEngineLabel(result.engine) : null;
  const box = result?.facts?.bbox?.size;
  const volume = result?.facts?.volume;

  const panel = (
    <>
      <PanelSection title="转换参数">
        <LabeledSlider
          label="容差"
          shown={`${config.tolerance} mm`}
          value={config.tolerance}
          min={0.001}
          max={0.1}
          step={0.001}
          ends={['0.001 (高精度)', '0.1 (快速)']}
          onChange={(tolerance) => store.setConfig({ tolerance: Math.round(tolerance * 1000) / 1000 })}
        />
        <p className="mb-1 text-xs text-gray-300">曲面类型</p>
        <div className="mb-3 grid grid-cols-3 gap-1">
          {SURFACES.map((t) => (
            <button
              key={t.key}
              type="button"
              aria-pressed={config.surfaceType === t.key}
              className={chip(config.surfaceType === t.key)}
              onClick={() => store.setConfig({ surfaceType: t.key })}
            >
              {t.label}
              <span className="text-[10px] opacity-70">{t.description}</span>
            </button>
          ))}
        </div>
        <p className="-mt-2 mb-3 text-[10px] text-gray-400">三种类型目前均按平面面片写出，不拟合曲面</p>
        <ChoiceButtons
          title="单位"
          className="mb-3"
          columns={3}
          options={UNITS.map((u) => ({ key: u, label: u }))}
          value={config.unit}
          onChange={(unit) => store.setConfig({ unit })}
        />
        <Switch
          label="合并共面"
          labelClassName="text-sm text-gray-200"
          checked={config.mergeCoplanar}
          onChange={(mergeCoplanar) => store.setConfig({ mergeCoplanar })}
        />
      </PanelSection>
      <WideRunButton disabled={!modelPath || converting} onClick={() => void store.startConvert()}>
        {converting ? '转换中...' : result ? '重新转换' : '开始转换'}
      </WideRunButton>
      {error && !converting && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
      {result && (
        <div className="my-2 flex gap-2">
          <button
            type="button"
            className="rounded-lg bg-green-600 px-3 py-1.5 text-sm text-white hover:bg-green-700"
            onClick={() => toast.success('STEP 文件已生成：' + result.outputPath)}
          >
            导出 STEP
          </button>
          <button
            type="button"
            className={buttonLook.minor}
            onClick={() => toast.info('打开目录需要在桌面应用环境中使用')}
          >
            打开目录
          </button>
        </div>
      )}
      <button type="button" className={buttonLook.minor} disabled={converting} onClick={store.reset}>
        重置
      </button>
      <PanelNotes lines={NOTES} />
    </>
  );

  return (
    <ToolPageFrame
      title="STEP 转换"
      subtitle="将 STL/OBJ/GLB 网格模型转换为 STEP 实体格式，用于 CNC 加工"
      pipelinePath={PATH}
      pipelineModel={pageModel(null, modelPath, modelName)}
    >
      <ModelFileRow modelPath={modelPath} modelName={modelName} busy={converting} onPick={() => void pick()} />
      <ToolViewerArea
        panel={panel}
        busy={converting ? { phase: store.currentPhase, progress: store.progress, fallback: '正在转换…' } : null}
        overlays={
          result &&
          !converting &&
          engine && (
            <div
              className="absolute bottom-3 right-3 z-10 flex items-center gap-2 rounded bg-gray-950/80 px-2 py-1 text-xs text-gray-200"
              data-testid="step-done"
            >
              {result.closed ? (
                '转换完成'
              ) : (
                <span className="text-amber-400" data-testid="step-open">
                  转换完成（非封闭实体）
                </span>
              )}
              {` (${result.surfaceCount} 曲面, ${seconds(result.convertTime)})`}
              <span className={engine.real ? 'text-brand-400' : 'text-yellow-400'} data-testid="step-engine">
                {engine.text}
              </span>
            </div>
          )
        }
      >
        <ToolModelView
          modelPath={modelPath}
          message="选择模型文件转换为 STEP"
          hint="支持 STL / OBJ / GLB"
          onPick={() => void pick()}
        />
      </ToolViewerArea>
      {library.length > 0 && !modelPath && (
        <PanelSection title="从模型库选择">
          <div className="flex flex-wrap gap-2" data-testid="step-library">
            {library.slice(0, 6).map((m) => (
              <button
                key={m.id}
                type="button"
                className={buttonLook.minor}
                onClick={() => store.setModelPath(m.localPath || null, m.name)}
              >
                {`${m.name}.${m.format}`}
              </button>
            ))}
          </div>
        </PanelSection>
      )}
      {box && (
        <div className="flex gap-3" data-testid="step-facts">
          <Figure label="包围盒 mm" value={box.map((v) => Number(v).toFixed(1)).join('×')} />
          <Figure label="体积 cm³" value={typeof volume === 'number' ? (volume / 1000).toFixed(2) : '—'} />
          <Figure
            label="实体/面"
            value={fmtCount(result?.facts?.solid_count) + ' / ' + fmtCount(result?.facts?.face_count)}
          />
        </div>
      )}
      {result && (
        <div className="flex gap-3" data-testid="step-stats">
          <Figure label="曲面数" value={String(result.surfaceCount)} />
          <Figure label="文件大小" value={fmtBytes(result.fileSize)} />
          <Figure label="转换时间" value={seconds(result.convertTime)} />
          <Figure label="输出格式" value=".step" />
        </div>
      )}
    </ToolPageFrame>
  );
}
