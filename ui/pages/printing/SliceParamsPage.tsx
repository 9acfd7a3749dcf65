// The slicing page: a model, its slicing configuration and presets, the live estimate of material,
// time and cost, and with the real-slicing switch on a G-code file from an external slicer.
import { pageModel } from '../../components/tool/modelHandOver';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { LabeledSlider, PanelActions, ResetButton } from '../../components/tool/controls';
import { BusyCover, CornerNote, ModelPreview } from '../../components/tool/ModelPreview';
import { pickModelInto, PRINT_MODEL_EXTENSIONS } from '../../components/tool/modelInput';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { getConverterStatus } from '../../services/engines';
import { toast } from '../../services/feedback/toast';
import { fmtFigure, fmtSliceMinutes } from '../../services/units';
import {
  printerPresets,
  useSliceParamsStore,
  type InfillPatternKey,
  type SliceConfig,
  type SliceMaterial,
} from '../../stores/printing/useSliceParamsStore';
import { chipTone } from '../../components/ui/tones';
import { AlertBox } from '../../components/ui/AlertBox';
import { Figure } from '../../components/ui/Figure';
import { ChoiceButtons } from '../../components/ui/ChoiceButtons';
import { Select } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';

const PATH = '/printing/slice';

type Tab = '质量' | '填充' | '速度' | '温度';
const TABS: Tab[] = ['质量', '填充', '速度', '温度'];

const MATERIALS: ReadonlyArray<{ key: SliceMaterial; label: string }> = [
  { key: 'PLA', label: 'PLA' },
  { key: 'ABS', label: 'ABS' },
  { key: 'PETG', label: 'PETG' },
  { key: 'TPU', label: 'TPU' },
  { key: 'Resin', label: '光敏树脂' },
];

const PATTERNS: ReadonlyArray<{ key: InfillPatternKey; label: string; icon: string }> = [
  { key: 'grid', label: '网格', icon: '▦' },
  { key: 'gyroid', label: '陀螺', icon: '∿' },
  { key: 'honeycomb', label: '蜂窝', icon: '⬡' },
  { key: 'lines', label: '线条', icon: '≡' },
  { key: 'cubic', label: '立方', icon: '▣' },
];

type NumericKey = {
  [K in keyof SliceConfig]: SliceConfig[K] extends number ? K : never;
}[keyof SliceConfig];

interface SliderRow {
  tab: Tab;
  label: string;
  key: NumericKey;
  min: number;
  max: number;
  step: number;
  unit?: string;
}

const SLIDERS: SliderRow[] = [
  { tab: '质量', label: '层高', key: 'layerHeight', min: 0.05, max: 0.3, step: 0.05, unit: 'mm' },
  { tab: '质量', label: '壁厚层数', key: 'wallCount', min: 1, max: 8, step: 1 },
  { tab: '质量', label: '顶层层数', key: 'topLayers', min: 1, max: 10, step: 1 },
  { tab: '质量', label: '底层层数', key: 'bottomLayers', min: 1, max: 10, step: 1 },
  { tab: '填充', label: '填充密度', key: 'infillDensity', min: 0, max: 100, step: 5, unit: '%' },
  { tab: '速度', label: '打印速度', key: 'printSpeed', min: 10, max: 300, step: 10, unit: 'mm/s' },
  { tab: '速度', label: '移动速度', key: 'travelSpeed', min: 50, max: 500, step: 10, unit: 'mm/s' },
  { tab: '温度', label: '喷嘴温度', key: 'nozzleTemp', min: 160, max: 300, step: 5, unit: 'C' },
  { tab: '温度', label: '热床温度', key: 'bedTemp', min: 0, max: 120, step: 5, unit: 'C' },
];

/** The slider's label value: two decimals below a step of 1, then the unit. */
function sliderText(value: number, step: number, unit?: string): string {
  const shown = step < 1 ? value.toFixed(2) : String(value);
  return unit ? `${shown} ${unit}` : shown;
}

const INSTALL_ADVICE = '开启“真实切片”可调用切片器 CLI 生成 .gcode（需安装 PrusaSlicer/OrcaSlicer/Bambu Studio）';
const SWITCH_ON_ADVICE = '已检测到切片器：开启“真实切片”即可生成 .gcode';

/** Whether the slicer that writes G-code here (PrusaSlicer, whatever else is found) is installed. */
async function canSliceHere(): Promise<boolean> {
  const status = await getConverterStatus();
  return status?.slicers ? status.slicers.prusa : status?.slicer_available === true;
}

