// The size tool page: measure a model in millimetres, preview a scale by percent or per axis, check
// it against a printer's build volume, and write a scaled copy into the pipeline and the library.
import { useState } from 'react';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { LabeledSlider, RunButtons } from '../../components/tool/controls';
import { pickModelInto, useAdoptPipelineModelOnce } from '../../components/tool/modelInput';
import { TOOL_TAKES } from '../../stores/usePipelineStore';
import {
  PanelSection,
  ToolFileRow,
  ToolLogBox,
  ToolPageFrame,
  ToolViewerArea,
} from '../../components/tool/ToolPageFrame';
import { ToolViewer, viewerGeometryOf } from '../../components/tool/ToolViewer';
import { fmtDimension, fmtNumber, fmtPercent } from '../../services/units';
import { fmtCount } from '../../services/units';
import { lastSegment } from '../../services/toolOutput';
import {
  AXES,
  DISPLAY_FACTOR,
  sizeOperation,
  FILE_UNITS,
  presetIndexOf,
  previewChanged,
  previewSize,
  previewVolume,
  PRINTER_PRESETS,
  printVerdict,
  sizeHandOn,
  targetsPrefilledFor,
  useSizeToolStore,
  type BuildVolume,
  type DisplayUnit,
  type FileUnit,
  type SizeAxis,
} from '../../stores/modeling/useSizeToolStore';
import { chipTone } from '../../components/ui/tones';
import { AlertBox } from '../../components/ui/AlertBox';
import { NumberField } from '../../components/ui/NumberField';
import { Select } from '../../components/ui/Select';

const PATH = '/modeling/size-tool';
const AXIS_LABELS: Record<SizeAxis, string> = { width: '宽度 (X)', depth: '深度 (Y)', height: '高度 (Z)' };
const PERCENT_PRESETS = [25, 50, 75, 100, 150, 200, 300, 400];
const DISPLAY_UNITS: DisplayUnit[] = ['mm', 'cm', 'inch'];

const chip = (on: boolean) => 'rounded-md px-2 py-1 text-xs disabled:opacity-50 ' + chipTone(on);

function changeCell(original: number, preview: number) {
  if (!(original > 0)) return <span className="text-gray-500">—</span>;
  const text = fmtPercent((preview / original - 1) * 100, 1, true);
  const tone = text.startsWith('+') ? 'text-green-400' : text.startsWith('-') ? 'text-red-400' : 'text-gray-400';
  return <span className={tone}>{text}</span>;
}

