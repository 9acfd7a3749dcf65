// The boolean page: union, intersection or difference of two models, shown in the viewer with the
// result's face count, volume and watertightness.
import type { ReactNode } from 'react';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { ToolViewer } from '../../components/tool/ToolViewer';
import { toast } from '../../services/feedback/toast';
import { selectFile } from '../../services/host';
import { lastSegment } from '../../services/toolOutput';
import { fmtGrouped, fmtSeconds } from '../../services/units';
import {
  BOOLEAN_OPERATIONS,
  booleanHandOn,
  booleanModelName,
  operationOf,
  useBooleanStore,
} from '../../stores/modeling/useBooleanStore';
import { TOOL_TAKES, usePipelineStore } from '../../stores/usePipelineStore';
import { AlertBox } from '../../components/ui/AlertBox';

const DASH = '—';
// This page's own dialog filter: its name has no space, unlike the other model tools'.
const BOOLEAN_FILTERS = [{ name: '3D模型', extensions: ['stl', 'obj', 'glb', 'gltf'] }];

function ModelSlot(props: {
  title: string;
  path: string;
  name: string;
  pickLabel: string;
  onPick(): void;
  onRemove(): void;
  aside?: ReactNode;
  disabled: boolean;
}) {
  return (
    <PanelSection title={props.title} aside={props.aside}>
      {props.path ? (
        <div className="rounded-lg border border-gray-800 bg-gray-950/40 p-2 text-xs">
          <div className="truncate text-white">{props.name}</div>
          <div className="truncate text-gray-500" title={props.path}>
            {props.path}
          </div>
          <button type="button" onClick={props.onRemove} className="mt-1 text-red-400 hover:underline">
            移除
          </button>
        </div>
      ) : (
        <button
          type="button"
          disabled={props.disabled}
          onClick={props.onPick}
          className="w-full rounded-lg border border-dashed border-gray-700 py-3 text-sm text-gray-400 hover:border-brand-500 disabled:opacity-50"
        >
          <span className="mr-1">+</span>
          {props.pickLabel}
        </button>
      )}
    </PanelSection>
  );
}

