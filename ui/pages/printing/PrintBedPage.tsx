// The build-plate page: measured models queued on a plate preset, laid out by the bridge and drawn
// to scale, with utilisation, overflow and the estimated time.
import { useEffect } from 'react';
import { BusyCover, CornerNote } from '../../components/tool/ModelPreview';
import { LabeledSlider } from '../../components/tool/controls';
import { PanelSection, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { selectFiles } from '../../services/host';
import { lastSegment } from '../../services/toolOutput';
import { fmtPlateMinutes } from '../../services/units';
import {
  bedPresets,
  gridLines,
  itemLabel,
  usePrintBedStore,
  type LayoutResult,
  type PlacedItem,
  type BedPreset,
} from '../../stores/printing/usePrintBedStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import { AlertBox } from '../../components/ui/AlertBox';
import { buttonLook } from '../../components/ui/buttons';
import { Figure } from '../../components/ui/Figure';

const PATH = '/printing/print-bed';
const PX_PER_MM = 2.2;
const MARGIN = 10;

const primary =
  'rounded-lg bg-brand-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50';

function PlateDrawing({
  bed,
  result,
  selectedId,
  queued,
  onSelect,
}: {
  bed: BedPreset;
  result: LayoutResult | null;
  selectedId: string | null;
  queued: boolean;
  onSelect(id: string | null): void;
}) {
  const w = bed.width * PX_PER_MM;
  const d = bed.depth * PX_PER_MM;
  return (
    <svg
      width={w + 2 * MARGIN + 20}
      height={d + 2 * MARGIN + 20}
      viewBox={`-20 -20 ${w + 2 * MARGIN + 20} ${d + 2 * MARGIN + 20}`}
      data-testid="plate"
      className="shrink-0"
    >
      <text x={MARGIN + w / 2} y={-6} textAnchor="middle" fontSize="11" fill="#9ca3af">
        {bed.width}mm
      </text>
      <text
        x={-6}
        y={MARGIN + d / 2}
        textAnchor="middle"
        fontSize="11"
        fill="#9ca3af"
        transform={`rotate(-90 -6 ${MARGIN + d / 2})`}
      >
        {bed.depth}mm
      </text>
      <g transform={`translate(${MARGIN} ${MARGIN})`}>
        <rect width={w} height={d} fill="#111827" stroke="#4b5563" data-testid="plate-outline" />
        {gridLines(bed.width).map((x) => (
          <line key={'v' + x} x1={x * PX_PER_MM} x2={x * PX_PER_MM} y1={0} y2={d} stroke="#1f2937" data-grid="v" />
        ))}
        {gridLines(bed.depth).map((y) => (
          <line key={'h' + y} x1={0} x2={w} y1={y * PX_PER_MM} y2={y * PX_PER_MM} stroke="#1f2937" data-grid="h" />
        ))}
        {result?.placed.map((item: PlacedItem) => {
          const selected = item.id === selectedId;
          const iw = item.footprintW * PX_PER_MM;
          const id = item.footprintD * PX_PER_MM;
          const label = itemLabel(item.name, iw, id);
          return (
            <g
              key={item.id}
              data-testid="placed-item"
              data-name={item.name}
              onClick={() => onSelect(selected ? null : item.id)}
              className="cursor-pointer"
            >
              <rect
                x={item.x * PX_PER_MM}
                y={item.y * PX_PER_MM}
                width={iw}
                height={id}
                rx={3}
                fill={item.color}
                fillOpacity={selected ? 0.5 : 0.3}
                stroke={selected ? '#ffffff' : item.color}
                strokeWidth={selected ? 2 : 1}
              />
              {label && (
                <text
                  x={item.x * PX_PER_MM + iw / 2}
                  y={item.y * PX_PER_MM + id / 2}
                  textAnchor="middle"
                  dominantBaseline="middle"
                  fontSize={label.size}
                  fill="#ffffff"
                >
                  {label.text}
                </text>
              )}
            </g>
          );
        })}
        {queued && !result && (
          <text x={w / 2} y={d / 2} textAnchor="middle" fontSize="13" fill="#9ca3af">
            点击&quot;自动排版&quot;开始排布
          </text>
        )}
      </g>
    </svg>
  );
}

export default function PrintBedPage() {
  const store = usePrintBedStore();
  const { bed, queue, spacing, result, selectedId, status, error, progress, phase, measuring } = store;
  const pipelineModel = usePipelineStore((s) => s.getAvailableModel());
  const loading = status === 'loading';
  const busy = loading || measuring;

  // Leaving the page ends the measuring: the rest of the chosen files are not queued behind it.
  useEffect(() => () => usePrintBedStore.getState().stopMeasuring(), []);

  // Every model is measured before it is queued; one that cannot be measured is left out.
  const addMeasured = (paths: string[], nameOf: (path: string) => string) =>
    usePrintBedStore.getState().addMeasured(paths, nameOf);

  const addFiles = async () => {
    let paths: string[];
    try {
      paths = await selectFiles([{ name: '3D模型', extensions: ['stl', 'obj', 'glb', 'gltf'] }]);
    } catch {
      paths = [];
    }
    await addMeasured(paths, (p) => lastSegment(p) || p);
  };
  const addPipeline = () => {
    if (pipelineModel) void addMeasured([pipelineModel], (p) => lastSegment(p) || '管线模型');
  };

  const selected = result?.placed.find((p) => p.id === selectedId) ?? null;
  const presetIndex = Math.max(
    0,
    bedPresets.findIndex((p) => p.label === bed.label),
  );

  const panel = (
    <>
      <PanelSection title="打印平台">
        <select
          aria-label="打印平台"
          className="mb-1 w-full rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white"
          value={presetIndex}
          onChange={(e) => store.setBedPreset(Number(e.target.value))}
        >
          {bedPresets.map((p, i) => (
            <option key={p.label} value={i}>
              {p.label}
            </option>
          ))}
        </select>
        <p className="text-[11px] text-gray-400">{`${bed.width}×${bed.depth}×${bed.height} mm`}</p>
      </PanelSection>

      <PanelSection title="模型间距">
        <LabeledSlider
          label="模型间距"
          shown={`${spacing} mm`}
          value={spacing}
          min={2}
          max={20}
          step={1}
          ends={['2', '20']}
          onChange={store.setSpacing}
        />
      </PanelSection>

      <PanelSection
        title={`模型队列 (${queue.length})`}
        aside={
          <div className="flex gap-1">
            {pipelineModel && (
              <button type="button" className="text-xs text-brand-400" disabled={busy} onClick={addPipeline}>
                +管线
              </button>
            )}
            <button type="button" className="text-xs text-brand-400" disabled={busy} onClick={() => void addFiles()}>
              +文件
            </button>
          </div>
        }
      >
        {queue.length === 0 ? (
          <p className="text-[11px] text-gray-500">点击&quot;+文件&quot;添加模型</p>
        ) : (
          <>
            <ul className="max-h-40 space-y-1 overflow-y-auto" data-testid="bed-queue">
              {queue.map((q, i) => (
                <li
                  key={i + q.path}
                  className="flex items-center gap-2 rounded bg-gray-950 px-2 py-1 text-xs text-gray-300"
                >
                  <span className="min-w-0 flex-1 truncate" title={q.path}>
                    {q.name}
                  </span>
                  <span className="text-gray-500" data-testid="queue-footprint">
                    {`${q.footprintW}×${q.footprintD}×${q.height}mm${q.qty > 1 ? ' ×' + q.qty : ''}`}
                  </span>
                  <button
                    type="button"
                    aria-label={'移除 ' + q.name}
                    className="text-gray-500 hover:text-red-400"
                    onClick={() => store.removeFromQueue(i)}
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ul>
            <button type="button" className="mt-2 text-xs text-gray-400 hover:text-white" onClick={store.clearQueue}>
              清空队列
            </button>
          </>
        )}
      </PanelSection>

      {error && (
        <AlertBox testId="tool-error" className="mb-3">
          {error}
        </AlertBox>
      )}

      <button
        type="button"
        disabled={queue.length === 0 || busy}
        onClick={() => void store.runNesting()}
        className="w-full rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
      >
        {loading ? '排版中...' : result ? '重新自动排版' : '📐 自动排版'}
      </button>
    </>
  );

  return (
    <ToolPageFrame title="打印平台排版" subtitle="将多个模型自动排布在打印平台上，最大化空间利用率" pipelinePath={PATH}>
      {result && (
        <div className="-mt-2 flex justify-end">
          <button type="button" className={buttonLook.minor} onClick={store.reset}>
            重新排版
          </button>
        </div>
      )}
      <div
        className="flex items-center gap-3 rounded-xl border border-gray-800 bg-gray-900 px-4 py-3"
        data-testid="tool-file-row"
      >
        <button type="button" className={primary} disabled={busy} onClick={() => void addFiles()}>
          添加模型文件
        </button>
        {pipelineModel && (
          <button type="button" className={buttonLook.minor} disabled={busy} onClick={addPipeline}>
            +管线模型
          </button>
        )}
        <span className="min-w-0 flex-1 truncate text-sm text-gray-300" data-testid="queue-summary">
          {queue.length
            ? `队列 ${queue.length} 项 · ${queue.map((q) => q.name).join('、')}`
            : '未添加模型，支持多选 STL / OBJ / GLB / GLTF'}
        </span>
      </div>

      <ToolViewerArea
        heading={`平台布局 ${bed.width}×${bed.depth} mm`}
        panel={panel}
        busy={loading ? { phase, progress, fallback: '排版中...' } : null}
        overlays={
          <>
            {queue.length === 0 && (
              <div className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-2 bg-gray-950/60 pl-[340px] text-gray-300">
                <span className="text-3xl">📐</span>
                <span>添加模型后自动排布在打印平台上</span>
                <div className="flex gap-2">
                  <button type="button" className={primary} disabled={busy} onClick={() => void addFiles()}>
                    添加模型文件
                  </button>
                  {pipelineModel && (
                    <button type="button" className={buttonLook.minor} disabled={busy} onClick={addPipeline}>
                      使用管线模型
                    </button>
                  )}
                </div>
                <span className="text-xs text-gray-500">支持 STL / OBJ / GLB / GLTF，可多选</span>
              </div>
            )}
            {result && <CornerNote>{`排版完成 · 利用率 ${result.utilization}%`}</CornerNote>}
            {measuring && !loading && <BusyCover text="测量模型尺寸..." />}
          </>
        }
      >
        <div className="flex h-full items-center justify-center overflow-auto pl-[340px]">
          <PlateDrawing
            bed={bed}
            result={result}
            selectedId={selectedId}
            queued={queue.length > 0}
            onSelect={store.selectItem}
          />
        </div>
      </ToolViewerArea>

      {selected && (
        <p className="flex items-center gap-2 text-sm text-gray-300" data-testid="selected-item">
          <span className="inline-block h-3 w-3 rounded" style={{ background: selected.color }} />
          {`${selected.name} @ (${selected.x}, ${selected.y}) · ${selected.footprintW}×${selected.footprintD}×${selected.height}mm${
            selected.rotation ? ` · 旋转${selected.rotation}°` : ''
          }`}
        </p>
      )}
      {result && result.overflow.length > 0 && (
        <p className="text-sm text-amber-300" data-testid="overflow">
          {'⚠ 以下模型超出平台：' + result.overflow.join(', ')}
        </p>
      )}
      {result && (
        <section className="flex gap-3 rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="layout-card">
          <Figure label="利用率" value={`${result.utilization}%`} />
          <Figure label="已排布" value={`${result.placed.length} 项`} />
          <Figure label="溢出" value={`${result.overflow.length} 项`} warn={result.overflow.length > 0} />
          <Figure label="预估时间" value={fmtPlateMinutes(result.estimatedTime)} />
        </section>
      )}
    </ToolPageFrame>
  );
}
