// The comparison page: pipeline models side by side in coupled viewers, with their metrics and the second against the first.
import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { BackToProcessButton } from '../../components/tool/BackToProcessButton';
import { CoinBadge } from '../../components/tool/CoinBadge';
import { PipelineActionBar } from '../../components/tool/PipelineActionBar';
import { createCameraBus } from '../../components/viewer/cameraBus';
import {
  addCandidates,
  differenceChips,
  SLOT_COLORS,
  useModelCompareStore,
  type CompareRenderMode,
  type CompareSlot,
  type SlotColor,
  type SlotMetrics,
} from '../../stores/modeling/useModelCompareStore';
import { usePipelineStore } from '../../stores/usePipelineStore';

// three.js loads only once a slot needs a viewer.
const ModelViewer = lazy(() => import('../../components/viewer/ModelViewer'));

const PAGE_PATH = '/modeling/compare';

const COLOR_CLASSES: Record<SlotColor, { border: string; dot: string; tint: string }> = {
  blue: { border: 'border-blue-500', dot: 'bg-blue-500', tint: 'bg-blue-500/10' },
  emerald: { border: 'border-emerald-500', dot: 'bg-emerald-500', tint: 'bg-emerald-500/10' },
  amber: { border: 'border-amber-500', dot: 'bg-amber-500', tint: 'bg-amber-500/10' },
  purple: { border: 'border-purple-500', dot: 'bg-purple-500', tint: 'bg-purple-500/10' },
};

const GRID_COLUMNS: Record<number, string> = {
  1: 'grid-cols-2',
  2: 'grid-cols-2',
  3: 'grid-cols-3',
  4: 'grid-cols-2 2xl:grid-cols-4',
};

const RENDER_MODES: [CompareRenderMode, string][] = [
  ['solid', '实体'],
  ['wireframe', '线框'],
  ['both', '实体+线框'],
];

const CHIP_TONES = {
  grey: 'bg-gray-700 text-gray-300',
  red: 'bg-red-900/60 text-red-300',
  green: 'bg-green-900/60 text-green-300',
};

const twoDecimals = (v: number | undefined) => (v === undefined ? '—' : v.toFixed(2));
const grouped = (v: number | undefined) => (v === undefined ? '—' : v.toLocaleString());

const METRIC_ROWS: [string, (m: SlotMetrics) => ReactNode][] = [
  ['面数', (m) => grouped(m.faceCount)],
  ['顶点数', (m) => grouped(m.vertexCount)],
  ['宽度 (文件单位)', (m) => twoDecimals(m.dimensions.width)],
  ['高度 (文件单位)', (m) => twoDecimals(m.dimensions.height)],
  ['深度 (文件单位)', (m) => twoDecimals(m.dimensions.depth)],
  ['体积 (文件单位³)', (m) => twoDecimals(m.volume)],
  [
    '水密性',
    (m) =>
      m.watertight === undefined ? (
        '—'
      ) : m.watertight ? (
        <span className="text-green-400">✓ 水密</span>
      ) : (
        <span className="text-red-400">✗ 非水密</span>
      ),
  ],
];