export default function BooleanPage() {
  const store = useBooleanStore();
  const { inputA, nameA, inputB, nameB, operation, result, status, error, progress, phase } = store;
  const pipelineModel = usePipelineStore((s) => s.getNewestModelOf(TOOL_TAKES));
  const running = status === 'loading';
  const op = operationOf(operation);
  const shown = result?.outputPath ?? inputA;

  const pick = async (slot: 'A' | 'B') => {
    const path = await selectFile(BOOLEAN_FILTERS).catch(() => null);
    if (!path) return;
    if (slot === 'A') store.setInputA(path, booleanModelName(path));
    else store.setInputB(path, booleanModelName(path));
  };

  const usePipeline = () => store.setInputA(pipelineModel, lastSegment(pipelineModel) || '管线模型');

  const panel = (
    <>
      <ModelSlot
        title="模型 A（基础）"
        path={inputA}
        name={nameA}
        pickLabel="选择模型 A"
        onPick={() => void pick('A')}
        onRemove={() => store.setInputA('', '')}
        disabled={running}
        aside={
          pipelineModel && !inputA ? (
            <button type="button" onClick={usePipeline} className="text-xs text-brand-400 hover:underline">
              使用管线模型
            </button>
          ) : undefined
        }
      />
      <PanelSection title="运算类型">
        <div className="flex flex-col gap-2">
          {BOOLEAN_OPERATIONS.map((o) => (
            <button
              key={o.key}
              type="button"
              aria-pressed={operation === o.key}
              onClick={() => store.setOperation(o.key)}
              className={
                'flex items-center gap-3 rounded-lg border px-3 py-2 text-left ' +
                (operation === o.key
                  ? 'border-brand-500 bg-brand-500/10'
                  : 'border-gray-800 bg-gray-950/40 hover:border-gray-700')
              }
            >
              <span className="text-xl">{o.icon}</span>
              <span>
                <span className="block text-sm text-white">{o.label}</span>
                <span className="block text-xs text-gray-400">{o.description}</span>
              </span>
            </button>
          ))}
        </div>
      </PanelSection>
      <ModelSlot
        title="模型 B（工具）"
        path={inputB}
        name={nameB}
        pickLabel="选择模型 B"
        onPick={() => void pick('B')}
        onRemove={() => store.setInputB('', '')}
        disabled={running}
      />
      <button
        type="button"
        disabled={!inputA || !inputB || running}
        onClick={() => void store.execute()}
        className="w-full rounded-lg bg-brand-600 py-2 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
      >
        {running ? `${phase} (${Math.round(progress)}%)` : `${op.icon} 执行${op.label}运算`}
      </button>
      {error && (
        <AlertBox testId="tool-error" className="mt-2">
          {error}
        </AlertBox>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title="布尔运算"
      subtitle="对两个模型执行并集、交集或差集运算，创建复杂几何形状"
      pipelinePath="/modeling/boolean"
      pipelineModel={booleanHandOn(store)}
      actions={
        result && (
          <button
            type="button"
            onClick={store.reset}
            className="rounded-lg border border-gray-700 px-3 py-1.5 text-sm text-gray-300 hover:text-white"
          >
            重新开始
          </button>
        )
      }
    >
      <div className="flex flex-wrap items-center gap-3">
        <ToolFileRow
          buttonLabel={inputA ? '重新选择模型 A' : '选择模型 A'}
          onPick={() => void pick('A')}
          disabled={running}
          name={nameA || '未选择模型 A'}
          tooltip={inputA}
        >
          <button
            type="button"
            disabled={running}
            onClick={() => void pick('B')}
            className="shrink-0 rounded-lg bg-brand-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
          >
            {inputB ? '重新选择模型 B' : '选择模型 B'}
          </button>
          <span
            className="min-w-0 truncate text-sm text-gray-300"
            title={inputB || undefined}
            data-testid="boolean-name-b"
          >
            {nameB || '未选择模型 B'}
          </span>
        </ToolFileRow>
      </div>
      <ToolViewerArea
        heading={'3D 模型预览' + (result ? '（运算结果）' : inputA ? '（模型 A）' : '')}
        panel={panel}
        busy={running ? { phase, progress, fallback: '启动布尔运算引擎…', belowPanel: true } : null}
        overlays={
          result && (
            <span className="absolute right-3 top-3 z-[5] rounded bg-green-600/80 px-2 py-0.5 text-xs text-white">
              {op.label}完成 · 耗时 {fmtSeconds(result.elapsed)}
            </span>
          )
        }
      >
        {shown ? (
          <ToolViewer
            key={shown}
            modelUrl={shown}
            showGrid
            lockCenter
            onError={(message) => toast.error('3D 模型加载失败：' + message)}
          />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-3 pl-[340px] text-gray-400">
            <div className="text-4xl text-white">
              A <span className="text-brand-400">{op.icon}</span> B
            </div>
            <p className="text-sm">请选择模型 A 与模型 B</p>
            <button
              type="button"
              onClick={() => void pick('A')}
              className="rounded-lg bg-brand-600 px-4 py-2 text-sm text-white hover:bg-brand-700"
            >
              选择模型文件
            </button>
            <p className="text-xs text-gray-500">支持 STL / OBJ / GLB / GLTF</p>
          </div>
        )}
      </ToolViewerArea>
      {result ? (
        <section className="rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="boolean-result">
          <div className="mb-3 flex items-center gap-2">
            <h2 className="text-sm font-semibold text-white">运算完成</h2>
            <EngineBadge engine={result.engine} />
          </div>
          <div className="grid grid-cols-3 gap-3">
            {[
              ['结果面数', result.faceCount === null ? DASH : fmtGrouped(result.faceCount)],
              ['体积', result.volumeCm3 === null ? DASH : `${result.volumeCm3} cm³`],
              ['水密性', result.watertight === null ? DASH : result.watertight ? '✓ 水密' : '⚠ 非水密'],
              ['模型 A 面数', result.facesA === null ? DASH : fmtGrouped(result.facesA)],
              ['模型 B 面数', result.facesB === null ? DASH : fmtGrouped(result.facesB)],
              ['耗时', fmtSeconds(result.elapsed)],
            ].map(([label, value]) => (
              <div key={label} className="rounded-lg bg-gray-950/60 p-3">
                <div className="text-xs text-gray-400">{label}</div>
                <div
                  className={
                    'text-lg ' +
                    (label === '水密性' && result.watertight !== null
                      ? result.watertight
                        ? 'text-green-400'
                        : 'text-yellow-400'
                      : 'text-white')
                  }
                >
                  {value}
                </div>
              </div>
            ))}
          </div>
          <div className="mt-3 text-xs text-gray-400">
            输出路径 <span className="text-gray-200">{result.outputPath ?? DASH}</span>
          </div>
        </section>
      ) : (
        <div className="rounded-xl border border-gray-800 bg-gray-900 p-4 text-center text-2xl text-gray-400">
          A {op.icon} B = ?
        </div>
      )}
    </ToolPageFrame>
  );
}
