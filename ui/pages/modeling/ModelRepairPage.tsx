// The model repair page: pick a model, choose repairs, run the bridge's "repair", compare before
// and after, export the report; the repaired file goes on to the pipeline and the library.
import { toast } from '../../services/feedback/toast';
import { fmtCount, fmtSeconds } from '../../services/units';
import { modelExtension } from '../../services/toolOutput';
import {
  BeforeAfterStage,
  endedWithNewResult,
  useBeforeAfter,
  useModelChoice,
  ViewsComparison,
} from '../../components/tool/BeforeAfter';
import { ModelInfoBox, WatertightText } from '../../components/tool/ModelInfoBox';
import { CardText, RunButtons, SavedBox } from '../../components/tool/controls';
import { NumberField } from '../../components/ui/NumberField';
import { useAdoptPipelineModelOnce, usePipelineModel } from '../../components/tool/modelInput';
import { REPAIR_TAKES } from '../../stores/usePipelineStore';
import { ReportExportButton } from '../../components/tool/ReportExportButton';
import { PanelSection, ToolPageFrame } from '../../components/tool/ToolPageFrame';
import { repairReportName, repairReportText } from '../../stores/modeling/repairReport';
import {
  DEFAULT_TARGET_FACES,
  REPAIR_ITEMS,
  repairHandOn,
  REPORT_LABELS,
  SIMPLIFY_ABOVE,
  useModelRepairStore,
  type RepairResult,
} from '../../stores/modeling/useModelRepairStore';
import { cardTone } from '../../components/ui/tones';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/modeling/repair';
const REPAIR_NOTES = {
  correctedEnd: '存储）',
  conversionHint: '单位换算仅影响展示；建议勾选「归一化尺寸」修复项，将模型统一为毫米单位',
};

const ITEM_MARKS: Record<string, { glyph: string; tone: string }> = {
  success: { glyph: '✓', tone: 'bg-green-500/20 text-green-400' },
  warning: { glyph: '!', tone: 'bg-amber-500/20 text-amber-300' },
};
const FAILED_MARK = { glyph: '✗', tone: 'bg-red-500/20 text-red-400' };

function Tile({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="rounded-lg bg-gray-950/60 p-2 text-center">
      <div className="text-[11px] text-gray-500">{label}</div>
      <div className="text-sm font-medium text-gray-100">{children}</div>
    </div>
  );
}

function ReadyText({ value }: { value: boolean | null }) {
  if (value === true) return <span className="text-green-400">✓ 就绪</span>;
  if (value === false) return <span className="text-red-400">✗ 需检查</span>;
  return <span className="text-gray-400">—</span>;
}

