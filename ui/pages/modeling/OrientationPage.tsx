// The print orientation page: score candidate orientations with the bridge's
// "orientation_optimize", turn the model to the chosen one and confirm it. Writes no file.
import { useEffect } from 'react';
import { toast } from '../../services/feedback/toast';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { LabeledSlider } from '../../components/tool/controls';
import { pickModelInto } from '../../components/tool/modelInput';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { ToolViewer, viewerGeometryOf } from '../../components/tool/ToolViewer';
import { fmtGrouped } from '../../services/units';
import {
  formatPrintTime,
  GRADES,
  useOrientationStore,
  viewerRotation,
  type OrientationCandidate,
  type Rotation,
} from '../../stores/modeling/useOrientationStore';
import { TOOL_TAKES, usePipelineStore } from '../../stores/usePipelineStore';
import { cardTone, chipTone } from '../../components/ui/tones';
import { AlertBox } from '../../components/ui/AlertBox';
import { barEase } from '../../components/ui/waiting';

const NOZZLES = [0.2, 0.4, 0.6, 0.8];

const TONES = {
  green: { tag: 'bg-green-500/20 text-green-300', bar: 'bg-green-500' },
  blue: { tag: 'bg-blue-500/20 text-blue-300', bar: 'bg-blue-500' },
  yellow: { tag: 'bg-amber-500/20 text-amber-300', bar: 'bg-amber-400' },
  red: { tag: 'bg-red-500/20 text-red-300', bar: 'bg-red-500' },
} as const;

const deg = (v: number | null) => (v === null ? '—' : String(v));
const score = (v: number | null) => (v === null ? '—' : String(v));

function GradeTag({ grade }: { grade: string | null }) {
  const known = grade ? GRADES[grade] : undefined;
  if (!known) return <span className="rounded bg-gray-700 px-1.5 text-[11px] text-gray-300">—</span>;
  return <span className={`rounded px-1.5 text-[11px] ${TONES[known.tone].tag}`}>{known.label}</span>;
}

const rotationText = (r: Rotation) => `X:${deg(r.x)}° Y:${deg(r.y)}° Z:${deg(r.z)}°`;

function CandidateButton({
  candidate,
  rank,
  selected,
  onSelect,
}: {
  candidate: OrientationCandidate;
  rank: number;
  selected: boolean;
  onSelect(): void;
}) {
  const { rotation: r } = candidate;
  const grade = candidate.recommendation ? GRADES[candidate.recommendation] : undefined;
  const bar = grade && grade.tone !== 'red' ? TONES[grade.tone].bar : TONES.red.bar;
  const width = Math.max(0, Math.min(100, candidate.overallScore ?? 0));
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      className={'w-full rounded-lg border p-2 text-left ' + cardTone(selected)}
      data-testid="orientation-candidate"
    >
      <div className="flex items-center gap-2 text-sm">
        <span
          className={
            'flex h-5 w-5 items-center justify-center rounded-full text-[11px] text-white ' +
            (rank === 1 ? 'bg-green-600' : 'bg-gray-600')
          }
        >
          {rank}
        </span>
        <span className="min-w-0 flex-1 truncate text-white">{candidate.label}</span>
        <GradeTag grade={candidate.recommendation} />
        <span className="text-gray-200">{score(candidate.overallScore)}分</span>
      </div>
      <div className="mt-1 flex flex-wrap gap-x-3 text-[11px] text-gray-400">
        <span>{`倾斜: X${deg(r.x)}° Y${deg(r.y)}° Z${deg(r.z)}°`}</span>
        <span>支撑: {fmtGrouped(candidate.supportVolume)} mm³</span>
        <span>表面: {score(candidate.surfaceQuality)}/100</span>
      </div>
      <div className="mt-1.5 h-1 overflow-hidden rounded bg-gray-800">
        <div className={`h-full ${bar}`} style={{ width: `${width}%` }} />
      </div>
    </button>
  );
}

