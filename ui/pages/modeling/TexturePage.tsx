// The texture page. No cloud service makes PBR maps yet: the run is a timed simulation, marked as
// such everywhere it shows, that names no file and hands nothing on.
import { fmtSeconds } from '../../services/units';
import { pageModel } from '../../components/tool/modelHandOver';
import { useEffect, useState } from 'react';
import { LabeledSlider, RunButtons } from '../../components/tool/controls';
import { Select } from '../../components/ui/Select';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { pickModelFile, PRINT_MODEL_EXTENSIONS, useAdoptPipelineModelOnce } from '../../components/tool/modelInput';
import { TOOL_TAKES } from '../../stores/usePipelineStore';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { ToolModelView } from '../../components/tool/ToolViewer';
import { getCost } from '../../services/cloud/seedream';
import { toast } from '../../services/feedback/toast';
import { modelExtension } from '../../services/toolOutput';
import {
  TEXTURE_FORMATS,
  TEXTURE_MAPS,
  TEXTURE_RESOLUTIONS,
  TEXTURE_SIMULATION_NOTE,
  textureMapInfo,
  textureStartBlock,
  useTextureStore,
} from '../../stores/modeling/useTextureStore';
import { useAuthStore } from '../../stores/useAuthStore';

const SIGN_IN_FIRST = '请先登录后使用云端 AI 功能';

