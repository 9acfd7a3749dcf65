// The multi-colour page: a model's parts coloured from a palette for an AMS feeder, named palettes,
// and the colour scheme as a JSON plan.
import { pageModel } from '../../components/tool/modelHandOver';
import { useState } from 'react';
import { EngineBadge } from '../../components/tool/EngineBadge';
import { ModelPreview } from '../../components/tool/ModelPreview';
import { PanelActions, ResetButton } from '../../components/tool/controls';
import { pickModelInto, PRINT_MODEL_EXTENSIONS } from '../../components/tool/modelInput';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { toast } from '../../services/feedback/toast';
import { downloadPlan } from '../../services/planExport';
import { normalizeHex, useMultiColorStore, type AmsSlots } from '../../stores/printing/useMultiColorStore';
import { chipTone } from '../../components/ui/tones';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/printing/multicolor';
const SLOTS: AmsSlots[] = [4, 8, 16];

const chip = (on: boolean) => 'rounded-md px-2 py-1 text-xs ' + chipTone(on);
const field = 'min-w-0 flex-1 rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white';
const minor = 'shrink-0 rounded-md bg-gray-800 px-2 py-1 text-xs text-gray-200 hover:bg-gray-700 disabled:opacity-50';

function Swatch({ color, title, size = 'h-5 w-5' }: { color: string; title?: string; size?: string }) {
  return (
    <span
      className={`inline-block shrink-0 rounded border border-gray-600 ${size}`}
      style={{ background: color }}
      title={title ?? color}
    />
  );
}

