// The machining strategy page: a plan of CNC operations edited beside the model, tool presets, and
// the plan exported as JSON. It runs nothing; the plan is the store's.
import { pageModel } from '../../components/tool/modelHandOver';
import { useState } from 'react';
import { LabeledSlider } from '../../components/tool/controls';
import { ToolModelView } from '../../components/tool/ToolViewer';
import { ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { toast } from '../../services/feedback/toast';
import { selectFile } from '../../services/host';
import { downloadPlan } from '../../services/planExport';
import {
  computedFeedRate,
  machiningMaterials,
  machiningOperations,
  modelNameOf,
  operationInfo,
  toolTypeLabels,
  useMachiningStrategyStore,
  type MachiningStrategy,
  type MaterialKey,
  type ToolType,
} from '../../stores/cnc/useMachiningStrategyStore';
import { buttonLook } from '../../components/ui/buttons';
import { ChoiceButtons } from '../../components/ui/ChoiceButtons';
import { Switch } from '../../components/ui/Switch';

const PATH = '/cnc/strategy';
const MODEL_FILTER = [{ name: '3D 模型', extensions: ['stl', 'obj', 'glb', 'step', 'stp'] }];
const TABS = ['材料', '刀具', '切削', '冷却'] as const;
type Tab = (typeof TABS)[number];

/** The value as a slider row shows it: 3 decimals below a 0.01 step, 1 below a whole step. */
export function sliderText(value: number, step: number, unit?: string): string {
  const text = step < 0.01 ? value.toFixed(3) : step < 1 ? value.toFixed(1) : String(value);
  return unit ? `${text} ${unit}` : text;
}

function Slider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
  onChange(value: number): void;
}) {
  const { label, value, min, max, step, unit, onChange } = props;
  return (
    <LabeledSlider
      label={label}
      shown={sliderText(value, step, unit)}
      value={value}
      min={min}
      max={max}
      step={step}
      ends={[String(min), String(max)]}
      onChange={onChange}
    />
  );
}

interface EditorProps {
  strategy: MachiningStrategy;
  tab: Tab;
  setTab(tab: Tab): void;
  presetName: string;
  setPresetName(name: string): void;
}

