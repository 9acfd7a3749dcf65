// The image pre-processing page: one operation at a time on a photo, locally through the bridge or paid in the cloud.
import { fmtSeconds } from '../../services/units';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useImagePreview } from '../../components/useImagePreview';
import { CropSelector } from '../../components/preprocess/CropSelector';
import { ImageLibraryPicker, type PickerWords } from '../../components/ImageLibraryPicker';
import { AlertBox } from '../../components/ui/AlertBox';
import { useLibraryThumbnails } from '../../components/preprocess/useLibraryThumbnails';
import { OPERATION_DEFAULTS, OperationEditor, hasControls } from '../../components/preprocess/OperationEditor';
import { PipelineActionBar } from '../../components/tool/PipelineActionBar';
import { CLOUD_IMAGE_OP_COST_TYPE, getCost } from '../../services/cloud/seedream';
import { toast } from '../../services/feedback/toast';
import { hasHost, selectFile } from '../../services/host';
import { openImage } from '../../services/downloadImage';
import { localFileExists } from '../../services/imageFiles';
import { useAuthStore } from '../../stores/useAuthStore';
import {
  PREPROCESS_OPERATIONS,
  operationLabel,
  useImagePreprocessStore,
  type ImageOperation,
} from '../../stores/concept/useImagePreprocessStore';
import { useImageLibraryStore, type ImageAsset } from '../../stores/assets/useImageLibraryStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import { useSettingsStore } from '../../stores/useSettingsStore';

const SOURCE_TAGS: Record<string, string> = {
  local_import: '导入',
  local_process: '本地处理',
  server_generate: 'AI生成',
};

/** The library picker of this page: local assets before the server's, a search over names and tags. */
const PICKER_WORDS: PickerWords = {
  title: '从图片库选择',
  lead: '',
  tabs: [
    ['all', '全部'],
    ['local', '本地资产'],
    ['ai', '服务器端'],
  ],
  searchPlaceholder: '搜索名称 / 标签…',
  searchesPrompt: false,
  empty: () => ['🗂️', '图片库暂无匹配的图片'],
  loading: '加载中…',
  tag: (item) => SOURCE_TAGS[item.source] ?? '',
  noPreview: '🖼️',
  closesOnOutsideClick: true,
  dialogClass: 'w-[720px]',
  gridClass: 'grid-cols-[repeat(auto-fill,minmax(120px,1fr))]',
};

const isWebAddress = (path: string) => /^https?:\/\//i.test(path);
const fileName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

type CloudOp = keyof typeof CLOUD_IMAGE_OP_COST_TYPE;
const CLOUD_OPS = Object.keys(CLOUD_IMAGE_OP_COST_TYPE) as CloudOp[];

const scoreColour = (v: number) => (v >= 80 ? 'text-green-400' : v >= 60 ? 'text-yellow-400' : 'text-red-400');

/** The natural size of a shown image, for the resize defaults and editor. */
function useNaturalSize(src: string | null) {
  const [size, setSize] = useState<{ src: string; width: number; height: number } | null>(null);
  useEffect(() => {
    if (!src) return;
    let live = true;
    const img = new Image();
    img.onload = () => live && setSize({ src, width: img.naturalWidth, height: img.naturalHeight });
    img.src = src;
    return () => {
      live = false;
    };
  }, [src]);
  return src && size?.src === src ? { width: size.width, height: size.height } : null;
}

function useCloudPrices(remote: boolean) {
  const [prices, setPrices] = useState<{ fetched: boolean; byType: Partial<Record<string, number>> }>({
    fetched: false,
    byType: {},
  });
  useEffect(() => {
    if (!remote) return;
    let live = true;
    void Promise.allSettled(CLOUD_OPS.map((op) => getCost(CLOUD_IMAGE_OP_COST_TYPE[op], 1))).then((answers) => {
      if (!live) return;
      const byType: Partial<Record<string, number>> = {};
      answers.forEach((a, i) => {
        if (a.status === 'fulfilled' && typeof a.value.data === 'number') byType[CLOUD_OPS[i]] = a.value.data;
      });
      setPrices({ fetched: true, byType });
    });
    return () => {
      live = false;
    };
  }, [remote]);
  return prices;
}

