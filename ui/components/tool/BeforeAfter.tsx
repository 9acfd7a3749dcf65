// The two views of the repair and hollowing pages: the input and the tool's output in one viewer,
// each view's measurements kept for the before-and-after comparison.
import { useCallback, useState, type ReactNode } from 'react';
import { modelBaseName, modelExtension } from '../../services/toolOutput';
import type { ModelMetrics } from '../viewer/ModelViewer';
import { chipTone } from '../ui/tones';
import { MeasuredComparison } from './ModelInfoBox';
import { pickModelInto } from './modelInput';
import { ToolFileRow, ToolViewerArea, type ToolBusy } from './ToolPageFrame';
import { ToolViewer } from './ToolViewer';

export type ToolView = 'input' | 'output';

interface Measured {
  path: string;
  metrics: ModelMetrics;
}

/**
 * The current view and the measurements of both models. A measurement belongs to the path it was
 * taken of, so a new input forgets both and a new output forgets the "after" one.
 */
export function useBeforeAfter(inputPath: string, outputPath: string | null) {
  const [view, setView] = useState<ToolView>('input');
  const [beforeOf, setBeforeOf] = useState<Measured | null>(null);
  const [afterOf, setAfterOf] = useState<Measured | null>(null);
  const before = beforeOf && beforeOf.path === inputPath ? beforeOf.metrics : null;
  const after = afterOf && outputPath && afterOf.path === outputPath ? afterOf.metrics : null;
  return {
    view: outputPath ? view : ('input' as ToolView),
    setView,
    before,
    after,
    measureBefore: useCallback((path: string, metrics: ModelMetrics) => setBeforeOf({ path, metrics }), []),
    measureAfter: useCallback((path: string, metrics: ModelMetrics) => setAfterOf({ path, metrics }), []),
  };
}

/** Choosing another model: it becomes the input and the viewer returns to the input view. */
export function useModelChoice(setInputPath: (path: string, name: string) => void, setView: (view: ToolView) => void) {
  const choose = (path: string, name: string) => {
    setInputPath(path, name);
    setView('input');
  };
  const pick = () => pickModelInto(choose);
  return { choose, pick };
}

/**
 * Runs a store's action and tells whether it ended with `done` and a result of its own (not one
 * left from before, nor none because another file took the store over meanwhile).
 */
export async function endedWithNewResult<S extends { result: unknown }>(
  read: () => S,
  done: (s: S) => boolean,
  action: () => Promise<void>,
): Promise<boolean> {
  const before = read().result;
  await action();
  const after = read();
  return done(after) && after.result !== before;
}

export interface BeforeAfterViewerProps {
  inputPath: string;
  outputPath: string | null;
  /** The output's format when its path has no extension. */
  outputFallbackFormat: string;
  view: ToolView;
  onInputLoad(metrics: ModelMetrics): void;
  onOutputLoad(metrics: ModelMetrics): void;
}

export function BeforeAfterViewer({
  inputPath,
  outputPath,
  outputFallbackFormat,
  view,
  onInputLoad,
  onOutputLoad,
}: BeforeAfterViewerProps) {
  if (view === 'output' && outputPath)
    return (
      <ToolViewer
        key={'out:' + outputPath}
        modelUrl={outputPath}
        formatHint={modelExtension(outputPath) || outputFallbackFormat}
        extendedMetrics
        lockCenter
        draggable
        onLoad={onOutputLoad}
      />
    );
  return (
    <ToolViewer
      key={'in:' + inputPath}
      modelUrl={inputPath}
      formatHint={modelExtension(inputPath)}
      extendedMetrics
      lockCenter
      draggable
      onLoad={onInputLoad}
    />
  );
}

/** The file row's two view buttons. */
export function ViewSwitch({
  view,
  onChange,
  outputLabel,
}: {
  view: ToolView;
  onChange(view: ToolView): void;
  outputLabel: string;
}) {
  const button = (v: ToolView, label: string) => (
    <button
      type="button"
      aria-pressed={view === v}
      onClick={() => onChange(v)}
      className={'rounded-md px-2.5 py-1 text-xs ' + chipTone(view === v)}
    >
      {label}
    </button>
  );
  return (
    <div className="flex shrink-0 gap-1" data-testid="view-switch">
      {button('input', '原始模型')}
      {button('output', outputLabel)}
    </div>
  );
}

