// The hollowing page: pick a model, choose a strategy and its settings, run the bridge's "hollow",
// compare before and after, export the report; the hollowed file goes on to pipeline and library.
import { useState } from 'react';
import { toast } from '../../services/feedback/toast';
import { EngineBadge } from '../../components/tool/EngineBadge';
import {
  BeforeAfterStage,
  endedWithNewResult,
  useBeforeAfter,
  useModelChoice,
  ViewsComparison,
} from '../../components/tool/BeforeAfter';
import { CardText, LabeledSlider, RunButtons, SavedBox } from '../../components/tool/controls';
import { Select } from '../../components/ui/Select';
import { NumberField } from '../../components/ui/NumberField';
import { ModelInfoBox } from '../../components/tool/ModelInfoBox';
import { useAdoptPipelineModelOnce, usePipelineModel } from '../../components/tool/modelInput';
import { HOLLOW_TAKES } from '../../stores/usePipelineStore';
import { ReportExportButton } from '../../components/tool/ReportExportButton';
import { PanelSection, ToolLogBox, ToolPageFrame } from '../../components/tool/ToolPageFrame';
import { fmtDimension, fmtSeconds } from '../../services/units';
import { fmtBytes, fmtCount, fmtFixed, fmtPercent } from '../../services/units';
import { lastSegment, modelExtension } from '../../services/toolOutput';
import { faceChangePercent, hollowReportName, hollowReportText } from '../../stores/modeling/hollowReport';
import {
  HOLLOW_STRATEGIES,
  hollowHandOn,
  INFILL_PATTERNS,
  strategyLabel,
  useHollowStore,
  type HollowFormat,
  type HollowResult,
} from '../../stores/modeling/useHollowStore';
import { cardTone } from '../../components/ui/tones';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/modeling/hollow';
const HOLLOW_NOTES = {
  correctedEnd: '存储）。 掏空引擎会自动按米制归一计算，报告中的体积/尺寸为真实量级',
  conversionHint: '单位换算仅影响展示；掏空引擎按毫米计算并自动检测米制文件（最大边 <1 时 ×1000 归一）',
};

const FORMATS: ReadonlyArray<{ key: HollowFormat; label: string }> = [
  { key: 'stl', label: 'STL' },
  { key: 'obj', label: 'OBJ' },
  { key: 'glb', label: 'GLB' },
];

const ESTIMATE_NOTE = '模型非水密，原始体积为修复体实心估算值（体素固化会填实封闭凹腔），实际打印用量可能低于该值';

const volume = (cm3: number | null) => (cm3 === null ? '—' : fmtDimension(cm3));

function FaceChange({ result }: { result: HollowResult }) {
  const { originalFaces: before, hollowFaces: after } = result;
  const change = faceChangePercent(before, after);
  const text = change !== null ? fmtPercent(change, 0) : before === 0 ? '0%' : null;
  const grew = before !== null && after !== null && after > before * 1.05;
  return (
    <span>
      面数 {fmtCount(before)} → {fmtCount(after)}
      {text !== null && <span className={grew ? 'text-amber-300' : 'text-gray-400'}> ({text})</span>}
    </span>
  );
}

