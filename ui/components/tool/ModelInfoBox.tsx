// The folding "模型信息" box of the repair and hollowing panels: name, measured size in the file's
// declared unit, faces, vertices, closure, and a note on units.
import { useState } from 'react';
import { UNIT_LABELS } from '../../services/units';
import { fmtCount } from '../../services/units';
import type { ModelMetrics } from '../viewer/ModelViewer';
import { declaredUnit, sizeIsCorrected, sizeText } from './modelInfo';
import { Spinner } from '../ui/Spinner';

export interface ModelInfoNotes {
  /** Ends the red note of a corrected size, after "…（文件坐标很可能以…". */
  correctedEnd: string;
  /** The note for a file in another unit than millimetres whose size needed no correction. */
  conversionHint: string;
}

export interface ModelInfoBoxProps {
  ext: string;
  modelName: string;
  /** The viewer's measurements of the input; null until it has loaded the model. */
  metrics: ModelMetrics | null;
  notes: ModelInfoNotes;
}

export function WatertightText({ value }: { value: boolean | null | undefined }) {
  if (value === true) return <span className="text-green-400">✓ 水密</span>;
  if (value === false) return <span className="text-red-400">✗ 非水密</span>;
  return <span className="text-gray-400">—</span>;
}

/** The line shown until the viewer has measured the model. */
export function MetricsPending() {
  return (
    <div className="mt-2 flex items-center gap-2 text-gray-400">
      <Spinner size="small" tone="border-gray-500 border-t-transparent" />
      模型解析中，加载完成后显示几何信息…
    </div>
  );
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex justify-between gap-3 py-0.5">
      <span className="shrink-0 text-gray-500">{label}</span>
      <span className="min-w-0 truncate text-right text-gray-200">{children}</span>
    </div>
  );
}

export function ModelInfoBox({ ext, modelName, metrics, notes }: ModelInfoBoxProps) {
  const [open, setOpen] = useState(false);
  const unit = declaredUnit(ext);
  const box = metrics?.boundingBox ?? null;
  const corrected = sizeIsCorrected(ext, box);
  const glTF = ext === 'glb' || ext === 'gltf';
  return (
    <section className="mb-4 rounded-lg border border-gray-800 bg-gray-950/60 p-3 text-xs" data-testid="model-info">
      <button
        type="button"
        className="flex w-full items-center gap-2 text-left"
        onClick={() => setOpen((o) => !o)}
        aria-expanded={open}
      >
        <span className="text-sm font-semibold text-white">模型信息</span>
        {ext && <span className="rounded bg-gray-800 px-1.5 py-0.5 text-[10px] uppercase text-gray-300">{ext}</span>}
        <span className="ml-auto text-gray-400">{open ? '收起 ▲' : '展开 ▼'}</span>
      </button>
      {open && (
        <div className="mt-2">
          <Row label="名称">{modelName || '—'}</Row>
          {!metrics || !box ? (
            <MetricsPending />
          ) : (
            <>
              <Row label="尺寸 (长×宽×高)">{sizeText(ext, box)}</Row>
              <Row label="面数">{fmtCount(metrics.faceCount)}</Row>
              <Row label="顶点数">{fmtCount(metrics.vertexCount)}</Row>
              <Row label="水密性">
                <WatertightText value={metrics.watertight} />
              </Row>
              <p className="mt-2 text-gray-500">
                {unit === 'mm'
                  ? '文件单位自动声明为毫米：尺寸按文件数值原样显示'
                  : `文件单位自动声明为${UNIT_LABELS[unit]}：尺寸按文件数值显示，并附毫米换算`}
              </p>
              {corrected ? (
                <p className="mt-1 text-red-400">
                  {`⚠ 声明为 ${unit} 时最大边不足 1mm，物理上几乎不可能——尺寸已自动按米制纠正显示（文件坐标很可能以${glTF ? '米（GLB/glTF 规范默认）' : '更大单位'}${notes.correctedEnd}`}
                </p>
              ) : (
                unit !== 'mm' && <p className="mt-1 text-amber-300/80">{notes.conversionHint}</p>
              )}
            </>
          )}
        </div>
      )}
    </section>
  );
}

export interface ComparedMetrics {
  faceCount: number;
  vertexCount: number;
  watertight?: boolean;
}

function Difference({ before, after }: { before: number; after: number }) {
  const d = after - before;
  if (d === 0) return null;
  return (
    <span
      className={d < 0 ? 'text-green-400' : 'text-amber-300'}
    >{` (${d > 0 ? '+' : ''}${d.toLocaleString('en-US')})`}</span>
  );
}

const closure = (v: boolean | undefined) => (v === true ? '水密' : v === false ? '非水密' : '—');

/** The measured before-and-after rows; without both measurements, the hint (in the input view) instead. */
export function MeasuredComparison({
  title,
  before,
  after,
  hint,
}: {
  title: string;
  before: ComparedMetrics | null;
  after: ComparedMetrics | null;
  hint: string | null;
}) {
  if (!before || !after) return hint ? <p className="text-xs text-gray-500">{hint}</p> : null;
  return (
    <div className="text-xs" data-testid="measured-comparison">
      <div className="mb-1 font-medium text-gray-300">{title}</div>
      <div className="grid grid-cols-[4rem_1fr] gap-y-0.5 text-gray-300">
        <span className="text-gray-500">面数</span>
        <span>
          {fmtCount(before.faceCount)} → {fmtCount(after.faceCount)}
          <Difference before={before.faceCount} after={after.faceCount} />
        </span>
        <span className="text-gray-500">顶点数</span>
        <span>
          {fmtCount(before.vertexCount)} → {fmtCount(after.vertexCount)}
          <Difference before={before.vertexCount} after={after.vertexCount} />
        </span>
        <span className="text-gray-500">水密性</span>
        <span>
          {closure(before.watertight)} → {closure(after.watertight)}
        </span>
      </div>
    </div>
  );
}