function Editor({ strategy, tab, setTab, presetName, setPresetName }: EditorProps) {
  const store = useMachiningStrategyStore();
  const { id, tool, material } = strategy;

  const savePreset = () => {
    const name = presetName.trim();
    if (!name) return toast.warning('请输入预设名称');
    store.saveToolPreset(name, tool);
    setPresetName('');
    toast.success('刀具预设已保存');
  };

  const calculateFeed = () => {
    const feedRate = computedFeedRate(strategy);
    store.updateStrategy(id, { feedRate });
    toast.info('计算进给: ' + feedRate + ' mm/min');
  };

  return (
    <section className="mb-4" data-testid="strategy-editor">
      <div className="mb-3 grid grid-cols-4 gap-1" role="tablist">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={buttonLook.choice(tab === t)}
            onClick={() => setTab(t)}
          >
            {t}
          </button>
        ))}
      </div>
      {tab === '材料' && (
        <>
          <ChoiceButtons
            title="材料类型"
            className="mb-2"
            columns={4}
            options={(Object.keys(machiningMaterials) as MaterialKey[]).map((key) => ({
              key,
              label: machiningMaterials[key].label,
            }))}
            value={material.type}
            onChange={(type) => store.updateMaterial(id, { type })}
          />
          <p className="mb-2 text-xs text-gray-400">
            {'硬度: ' + material.hardness + ' HB | 切削速度: ' + material.cuttingSpeed + ' m/min'}
          </p>
          <Slider
            label="每齿进给"
            value={material.feedPerTooth}
            min={0.01}
            max={0.2}
            step={0.005}
            unit="mm/tooth"
            onChange={(feedPerTooth) => store.updateMaterial(id, { feedPerTooth })}
          />
        </>
      )}
      {tab === '刀具' && (
        <>
          <ChoiceButtons
            title="刀具类型"
            className="mb-2"
            columns={4}
            options={(Object.entries(toolTypeLabels) as Array<[ToolType, string]>).map(([key, label]) => ({
              key,
              label,
            }))}
            value={tool.type}
            onChange={(type) => store.updateTool(id, { type })}
          />
          <Slider
            label="直径"
            value={tool.diameter}
            min={1}
            max={25}
            step={0.5}
            unit="mm"
            onChange={(diameter) => store.updateTool(id, { diameter })}
          />
          <Slider
            label="刃数"
            value={tool.fluteCount}
            min={1}
            max={8}
            step={1}
            onChange={(fluteCount) => store.updateTool(id, { fluteCount })}
          />
          <Slider
            label="刃长"
            value={tool.length}
            min={10}
            max={100}
            step={5}
            unit="mm"
            onChange={(length) => store.updateTool(id, { length })}
          />
          {store.toolPresets.length > 0 && (
            <>
              <p className="mb-1 text-xs text-gray-300">快速应用预设</p>
              <div className="flex flex-wrap gap-1">
                {store.toolPresets.map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    className={buttonLook.choice(false)}
                    onClick={() => store.applyToolPreset(id, p.id)}
                  >
                    {p.name}
                  </button>
                ))}
              </div>
            </>
          )}
        </>
      )}
      {tab === '切削' && (
        <>
          <Slider
            label="主轴转速"
            value={strategy.spindleSpeed}
            min={1000}
            max={24000}
            step={500}
            unit="RPM"
            onChange={(spindleSpeed) => store.updateStrategy(id, { spindleSpeed })}
          />
          <Slider
            label="进给速率"
            value={strategy.feedRate}
            min={100}
            max={5000}
            step={100}
            unit="mm/min"
            onChange={(feedRate) => store.updateStrategy(id, { feedRate })}
          />
          <Slider
            label="切深"
            value={strategy.depthOfCut}
            min={0.1}
            max={10}
            step={0.1}
            unit="mm"
            onChange={(depthOfCut) => store.updateStrategy(id, { depthOfCut })}
          />
          <Slider
            label="步距"
            value={strategy.stepOver}
            min={0.1}
            max={1}
            step={0.05}
            onChange={(stepOver) => store.updateStrategy(id, { stepOver })}
          />
          <button type="button" className={buttonLook.minor + ' w-full'} onClick={calculateFeed}>
            自动计算进给速率 (S × Z × fz)
          </button>
        </>
      )}
      {tab === '冷却' && (
        <>
          <Switch
            label="冷却液"
            labelClassName="text-sm text-gray-200"
            className="mb-2"
            checked={strategy.coolantEnabled}
            onChange={(coolantEnabled) => store.updateStrategy(id, { coolantEnabled })}
          />
          {strategy.coolantEnabled && (
            <div className="rounded-lg bg-gray-950 p-2 text-xs leading-5 text-gray-400">
              <p>冷却方式建议:</p>
              <p>• 铝/铜: 油冷 (MQL)</p>
              <p>• 钢: 水冷 (乳化液)</p>
              <p>• 木材/亚克力: 气冷 (压缩空气)</p>
            </div>
          )}
        </>
      )}
      <div className="mt-4 border-t border-gray-800 pt-3">
        <p className="mb-1 text-xs text-gray-300">保存刀具预设</p>
        <div className="flex gap-2">
          <input
            type="text"
            placeholder="预设名称"
            value={presetName}
            onChange={(e) => setPresetName(e.target.value)}
            className="min-w-0 flex-1 rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white"
          />
          <button type="button" className={buttonLook.minor} onClick={savePreset}>
            保存
          </button>
        </div>
      </div>
    </section>
  );
}

