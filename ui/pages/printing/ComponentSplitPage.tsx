// The component split page: a model split into printable parts (in the cloud for a signed-in FBX,
// else by the local bridge, else mock parts), parts selected and merged, the selection exported.
import { useEffect } from 'react';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { LabeledSlider, PanelActions, ResetButton } from '../../components/tool/controls';
import { pickModelInto } from '../../components/tool/modelInput';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { ToolViewer } from '../../components/tool/ToolViewer';
import { toast } from '../../services/feedback/toast';
import { downloadPlan } from '../../services/planExport';
import { fmtGrouped } from '../../services/units';
import { cloudSplitApplies, useComponentSplitStore } from '../../stores/printing/useComponentSplitStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { useModelLibraryStore } from '../../stores/assets/useModelLibraryStore';
import { AlertBox } from '../../components/ui/AlertBox';

const SENSITIVITY_LABELS = ['低', '中', '高'];
const minor = 'rounded-md bg-gray-800 px-2 py-1 text-xs text-gray-200 hover:bg-gray-700 disabled:opacity-50';

export default function ComponentSplitPage() {
  const store = useComponentSplitStore();
  const { modelPath, modelName, components, sensitivity, splitPlaneAngle, analyzing, engine, cloudCost, error } = store;
  const signedIn = useAuthStore((s) => Boolean(s.token));
  const libraryModels = useModelLibraryStore((s) => s.models);

  useEffect(() => {
    void useComponentSplitStore.getState().loadCloudCost();
  }, []);

  const pick = () => pickModelInto(store.setModelPath, ['glb', 'gltf', 'obj', 'stl', 'fbx']);

  const selected = components.filter((c) => c.selected);
  const preview = [...selected].reverse().find((c) => c.url)?.url ?? modelPath;
  const cloud = cloudSplitApplies(modelPath, signedIn);

  const exportPlan = () => {
    if (selected.length === 0) return toast.warning('请至少选择一个组件');
    // The parts belong to the model and the settings they were split with, not those picked since.
    const { partsModelName, partsSettings } = store;
    downloadPlan(
      { modelName: partsModelName, ...partsSettings, components: selected },
      partsModelName,
      'split',
      '-plan.json',
    );
    toast.success(`已导出 ${selected.length} 个组件的拆分方案`);
  };

  const panel = (
    <>
      <PanelSection title="拆分参数">
        <LabeledSlider
          label="灵敏度"
          shown={SENSITIVITY_LABELS[sensitivity - 1] ?? '中'}
          value={sensitivity}
          min={1}
          max={3}
          step={1}
          ends={['粗', '细']}
          onChange={store.setSensitivity}
        />
        <LabeledSlider
          label="拆分平面角度"
          shown={`${splitPlaneAngle}°`}
          value={splitPlaneAngle}
          min={0}
          max={360}
          step={5}
          ends={['0°', '360°']}
          onChange={store.setSplitPlaneAngle}
        />
        <PanelActions
          className="mb-2 flex gap-2"
          label={analyzing ? '分析中...' : '自动拆分'}
          disabled={!modelPath || analyzing}
          onMain={() => void store.autoSplit()}
        >
          <ResetButton onClick={store.reset} />
        </PanelActions>
        <p className="text-xs text-gray-300" data-testid="split-cost">
          本次预计消耗：
          {cloud ? (cloudCost === null ? '加载中…' : `🪙 ${cloudCost} 金币`) : '免费 · 本地分析'}
        </p>
        <p className="mt-1 text-[11px] text-gray-500">
          云端部件生成（混元 3D）仅支持 FBX 输入且需登录，提交时后端冻结金币，失败自动退回；
          其它格式或未登录时自动使用本地连通分量分析。
        </p>
        {error && (
          <AlertBox testId="tool-error" className="mt-3">
            {error}
          </AlertBox>
        )}
      </PanelSection>

      {components.length > 0 && (
        <PanelSection
          title={`组件列表 (${components.length})`}
          aside={
            <div className="flex items-center gap-1">
              <EngineBadge engine={engine} />
              <button type="button" className={minor} onClick={store.selectAll}>
                全选
              </button>
              <button type="button" className={minor} onClick={store.deselectAll}>
                取消
              </button>
            </div>
          }
        >
          <ul className="max-h-56 space-y-1 overflow-y-auto" data-testid="split-parts">
            {components.map((c) => (
              <li key={c.id} className="flex items-center gap-2 rounded bg-gray-950 px-2 py-1 text-xs text-gray-300">
                <input
                  type="checkbox"
                  aria-label={c.name}
                  checked={c.selected}
                  onChange={() => store.toggleComponent(c.id)}
                  className="accent-brand-600"
                />
                <span className="inline-block h-3 w-3 shrink-0 rounded" style={{ background: c.color }} />
                {c.url && <span title="云端 AI 生成">☁</span>}
                <span className="min-w-0 flex-1 truncate">{c.name}</span>
                <span className="text-gray-500">{c.volume ? `${fmtGrouped(c.volume)} cm³` : '—'}</span>
              </li>
            ))}
          </ul>
          <div className="mt-2 space-y-0.5 text-[11px] text-gray-400" data-testid="split-sums">
            <div>{`已选: ${selected.length} / ${components.length}`}</div>
            <div>{`总面数: ${components.reduce((s, c) => s + c.faces, 0)}`}</div>
            <div>{`总体积: ${fmtGrouped(components.reduce((s, c) => s + c.volume, 0))} cm³`}</div>
          </div>
          {components.length > 1 && (
            <div className="mt-2 flex gap-2">
              <button type="button" className={minor} disabled={selected.length < 2} onClick={store.mergeSelected}>
                {`合并选中 (${selected.length})`}
              </button>
              <button type="button" className={minor} disabled={selected.length < 1} onClick={exportPlan}>
                导出方案
              </button>
            </div>
          )}
        </PanelSection>
      )}
    </>
  );

  return (
    <ToolPageFrame title="组件拆分" subtitle="将复杂 3D 模型拆分为多个可单独打印的组件" backButton={false}>
      <ToolFileRow buttonLabel="选择文件" onPick={() => void pick()} name={modelName} path={modelPath} />
      <ToolViewerArea
        panel={panel}
        busy={
          analyzing
            ? store.taskStatus === 'processing'
              ? { phase: store.phase, progress: store.progress, fallback: '分析中…' }
              : null
            : null
        }
        overlays={
          analyzing &&
          store.taskStatus !== 'processing' && (
            <div
              className="absolute inset-0 z-20 flex items-center justify-center bg-gray-950/70 text-sm text-gray-200"
              data-testid="split-phase"
            >
              {store.phase || '分析中…'}
            </div>
          )
        }
      >
        {preview ? (
          <ToolViewerFor key={preview} url={preview} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 pl-[340px] text-gray-300">
            <span className="text-3xl" aria-hidden="true">
              📦
            </span>
            <span>选择模型文件开始拆分</span>
            <span className="text-xs text-gray-500">支持 GLB / GLTF / OBJ / STL / FBX（云端拆分仅 FBX）</span>
          </div>
        )}
      </ToolViewerArea>
      {!modelPath && libraryModels.length > 0 && (
        <div className="flex flex-wrap items-center gap-2 text-sm text-gray-300" data-testid="split-library">
          从模型库选择
          {libraryModels.slice(0, 6).map((m) => (
            <button
              key={m.id}
              type="button"
              className={minor}
              onClick={() => store.setModelPath(m.localPath || m.cloudUrl || m.remoteUrl || null, m.name)}
            >
              {`${m.name}.${m.format}`}
            </button>
          ))}
        </div>
      )}
    </ToolPageFrame>
  );
}

function ToolViewerFor({ url }: { url: string }) {
  return <ToolViewer modelUrl={url} showGrid lockCenter />;
}