function MetricsSection({ slots }: { slots: CompareSlot[] }) {
  const chips = differenceChips(slots);
  return (
    <section className="space-y-3 rounded-lg border border-gray-800 bg-gray-900 p-4">
      <h2 className="text-sm font-semibold text-white">指标对比</h2>
      <table className="w-full text-sm text-gray-300">
        <thead>
          <tr className="text-left text-xs text-gray-500">
            <th className="py-1">指标</th>
            {slots.map((s) => (
              <th key={s.id} className="py-1">
                <span className={`mr-1 inline-block h-2 w-2 rounded-full ${COLOR_CLASSES[s.color].dot}`} />
                {s.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {METRIC_ROWS.map(([name, show]) => (
            <tr key={name} className="border-t border-gray-800">
              <td className="py-1 text-gray-500">{name}</td>
              {slots.map((s) => (
                <td key={s.id} className="py-1">
                  {s.metrics ? show(s.metrics) : '—'}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <p className="text-xs text-gray-500">
        尺寸/体积为文件原始坐标单位（3D 文件不携带单位元数据，GLB 通常为米、STL 通常为毫米；差异百分比不受单位影响）
      </p>
      {chips && (
        <div className="flex flex-wrap items-center gap-2 text-xs" data-testid="compare-diff">
          <span className="text-gray-400">{`差异（${slots[1].label} vs ${slots[0].label}）：`}</span>
          {chips.map((c) => (
            <span key={c.text} className={`rounded px-2 py-0.5 ${CHIP_TONES[c.tone]}`}>
              {c.text}
            </span>
          ))}
        </div>
      )}
    </section>
  );
}

export default function ModelComparePage() {
  const { slots, renderMode, loadFromPipeline, addSlot, removeSlot, clearSlots, updateSlotMetrics, setRenderMode } =
    useModelCompareStore();
  const pipeline = usePipelineStore((s) => s.data);
  const { generatedModel, repairedModel, convertedModel, hollowedModel } = pipeline;
  // The bus and the toggle belong to this visit: reopening the page couples the views again.
  const [bus] = useState(createCameraBus);
  const [coupled, setCoupled] = useState(true);
  const [panelOpen, setPanelOpen] = useState(true);

  // A scaled model alone does not trigger a reload: it is the last stage and seldom worth a fresh row.
  useEffect(() => {
    if (useModelCompareStore.getState().slots.length === 0) loadFromPipeline();
  }, [generatedModel, repairedModel, convertedModel, hollowedModel, loadFromPipeline]);

  const candidates = addCandidates(pipeline, slots);
  const hasMetrics = slots.some((s) => s.metrics);

  return (
    <div className="space-y-4 p-6">
      <div className="flex flex-wrap items-center gap-3">
        <BackToProcessButton />
        <div>
          <h1 className="text-xl font-bold text-white">模型对比</h1>
          <p className="text-xs text-gray-500">同屏对比不同阶段的模型，分析面数、尺寸差异</p>
        </div>
        <div className="ml-auto">
          <CoinBadge size="md" />
        </div>
      </div>

      <div className="flex items-center gap-3 text-sm">
        <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-white" onClick={loadFromPipeline}>
          从管线加载
        </button>
        <span className="text-gray-400">
          {slots.length > 0
            ? `已加载 ${slots.length} 个模型 · ${slots.map((s) => s.label).join(' / ')}`
            : '管线中暂无模型'}
        </span>
      </div>

      <h2 className="text-sm font-semibold text-white">3D 模型对比视口</h2>
      <div className="relative min-h-[24rem]" style={{ height: 720 }}>
        {slots.length > 0 ? (
          <div className={`grid h-full gap-3 ${GRID_COLUMNS[slots.length]}`}>
            {slots.map((slot, position) => (
              <div
                key={slot.id}
                data-testid="compare-slot"
                className={`flex min-h-0 flex-col overflow-hidden rounded-lg border ${COLOR_CLASSES[slot.color].border}`}
              >
                <div
                  className={`flex items-center gap-2 px-3 py-1.5 text-sm ${COLOR_CLASSES[SLOT_COLORS[position]].tint}`}
                >
                  <span className={`h-2 w-2 rounded-full ${COLOR_CLASSES[slot.color].dot}`} />
                  <span className="text-white">{slot.label}</span>
                  <span className="text-xs text-gray-400">({slot.source})</span>
                  <button
                    type="button"
                    className="ml-auto text-gray-400 hover:text-white"
                    onClick={() => removeSlot(slot.id)}
                  >
                    ✕
                  </button>
                </div>
                <div className="min-h-0 flex-1">
                  <Suspense fallback={<p className="p-4 text-sm text-gray-500">加载中…</p>}>
                    <ModelViewer
                      modelUrl={slot.modelPath}
                      renderMode={renderMode}
                      showGrid
                      extendedMetrics
                      cameraSync={coupled ? bus : undefined}
                      onLoad={(m) => updateSlotMetrics(slot.id, m)}
                    />
                  </Suspense>
                </div>
              </div>
            ))}
          </div>
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-gray-700 text-sm text-gray-500">
            <p>管线中暂无模型</p>
            <p>请先完成 AI 3D 生成 / 修复 / 转换等操作，模型将自动出现在对比视口</p>
          </div>
        )}

        <div className="absolute left-0 top-0 z-10 flex items-start">
          {panelOpen && (
            <div className="w-[340px] space-y-3 rounded-br-lg bg-gray-900/95 p-3 text-sm text-gray-300">
              <div className="space-y-2">
                <h3 className="font-semibold text-white">视角控制</h3>
                <button
                  type="button"
                  title="开启后拖拽任一视图，其余视图同步跳转相同视角"
                  className="rounded bg-gray-800 px-2 py-1"
                  onClick={() => setCoupled((c) => !c)}
                >
                  视角同步：{coupled ? '开启' : '关闭'}
                </button>
                <div className="text-xs text-gray-500">渲染模式</div>
                <div className="flex gap-1">
                  {RENDER_MODES.map(([mode, label]) => (
                    <button
                      key={mode}
                      type="button"
                      aria-pressed={renderMode === mode}
                      className={`rounded px-2 py-1 ${renderMode === mode ? 'bg-blue-600 text-white' : 'bg-gray-800'}`}
                      onClick={() => setRenderMode(mode)}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              </div>
              <div className="space-y-2">
                <h3 className="font-semibold text-white">模型管理</h3>
                <div className="flex flex-wrap gap-1">
                  <button type="button" className="rounded bg-gray-800 px-2 py-1" onClick={loadFromPipeline}>
                    从管线加载
                  </button>
                  {slots.length > 0 && (
                    <button type="button" className="rounded bg-gray-800 px-2 py-1" onClick={clearSlots}>
                      清空
                    </button>
                  )}
                </div>
                {candidates.length > 0 && (
                  <div className="flex flex-wrap items-center gap-1">
                    <span className="text-xs text-gray-500">添加模型：</span>
                    {candidates.map((c) => (
                      <button
                        key={c.field}
                        type="button"
                        className="rounded bg-gray-800 px-2 py-1"
                        onClick={() => addSlot(c.label, pipeline[c.field] ?? '', c.source)}
                      >
                        {`+ ${c.label}`}
                      </button>
                    ))}
                  </div>
                )}
              </div>
              <div className="space-y-1 text-xs text-gray-500">
                <h3 className="text-sm font-semibold text-white">对比说明</h3>
                <p>· 最多同屏对比 4 个管线阶段模型</p>
                <p>· 指标在模型加载完成后自动采集</p>
                <p>· 视角同步开启时拖拽任一视图联动其余视图</p>
              </div>
            </div>
          )}
          <button
            type="button"
            title={panelOpen ? '收起面板' : '展开面板'}
            className="rounded-r bg-gray-800 px-1 py-3 text-gray-300"
            onClick={() => setPanelOpen((o) => !o)}
          >
            {panelOpen ? '‹' : '›'}
          </button>
        </div>
      </div>

      {hasMetrics && <MetricsSection slots={slots} />}

      <PipelineActionBar currentPath={PAGE_PATH} />
    </div>
  );
}