function RepairReportPanel({
  result,
  modelName,
  comparison,
}: {
  result: RepairResult;
  modelName: string;
  comparison: React.ReactNode;
}) {
  const { report } = result;
  return (
    <section
      className="max-h-[240px] overflow-y-auto rounded-xl border border-gray-800 bg-gray-900 p-4"
      data-testid="repair-report"
    >
      <header className="mb-3 flex items-center gap-3">
        <h3 className="text-sm font-semibold text-white">修复报告</h3>
        <span className="ml-auto text-xs text-gray-400">耗时 {fmtSeconds(result.elapsed)}</span>
        <ReportExportButton
          title="修复报告"
          report={() => ({ text: repairReportText(result, modelName), fileName: repairReportName(modelName) })}
        />
      </header>
      <div className="mb-3 grid grid-cols-4 gap-2" data-testid="repair-tiles">
        <Tile label="原始面数">{fmtCount(report.originalFaces)}</Tile>
        <Tile label="修复后面数">{fmtCount(report.repairedFaces)}</Tile>
        <Tile label="水密性">
          <WatertightText value={report.watertight} />
        </Tile>
        <Tile label="可打印">
          <ReadyText value={report.printReady} />
        </Tile>
      </div>
      <div className="mb-3">{comparison}</div>
      <ul className="space-y-1.5 text-xs">
        {report.items.map((item, i) => {
          const mark = ITEM_MARKS[item.status] ?? FAILED_MARK;
          return (
            <li key={i} className="flex items-start gap-2">
              <span
                className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-full text-[10px] ${mark.tone}`}
              >
                {mark.glyph}
              </span>
              <span className="shrink-0 text-gray-200">{REPORT_LABELS[item.type] ?? item.type}</span>
              <span className="text-gray-400">{item.message}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function TargetFacesField() {
  const targetFaces = useModelRepairStore((s) => s.params.targetFaces);
  const recommended = useModelRepairStore((s) => s.recommended);
  const touched = useModelRepairStore((s) => s.targetFacesTouched);
  const setTargetFaces = useModelRepairStore((s) => s.setTargetFaces);
  return (
    <NumberField
      whole
      className="mb-3"
      label={
        <>
          目标面数
          {recommended && !touched && (
            <span className="rounded bg-brand-500/20 px-1.5 text-[10px] text-brand-500">推荐</span>
          )}
        </>
      }
      value={targetFaces ?? DEFAULT_TARGET_FACES}
      fallback={DEFAULT_TARGET_FACES}
      min={1000}
      max={1_000_000}
      step={1000}
      hint={
        recommended
          ? `推荐值：${fmtCount(recommended.targetFaces)} 面（原始 ${fmtCount(recommended.source.faceCount)} 面）`
          : '推荐范围：5,000 - 100,000'
      }
      onChange={setTargetFaces}
    />
  );
}

export default function ModelRepairPage() {
  const store = useModelRepairStore();
  const { params, status, result, error, progress, phase, modelName, recommended } = store;
  const pipelineModel = usePipelineModel(REPAIR_TAKES);
  const outputPath = status === 'success' && result ? result.outputPath : null;
  const views = useBeforeAfter(params.inputPath, outputPath);
  const ext = modelExtension(params.inputPath);
  const loading = status === 'loading';
  const simplifyTicked = params.repairs.includes('simplify');

  useAdoptPipelineModelOnce(
    () => Boolean(useModelRepairStore.getState().params.inputPath),
    store.setInputPath,
    REPAIR_TAKES,
  );

  const choice = useModelChoice(store.setInputPath, views.setView);

  const start = async () => {
    if (!params.inputPath) return toast.warning('请先选择模型文件');
    if (params.repairs.length === 0) return toast.warning('请至少选择一项修复操作');
    if (await endedWithNewResult(useModelRepairStore.getState, (s) => s.status === 'success', store.repair)) {
      views.setView('output');
      toast.success('模型修复完成');
    }
  };

  const panel = (
    <>
      {params.inputPath && <ModelInfoBox ext={ext} modelName={modelName} metrics={views.before} notes={REPAIR_NOTES} />}

      <PanelSection
        title="修复项目"
        aside={
          <span className="rounded bg-gray-800 px-1.5 py-0.5 text-[11px] text-gray-300">
            {params.repairs.length} 项已选
          </span>
        }
      >
        <div className="space-y-2">
          {REPAIR_ITEMS.map((item) => {
            const on = params.repairs.includes(item.key);
            return (
              <label
                key={item.key}
                className={'flex cursor-pointer items-start gap-2 rounded-lg border p-2 ' + cardTone(on)}
              >
                <input
                  type="checkbox"
                  checked={on}
                  onChange={() => store.toggleRepair(item.key)}
                  className="mt-1 accent-brand-600"
                />
                <CardText icon={item.icon} label={item.label} description={item.description} />
              </label>
            );
          })}
        </div>
      </PanelSection>

      <PanelSection
        title="高级设置"
        aside={recommended && <span className="text-[11px] text-gray-500">已按模型实测几何给出推荐值</span>}
      >
        {simplifyTicked && <TargetFacesField />}
        {recommended && !recommended.shouldSimplify && !simplifyTicked && (
          <p className="text-xs text-gray-400">
            原面数 {fmtCount(recommended.source.faceCount)} 低于 {fmtCount(SIMPLIFY_ABOVE)}，无需简化
          </p>
        )}
      </PanelSection>

      <RunButtons
        label={`开始修复（${params.repairs.length} 项）`}
        busyLabel="修复中…"
        busy={loading}
        disabled={!params.inputPath || loading || params.repairs.length === 0}
        onRun={() => void start()}
        onReset={() => {
          store.reset();
          views.setView('input');
        }}
      />
      {status === 'error' && (
        <AlertBox testId="tool-error" className="mt-3">
          ❌ 修复失败：{error || '未知错误'}
        </AlertBox>
      )}
      {outputPath && <SavedBox title="✓ 修复完成" lead="修复后的模型已保存至：" path={outputPath} />}
    </>
  );

  return (
    <ToolPageFrame
      title="模型修复"
      subtitle="自动化检测和修复 3D 模型问题，确保可用于 3D 打印"
      pipelinePath={PATH}
      pipelineModel={repairHandOn(store)}
    >
      <BeforeAfterStage
        inputPath={params.inputPath}
        modelName={modelName}
        outputPath={outputPath}
        outputFallbackFormat="stl"
        afterLabel="修复后"
        views={views}
        choice={choice}
        pipelineModel={pipelineModel}
        panel={panel}
        busy={loading ? { phase, progress, fallback: '准备中...' } : null}
        onInputMeasured={(m) => {
          const b = m.boundingBox;
          store.applyModelMetrics({ faceCount: m.faceCount, minDim: Math.min(b.width, b.depth, b.height) });
        }}
      />

      {status === 'success' && result && (
        <RepairReportPanel
          result={result}
          modelName={modelName}
          comparison={<ViewsComparison verb="修复" views={views} />}
        />
      )}
    </ToolPageFrame>
  );
}