/** The viewer area's stand-in without an input: the big pick button and, when there is one, the pipeline's model. */
export function PickModelPrompt({
  onPick,
  pipelineModel,
  onUsePipeline,
}: {
  onPick(): void;
  pipelineModel: string | null;
  onUsePipeline(path: string): void;
}) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 pl-[340px]">
      <button
        type="button"
        onClick={onPick}
        className="flex flex-col items-center gap-1 rounded-2xl border-2 border-dashed border-gray-700 px-10 py-8 text-gray-300 hover:border-brand-500 hover:text-white"
      >
        <span className="text-3xl" aria-hidden="true">
          📦
        </span>
        <span className="text-base font-medium">选择 3D 模型文件</span>
        <span className="text-xs text-gray-500">支持 GLB · GLTF · OBJ · STL · FBX</span>
      </button>
      {pipelineModel && (
        <button
          type="button"
          className="text-sm text-brand-500 hover:underline"
          onClick={() => onUsePipeline(pipelineModel)}
        >
          使用管线中的模型 →
        </button>
      )}
    </div>
  );
}

/** Corner labels of the viewer area: the input's format at the bottom right, the view at the top right. */
export function ViewCorners({ ext, viewLabel }: { ext: string; viewLabel: string | null }) {
  return (
    <>
      {ext && (
        <span className="absolute bottom-3 right-3 z-10 rounded bg-gray-950/80 px-2 py-0.5 text-xs text-gray-300">
          {ext.toUpperCase()}
        </span>
      )}
      {viewLabel && (
        <span
          className="absolute right-3 top-3 z-10 rounded bg-gray-950/80 px-2 py-0.5 text-xs text-gray-200"
          data-testid="view-label"
        >
          {viewLabel}
        </span>
      )}
    </>
  );
}

export interface BeforeAfterStageProps {
  inputPath: string;
  modelName: string;
  outputPath: string | null;
  outputFallbackFormat: string;
  /** The output view's name ("修复后"); its switch button adds "模型". */
  afterLabel: string;
  views: ReturnType<typeof useBeforeAfter>;
  choice: ReturnType<typeof useModelChoice>;
  /** The pipeline's model offered while nothing is chosen. */
  pipelineModel: string | null;
  panel: ReactNode;
  busy: ToolBusy | null;
  /** Told of the input's measurements too, after they are kept for the comparison. */
  onInputMeasured?(metrics: ModelMetrics): void;
}

/** The file row with its view switch and the viewer area of a before-and-after tool page. */
export function BeforeAfterStage({
  inputPath,
  modelName,
  outputPath,
  outputFallbackFormat,
  afterLabel,
  views,
  choice,
  pipelineModel,
  panel,
  busy,
  onInputMeasured,
}: BeforeAfterStageProps) {
  return (
    <>
      <ToolFileRow
        buttonLabel={inputPath ? '更换模型' : '选择文件'}
        onPick={() => void choice.pick()}
        name={modelName}
        path={inputPath}
      >
        {outputPath && <ViewSwitch view={views.view} onChange={views.setView} outputLabel={`${afterLabel}模型`} />}
      </ToolFileRow>

      <ToolViewerArea
        panel={panel}
        busy={busy}
        overlays={
          inputPath && (
            <ViewCorners
              ext={modelExtension(inputPath)}
              viewLabel={outputPath ? (views.view === 'output' ? afterLabel : '原始') : null}
            />
          )
        }
      >
        {inputPath ? (
          <BeforeAfterViewer
            inputPath={inputPath}
            outputPath={outputPath}
            outputFallbackFormat={outputFallbackFormat}
            view={views.view}
            onInputLoad={(m) => {
              views.measureBefore(inputPath, m);
              onInputMeasured?.(m);
            }}
            onOutputLoad={(m) => outputPath && views.measureAfter(outputPath, m)}
          />
        ) : (
          <PickModelPrompt
            onPick={() => void choice.pick()}
            pipelineModel={pipelineModel}
            onUsePipeline={(p) => choice.choose(p, modelBaseName(p))}
          />
        )}
      </ToolViewerArea>
    </>
  );
}

/** The measured comparison of a tool named by `verb` ("修复"): "修复前后实测对比", with a hint while the input is shown. */
export function ViewsComparison({ verb, views }: { verb: string; views: ReturnType<typeof useBeforeAfter> }) {
  return (
    <MeasuredComparison
      title={`${verb}前后实测对比`}
      before={views.before}
      after={views.after}
      hint={views.view === 'input' ? `提示：切换到「${verb}后模型」视图可加载实测数据并查看前后对比` : null}
    />
  );
}
