// The parametric CAD page: a precise part drafted from a template's values or a build123d script
// into a STEP solid with STL and GLB beside it, previewed and handed on to the pipeline.
import { pageModel } from '../../components/tool/modelHandOver';
import type { ReactNode } from 'react';
import { LabeledSlider } from '../../components/tool/controls';
import { ToolViewer } from '../../components/tool/ToolViewer';
import { PanelNotes, PanelSection, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { toast } from '../../services/feedback/toast';
import { fmtBytes, fmtCount } from '../../services/units';
import { cadTemplate, cadTemplates, type CadField } from '../../stores/modeling/cadTemplates';
import { useParametricCadStore, type CadMode } from '../../stores/modeling/useParametricCadStore';
import { buttonLook } from '../../components/ui/buttons';
import { Figure } from '../../components/ui/Figure';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/modeling/parametric-cad';
const MODES: ReadonlyArray<{ key: CadMode; label: string; sub: string }> = [
  { key: 'template', label: '模板', sub: '离线参数化' },
  { key: 'source', label: '源码', sub: 'build123d' },
  { key: 'llm', label: 'AI草稿', sub: '提示词生成' },
];
const NOTES = [
  '• 产出原生 STEP B-Rep，可用于 CNC 加工',
  '• 同时派生 STL/GLB 供打印与预览',
  '• 模板轨离线可用，几何由本地引擎 (OpenCASCADE) 生成',
  '• 源码模式需要本机安装 build123d 建模引擎',
];
const EMPTY_TEXT = '选择模板或编写 build123d 源码生成 STEP';
const SOURCE_PLACEHOLDER = ['with BuildPart() as part:', '    Box(50, 30, 10)', 'result = part.part'].join('\n');

const textArea =
  'w-full rounded-md border border-gray-700 bg-gray-950 px-2 py-1.5 text-sm text-white placeholder:text-gray-500';

function FieldControl({
  field,
  value,
  onChange,
}: {
  field: CadField;
  value: number | string | undefined;
  onChange(value: number | string): void;
}) {
  const current = value ?? field.default;
  if (field.type === 'select') {
    return (
      <div className="mb-3">
        <p className="mb-1 text-xs text-gray-300">{field.label}</p>
        <div className="grid grid-cols-2 gap-1">
          {field.options.map((o) => (
            <button
              key={o.value}
              type="button"
              aria-pressed={String(current) === o.value}
              className={buttonLook.choice(String(current) === o.value)}
              onClick={() => onChange(o.value)}
            >
              {o.label}
            </button>
          ))}
        </div>
      </div>
    );
  }
  return (
    <LabeledSlider
      label={field.label}
      shown={`${current} mm`}
      value={Number(current)}
      min={field.min}
      max={field.max}
      step={field.step}
      ends={[`${field.min}`, `${field.max} mm`]}
      onChange={onChange}
    />
  );
}

export default function ParametricCadPage() {
  const store = useParametricCadStore();
  const { mode, templateId, params, source, prompt, generating, progress, currentPhase, result, error, usedMock } =
    store;
  const template = cadTemplate(templateId);
  const modeLabel = MODES.find((m) => m.key === mode)?.label ?? mode;
  const preview = result && !usedMock ? result.secondary.glb || result.secondary.stl || '' : '';
  const box = result?.facts.bbox?.size;

  const draft = () => {
    if (!prompt.trim()) {
      toast.warning('请先输入描述提示词');
      return;
    }
    toast.info(store.draftFromPrompt().note);
  };

  const panel = (
    <>
      <div className="mb-4 grid grid-cols-3 gap-1" role="group" aria-label="建模方式">
        {MODES.map((m) => (
          <button
            key={m.key}
            type="button"
            aria-pressed={mode === m.key}
            className={'flex flex-col items-center ' + buttonLook.choice(mode === m.key)}
            onClick={() => store.setMode(m.key)}
          >
            {m.label}
            <span className="text-[10px] opacity-70">{m.sub}</span>
          </button>
        ))}
      </div>
      {mode === 'template' && (
        <PanelSection title="选择模板">
          <div className="mb-2 grid grid-cols-3 gap-1">
            {cadTemplates.map((t) => (
              <button
                key={t.id}
                type="button"
                aria-pressed={templateId === t.id}
                className={buttonLook.choice(templateId === t.id)}
                onClick={() => store.setTemplate(t.id)}
              >
                {t.name}
              </button>
            ))}
          </div>
          {template && <p className="mb-3 text-xs text-gray-400">{template.description}</p>}
          {template?.fields.map((f) => (
            <FieldControl key={f.key} field={f} value={params[f.key]} onChange={(v) => store.setParam(f.key, v)} />
          ))}
        </PanelSection>
      )}
      {mode === 'llm' && (
        <PanelSection title="描述提示词">
          <textarea
            aria-label="描述提示词"
            rows={3}
            value={prompt}
            placeholder="例如：一个带四个 M3 安装孔的圆角铭牌，80×30mm，厚 4mm"
            onChange={(e) => store.setPrompt(e.target.value)}
            className={textArea}
          />
          <button
            type="button"
            onClick={draft}
            className="my-2 w-full rounded-lg bg-gray-800 py-1.5 text-sm text-gray-200 hover:bg-gray-700"
          >
            生成源码草稿
          </button>
          <p className="text-xs text-gray-400">
            云端 LLM 代码通道未接入，当前按关键词离线生成草稿，请在下方源码中审阅调整。
          </p>
        </PanelSection>
      )}
      {mode !== 'template' && (
        <PanelSection title="build123d 源码">
          <textarea
            aria-label="build123d 源码"
            rows={10}
            spellCheck={false}
            value={source}
            placeholder={SOURCE_PLACEHOLDER}
            onChange={(e) => store.setSource(e.target.value)}
            className={textArea + ' font-mono text-xs'}
          />
          <p className="mt-1 text-xs text-gray-400">约定产出 `result` 变量（build123d Part/Solid）。</p>
        </PanelSection>
      )}
      {error && !generating && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
      <button
        type="button"
        disabled={generating}
        onClick={() => void store.generate()}
        className="mb-2 mt-3 w-full rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
      >
        {generating ? '生成中...' : result ? '重新生成' : '生成 STEP'}
      </button>
      <button
        type="button"
        onClick={store.reset}
        className="w-full rounded-lg bg-gray-800 py-1.5 text-sm text-gray-200 hover:bg-gray-700"
      >
        重置
      </button>
      <PanelNotes lines={NOTES} />
    </>
  );

  let corner: ReactNode = null;
  if (result) {
    corner = usedMock ? (
      <div
        className="absolute bottom-3 right-3 z-10 rounded bg-amber-500/20 px-2 py-1 text-xs text-amber-200"
        data-testid="cad-done"
      >
        Mock 结果（高级建模引擎包未安装，见设置 → 高级引擎）
      </div>
    ) : (
      <div
        className="absolute bottom-3 right-3 z-10 rounded bg-gray-950/80 px-2 py-1 text-xs text-gray-200"
        data-testid="cad-done"
      >
        生成完成 · STEP + 派生格式
      </div>
    );
  }

  return (
    <ToolPageFrame
      title={
        <span className="flex items-center gap-2">
          参数化 CAD
          <span className="rounded bg-brand-600/20 px-1.5 py-0.5 text-xs font-normal text-brand-300">build123d</span>
        </span>
      }
      subtitle="精密工程件参数化建模：底座 / 铭牌 / 支架 / 盒体，输出原生 STEP"
      pipelinePath={PATH}
      pipelineModel={pageModel({ path: preview, madeFrom: null }, null)}
    >
      <div
        className="flex items-center gap-3 rounded-xl border border-gray-800 bg-gray-900 px-4 py-3 text-sm"
        data-testid="cad-info"
      >
        <span className="rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-200">{modeLabel + '轨'}</span>
        <span className="text-gray-300">{result ? '已生成 · ' + (template?.name ?? '') : EMPTY_TEXT}</span>
      </div>
      <ToolViewerArea
        panel={panel}
        busy={generating ? { phase: currentPhase, progress, fallback: '生成中…', belowPanel: true } : null}
        overlays={corner}
      >
        {preview ? (
          <ToolViewer
            key={preview}
            modelUrl={preview}
            showGrid
            lockCenter
            onError={(message) => toast.error('3D 模型加载失败：' + message)}
          />
        ) : (
          <div
            className="flex h-full flex-col items-center justify-center gap-2 pl-[340px] text-gray-400"
            data-testid="cad-empty"
          >
            <span className="text-4xl" aria-hidden="true">
              📦
            </span>
            <p className="text-sm">{EMPTY_TEXT}</p>
            <p className="text-xs text-gray-500">原生 B-Rep 实体 · 派生 STL/GLB</p>
          </div>
        )}
      </ToolViewerArea>
      {result && (
        <div className="flex gap-3" data-testid="cad-facts">
          <Figure label="包围盒 mm" value={box ? box.map((v) => Math.round(Number(v))).join('×') : '—'} />
          <Figure label="面数" value={fmtCount(result.facts.face_count)} />
          <Figure label="实体数" value={fmtCount(result.facts.solid_count)} />
          <Figure label="STEP 大小" value={fmtBytes(result.fileSize)} />
        </div>
      )}
    </ToolPageFrame>
  );
}