export default function ImagePreprocessPage() {
  const store = useImagePreprocessStore();
  const { status, inputPath, mode, baseMode, history, operations, logs, result, error } = store;
  const token = useAuthStore((s) => s.token);
  const goldCoins = useAuthStore((s) => s.user?.goldCoins);
  const simple = useSettingsStore((s) => s.settings.userMode) === 'simple';
  const sourceImage = usePipelineStore((s) => s.data.sourceImage);
  const [pickerOpen, setPickerOpen] = useState(false);
  useLibraryThumbnails(pickerOpen);
  const running = status === 'running';
  const local = mode === 'local';
  const prices = useCloudPrices(!local);
  const logRef = useRef<HTMLPreElement>(null);

  // An empty input takes the pipeline's source image: a web address as it is, a local file when it exists.
  useEffect(() => {
    if (!sourceImage || inputPath) return;
    if (isWebAddress(sourceImage)) {
      useImagePreprocessStore.getState().setInputPath(sourceImage);
      return;
    }
    let live = true;
    localFileExists(sourceImage)
      .then((there) => {
        if (live && there && !useImagePreprocessStore.getState().inputPath) {
          useImagePreprocessStore.getState().setInputPath(sourceImage);
        }
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [sourceImage, inputPath]);

  const chained = local && baseMode === 'chain' && history.length > 0;
  const basePath = chained ? history[history.length - 1].outputPath : inputPath;
  const baseTitle = chained ? `基准图预览（第 ${history.length} 步结果）` : '原图预览';
  const basePreview = useImagePreview(basePath).src;
  const baseSize = useNaturalSize(basePreview);
  const resultPreview = useImagePreview(result?.outputPath).src;
  const [hiddenResult, setHiddenResult] = useState<string | null>(null);

  // A resize takes the base image's size once it is known.
  const resizeSelected = operations.some((o) => o.type === 'resize');
  useEffect(() => {
    if (baseSize && resizeSelected) {
      useImagePreprocessStore.getState().updateOperation('resize', { width: baseSize.width, height: baseSize.height });
    }
  }, [baseSize?.width, baseSize?.height, resizeSelected]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [logs]);

  const estimate = useMemo(() => {
    if (local || !prices.fetched || operations.length === 0) return null;
    return operations.reduce((sum, op) => sum + (prices.byType[op.type] ?? 0), 0);
  }, [local, prices, operations]);

  const crop = operations.find((o) => o.type === 'crop');
  const cropActive = local && !!crop && !running && !!basePreview;

  const pickFile = async () => {
    const path = await selectFile([{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'tiff'] }]);
    if (path) useImagePreprocessStore.getState().setInputPath(path);
  };

  const pickFromLibrary = async (item: ImageAsset) => {
    setPickerOpen(false);
    const preprocess = useImagePreprocessStore.getState();
    if (!local) {
      const address = item.remoteUrl || item.localPath;
      if (!address) toast.error('该图片无有效地址，无法用于云端处理');
      else preprocess.setInputPath(address);
      return;
    }
    let path = item.localPath;
    if (!path && item.remoteUrl) {
      toast.info('正在下载所选图片到本地…');
      if (!(await useImageLibraryStore.getState().downloadToLocal(item.id))) return;
      path = useImageLibraryStore.getState().images.find((i) => i.id === item.id)?.localPath ?? '';
    }
    if (!path) toast.error('该图片没有本地文件，无法用于本地处理');
    else preprocess.setInputPath(path);
  };

  const clickCard = (type: string) => {
    const preprocess = useImagePreprocessStore.getState();
    if (operations.some((o) => o.type === type)) {
      preprocess.removeOperation(type);
      return;
    }
    const defaults: ImageOperation = { ...OPERATION_DEFAULTS[type] };
    if (type === 'resize' && baseSize) Object.assign(defaults, baseSize);
    preprocess.toggleOperation(defaults);
  };

  const applyPreset = () => {
    const preprocess = useImagePreprocessStore.getState();
    preprocess.clearOperations();
    preprocess.toggleOperation({ ...OPERATION_DEFAULTS[local ? 'remove_bg' : 'upscale'] });
    toast.success('已应用 AI 生成预处理推荐操作');
  };

  const start = () => {
    if (!local) {
      if (!token) {
        toast.warning('请先登录后使用云端 AI 功能');
        return;
      }
      if (estimate !== null && (goldCoins ?? 0) < estimate) {
        toast.error('金币余额不足，请充值后继续');
        return;
      }
    }
    void useImagePreprocessStore.getState().startProcess();
  };

  let cost: string;
  if (local) cost = '免费 · 本地离线处理';
  else if (!token) cost = '⚠ 请先登录后使用云端 AI 功能';
  else if (operations.length === 0) cost = '云端处理按操作次数消耗金币';
  else if (estimate !== null) {
    cost = `预计消耗 ${estimate} 金币`;
    if (operations.length > 1) {
      cost +=
        '（' + operations.map((o) => `${operationLabel(o.type)} ${prices.byType[o.type] ?? '?'}`).join(' + ') + '）';
    }
  } else cost = '消耗金币（以实际扣费为准）';

  const cards = PREPROCESS_OPERATIONS.filter((op) => (local ? op.local : op.remote));
  const editors = operations.filter((o) => hasControls(o.type));
  const showParams = operations.some(
    (o) => PREPROCESS_OPERATIONS.find((p) => p.type === o.type)?.local || o.type === 'style_transfer',
  );
  const startDisabled = running || !inputPath || operations.length === 0 || (!local && !token);

  let preview;
  if (cropActive && crop) {
    preview = {
      title: baseTitle,
      hint: '✂️ 拖拽框选裁剪区域 · 拖动边角/内部可微调',
      body: (
        <CropSelector
          src={basePreview!}
          rect={{
            x: Number(crop.x) || 0,
            y: Number(crop.y) || 0,
            width: Number(crop.width) || 0,
            height: Number(crop.height) || 0,
          }}
          disabled={running}
          onChange={(r) => useImagePreprocessStore.getState().updateOperation('crop', { ...r })}
        />
      ),
    };
  } else if (status === 'completed' && result?.outputPath) {
    preview = {
      title: '处理结果',
      body:
        resultPreview && hiddenResult !== resultPreview ? (
          <img
            src={resultPreview}
            alt="处理结果"
            data-testid="result-preview"
            className="h-full w-full object-contain"
            onError={() => setHiddenResult(resultPreview)}
          />
        ) : null,
    };
  } else if (basePreview) {
    preview = {
      title: baseTitle,
      body: <img src={basePreview} alt={baseTitle} className="h-full w-full object-contain" />,
    };
  } else {
    preview = { title: baseTitle, body: <span className="text-sm text-gray-500">选择图片后预览</span> };
  }

  const barColour = status === 'failed' ? 'bg-red-500' : status === 'completed' ? 'bg-green-500' : 'bg-brand-500';
  const button = (active: boolean) =>
    'rounded-lg border px-3 py-1.5 text-sm disabled:opacity-50 ' +
    (active ? 'border-brand-400 bg-brand-600/20 text-white' : 'border-gray-700 text-gray-300 hover:bg-gray-800');

  return (
    <div className="flex flex-col gap-4 p-6 text-gray-200">
      <div>
        <h1 className="text-xl font-bold text-white">图片处理</h1>
        <p className="text-sm text-gray-400">
          {local ? '本地基础调整 · 本地引擎离线处理 · 免费实时' : '云端 AI 处理 · 大模型高级能力 · 消耗金币'}
        </p>
      </div>
      <div className="flex gap-2">
        <button type="button" disabled={running} className={button(local)} onClick={() => store.setMode('local')}>
          💻 本地处理（离线）
        </button>
        <button type="button" disabled={running} className={button(!local)} onClick={() => store.setMode('remote')}>
          ☁️ 云端 AI 处理
        </button>
      </div>
      <p className="text-xs text-gray-500">
        {local
          ? '本地处理专注基础调整（裁剪 / 缩放 / 旋转 / 亮度 / 对比度 / 锐化 / 降噪 / 智能增强 / 去背景 / 超分放大），纯本地运算无需金币；去背景用 GrabCut 前景分割，超分放大用 Lanczos 插值，均为经典图像算法。'
          : '云端 AI 专注需要大模型的能力（人脸增强 / 超分放大 / 风格转换 / 深度修复），每项消耗金币；超分放大也可在本地免费完成，基础调整与去背景请在本地完成。'}
      </p>

      <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
        <div className="flex flex-col gap-4">
          <section className="space-y-2 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
            <h2 className="text-sm font-semibold">输入图片</h2>
            <div className="flex items-center gap-2">
              <div
                className="flex min-w-0 flex-1 items-center gap-2 rounded-lg bg-gray-800 px-3 py-1.5 text-sm"
                data-testid="input-name"
              >
                {isWebAddress(inputPath) && (
                  <span
                    title="此图片在云端，本地处理时会自动下载到本地"
                    className="rounded bg-sky-700 px-1 text-[10px]"
                  >
                    云端图片
                  </span>
                )}
                <span className="truncate">{inputPath ? fileName(inputPath) : '未选择图片'}</span>
              </div>
              <button type="button" disabled={running} className={button(false)} onClick={() => void pickFile()}>
                选择
              </button>
              <button
                type="button"
                disabled={running}
                title="从资产管理的图片库中选择"
                className={button(false)}
                onClick={() => setPickerOpen(true)}
              >
                图片库
              </button>
            </div>
          </section>

          {local && (
            <section className="space-y-2 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
              <h2 className="text-sm font-semibold">处理基准</h2>
              <div className="grid grid-cols-2 gap-2">
                <button
                  type="button"
                  disabled={running}
                  className={button(baseMode === 'original')}
                  onClick={() => store.setBaseMode('original')}
                >
                  🖼️ 原图操作
                  <span className="block text-[11px] text-gray-500">始终基于最初选择的原图，每步互不影响</span>
                </button>
                <button
                  type="button"
                  disabled={running}
                  className={button(baseMode === 'chain')}
                  onClick={() => store.setBaseMode('chain')}
                >
                  🔗 连续操作
                  <span className="block text-[11px] text-gray-500">基于上一次处理结果继续，多步效果累积</span>
                </button>
              </div>
              <p className="text-xs text-gray-400">下次处理基于：{chained ? `第 ${history.length} 步结果` : '原图'}</p>
              {history.length > 0 && (
                <div className="flex items-center gap-2 rounded-lg bg-gray-800/60 p-2 text-xs">
                  <span className="flex-1" data-testid="history-steps">
                    {`已完成 ${history.length} 步：` +
                      history
                        .map((h, i) => `${i + 1}.${h.operations.map((o) => operationLabel(o.type)).join('+')}`)
                        .join(' → ')}
                  </span>
                  <button
                    type="button"
                    disabled={running}
                    className={button(false)}
                    onClick={() => store.undoLastStep()}
                  >
                    ↩ 撤销上一步
                  </button>
                </div>
              )}
            </section>
          )}

          <section className="space-y-2 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
            <div className="flex items-center justify-between">
              <h2 className="text-sm font-semibold">处理操作</h2>
              <button
                type="button"
                disabled={running}
                title="一键设置 AI 3D 生成所需的推荐预处理操作"
                className={button(false)}
                onClick={applyPreset}
              >
                ✨ AI 预处理预设
              </button>
            </div>
            <div className="grid grid-cols-3 gap-2">
              {cards.map((op) => {
                const selected = operations.some((o) => o.type === op.type);
                const price = prices.byType[op.type];
                return (
                  <button
                    key={op.type}
                    type="button"
                    disabled={running}
                    aria-pressed={selected}
                    data-testid={'op-' + op.type}
                    className={
                      'flex flex-col items-start gap-0.5 rounded-lg border p-2 text-left disabled:opacity-50 ' +
                      (selected ? 'border-brand-400 bg-brand-600/20' : 'border-gray-700 hover:bg-gray-800')
                    }
                    onClick={() => clickCard(op.type)}
                  >
                    <span className="text-sm">{op.icon + ' ' + op.label}</span>
                    {!local && price !== undefined && (
                      <span className="text-[11px] text-amber-300">{`⚡ ${price} 金币`}</span>
                    )}
                    <span className="text-[11px] text-gray-500">{op.desc}</span>
                  </button>
                );
              })}
            </div>
            {operations.length > 0 && (
              <p className="text-xs text-gray-400">
                {'当前操作: ' + operations.map((o) => operationLabel(o.type)).join(' → ')}
              </p>
            )}
            {showParams && editors.length > 0 && (
              <div className="space-y-2">
                <h3 className="text-xs font-semibold text-gray-300">操作参数</h3>
                {editors.map((op) => (
                  <OperationEditor
                    key={op.type}
                    op={op}
                    baseSize={baseSize}
                    disabled={running}
                    onChange={(fields) => store.updateOperation(op.type, fields)}
                  />
                ))}
              </div>
            )}
          </section>

          {!simple && (
            <section className="space-y-2 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
              <h2 className="text-sm font-semibold">输出配置</h2>
              <label className="flex items-center gap-2 text-xs">
                输出质量 {store.quality}%
                <input
                  type="range"
                  min={10}
                  max={100}
                  value={store.quality}
                  disabled={running}
                  onChange={(e) => store.setQuality(Number(e.target.value))}
                />
              </label>
              <div className="flex gap-1">
                {(['png', 'jpg', 'webp'] as const).map((f) => (
                  <button
                    key={f}
                    type="button"
                    disabled={running}
                    className={button(store.outputFormat === f)}
                    onClick={() => store.setOutputFormat(f)}
                  >
                    {f.toUpperCase()}
                  </button>
                ))}
              </div>
            </section>
          )}

          <section className="space-y-2 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
            <p className="text-xs text-gray-400" data-testid="cost-line">
              费用：{cost}
            </p>
            <div className="flex gap-2">
              <button
                type="button"
                disabled={startDisabled}
                title={!local && !token ? '请先登录后使用云端 AI 功能' : undefined}
                className="flex-1 rounded-lg bg-brand-600 py-2 text-sm font-semibold text-white disabled:opacity-50"
                onClick={start}
              >
                {running ? '处理中…' : local ? '🚀 本地处理' : '☁️ 云端处理'}
              </button>
              {running && (
                <button type="button" className={button(false)} onClick={() => store.cancelProcess()}>
                  取消
                </button>
              )}
              {!running && status !== 'idle' && (
                <button type="button" className={button(false)} onClick={() => store.reset()}>
                  重置
                </button>
              )}
            </div>
            <h3 className="text-xs font-semibold text-gray-300">处理日志</h3>
            <pre
              ref={logRef}
              className="h-32 overflow-y-auto rounded-lg bg-gray-950 p-2 font-mono text-[11px] text-gray-400"
              data-testid="process-log"
            >
              {logs.length > 0 ? logs.join('\n') : '等待处理…'}
            </pre>
          </section>
        </div>

        <div className="flex flex-col gap-4">
          <section className="space-y-2 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
            <div className="flex items-center justify-between">
              <h2 className="text-sm font-semibold" data-testid="preview-title">
                {preview.title}
              </h2>
              {preview.hint && <span className="text-[11px] text-gray-500">{preview.hint}</span>}
            </div>
            <div className="flex aspect-video items-center justify-center overflow-hidden rounded-lg bg-gray-950">
              {preview.body}
            </div>
          </section>

          {status !== 'idle' && (
            <section className="space-y-1 rounded-xl border border-gray-800 bg-gray-900/60 p-4 text-sm">
              <div className="flex justify-between">
                <span data-testid="current-phase">{store.currentPhase}</span>
                <span>{store.progress}%</span>
              </div>
              <div className="h-2 overflow-hidden rounded-full bg-gray-800">
                <div className={'h-full ' + barColour} style={{ width: store.progress + '%' }} />
              </div>
              {(store.totalSteps ?? 0) > 0 && (
                <p className="text-xs text-gray-500">{`步骤 ${store.currentStep ?? 0}/${store.totalSteps}`}</p>
              )}
            </section>
          )}

          {status === 'completed' && result?.qualityScore && (
            <section className="space-y-1 rounded-xl border border-gray-800 bg-gray-900/60 p-4 text-sm">
              <h2 className="font-semibold">质量评分</h2>
              <div className="grid grid-cols-4 gap-2 text-center">
                {(
                  [
                    ['清晰度', result.qualityScore.sharpness],
                    ['亮度', result.qualityScore.brightness],
                    ['对比度', result.qualityScore.contrast],
                    ['综合', result.qualityScore.overall],
                  ] as [string, number][]
                ).map(([label, v]) => (
                  <div key={label}>
                    <p className={'text-lg font-bold ' + scoreColour(v)}>{Math.round(v)}</p>
                    <p className="text-xs text-gray-500">{label}</p>
                  </div>
                ))}
              </div>
            </section>
          )}
          {status === 'completed' && result && result.elapsed > 0 && (
            <p className="text-xs text-gray-400" data-testid="result-size">
              {`耗时 ${fmtSeconds(result.elapsed)} | ${result.outputSize.width}×${result.outputSize.height}`}
            </p>
          )}
          {status === 'completed' && result && (
            <div className="flex gap-2">
              <button type="button" className={button(false)} onClick={() => void openImage(result.outputPath)}>
                打开文件
              </button>
              <button
                type="button"
                disabled={store.savedToLibrary}
                className={button(false)}
                onClick={() => void store.saveResultToLibrary()}
              >
                {store.savedToLibrary ? '✓ 已保存到图片库' : '保存到图片库'}
              </button>
            </div>
          )}
          {status === 'failed' && error && <AlertBox testId="process-error">{error}</AlertBox>}
        </div>
      </div>

      {!hasHost() && (
        <p className="rounded-lg bg-yellow-900/30 p-2 text-xs text-yellow-300">
          当前为浏览器模式：本地处理需要桌面客户端连接本地引擎，云端处理可直接使用。
        </p>
      )}
      <PipelineActionBar currentPath="/concept/image-preprocess" />
      {pickerOpen && (
        <ImageLibraryPicker
          words={{
            ...PICKER_WORDS,
            lead: local
              ? '本地处理：选择服务器端资产时将自动下载到本地后再处理'
              : '云端处理：可直接使用服务器端资产，或上传本地资产处理',
          }}
          badge={(item) =>
            local &&
            item.source === 'server_generate' &&
            !item.localPath && (
              <span className="absolute right-1 top-1 rounded bg-amber-500 px-1 text-[10px] text-gray-950">需下载</span>
            )
          }
          itemTestId="picker-item"
          onPick={(item) => void pickFromLibrary(item)}
          onClose={() => setPickerOpen(false)}
        />
      )}
    </div>
  );
}
