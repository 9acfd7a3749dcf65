// The tool path page: a milling strategy and its heights run by the bridge on a model, with the
// plan's matching tool, the program's figures and first lines, and the bridge's own program saved
// as .gcode or .nc.
import { pageModel } from '../../components/tool/modelHandOver';
import { useState } from 'react';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { LabeledSlider, WideRunButton } from '../../components/tool/controls';
import { ToolModelView } from '../../components/tool/ToolViewer';
import { PanelSection, ModelFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { pickModelFile } from '../../components/tool/modelInput';
import { toast } from '../../services/feedback/toast';
import { fmtFigure, fmtSliceMinutes } from '../../services/units';
import { machiningOperations, useMachiningStrategyStore } from '../../stores/cnc/useMachiningStrategyStore';
import {
  planStrategyFor,
  useToolpathStore,
  type GcodeKind,
  type LeadIn,
  type LeadOut,
  type PathStrategy,
} from '../../stores/cnc/useToolpathStore';
import { buttonLook } from '../../components/ui/buttons';
import { Figure } from '../../components/ui/Figure';
import { ChoiceButtons } from '../../components/ui/ChoiceButtons';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/cnc/toolpath';
const STRATEGIES: ReadonlyArray<{ key: PathStrategy; label: string }> = [
  { key: 'adaptive', label: '自适应' },
  { key: 'contour', label: '轮廓' },
  { key: 'pocket', label: '型腔' },
  { key: 'drill', label: '钻孔' },
  { key: 'engrave', label: '雕刻' },
];
const LEAD_INS: ReadonlyArray<{ key: LeadIn; label: string }> = [
  { key: 'none', label: '无' },
  { key: 'ramp', label: '斜切入' },
  { key: 'helical', label: '螺旋切入' },
];
const LEAD_OUTS: ReadonlyArray<{ key: LeadOut; label: string }> = [
  { key: 'none', label: '无' },
  { key: 'arc', label: '圆弧' },
  { key: 'straight', label: '直线' },
];

/** The preview's colour of a program line: comments, rapids, machine codes, everything else. */
function lineTone(line: string): string {
  if (line.startsWith(';')) return 'text-green-400';
  if (line.startsWith('G0')) return 'text-blue-400';
  if (line.startsWith('M')) return 'text-yellow-300';
  return 'text-gray-300';
}

/** The plan strategy whose tool and cutting values the next run sends, or the bridge's defaults. */
function PlanNote({ strategy }: { strategy: PathStrategy }) {
  const plan = planStrategyFor(
    useMachiningStrategyStore((s) => s.strategies),
    strategy,
  );
  if (!plan) {
    return (
      <p className="mb-3 text-xs text-gray-400" data-testid="toolpath-plan">
        未设置加工策略，刀具与切削参数使用引擎默认值
      </p>
    );
  }
  const operation = machiningOperations.find((o) => o.type === plan.operationType)?.label ?? plan.operationType;
  return (
    <p className="mb-3 text-xs text-gray-300" data-testid="toolpath-plan">
      {`采用加工策略「${operation}」：Ø${plan.tool.diameter} mm · ${plan.tool.fluteCount} 刃 · ` +
        `${plan.spindleSpeed} rpm · F${plan.feedRate} · 切深 ${plan.depthOfCut} mm · 步距 ${plan.stepOver}`}
    </p>
  );
}

export default function ToolpathPage() {
  const store = useToolpathStore();
  const { modelPath, modelName, config, generating, progress, generated, stats, gcodePreview, engine, error } = store;
  const [previewOpen, setPreviewOpen] = useState(false);

  const pick = async () => {
    const picked = await pickModelFile(['stl', 'obj', 'glb', 'step', 'stp']);
    if (picked) store.setModelPath(picked.path, picked.name);
  };

  const generate = () => {
    if (!modelPath) {
      toast.warning('请先选择模型文件');
      return;
    }
    void store.generate();
  };

  const exportAs = async (kind: GcodeKind) => {
    const outcome = await store.exportGcode(kind);
    if (outcome === 'saved') toast.success(`已导出 ${kind.toUpperCase()} 文件`);
    else if (outcome === 'not-generated') toast.warning('请先生成刀具路径');
    else if (outcome === 'missing') toast.warning('没有可导出的刀具路径');
    else if (outcome === 'error') toast.error('导出失败，请重试');
  };

  const panel = (
    <>
      <PanelSection title="路径策略">
        <ChoiceButtons
          className="mb-3"
          title="策略"
          options={STRATEGIES}
          value={config.strategy}
          columns={5}
          onChange={(strategy) => store.setConfig({ strategy })}
        />
        <PlanNote strategy={config.strategy} />
      </PanelSection>
      <PanelSection title="路径参数">
        <LabeledSlider
          label="毛坯余量"
          shown={`${config.stockOffset} mm`}
          value={config.stockOffset}
          min={0}
          max={10}
          step={0.5}
          ends={['0', '10 mm']}
          onChange={(stockOffset) => store.setConfig({ stockOffset })}
        />
        <LabeledSlider
          label="安全高度"
          shown={`${config.clearanceHeight} mm`}
          value={config.clearanceHeight}
          min={1}
          max={50}
          step={1}
          ends={['1', '50 mm']}
          onChange={(clearanceHeight) => store.setConfig({ clearanceHeight })}
        />
        <LabeledSlider
          label="抬刀高度"
          shown={`${config.retractHeight} mm`}
          value={config.retractHeight}
          min={1}
          max={30}
          step={1}
          ends={['1', '30 mm']}
          onChange={(retractHeight) => store.setConfig({ retractHeight })}
        />
      </PanelSection>
      <PanelSection title="引入 / 引出">
        <ChoiceButtons
          className="mb-3"
          title="引入方式"
          options={LEAD_INS}
          value={config.leadIn}
          columns={3}
          onChange={(leadIn) => store.setConfig({ leadIn })}
        />
        <ChoiceButtons
          className="mb-3"
          title="引出方式"
          options={LEAD_OUTS}
          value={config.leadOut}
          columns={3}
          onChange={(leadOut) => store.setConfig({ leadOut })}
        />
      </PanelSection>
      <WideRunButton disabled={!modelPath || generating} onClick={generate}>
        {generating ? '生成中...' : generated ? '重新生成' : '生成刀具路径'}
      </WideRunButton>
      {error && !generating && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
      {generated && (
        <div className="my-2 flex flex-wrap gap-2">
          <button
            type="button"
            className="rounded-lg bg-green-600 px-3 py-1.5 text-sm text-white hover:bg-green-700"
            onClick={() => void exportAs('gcode')}
          >
            导出 .gcode
          </button>
          <button
            type="button"
            className="rounded-lg bg-green-600 px-3 py-1.5 text-sm text-white hover:bg-green-700"
            onClick={() => void exportAs('nc')}
          >
            导出 .nc
          </button>
          <button
            type="button"
            className={buttonLook.minor}
            onClick={() => {
              store.clear();
              toast.info('已清除刀具路径');
            }}
          >
            清除路径
          </button>
        </div>
      )}
      <button type="button" className={buttonLook.minor} disabled={generating} onClick={store.reset}>
        重置
      </button>
    </>
  );

  return (
    <ToolPageFrame
      title="刀具路径生成"
      subtitle="生成和可视化 CNC 刀具路径（G-code），支持多种路径策略与引入引出方式"
      pipelinePath={PATH}
      pipelineModel={pageModel(null, modelPath, modelName)}
    >
      <ModelFileRow modelPath={modelPath} modelName={modelName} busy={generating} onPick={() => void pick()} />
      <ToolViewerArea
        panel={panel}
        // The settings stay usable during a run: a change is for the next run and the export.
        busy={generating ? { phase: '', progress, fallback: '生成刀具路径…', belowPanel: true } : null}
        overlays={
          generated &&
          !generating &&
          stats && (
            <div
              className="absolute bottom-3 right-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-xs text-gray-200"
              data-testid="toolpath-done"
            >
              {`路径生成完成 (${stats.totalLines} 行)`}
            </div>
          )
        }
      >
        <ToolModelView
          modelPath={modelPath}
          message="选择模型文件生成刀具路径"
          hint="支持 STEP / STL / OBJ / GLB"
          onPick={() => void pick()}
        />
      </ToolViewerArea>
      {stats && (
        <PanelSection title="G-code 统计" aside={<EngineBadge engine={engine} />}>
          <div className="grid grid-cols-3 gap-3 md:grid-cols-6" data-testid="toolpath-stats">
            <Figure label="总行数" value={String(stats.totalLines)} />
            <Figure label="快速移动 (G0)" value={String(stats.rapidMoves)} />
            <Figure label="切削移动 (G1-G3)" value={String(stats.cuttingMoves)} />
            <Figure label="换刀次数" value={String(stats.toolChanges)} />
            <Figure label="预估时间" value={fmtSliceMinutes(stats.estimatedTime)} />
            <Figure label="去重量" value={fmtFigure(stats.estimatedMaterial, 'g')} />
          </div>
        </PanelSection>
      )}
      {gcodePreview.length > 0 && (
        <PanelSection
          title="G-code 预览"
          aside={
            <button type="button" className={buttonLook.minor} onClick={() => setPreviewOpen((o) => !o)}>
              {previewOpen ? '收起' : '展开'}
            </button>
          }
        >
          {previewOpen && (
            <pre
              className="max-h-96 overflow-auto rounded-lg border border-gray-800 bg-gray-950 p-3 font-mono text-xs leading-5"
              data-testid="toolpath-preview"
            >
              {gcodePreview.map((line, i) => (
                <div key={i} className={lineTone(line)}>
                  <span className="mr-3 select-none text-gray-600">{String(i + 1).padStart(3, ' ')}</span>
                  <span data-testid="gcode-line">{line}</span>
                </div>
              ))}
            </pre>
          )}
        </PanelSection>
      )}
    </ToolPageFrame>
  );
}