export default function OrientationPage() {
  const store = useOrientationStore();
  const {
    inputPath,
    modelName,
    layerHeight,
    nozzleDiameter,
    result,
    selectedId,
    status,
    error,
    progress,
    phase,
    viewerGeometry,
  } = store;
  const loading = status === 'loading';
  const available = usePipelineStore((s) => s.getNewestModelOf(TOOL_TAKES));
  const selected = result?.candidates.find((c) => c.id === selectedId) ?? null;
  const setInputPath = useOrientationStore((s) => s.setInputPath);

  // Without an input the pipeline's model is taken, also right after "重置".
  useEffect(() => {
    if (!inputPath && available) setInputPath(available, '管线模型');
  }, [inputPath, available, setInputPath]);

  const pick = () => pickModelInto(store.setInputPath);

  const apply = (c: OrientationCandidate) =>
    toast.success(`已应用朝向方案「${c.label}」（${rotationText(c.rotation)}，综合评分 ${score(c.overallScore)}）`);

  const rotation = selected ? viewerRotation(selected.rotation, inputPath) : { x: 0, y: 0, z: 0 };

  const panel = (
    <>
      <PanelSection title="模型信息">
        <div className="text-sm text-white">{modelName || '未选择模型'}</div>
        {inputPath && <div className="break-all text-[11px] text-gray-500">{inputPath}</div>}
      </PanelSection>

      <PanelSection title="分析参数">
        <LabeledSlider
          label="层高"
          shown={`${layerHeight} mm`}
          value={layerHeight}
          min={0.05}
          max={0.4}
          step={0.05}
          ends={['0.05mm (精细)', '0.4mm (粗糙)']}
          disabled={loading}
          onChange={store.setLayerHeight}
        />
        <div className="mb-1 flex justify-between text-xs text-gray-300">
          <span>喷嘴直径</span>
          <span>{nozzleDiameter} mm</span>
        </div>
        <div className="mb-3 grid grid-cols-4 gap-1">
          {NOZZLES.map((n) => (
            <button
              key={n}
              type="button"
              aria-pressed={nozzleDiameter === n}
              disabled={loading}
              onClick={() => store.setNozzleDiameter(n)}
              className={'rounded-md py-1 text-xs disabled:opacity-50 ' + chipTone(nozzleDiameter === n)}
            >
              {n}mm
            </button>
          ))}
        </div>
        <div className="flex gap-2">
          <button
            type="button"
            disabled={!inputPath || loading}
            onClick={() => void store.optimize()}
            className="flex-1 truncate rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
          >
            {loading ? `${phase} (${Math.round(progress)}%)` : '🔍 开始分析'}
          </button>
          <button
            type="button"
            disabled={loading}
            onClick={store.reset}
            className="rounded-lg bg-gray-800 px-3 text-sm text-gray-200 hover:bg-gray-700 disabled:opacity-50"
          >
            重置
          </button>
        </div>
        {loading && (
          <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-gray-800" data-testid="tool-progress">
            <div
              className={`h-full bg-brand-500 ${barEase('transition-all')}`}
              style={{ width: `${Math.max(0, Math.min(100, progress))}%` }}
            />
          </div>
        )}
        {error && (
          <AlertBox testId="tool-error" className="mt-3">
            {error}
          </AlertBox>
        )}
      </PanelSection>

      {result ? (
        <PanelSection
          title={`候选朝向方案(${result.candidates.length} 个)`}
          aside={<EngineBadge engine={result.engine} />}
        >
          <div className="space-y-2">
            {result.candidates.map((c, i) => (
              <CandidateButton
                key={c.id}
                candidate={c}
                rank={i + 1}
                selected={c.id === selectedId}
                onSelect={() => store.selectCandidate(c.id)}
              />
            ))}
          </div>
          {selected && (
            <div
              className="mt-3 rounded-lg border border-gray-800 bg-gray-950/60 p-3 text-xs"
              data-testid="orientation-selected"
            >
              <div className="mb-2 flex items-center gap-2">
                <span className="text-gray-400">已选方案</span>
                <GradeTag grade={selected.recommendation} />
                <span className="text-white">{selected.label}</span>
              </div>
              <div className="grid grid-cols-2 gap-2 text-gray-300">
                <div>
                  <div className="text-gray-500">旋转</div>
                  {rotationText(selected.rotation)}
                </div>
                <div>
                  <div className="text-gray-500">支撑体积</div>
                  {fmtGrouped(selected.supportVolume)} mm³
                </div>
                <div>
                  <div className="text-gray-500">表面质量</div>
                  {score(selected.surfaceQuality)}/100
                </div>
                <div>
                  <div className="text-gray-500">打印时间</div>
                  {formatPrintTime(selected.printTime)}
                </div>
              </div>
              <button
                type="button"
                onClick={() => apply(selected)}
                className="mt-3 w-full rounded-lg bg-brand-600 py-1.5 text-sm text-white hover:bg-brand-700"
              >
                应用此朝向
              </button>
            </div>
          )}
        </PanelSection>
      ) : (
        !loading && (
          <p className="text-xs text-gray-500">
            点击「开始分析」，系统将分析 6 个候选朝向，推荐支撑最少、表面最佳的方案
          </p>
        )
      )}
    </>
  );

  return (
    <ToolPageFrame title="打印朝向优化" subtitle="分析最佳打印朝向，最小化支撑体积，最大化表面质量">
      <ToolFileRow
        buttonLabel={inputPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        name={modelName}
        path={inputPath}
      >
        {selected && (
          <span
            className="shrink-0 rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-300"
            data-testid="orientation-shown"
          >
            当前展示朝向：{selected.label}
          </span>
        )}
      </ToolFileRow>

      <ToolViewerArea
        panel={panel}
        overlays={
          <>
            {!inputPath && (
              <div className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-3 bg-gray-950/70 pl-[340px]">
                <p className="text-sm text-gray-300">管线中暂无可用模型，请选择模型文件</p>
                <button
                  type="button"
                  onClick={() => void pick()}
                  className="rounded-lg bg-brand-600 px-4 py-2 text-sm text-white hover:bg-brand-700"
                >
                  选择模型文件
                </button>
              </div>
            )}
            {viewerGeometry && (
              <div
                className="absolute bottom-3 right-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-right text-xs text-gray-300"
                data-testid="viewer-geometry"
              >
                <div>
                  包围盒：
                  {[viewerGeometry.width, viewerGeometry.height, viewerGeometry.depth]
                    .map((v) => fmtGrouped(v))
                    .join(' × ')}
                </div>
                <div>
                  面数 {fmtGrouped(viewerGeometry.faces, 0)} · 顶点 {fmtGrouped(viewerGeometry.vertices, 0)}
                </div>
              </div>
            )}
          </>
        }
      >
        <ToolViewer
          key={inputPath || 'none'}
          modelUrl={inputPath || undefined}
          showGrid
          lockCenter
          modelRotation={rotation}
          onLoad={(m) => store.setViewerGeometry(viewerGeometryOf(m))}
          onError={(message) => toast.error('3D 模型加载失败：' + message)}
        />
      </ToolViewerArea>
    </ToolPageFrame>
  );
}