const chip = (on: boolean) => 'rounded-md px-2 py-1 text-xs disabled:opacity-50 ' + chipTone(on);
const SWITCH_TITLE = 'text-sm font-semibold text-white';
const field = 'w-full rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white';

export default function SliceParamsPage() {
  const store = useSliceParamsStore();
  const { config, modelPath, modelName, slicing, estimating, sliceResult, sliceError, realSlice, presets } = store;
  const navigate = useNavigate();
  const [tab, setTab] = useState<Tab>('质量');
  const [presetName, setPresetName] = useState('');
  const resin = config.material === 'Resin';

  // Only the keys the estimate depends on start a new one (a material counts through its speed).
  useEffect(() => {
    if (modelPath) void useSliceParamsStore.getState().estimate();
  }, [modelPath, config.layerHeight, config.infillDensity, config.printSpeed, config.wallCount]);

  const pick = () => pickModelInto(store.setModelPath, PRINT_MODEL_EXTENSIONS);

  const save = () => {
    const name = presetName.trim();
    if (!name) return toast.warning('请输入预设名称');
    store.savePreset(name);
    setPresetName('');
    toast.success('预设已保存');
  };

  const main = async () => {
    if (!modelPath) return toast.warning('请先选择模型文件');
    if (realSlice) return void store.runSlice();
    toast.info((await canSliceHere()) ? SWITCH_ON_ADVICE : INSTALL_ADVICE);
  };

  const panel = (
    <>
      <PanelSection title="打印机 & 材料">
        <Select
          label="打印机"
          className="mb-3"
          value={config.printerPreset}
          options={printerPresets.map((p) => ({ key: p.value, label: p.label }))}
          onChange={store.setPrinterPreset}
        />
        <ChoiceButtons title="材料" options={MATERIALS} value={config.material} onChange={store.setMaterial} />
      </PanelSection>

      <section className="mb-4">
        <div className="mb-3 grid grid-cols-4 gap-1 rounded-lg bg-gray-950 p-1" role="tablist">
          {TABS.map((t) => (
            <button
              key={t}
              type="button"
              role="tab"
              aria-selected={tab === t}
              className={chip(tab === t)}
              onClick={() => setTab(t)}
            >
              {t}
            </button>
          ))}
        </div>
        {SLIDERS.filter((s) => s.tab === tab).map((s) => (
          <LabeledSlider
            key={s.key}
            label={s.label}
            shown={sliderText(config[s.key], s.step, s.unit)}
            value={config[s.key]}
            min={s.min}
            max={s.max}
            step={s.step}
            ends={[String(s.min), String(s.max)]}
            disabled={tab === '温度' && resin}
            onChange={(v) => store.setConfig({ [s.key]: v })}
          />
        ))}
        {tab === '填充' && (
          <>
            <ChoiceButtons
              title="填充模式"
              columns={5}
              options={PATTERNS.map((p) => ({
                key: p.key,
                label: (
                  <>
                    <span aria-hidden="true">{p.icon}</span> {p.label}
                  </>
                ),
              }))}
              value={config.infillPattern}
              onChange={(infillPattern) => store.setConfig({ infillPattern })}
            />
          </>
        )}
        {tab === '温度' && resin && <p className="text-[11px] text-amber-300">光敏树脂不需要喷嘴/热床温度</p>}
      </section>

      <Switch
        label="支撑结构"
        labelClassName={SWITCH_TITLE}
        hint="启用后跳转支撑设计页"
        className="mb-4"
        checked={config.supportEnabled}
        onChange={(on) => {
          store.setConfig({ supportEnabled: on });
          if (on) navigate('/printing/support');
        }}
      />

      <PanelSection title="自定义预设">
        <div className="mb-2 flex gap-2">
          <input
            className={field}
            placeholder="预设名称"
            aria-label="预设名称"
            value={presetName}
            onChange={(e) => setPresetName(e.target.value)}
          />
          <button type="button" className="shrink-0 rounded-md bg-gray-800 px-3 text-sm text-gray-200" onClick={save}>
            保存
          </button>
        </div>
        {presets.length > 0 && (
          <ul className="max-h-32 space-y-1 overflow-y-auto" data-testid="slice-presets">
            {presets.map((p) => (
              <li key={p.id} className="flex items-center gap-2 rounded bg-gray-950 px-2 py-1 text-xs text-gray-300">
                <span className="min-w-0 flex-1 truncate">{p.name}</span>
                <span className="text-gray-500">{p.config.material}</span>
                <button
                  type="button"
                  className="text-brand-400 hover:text-white"
                  onClick={() => {
                    store.loadPreset(p.id);
                    toast.info('已加载预设: ' + p.name);
                  }}
                >
                  加载
                </button>
                <button
                  type="button"
                  aria-label={'删除预设 ' + p.name}
                  className="text-gray-500 hover:text-red-400"
                  onClick={() => store.removePreset(p.id)}
                >
                  x
                </button>
              </li>
            ))}
          </ul>
        )}
      </PanelSection>

      <Switch
        label="真实切片"
        labelClassName={SWITCH_TITLE}
        hint="调用切片器 CLI 生成真 .gcode"
        className="mb-4"
        checked={realSlice}
        onChange={store.setRealSlice}
      />

      <PanelActions
        label={slicing ? '切片中...' : realSlice ? '真实切片' : '导出 G-code'}
        disabled={!modelPath || slicing}
        onMain={() => void main()}
      >
        <ResetButton onClick={store.reset} />
      </PanelActions>
    </>
  );

  const busyFigure = (text: string) => (estimating ? '...' : text);

  return (
    <ToolPageFrame
      title="切片参数"
      subtitle="配置 3D 打印切片参数，预估耗材 / 时间 / 成本，可调用切片器生成 G-code"
      pipelinePath={PATH}
      pipelineModel={pageModel(null, modelPath, modelName)}
    >
      <ToolFileRow
        buttonLabel={modelPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        disabled={slicing}
        name={modelName}
        path={modelPath}
      />

      <ToolViewerArea
        panel={panel}
        overlays={
          <>
            {sliceResult && <CornerNote>{'切片完成 · ' + (sliceResult.engine || '—')}</CornerNote>}
            {slicing && <BusyCover text="切片中..." />}
          </>
        }
      >
        <ModelPreview path={modelPath} emptyTitle="选择模型文件配置切片参数" onPick={() => void pick()} />
      </ToolViewerArea>

      {modelPath && store.estimateError && !estimating && (
        <AlertBox testId="tool-error" className="mt-3">
          {'无法估算：' + store.estimateError}
        </AlertBox>
      )}
      {modelPath && !(store.estimateError && !estimating) && (
        <div className="flex items-center gap-3" data-testid="slice-estimate">
          <Figure value={busyFigure(fmtFigure(store.estimatedMaterial, 'g'))} label="预估耗材" testId="est-material" />
          <Figure value={busyFigure(fmtSliceMinutes(store.estimatedTime))} label="预估时间" testId="est-time" />
          <Figure value={busyFigure(fmtFigure(store.estimatedCost, '元'))} label="预估成本" testId="est-cost" />
          {store.estimateSource === 'local' && !estimating && (
            <span className="rounded bg-amber-500/20 px-2 py-0.5 text-xs text-amber-300" data-testid="estimate-local">
              本地公式估算
            </span>
          )}
        </div>
      )}

      {sliceResult && (
        <section
          className="rounded-xl border border-green-500/40 bg-green-500/10 p-4 text-green-200"
          data-testid="slice-result"
        >
          <header className="mb-2 flex items-center gap-2">
            <h3 className="text-sm font-semibold">切片完成</h3>
            {sliceResult.engine && (
              <span className="rounded bg-green-500/20 px-2 py-0.5 text-xs">{sliceResult.engine}</span>
            )}
          </header>
          <div className="flex gap-3">
            <Figure
              value={sliceResult.layerCount > 0 ? String(sliceResult.layerCount) : '—'}
              label="层数"
              testId="slice-layers"
            />
            <Figure value={fmtFigure(sliceResult.estimatedMaterial, 'g')} label="耗材" testId="slice-material" />
            <Figure
              value={sliceResult.estimatedTime > 0 ? `${Math.round(sliceResult.estimatedTime)} min` : '—'}
              label="耗时"
              testId="slice-time"
            />
          </div>
          {sliceResult.outputPath && (
            <p
              className="mt-2 truncate text-xs text-green-300"
              title={sliceResult.outputPath}
              data-testid="slice-output"
            >
              {sliceResult.outputPath}
            </p>
          )}
        </section>
      )}

      {sliceError && (
        <div
          className="rounded-xl border border-amber-500/40 bg-amber-500/10 p-3 text-sm text-amber-200"
          data-testid="slice-error"
        >
          {sliceError}
        </div>
      )}
    </ToolPageFrame>
  );
}