export default function MachiningStrategyPage() {
  const store = useMachiningStrategyStore();
  const { modelPath, modelName, strategies, editingIndex } = store;
  const editing = editingIndex !== null ? strategies[editingIndex] : undefined;
  // The tab and the preset name outlive the strategy shown: after a move the editor shows another.
  const [tab, setTab] = useState<Tab>('材料');
  const [presetName, setPresetName] = useState('');

  const pick = async () => {
    const path = await selectFile(MODEL_FILTER);
    if (path) store.setModelPath(path, modelNameOf(path));
  };

  const exportPlan = () => {
    downloadPlan({ modelName, strategies }, modelName, 'machining', '-strategy.json');
    toast.success('策略配置已导出');
  };

  const panel = (
    <>
      <section className="mb-4">
        <h3 className="mb-2 text-sm font-semibold text-white">添加加工操作</h3>
        <div className="grid grid-cols-2 gap-1">
          {machiningOperations.map((op) => (
            <button
              key={op.type}
              type="button"
              className={buttonLook.choice(false)}
              onClick={() => {
                store.addStrategy(op.type);
                toast.info('已添加: ' + op.label);
              }}
            >
              <span aria-hidden="true">{op.icon}</span> {op.label}
            </button>
          ))}
        </div>
      </section>
      {editing && (
        <Editor strategy={editing} tab={tab} setTab={setTab} presetName={presetName} setPresetName={setPresetName} />
      )}
      <div className="flex gap-2">
        <button type="button" className={buttonLook.minor} disabled={strategies.length === 0} onClick={exportPlan}>
          导出策略
        </button>
        <button type="button" className={buttonLook.minor} onClick={store.reset}>
          重置
        </button>
      </div>
    </>
  );

  return (
    <ToolPageFrame
      title="加工策略配置"
      subtitle="配置 CNC 加工策略参数（粗加工/精加工/钻孔/轮廓）"
      pipelinePath={PATH}
      pipelineModel={pageModel(null, modelPath, modelName)}
    >
      <ToolFileRow
        buttonLabel={modelPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        name={modelName}
        path={modelPath}
      />
      <ToolViewerArea
        panel={panel}
        overlays={
          strategies.length > 0 && (
            <div
              className="absolute right-3 top-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-xs text-gray-200"
              data-testid="corner-note"
            >
              {strategies.length + ' 个加工策略'}
            </div>
          )
        }
      >
        <ToolModelView
          modelPath={modelPath}
          message="选择模型文件配置加工策略"
          hint="支持 STEP / STL / OBJ / GLB"
          onPick={() => void pick()}
        />
      </ToolViewerArea>
      {strategies.length > 0 && (
        <section className="rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="strategy-list">
          <h3 className="mb-2 text-sm font-semibold text-white">{'加工操作列表 (' + strategies.length + ')'}</h3>
          <ol className="space-y-1">
            {strategies.map((s, i) => (
              <li
                key={s.id}
                aria-current={i === editingIndex || undefined}
                className={
                  'flex items-center gap-3 rounded-lg px-3 py-2 text-sm ' +
                  (i === editingIndex ? 'bg-brand-600/20 text-white' : 'bg-gray-950 text-gray-300')
                }
              >
                <span className="w-6 text-gray-500">{i + 1}</span>
                <span className="w-16">{operationInfo(s.operationType).label}</span>
                <span className="flex-1">{toolTypeLabels[s.tool.type] + ' Ø' + s.tool.diameter + 'mm'}</span>
                <span>{s.spindleSpeed + ' RPM / ' + s.feedRate + ' mm/min'}</span>
                <button
                  type="button"
                  className={buttonLook.minor}
                  disabled={i === 0}
                  onClick={() => store.moveStrategy(s.id, 'up')}
                >
                  ↑
                </button>
                <button
                  type="button"
                  className={buttonLook.minor}
                  disabled={i === strategies.length - 1}
                  onClick={() => store.moveStrategy(s.id, 'down')}
                >
                  ↓
                </button>
                <button type="button" className={buttonLook.minor} onClick={() => store.setEditingIndex(i)}>
                  编辑
                </button>
                <button type="button" className={buttonLook.minor} onClick={() => store.removeStrategy(s.id)}>
                  ×
                </button>
              </li>
            ))}
          </ol>
        </section>
      )}
    </ToolPageFrame>
  );
}