export default function SizeToolPage() {
  const store = useSizeToolStore();
  const { params, result, status, error, progress, phase, logs, modelName, scaleMode, viewerGeometry } = store;
  const loading = status === 'loading';
  const writesCopy = sizeOperation(store) === 'scale';
  const percentMode = scaleMode === 'percent';
  const df = DISPLAY_FACTOR[params.unit];
  const [advancedOpen, setAdvancedOpen] = useState(false);
  // The file unit of the last successful analysis, to tell when the choice has changed since.
  const [analyzedUnit, setAnalyzedUnit] = useState<FileUnit | null>(null);

  useAdoptPipelineModelOnce(
    () => Boolean(useSizeToolStore.getState().params.inputPath),
    store.setInputPath,
    TOOL_TAKES,
  );

  const pick = () => pickModelInto(store.setInputPath);
  const analyze = async () => {
    const unit = params.inputUnit;
    await store.analyze();
    if (useSizeToolStore.getState().status === 'success') setAnalyzedUnit(unit);
  };

  const preview = previewSize(result, params);
  const previewCm3 = previewVolume(result, params);
  const changed = previewChanged(result, params);
  const percent = Math.round(params.scaleFactor * 100);
  const largestSide = viewerGeometry
    ? Math.max(viewerGeometry.width, viewerGeometry.height, viewerGeometry.depth)
    : null;
  const volumeText = (v: BuildVolume) => `${v.x}×${v.y}×${v.z}`;

  const panel = (
    <>
      <PanelSection title="缩放">
        <div className="mb-3 grid grid-cols-2 gap-1 rounded-lg bg-gray-950 p-1" role="radiogroup" aria-label="缩放方式">
          {(['percent', 'targetSize'] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              role="radio"
              aria-checked={scaleMode === mode}
              disabled={loading}
              className={chip(scaleMode === mode)}
              onClick={() => store.setScaleMode(mode)}
            >
              {mode === 'percent' ? '按百分比' : '按目标尺寸'}
            </button>
          ))}
        </div>
        <div className={percentMode ? '' : 'pointer-events-none opacity-40'} inert={!percentMode || undefined}>
          <div className="mb-1 flex items-end gap-2">
            <NumberField
              label="缩放百分比"
              className="flex-1"
              value={percent}
              fallback={NaN}
              zeroIsValue
              min={1}
              max={1000}
              step={1}
              disabled={loading}
              onChange={store.setScalePercent}
            />
            <span className="pb-1 text-sm text-gray-400">%</span>
          </div>
          <p className="mb-2 text-[11px] text-gray-500">
            100% 为原尺寸，如 50% 缩小一半、200% 放大一倍（当前 {params.scaleFactor.toFixed(2)}x）
          </p>
          <LabeledSlider
            label="缩放比例"
            value={params.scaleFactor}
            min={0.1}
            max={5}
            step={0.05}
            ends={['10%', '500%']}
            disabled={loading}
            onChange={store.setScaleFactor}
          />
          <div className="grid grid-cols-4 gap-1">
            {PERCENT_PRESETS.map((p) => (
              <button
                key={p}
                type="button"
                disabled={loading}
                className={chip(Math.abs(p - params.scaleFactor * 100) <= 1)}
                onClick={() => store.setScalePercent(p)}
              >
                {p}%
              </button>
            ))}
          </div>
        </div>
        <label className="mt-3 flex items-center gap-2 text-xs text-gray-300">
          <input
            type="checkbox"
            checked={params.lockAspectRatio}
            disabled={loading}
            onChange={(e) => store.setLockAspectRatio(e.target.checked)}
            className="accent-brand-600"
          />
          锁定宽高比
        </label>
      </PanelSection>

      <PanelSection title="目标尺寸">
        <p className="mb-2 text-[11px] text-gray-500">
          {percentMode
            ? '当前为百分比缩放模式，切换到“按目标尺寸”后可编辑'
            : targetsPrefilledFor(store)
              ? '已按模型当前尺寸预填（切换文件会自动重填，内部按毫米计算），可直接修改'
              : null}
        </p>
        <div
          className={'mb-2 space-y-2 ' + (percentMode ? 'pointer-events-none opacity-40' : '')}
          inert={percentMode || undefined}
        >
          {AXES.map((axis) => {
            const target = params.targetSize[axis];
            return (
              <NumberField
                key={axis}
                label={`${AXIS_LABELS[axis]} (${params.unit})`}
                value={target > 0 ? Math.round(target * df * 100) / 100 : undefined}
                fallback={0}
                placeholder="自动"
                min={0}
                step={0.1}
                disabled={loading || percentMode}
                onChange={(entry) => store.setTargetSize(axis, entry > 0 ? entry / df : 0)}
              />
            );
          })}
        </div>
        <div className="mb-3 flex gap-1">
          {DISPLAY_UNITS.map((u) => (
            <button
              key={u}
              type="button"
              disabled={loading}
              className={chip(params.unit === u)}
              onClick={() => store.setUnit(u)}
            >
              {u}
            </button>
          ))}
        </div>
        <p className="mb-1 text-[11px] text-gray-400">文件本身的单位是？（分析时换算为 mm；GLB 通常为米）</p>
        <div className="flex flex-wrap gap-1">
          {FILE_UNITS.map((u) => (
            <button
              key={u.key}
              type="button"
              disabled={loading}
              className={chip(params.inputUnit === u.key)}
              onClick={() => store.setInputUnit(u.key)}
            >
              {u.label}
            </button>
          ))}
        </div>
        {analyzedUnit !== null && analyzedUnit !== params.inputUnit && (
          <p className="mt-1 text-[11px] text-amber-300">⚡ 文件单位已变更，需重新点击“开始分析”生效</p>
        )}
      </PanelSection>

      <PanelSection
        title="打印尺寸校验"
        toggle={{
          checked: params.validateForPrint,
          disabled: loading,
          asSwitch: true,
          onChange: store.setValidateForPrint,
        }}
      >
        <p className="mb-2 text-[11px] text-gray-500">检查模型是否超出打印机限制</p>
        {params.validateForPrint && (
          <>
            <Select
              label="打印机预设"
              className="mb-1"
              disabled={loading}
              value={presetIndexOf(params.maxPrintSize)}
              options={PRINTER_PRESETS.map((p, i) => ({ key: i, label: `${p.name} (${volumeText(p)}mm)` }))}
              onChange={store.setPrinterPreset}
            />
            <p className="text-[11px] text-gray-400">最大打印尺寸: {volumeText(params.maxPrintSize)} mm</p>
          </>
        )}
      </PanelSection>

      <PanelSection
        title="高级设置"
        aside={
          <button
            type="button"
            className="text-xs text-gray-400 hover:text-white"
            onClick={() => setAdvancedOpen((o) => !o)}
          >
            {advancedOpen ? '收起' : '展开'}
          </button>
        }
      >
        {advancedOpen && (
          <NumberField
            label="最小壁厚 (mm)"
            value={params.minWallThickness}
            fallback={0.8}
            min={0.1}
            max={10}
            step={0.1}
            disabled={loading}
            onChange={store.setMinWallThickness}
          />
        )}
      </PanelSection>

      <PanelSection
        title="写出缩放后模型"
        toggle={{
          checked: writesCopy,
          disabled: loading,
          onChange: (on) => store.setOperation(on ? 'scale' : 'analyze'),
        }}
      >
        <p className="text-[11px] text-gray-500">生成新文件（不覆盖原模型）并推入管线</p>
      </PanelSection>

      <RunButtons
        label={writesCopy ? '开始缩放并生成新模型' : '开始分析'}
        busyLabel={writesCopy ? '缩放中...' : '分析中...'}
        busy={loading}
        disabled={!params.inputPath || loading}
        onRun={() => void analyze()}
        onReset={store.reset}
      />
      {error && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title="尺寸工具"
      subtitle="分析模型尺寸、等比缩放、校验打印尺寸限制"
      pipelinePath={PATH}
      pipelineModel={sizeHandOn(store)}
    >
      <ToolFileRow
        buttonLabel={params.inputPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        disabled={loading}
        name={modelName}
        path={params.inputPath}
      />

      <ToolViewerArea
        panel={panel}
        busy={loading ? { phase, progress, fallback: '分析中…' } : null}
        overlays={
          viewerGeometry && (
            <div
              className="absolute right-3 top-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-right text-xs text-gray-300"
              data-testid="viewer-geometry"
            >
              <div>
                包围盒(文件原始单位):{' '}
                {[viewerGeometry.width, viewerGeometry.height, viewerGeometry.depth].map(fmtNumber).join(' × ')}
              </div>
              <div>
                面数 {fmtCount(viewerGeometry.faces)} · 顶点 {fmtCount(viewerGeometry.vertices)}
              </div>
            </div>
          )
        }
      >
        {params.inputPath ? (
          <ToolViewer
            key={params.inputPath}
            modelUrl={params.inputPath}
            lockCenter
            onLoad={(m) => store.setViewerGeometry(viewerGeometryOf(m))}
          />
        ) : (
          <button
            type="button"
            onClick={() => void pick()}
            className="flex h-full w-full flex-col items-center justify-center gap-1 border-2 border-dashed border-gray-700 pl-[340px] text-gray-300 hover:border-brand-500"
          >
            <span className="text-base font-medium">选择 3D 模型</span>
            <span className="text-xs text-gray-500">支持 GLB, OBJ, STL, FBX</span>
          </button>
        )}
      </ToolViewerArea>

      {largestSide !== null && largestSide < 1 && params.inputUnit === 'auto' && (
        <p className="text-xs text-amber-300">
          ⚠ 预览几何最大边 &lt;1：该文件可能以米/厘米为单位（GLB 规范为米），建议将「文件单位」切换为米后重新分析
        </p>
      )}
      {params.inputPath && !result && !loading && (
        <p className="text-sm text-gray-400">
          模型已加载，点击“开始分析”查看尺寸信息 · 当前缩放 {percent}%（{params.scaleFactor.toFixed(2)}x）
        </p>
      )}

      {result && preview && (
        <section className="rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="size-details">
          <header className="mb-2 flex items-center gap-2">
            <h3 className="text-sm font-semibold text-white">尺寸详情</h3>
            <EngineBadge engine={result.engine} />
          </header>
          <table className="w-full text-left text-sm">
            <thead className="text-xs text-gray-500">
              <tr>
                <th className="py-1 font-normal">轴</th>
                <th className="py-1 font-normal">原始</th>
                <th className="py-1 font-normal">缩放后</th>
                <th className="py-1 font-normal">变化</th>
              </tr>
            </thead>
            <tbody className="text-gray-200">
              {AXES.map((axis) => {
                const original = result.original[axis];
                return (
                  <tr key={axis} data-axis={axis}>
                    <td className="py-1 text-gray-400">{AXIS_LABELS[axis]}</td>
                    <td className="py-1">{original === null ? '—' : `${fmtNumber(original * df)} ${params.unit}`}</td>
                    <td className="py-1">
                      {original === null && params.targetSize[axis] === 0 ? '—' : fmtNumber(preview[axis] * df)}
                    </td>
                    <td className="py-1">{changeCell(original ?? 0, preview[axis])}</td>
                  </tr>
                );
              })}
              <tr data-axis="volume">
                <td className="py-1 text-gray-400">体积 cm³</td>
                <td className="py-1">
                  {result.original.volumeCm3 === null ? '—' : fmtDimension(result.original.volumeCm3)}
                </td>
                <td className="py-1">{previewCm3 === null ? '—' : fmtDimension(previewCm3)}</td>
                <td className="py-1 text-gray-400">缩放³</td>
              </tr>
            </tbody>
          </table>
          {changed && (
            <p className="mt-2 text-xs text-amber-300">⚡ 缩放参数已调整，以上为实时预览，点击“开始分析”后生效</p>
          )}
          {result.written && result.outputPath && (
            <p className="mt-2 text-xs text-green-400" data-testid="size-written">
              ✓ 缩放后模型已写出：{lastSegment(result.outputPath)}（已推入管线与模型库）
            </p>
          )}
        </section>
      )}

      {status === 'success' && <ToolLogBox lines={logs} />}

      {result && params.validateForPrint && (
        <section
          className={
            'rounded-xl border p-4 text-sm ' +
            (result.printable
              ? 'border-green-500/40 bg-green-500/10 text-green-300'
              : 'border-red-500/40 bg-red-500/10 text-red-300')
          }
          data-testid="size-printability"
        >
          <div className="mb-1 font-medium">{printVerdict(result, params.maxPrintSize)}</div>
          {result.warnings.map((w, i) => (
            <div key={i} className="text-xs">
              ⚠ {w}
            </div>
          ))}
          {result.printable && (
            <div className="text-xs">模型尺寸在打印机限制范围内（{volumeText(params.maxPrintSize)} mm）</div>
          )}
        </section>
      )}
    </ToolPageFrame>
  );
}