export default function TexturePage() {
  const store = useTextureStore();
  const { config, result, status, error, progress, phase, modelName } = store;
  const token = useAuthStore((s) => s.token);
  const running = status === 'loading';
  const [cost, setCost] = useState<number | null>(null);
  const [advanced, setAdvanced] = useState(false);

  useAdoptPipelineModelOnce(() => Boolean(useTextureStore.getState().config.inputPath), store.setInputPath, TOOL_TAKES);

  useEffect(() => {
    let live = true;
    getCost('texture', 1)
      .then(({ data }) => {
        if (live && typeof data === 'number') setCost(data);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const pick = async () => {
    const picked = await pickModelFile(PRINT_MODEL_EXTENSIONS).catch(() => null);
    if (picked) store.setInputPath(picked.path, picked.name);
  };

  const start = () => {
    const block = textureStartBlock(token, useAuthStore.getState().user?.goldCoins, cost);
    if (block) {
      if (block.kind === 'warning') toast.warning(block.text);
      else toast.error(block.text);
      return;
    }
    void store.generate();
  };

  const chosen = config.maps.map(textureMapInfo);
  const percent = (x: number) => x.toFixed(2);

  const panel = (
    <>
      {config.inputPath && (
        <PanelSection
          title="模型信息"
          aside={<span className="text-xs text-gray-400">{modelExtension(config.inputPath).toUpperCase()}</span>}
        >
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
            <dt className="text-gray-400">名称</dt>
            <dd className="truncate text-gray-200">{modelName || '—'}</dd>
            <dt className="text-gray-400">已选贴图</dt>
            <dd className="text-gray-200">{config.maps.length} 种</dd>
            <dt className="text-gray-400">输出</dt>
            <dd className="text-gray-200">
              {config.resolution}px · {config.outputFormat.toUpperCase()}
            </dd>
          </dl>
        </PanelSection>
      )}
      <PanelSection title="贴图类型">
        <div className="grid grid-cols-2 gap-2">
          {TEXTURE_MAPS.map((m) => {
            const on = config.maps.includes(m.type);
            return (
              <button
                key={m.type}
                type="button"
                aria-pressed={on}
                disabled={running}
                onClick={() => store.toggleMap(m.type)}
                className={
                  'rounded-lg border px-2 py-1.5 text-left disabled:opacity-50 ' +
                  (on ? 'border-brand-500 bg-brand-500/10' : 'border-gray-800 bg-gray-950/40 hover:border-gray-700')
                }
              >
                <span className="mr-1 text-[10px] text-brand-300">{m.tag}</span>
                <span className="text-sm text-white">{m.short}</span>
                <span className="block text-[10px] text-gray-400">{m.description}</span>
              </button>
            );
          })}
        </div>
        {config.maps.length === 0 && <p className="mt-2 text-xs text-yellow-400">请至少选择一种贴图类型</p>}
      </PanelSection>
      <PanelSection title="分辨率">
        <div className="grid grid-cols-4 gap-1">
          {TEXTURE_RESOLUTIONS.map((r) => (
            <button
              key={r}
              type="button"
              aria-pressed={config.resolution === r}
              disabled={running}
              onClick={() => store.setResolution(r)}
              className={
                'rounded-lg border px-1 py-1 text-xs disabled:opacity-50 ' +
                (config.resolution === r
                  ? 'border-brand-500 bg-brand-500/10 text-white'
                  : 'border-gray-800 text-gray-300')
              }
            >
              {r}²
            </button>
          ))}
        </div>
      </PanelSection>
      <Select
        className="mb-3"
        label="输出格式"
        value={config.outputFormat}
        options={TEXTURE_FORMATS}
        disabled={running}
        onChange={store.setOutputFormat}
      />
      <PanelSection
        title="高级设置"
        aside={
          <button
            type="button"
            onClick={() => setAdvanced((a) => !a)}
            className="text-xs text-gray-400 hover:text-white"
          >
            {advanced ? '收起 ▲' : '展开 ▼'}
          </button>
        }
      >
        {advanced && (
          <>
            <label className="mb-3 block text-xs text-gray-300">
              BaseColor 基础颜色
              <span className="mt-1 flex gap-2">
                <input
                  type="color"
                  value={config.baseColor}
                  disabled={running}
                  onChange={(e) => store.setBaseColor(e.target.value)}
                />
                <input
                  type="text"
                  value={config.baseColor}
                  disabled={running}
                  onChange={(e) => store.setBaseColor(e.target.value)}
                  className="flex-1 rounded border border-gray-700 bg-gray-950 px-2 text-white"
                />
              </span>
            </label>
            <LabeledSlider
              label="RoughnessBase 粗糙度"
              shown={percent(config.roughnessBase)}
              value={config.roughnessBase}
              min={0}
              max={1}
              step={0.05}
              ends={['0', '1']}
              disabled={running}
              onChange={store.setRoughnessBase}
            />
            <LabeledSlider
              label="MetallicBase 金属度"
              shown={percent(config.metallicBase)}
              value={config.metallicBase}
              min={0}
              max={1}
              step={0.05}
              ends={['0', '1']}
              disabled={running}
              onChange={store.setMetallicBase}
            />
            <LabeledSlider
              label="AoStrength 环境遮蔽强度"
              shown={percent(config.aoStrength)}
              value={config.aoStrength}
              min={0}
              max={1}
              step={0.1}
              ends={['0', '1']}
              disabled={running}
              onChange={store.setAoStrength}
            />
          </>
        )}
      </PanelSection>
      <div className="mb-3 flex justify-between text-xs" data-testid="texture-cost">
        <span className="text-gray-400">本次预计消耗</span>
        <span className="text-amber-300">{cost === null ? '加载中…' : `🪙 ${cost} 金币`}</span>
      </div>
      {!token && <p className="mb-2 text-xs text-yellow-400">⚠ {SIGN_IN_FIRST}</p>}
      <div title={token ? undefined : SIGN_IN_FIRST}>
        <RunButtons
          label="开始生成纹理"
          busyLabel="生成中…"
          busy={running}
          disabled={!config.inputPath || running || !token || config.maps.length === 0}
          onRun={start}
          onReset={store.reset}
        />
      </div>
      <p className="mt-2 text-xs text-amber-300" data-testid="texture-mock-note">
        {TEXTURE_SIMULATION_NOTE}
      </p>
      {error && <p className="mt-2 text-xs text-red-400">{error}</p>}
      {status === 'success' && result && (
        <section
          className="mt-4 rounded-lg border border-green-500/40 bg-green-500/10 p-3"
          data-testid="texture-result"
        >
          <div className="mb-1 flex items-center gap-2">
            <span className="text-sm font-medium text-green-300">✓ 纹理生成完成</span>
            <EngineBadge engine={result.engine} />
          </div>
          <div className="mb-2 text-xs text-gray-400">耗时 {fmtSeconds(result.elapsed)}</div>
          <p className="mb-2 text-xs text-amber-300">{TEXTURE_SIMULATION_NOTE}</p>
          <div className="grid grid-cols-3 gap-2">
            {result.maps.map((m) => (
              <div key={m.type} className="rounded bg-gray-800 p-2 text-center text-xs text-gray-200">
                <div className="font-medium">{textureMapInfo(m.type).short}</div>
                <div className="text-gray-400">{textureMapInfo(m.type).short} 贴图</div>
              </div>
            ))}
          </div>
          <div className="mt-3 flex gap-2">
            <button
              type="button"
              disabled
              className="rounded bg-gray-800 px-2 py-1 text-xs text-gray-300 disabled:opacity-50"
            >
              打开结果文件夹
            </button>
            <button
              type="button"
              disabled
              className="rounded bg-gray-800 px-2 py-1 text-xs text-gray-300 disabled:opacity-50"
            >
              复制链接
            </button>
          </div>
        </section>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title="PBR 纹理生成（云端 AI）"
      subtitle="为 3D 模型生成 PBR 物理基渲染纹理贴图（漫反射/法线/粗糙度/金属度/环境遮蔽）"
      pipelinePath="/modeling/texture"
      pipelineModel={pageModel(null, config.inputPath, modelName)}
    >
      <ToolFileRow
        buttonLabel={config.inputPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        disabled={running}
        name={modelName}
        path={config.inputPath}
      />
      <ToolViewerArea
        panel={panel}
        busy={running ? { phase, progress, fallback: '分析模型 UV', belowPanel: true } : null}
        overlays={
          chosen.length > 0 && (
            <span
              className="absolute right-3 top-3 z-[5] rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-200"
              title={'已选贴图：' + chosen.map((m) => m.label).join('、')}
              data-testid="texture-maps-tag"
            >
              {chosen.map((m) => m.short).join(' · ')}
            </span>
          )
        }
      >
        <ToolModelView
          modelPath={config.inputPath}
          message="管线中暂无可用模型，请选择模型文件"
          hint="PBR 纹理生成支持 GLB / GLTF / OBJ / STL"
          onPick={() => void pick()}
        />
      </ToolViewerArea>
    </ToolPageFrame>
  );
}