function HollowReportPanel({
  result,
  modelName,
  comparison,
}: {
  result: HollowResult;
  modelName: string;
  comparison: React.ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const deviation = result.outerWallDeviation;
  return (
    <section className="rounded-xl border border-gray-800 bg-gray-900 p-4 text-sm" data-testid="hollow-report">
      <div className="flex flex-wrap items-center gap-x-4 gap-y-1" data-testid="hollow-summary">
        <h3 className="font-semibold text-white">掏空报告</h3>
        <span className="text-gray-300">
          体积 {volume(result.originalVolume)}
          {result.volumeEstimated && (
            <span className="text-amber-300" title={ESTIMATE_NOTE}>
              *
            </span>
          )}
          {' → '}
          <span className="text-green-400">
            {result.hollowVolume === null ? '—' : `${fmtDimension(result.hollowVolume)} cm³`}
          </span>
        </span>
        {result.volumeEstimated && (
          <span className="rounded bg-amber-500/15 px-1.5 text-xs text-amber-300" title="非水密模型修复后按实心体估算">
            实心估算*
          </span>
        )}
        <span className="text-gray-300">
          节省{' '}
          <span className="text-green-400">
            {result.savingsRate === null ? '—' : fmtPercent(result.savingsRate, 0)}
          </span>
        </span>
        {deviation && (
          <span
            className="text-gray-300"
            title={`外壁平均偏差 ${fmtFixed(deviation.meanMm, 2)} mm，99% 点 ≤ ${fmtFixed(deviation.p99Mm, 2)} mm`}
          >
            外壁保形{' '}
            <span className={deviation.meanMm !== null && deviation.meanMm < 3 ? 'text-green-400' : 'text-amber-300'}>
              {deviation.meanMm === null ? '—' : deviation.meanMm.toFixed(2)}mm
            </span>
          </span>
        )}
        <span className="text-gray-300">
          <FaceChange result={result} />
        </span>
        <span className="text-gray-300">耗时 {fmtSeconds(result.elapsed)}</span>
        <span className="ml-auto flex items-center gap-2">
          <EngineBadge engine={result.engine} />
          <ReportExportButton
            title="掏空报告"
            report={() => ({ text: hollowReportText(result, modelName), fileName: hollowReportName(modelName) })}
          />
          <button
            type="button"
            className="rounded-md px-2 py-1 text-xs text-gray-400 hover:text-white"
            onClick={() => setOpen((o) => !o)}
            aria-expanded={open}
          >
            {open ? '收起 ▲' : '详情 ▼'}
          </button>
        </span>
      </div>
      {open && (
        <div className="mt-3 space-y-3 border-t border-gray-800 pt-3">
          {comparison}
          {result.outputPath && (
            <div className="flex items-center gap-2 text-xs">
              <span className="text-gray-500">输出文件</span>
              <span className="min-w-0 flex-1 truncate text-gray-200" title={result.outputPath}>
                {lastSegment(result.outputPath)}
              </span>
              <span className="text-gray-400">{fmtBytes(result.hollowFileSize)}</span>
            </div>
          )}
        </div>
      )}
    </section>
  );
}

export default function HollowPage() {
  const store = useHollowStore();
  const { params, status, result, error, progress, phase, logs, modelName } = store;
  const pipelineModel = usePipelineModel(HOLLOW_TAKES);
  const completed = status === 'completed' && result !== null;
  const outputPath = completed ? result.outputPath : null;
  const views = useBeforeAfter(params.inputPath, outputPath);
  const ext = modelExtension(params.inputPath);
  const running = status === 'running';

  useAdoptPipelineModelOnce(
    () => Boolean(useHollowStore.getState().params.inputPath),
    store.setInputPath,
    HOLLOW_TAKES,
  );

  const choice = useModelChoice(store.setInputPath, views.setView);

  const start = async () => {
    if (!params.inputPath) return toast.warning('请先选择模型文件');
    if (await endedWithNewResult(useHollowStore.getState, (s) => s.status === 'completed', store.startHollow)) {
      if (useHollowStore.getState().result?.outputPath) views.setView('output');
      toast.success('模型掏空完成');
    }
  };

  const panel = (
    <>
      {params.inputPath && <ModelInfoBox ext={ext} modelName={modelName} metrics={views.before} notes={HOLLOW_NOTES} />}

      <PanelSection title="掏空策略">
        <div className="space-y-2" role="radiogroup" aria-label="掏空策略">
          {HOLLOW_STRATEGIES.map((s) => {
            const on = params.strategy === s.key;
            return (
              <button
                key={s.key}
                type="button"
                role="radio"
                aria-checked={on}
                disabled={running}
                onClick={() => store.setStrategy(s.key)}
                className={
                  'flex w-full items-start gap-2 rounded-lg border p-2 text-left disabled:opacity-60 ' + cardTone(on)
                }
              >
                <CardText icon={s.icon} label={s.label} description={s.description} />
              </button>
            );
          })}
        </div>
      </PanelSection>

      <PanelSection title="通用参数">
        <LabeledSlider
          label="壁厚"
          shown={`${params.wallThickness.toFixed(1)} mm`}
          value={params.wallThickness}
          min={0.5}
          max={5}
          step={0.1}
          ends={['0.5', '5.0']}
          disabled={running}
          onChange={store.setWallThickness}
        />
        <Select
          className="mb-3"
          label="输出格式"
          value={params.outputFormat}
          options={FORMATS}
          disabled={running}
          onChange={store.setOutputFormat}
        />
      </PanelSection>

      {params.strategy === 'infill' && (
        <PanelSection title="填充参数">
          <LabeledSlider
            label="填充密度"
            shown={`${params.infillDensity}%`}
            value={params.infillDensity}
            min={5}
            max={80}
            step={5}
            ends={['5%', '80%']}
            disabled={running}
            onChange={store.setInfillDensity}
          />
          <Select
            className="mb-3"
            label="填充图案"
            value={params.infillPattern}
            options={INFILL_PATTERNS}
            disabled={running}
            onChange={store.setInfillPattern}
          />
        </PanelSection>
      )}
      {params.strategy === 'drain_holes' && (
        <PanelSection title="排液孔参数">
          <LabeledSlider
            label="孔径"
            shown={`${params.drainHoleDiameter.toFixed(1)} mm`}
            value={params.drainHoleDiameter}
            min={2}
            max={10}
            step={0.5}
            ends={['2.0', '10.0']}
            disabled={running}
            onChange={store.setDrainHoleDiameter}
          />
          <NumberField
            whole
            className="mb-3"
            label="孔数"
            value={params.drainHoleCount}
            fallback={4}
            min={2}
            max={12}
            step={1}
            hint="推荐范围：2 - 12 个"
            disabled={running}
            onChange={store.setDrainHoleCount}
          />
        </PanelSection>
      )}
      {params.strategy === 'support' && (
        <PanelSection title="内支撑参数">
          <LabeledSlider
            label="支撑密度"
            shown={`${Math.round(params.innerSupportDensity * 100)}%`}
            value={params.innerSupportDensity}
            min={0.1}
            max={0.8}
            step={0.05}
            ends={['稀疏', '密集']}
            disabled={running}
            onChange={store.setInnerSupportDensity}
          />
        </PanelSection>
      )}

      <RunButtons
        label={`开始掏空（${strategyLabel(params.strategy)}）`}
        busyLabel="掏空中…"
        busy={running}
        disabled={!params.inputPath || running}
        onRun={() => void start()}
        onReset={() => {
          store.reset();
          views.setView('input');
        }}
      />
      {status === 'failed' && (
        <AlertBox testId="tool-error" className="mt-3">
          ❌ 掏空失败：{error || '未知错误'}
        </AlertBox>
      )}
      {completed &&
        (outputPath ? (
          <SavedBox title="✓ 掏空完成" lead="掏空后的模型已保存至：" path={outputPath} />
        ) : (
          <div
            className="mt-3 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-200"
            data-testid="tool-no-output"
          >
            引擎未返回输出文件，结果未推入管线与模型库
          </div>
        ))}
    </>
  );

  return (
    <ToolPageFrame
      title="模型掏空"
      subtitle="挖空模型内部，节省 60%+ 打印材料，适用于大型装饰件或树脂打印"
      pipelinePath={PATH}
      pipelineModel={hollowHandOn(store)}
    >
      <BeforeAfterStage
        inputPath={params.inputPath}
        modelName={modelName}
        outputPath={outputPath}
        outputFallbackFormat={params.outputFormat}
        afterLabel="掏空后"
        views={views}
        choice={choice}
        pipelineModel={pipelineModel}
        panel={panel}
        busy={running ? { phase, progress, fallback: '准备中...' } : null}
      />

      {completed && <ToolLogBox lines={logs} />}

      {completed && (
        <HollowReportPanel
          result={result}
          modelName={modelName}
          comparison={<ViewsComparison verb="掏空" views={views} />}
        />
      )}
    </ToolPageFrame>
  );
}
