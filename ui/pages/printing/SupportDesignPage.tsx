// The support design page: support type, density, contact size, overhang threshold and exclusion
// zones for a model, the generated support figures, and the design as a JSON plan.
import { pageModel } from '../../components/tool/modelHandOver';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { LabeledSlider, WideRunButton } from '../../components/tool/controls';
import { BusyCover, CornerNote, ModelPreview } from '../../components/tool/ModelPreview';
import { pickModelFile, PRINT_MODEL_EXTENSIONS } from '../../components/tool/modelInput';
import { PanelSection, ModelFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { toast } from '../../services/feedback/toast';
import { downloadPlan } from '../../services/planExport';
import { useSupportDesignStore, type SupportType } from '../../stores/printing/useSupportDesignStore';
import { AlertBox } from '../../components/ui/AlertBox';
import { buttonLook } from '../../components/ui/buttons';
import { Figure } from '../../components/ui/Figure';

const PATH = '/printing/support';

const TYPES: ReadonlyArray<{ key: SupportType; label: string; icon: string; description: string }> = [
  { key: 'tree', label: '树形', icon: '🌳', description: '有机分支，易移除' },
  { key: 'line', label: '线形', icon: '│', description: '直线支柱，稳定' },
  { key: 'grid', label: '网格', icon: '▦', description: '网格结构，均匀' },
];

const chip = (on: boolean) =>
  'flex flex-col items-center rounded-md px-2 py-2 text-xs ' +
  (on ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300 hover:bg-gray-700');

export default function SupportDesignPage() {
  const store = useSupportDesignStore();
  const { modelPath, modelName, config, excludeZones, generating, generated, engine, error } = store;

  const pick = async () => {
    const picked = await pickModelFile(PRINT_MODEL_EXTENSIONS);
    if (picked) store.setModelPath(picked.path, picked.name);
  };

  const addZone = () => {
    const x = Math.round(Math.random() * 40 - 20);
    const y = Math.round(Math.random() * 40 - 20);
    const z = Math.round(Math.random() * 30);
    store.addExcludeZone(x, y, z, 5);
    toast.info(`已添加排除区域 (${x}, ${y}, ${z})`);
  };

  const exportPlan = () => {
    if (!generated) return toast.warning('请先生成支撑结构');
    // The plan is the one shown: named after its model and with its settings, not those picked since.
    const { planModelName, planSettings } = store;
    downloadPlan(
      {
        modelName: planModelName,
        ...planSettings,
        stats: {
          supportCount: store.supportCount,
          supportVolume: store.supportVolume,
          materialIncrease: store.materialIncrease,
          timeIncrease: store.timeIncrease,
        },
      },
      planModelName,
      'support',
      '-design.json',
    );
    toast.success('支撑方案已导出');
  };

  const current = TYPES.find((t) => t.key === config.type) ?? TYPES[0];

  const panel = (
    <>
      <PanelSection title="支撑类型">
        <div className="mb-2 grid grid-cols-3 gap-1" role="group" aria-label="支撑类型">
          {TYPES.map((t) => (
            <button
              key={t.key}
              type="button"
              aria-pressed={config.type === t.key}
              className={chip(config.type === t.key)}
              onClick={() => store.setConfig({ type: t.key })}
            >
              <span aria-hidden="true">{t.icon}</span>
              {t.label}
            </button>
          ))}
        </div>
        <p className="text-[11px] text-gray-400">{current.description}</p>
      </PanelSection>

      <PanelSection title="支撑参数">
        <LabeledSlider
          label="密度"
          shown={config.density.toFixed(1)}
          value={config.density}
          min={0.1}
          max={1}
          step={0.1}
          ends={['稀疏', '密集']}
          onChange={(density) => store.setConfig({ density: Math.round(density * 10) / 10 })}
        />
        <LabeledSlider
          label="接触点大小"
          shown={`${config.contactSize} mm`}
          value={config.contactSize}
          min={0.1}
          max={2}
          step={0.1}
          ends={['0.1', '2']}
          onChange={(contactSize) => store.setConfig({ contactSize: Math.round(contactSize * 10) / 10 })}
        />
        <LabeledSlider
          label="悬垂角度阈值"
          shown={`${config.overhangAngle}°`}
          value={config.overhangAngle}
          min={10}
          max={80}
          step={5}
          ends={['10° (更多支撑)', '80° (更少支撑)']}
          onChange={(overhangAngle) => store.setConfig({ overhangAngle })}
        />
      </PanelSection>

      <PanelSection
        title={`排除区域 (${excludeZones.length})`}
        aside={
          <button type="button" className="text-xs text-brand-400 hover:text-white" onClick={addZone}>
            + 添加
          </button>
        }
      >
        <ul className="max-h-28 space-y-1 overflow-y-auto" data-testid="exclude-zones">
          {excludeZones.map((z) => (
            <li
              key={z.id}
              className="flex items-center justify-between rounded bg-gray-950 px-2 py-1 text-xs text-gray-300"
            >
              <span>{`(${z.x}, ${z.y}, ${z.z}) r=${z.radius}mm`}</span>
              <button
                type="button"
                aria-label="删除排除区域"
                className="text-gray-500 hover:text-red-400"
                onClick={() => store.removeExcludeZone(z.id)}
              >
                x
              </button>
            </li>
          ))}
        </ul>
      </PanelSection>

      <WideRunButton disabled={!modelPath || generating} onClick={() => void store.generate()}>
        {generating ? '生成中...' : generated ? '重新生成' : '自动生成支撑'}
      </WideRunButton>
      <div className="flex flex-wrap gap-2">
        {generated && (
          <button type="button" className={buttonLook.minor} onClick={store.clearSupports}>
            清除支撑
          </button>
        )}
        <button type="button" className={buttonLook.minor} disabled={!generated} onClick={exportPlan}>
          导出方案
        </button>
        <button type="button" className={buttonLook.minor} onClick={store.reset}>
          重置
        </button>
      </div>
      {error && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title="支撑设计"
      subtitle="为 3D 打印模型自动生成支撑结构，可配置类型、密度与排除区域"
      pipelinePath={PATH}
      pipelineModel={pageModel(null, modelPath, modelName)}
    >
      <ModelFileRow modelPath={modelPath} modelName={modelName} busy={generating} onPick={() => void pick()} />
      <ToolViewerArea
        panel={panel}
        overlays={
          <>
            {generated && <CornerNote>{`已生成 ${store.supportCount} 个支撑`}</CornerNote>}
            {generating && <BusyCover text="生成支撑中..." />}
          </>
        }
      >
        <ModelPreview path={modelPath} emptyTitle="选择模型文件开始支撑设计" onPick={() => void pick()} />
      </ToolViewerArea>

      {generated && (
        <section className="rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="support-stats">
          <header className="mb-2 flex items-center gap-2">
            <h3 className="text-sm font-semibold text-white">支撑统计</h3>
            <EngineBadge engine={engine} />
          </header>
          <div className="flex gap-3">
            <Figure label="支撑数" value={String(store.supportCount)} />
            <Figure label="支撑体积" value={`${store.supportVolume} mm³`} />
            <Figure label="耗材增量" value={`${store.materialIncrease} g`} />
            <Figure label="时间增量" value={`${store.timeIncrease} min`} />
          </div>
        </section>
      )}
    </ToolPageFrame>
  );
}