export default function MultiColorPage() {
  const store = useMultiColorStore();
  const { modelPath, modelName, colorParts, palette, savedPalettes, amsSlots, engine, error } = store;
  const [editing, setEditing] = useState<string | null>(null);
  // The editor's colour field and the palette's "添加" field show one and the same text.
  const [hexText, setHexText] = useState('');
  const [paletteName, setPaletteName] = useState('');

  const pick = async () => {
    if (await pickModelInto(store.setModelPath, PRINT_MODEL_EXTENSIONS)) void store.loadParts();
  };

  const addColor = () => {
    const hex = normalizeHex(hexText);
    if (!hex) return toast.warning('请输入有效的 HEX 颜色 (如 #ff5500)');
    if (palette.includes(hex)) return toast.info('该颜色已在调色板中');
    store.setPalette([...palette, hex]);
    setHexText('');
  };

  const savePalette = () => {
    const name = paletteName.trim();
    if (!name) return toast.warning('请输入调色板名称');
    store.savePalette(name);
    setPaletteName('');
    toast.success('调色板已保存');
  };

  const exportScheme = () => {
    if (colorParts.length === 0) return toast.warning('请先加载模型部件');
    downloadPlan({ modelName, amsSlots, parts: colorParts, palette }, modelName, 'color', '-scheme.json');
    toast.success('配色方案已导出');
  };

  const panel = (
    <>
      <PanelSection title="AMS 料仓">
        <div className="flex gap-1" role="group" aria-label="AMS 料仓">
          {SLOTS.map((n) => (
            <button
              key={n}
              type="button"
              aria-pressed={amsSlots === n}
              className={chip(amsSlots === n)}
              onClick={() => store.setAmsSlots(n)}
            >
              {n}色
            </button>
          ))}
        </div>
      </PanelSection>

      {error && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}

      {colorParts.length > 0 && (
        <PanelSection
          title={`部件颜色 (${colorParts.length})`}
          aside={
            <div className="flex items-center gap-1">
              <EngineBadge engine={engine} />
              <button type="button" className={minor} onClick={store.randomColorize}>
                随机
              </button>
              <button type="button" className={minor} onClick={store.gradientColorize}>
                梯度
              </button>
            </div>
          }
        >
          <ul className="max-h-64 space-y-1 overflow-y-auto" data-testid="color-parts">
            {colorParts.map((p) => (
              <li key={p.partId} className="rounded bg-gray-950 px-2 py-1 text-xs text-gray-300">
                <div className="flex items-center gap-2">
                  <Swatch color={p.color} />
                  <span className="min-w-0 flex-1 truncate">{p.partName}</span>
                  <span className="font-mono text-gray-500">{p.color}</span>
                  <button
                    type="button"
                    className={minor}
                    onClick={() => setEditing(editing === p.partId ? null : p.partId)}
                  >
                    {editing === p.partId ? '收起' : '编辑'}
                  </button>
                </div>
                {editing === p.partId && (
                  <div className="mt-2" data-testid="color-editor">
                    <p className="mb-1 text-gray-400">{`为「${p.partName}」选择颜色`}</p>
                    <div className="mb-2 grid grid-cols-6 gap-1">
                      {palette.slice(0, amsSlots * 2).map((c, i) => (
                        <button
                          key={c + i}
                          type="button"
                          aria-label={c}
                          className="h-6 rounded border border-gray-600"
                          style={{ background: c }}
                          onClick={() => {
                            store.setPartColor(p.partId, c);
                            setEditing(null);
                          }}
                        />
                      ))}
                    </div>
                    <div className="flex gap-1">
                      <input
                        className={field}
                        placeholder="#ff5500"
                        value={hexText}
                        onChange={(e) => setHexText(e.target.value)}
                      />
                      <button
                        type="button"
                        className={minor}
                        onClick={() => {
                          const hex = normalizeHex(hexText);
                          if (!hex) return;
                          store.setPartColor(p.partId, hex);
                          setEditing(null);
                        }}
                      >
                        应用
                      </button>
                    </div>
                  </div>
                )}
              </li>
            ))}
          </ul>
        </PanelSection>
      )}

      <PanelSection title="调色板">
        <div className="mb-2 flex flex-wrap gap-1" data-testid="palette">
          {palette.map((c, i) => (
            <Swatch key={c + i} color={c} />
          ))}
        </div>
        <div className="mb-2 flex gap-1">
          <input
            className={field}
            placeholder="#00ff88"
            aria-label="添加颜色"
            value={hexText}
            onChange={(e) => setHexText(e.target.value)}
          />
          <button type="button" className={minor} onClick={addColor}>
            添加
          </button>
        </div>
        <div className="mb-2 flex gap-1">
          <input
            className={field}
            placeholder="调色板名称"
            value={paletteName}
            onChange={(e) => setPaletteName(e.target.value)}
          />
          <button type="button" className={minor} onClick={savePalette}>
            保存
          </button>
        </div>
        {savedPalettes.length > 0 && (
          <ul className="space-y-1" data-testid="saved-palettes">
            {savedPalettes.map((sp) => (
              <li key={sp.id} className="flex items-center gap-2 rounded bg-gray-950 px-2 py-1 text-xs text-gray-300">
                <span className="min-w-0 flex-1 truncate">{sp.name}</span>
                <span className="flex gap-0.5">
                  {sp.colors.slice(0, 6).map((c, i) => (
                    <Swatch key={c + i} color={c} size="h-3 w-3" />
                  ))}
                </span>
                <button
                  type="button"
                  className={minor}
                  onClick={() => {
                    store.setPalette(sp.colors);
                    toast.info('已加载调色板: ' + sp.name);
                  }}
                >
                  加载
                </button>
                <button type="button" className={minor} onClick={() => store.removePalette(sp.id)}>
                  删除
                </button>
              </li>
            ))}
          </ul>
        )}
      </PanelSection>

      <PanelActions label="导出方案" disabled={colorParts.length === 0} onMain={exportScheme}>
        <ResetButton onClick={store.reset} />
      </PanelActions>
    </>
  );

  return (
    <ToolPageFrame
      title="多色配置"
      subtitle="为 3D 模型不同部件配置打印颜色，适配 AMS 多色供料系统"
      pipelinePath={PATH}
      pipelineModel={pageModel(null, modelPath, modelName)}
    >
      <ToolFileRow
        buttonLabel={modelPath ? '重新选择文件' : '选择文件'}
        onPick={() => void pick()}
        name={modelName}
        path={modelPath}
      />
      <ToolViewerArea panel={panel}>
        <ModelPreview path={modelPath} emptyTitle="选择模型文件开始配色" onPick={() => void pick()} />
      </ToolViewerArea>
      {colorParts.length > 0 && (
        <div className="flex flex-wrap items-center gap-2 text-sm text-gray-300" data-testid="color-preview">
          配色预览:
          {colorParts.map((p) => (
            <Swatch key={p.partId} color={p.color} title={`${p.partName}: ${p.color}`} />
          ))}
        </div>
      )}
    </ToolPageFrame>
  );
}
