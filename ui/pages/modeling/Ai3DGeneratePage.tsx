/**
 * AI 3D generation: one photo, up to eight views of one object, or a short text becomes a model in
 * the cloud. The page adds to the store the form, the uploads (counted, so the start waits for every
 * one), the price and balance checks, the preview and the next steps. The store follows its task on
 * its own, so the page only shows it: a generation left running is there again when the page opens.
 */
import { pageModel } from '../../components/tool/modelHandOver';
import { useEffect, useRef, useState } from 'react';
import { useLocation } from 'react-router-dom';
import { Ai3DViewerPane } from '../../components/Ai3DViewerPane';
import { coinText, PageHeader, useUnitPrice } from '../../components/ai/aiImage';
import { FileUpload } from '../../components/FileUpload';
import { PipelineActionBar } from '../../components/tool/PipelineActionBar';
import type { Ai3DMode } from '../../services/cloud/seedream';
import { uploadImage } from '../../services/cloud/upload';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { formEpoch } from '../../stores/formOwner';
import { useAi3DStore } from '../../stores/modeling/useAi3DStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { useSettingsStore } from '../../stores/useSettingsStore';
import {
  AI3D_COST_MODEL_TYPE,
  AI3D_MODES,
  AI3D_QUALITY_PRESETS,
  AI3D_TIME_HINTS,
  AI3D_VIEW_SLOTS,
  clampFaceCount,
  EXAMPLE_PROMPTS,
  exampleLabel,
  FACE_COUNT,
  faceCountLabel,
  GENERATE_TYPES,
  NEXT_STEPS,
  OUTPUT_FORMATS,
  POLYGON_TYPES,
  TEXT_TO_3D_PROMPT_MAX,
  type PresetKey,
} from './ai3dOptions';
import { AlertBox } from '../../components/ui/AlertBox';
import { Select } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';

const PAGE_PATH = '/modeling/ai-generate';
const SIGN_IN_FIRST = '请先登录后使用云端 AI 功能';

const label = 'mb-1.5 block text-xs font-medium text-gray-300';
const LABEL_LOOK = 'text-xs font-medium text-gray-300';
const select = 'w-full rounded-lg border border-gray-700 bg-gray-950 px-2 py-1.5 text-sm text-gray-100';

/** Counts uploads under way: the start waits until every one of them has ended. */
function useUploadCount() {
  const [count, setCount] = useState(0);
  const track = async <T,>(work: () => Promise<T>): Promise<T> => {
    setCount((n) => n + 1);
    try {
      return await work();
    } finally {
      setCount((n) => n - 1);
    }
  };
  return { uploading: count > 0, track };
}

/** A drop-down list of (value, label) choices. */

function presetParams(key: PresetKey) {
  const { faceCount, enablePBR, outputFormat } = AI3D_QUALITY_PRESETS.find((p) => p.key === key)!;
  return { faceCount, enablePBR, outputFormat };
}

export default function Ai3DGeneratePage() {
  const location = useLocation();
  const store = useAi3DStore();
  const {
    mode,
    params,
    inputImageUrl,
    currentTask,
    modelUrl,
    status,
    progress,
    error,
    uploadedViews,
    uploadedCount,
    generateMode,
    cancelling,
  } = store;
  const { setMode, setParams, setInputImage, createTask, cancelCurrentTask, setViewImage, removeViewImage, reset } =
    useAi3DStore.getState();
  const user = useAuthStore((s) => s.user);
  const token = useAuthStore((s) => s.token);
  const simple = useSettingsStore((s) => s.settings.userMode) === 'simple';

  const handed = (location.state as { imageUrl?: string } | null)?.imageUrl;
  const [preview, setPreview] = useState<string | null>(handed ?? null);
  const [preset, setPreset] = useState<PresetKey>('quality');
  const price = useUnitPrice(AI3D_COST_MODEL_TYPE[mode]);
  const [collapsed, setCollapsed] = useState(false);
  // The face count as typed, while the field is being edited.
  const [faceDraft, setFaceDraft] = useState<string | null>(null);
  const { uploading, track } = useUploadCount();
  const pickSeq = useRef(0);
  const busy = status === 'loading';

  // The object URL of a picked photo belongs to this page: released when replaced or when leaving.
  const ownPreview = useRef<string | null>(null);
  const showPreview = (url: string | null, own = false) => {
    if (ownPreview.current) URL.revokeObjectURL(ownPreview.current);
    ownPreview.current = own ? url : null;
    setPreview(url);
  };
  useEffect(() => {
    const owned = ownPreview;
    return () => {
      if (owned.current) URL.revokeObjectURL(owned.current);
    };
  }, []);

  useEffect(() => {
    if (handed) setInputImage(handed);
  }, [handed, setInputImage]);

  useEffect(() => {
    if (simple) setParams(presetParams(preset));
  }, [simple, preset, setParams]);

  // A change of user empties the form (the store resets itself); the photo shown here goes with it.
  const userId = user?.userId;
  const seenEpoch = useRef(formEpoch());
  useEffect(() => {
    if (seenEpoch.current === formEpoch()) return;
    seenEpoch.current = formEpoch();
    pickSeq.current++;
    showPreview(null);
  }, [userId]);

  // An upload's address belongs to the form it was picked for: after a change of user it lands nowhere.
  const pickInput = (files: File[]) => {
    const file = files[0];
    if (!file) return;
    const seq = ++pickSeq.current;
    const epoch = formEpoch();
    showPreview(URL.createObjectURL(file), true);
    setInputImage('');
    void track(async () => {
      try {
        const { data } = await uploadImage(file, { sensitive: true });
        if (seq === pickSeq.current && epoch === formEpoch()) setInputImage(data.url);
      } catch (e) {
        if (seq !== pickSeq.current || epoch !== formEpoch()) return;
        toast.error('图片上传失败: ' + messageOf(e));
        showPreview(null);
      }
    });
  };

  const pickView = (key: string, files: File[]) => {
    const file = files[0];
    if (!file) return;
    const epoch = formEpoch();
    void track(async () => {
      try {
        const { data } = await uploadImage(file, { sensitive: true });
        if (epoch === formEpoch()) setViewImage(key, data.url);
      } catch (e) {
        if (epoch !== formEpoch()) return;
        toast.error('图片上传失败: ' + messageOf(e));
      }
    });
  };

  const start = async () => {
    if (uploading) {
      toast.warning('图片正在上传，请稍候…');
      return;
    }
    if (!useAuthStore.getState().token) {
      toast.warning(SIGN_IN_FIRST);
      return;
    }
    const balance = useAuthStore.getState().user?.goldCoins ?? 0;
    if (price !== null && balance < price) {
      toast.error('金币余额不足，请充值后继续');
      return;
    }
    await createTask();
  };

  const leaveFaceField = () => {
    if (faceDraft === null) return;
    const n = clampFaceCount(faceDraft);
    setFaceDraft(null);
    if (n !== params.faceCount) setParams({ faceCount: n });
  };

  const lowPoly = params.generateType === 'LowPoly';
  const geometry = params.generateType === 'Geometry';
  const buttonText = uploading
    ? '图片上传中…'
    : busy
      ? `生成中 ${progress}%（预计约 3 分钟）`
      : mode === 'multi_view_to_3d' && uploadedCount >= 2
        ? '多视图 3D 建模'
        : mode === 'multi_view_to_3d' && uploadedCount === 1
          ? '开始 3D 建模'
          : '开始生成';

  const inputImage = preview || inputImageUrl;

  return (
    <div className="mx-auto flex max-w-7xl flex-col gap-4" data-testid="ai3d-page">
      <PageHeader title="AI 3D 生成" subtitle="调用服务端3D API 将图片/文本转换为高质量 3D 模型" />

      <div className="flex gap-3">
        {AI3D_MODES.filter((m) => !simple || m.simple).map((m) => (
          <button
            key={m.key}
            type="button"
            disabled={busy}
            aria-pressed={mode === m.key}
            onClick={() => setMode(m.key as Ai3DMode)}
            className={
              'flex flex-col rounded-lg border px-4 py-2 text-left disabled:opacity-50 ' +
              (mode === m.key
                ? 'border-brand-500 bg-brand-500/10 text-white'
                : 'border-gray-700 text-gray-300 hover:border-gray-500')
            }
          >
            <span className="text-sm font-medium">{m.label}</span>
            <span className="text-xs text-gray-400">{m.description}</span>
          </button>
        ))}
      </div>

      <div className="ai3d-area relative h-[720px] min-h-[24rem] overflow-hidden rounded-xl border border-gray-800 bg-gray-900">
        <Ai3DViewerPane
          modelUrl={modelUrl}
          outputFormat={params.outputFormat}
          busy={busy}
          status={status}
          progress={progress}
        />

        <aside
          className={
            'absolute bottom-3 left-3 top-3 z-20 flex w-[340px] transition-transform duration-300 ' +
            (collapsed ? '-translate-x-[calc(100%-2rem)]' : '')
          }
          data-testid="ai3d-panel"
          data-folded={collapsed ? 'true' : 'false'}
        >
          <div className="min-h-[600px] flex-1 space-y-4 overflow-y-auto rounded-xl border border-gray-700 bg-gray-950/95 p-4 shadow-xl">
            {mode === 'image_to_3d' && (
              <div>
                <span className={label}>输入图片</span>
                {inputImage ? (
                  <div className="group relative aspect-square overflow-hidden rounded-lg border border-gray-700 bg-gray-900">
                    <img src={inputImage} alt="输入图片" className="h-full w-full object-contain" />
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => {
                        ++pickSeq.current;
                        showPreview(null);
                        setInputImage('');
                      }}
                      className="absolute inset-x-0 bottom-0 hidden bg-black/70 py-1.5 text-sm text-white group-hover:block"
                    >
                      更换图片
                    </button>
                  </div>
                ) : (
                  <FileUpload onFilesSelected={pickInput} placeholder="上传一张图片" disabled={busy} />
                )}
              </div>
            )}

            {mode === 'text_to_3d' && (
              <div>
                <label htmlFor="ai3d-prompt" className={label}>
                  文本描述 <span className="font-normal text-gray-500">(极速版，支持中英文描述)</span>
                </label>
                <textarea
                  id="ai3d-prompt"
                  rows={4}
                  maxLength={TEXT_TO_3D_PROMPT_MAX}
                  disabled={busy}
                  className={select}
                  placeholder="描述你想要生成的 3D 模型，尽量包含物体类型、外观特征、风格等关键信息…"
                  value={params.prompt ?? ''}
                  onChange={(e) => setParams({ prompt: e.target.value.slice(0, TEXT_TO_3D_PROMPT_MAX) })}
                />
                <div className="mt-1 flex justify-between text-xs text-gray-500">
                  <span>提示词示例（点击填入）：</span>
                  <span>{`${(params.prompt ?? '').length}/${TEXT_TO_3D_PROMPT_MAX}`}</span>
                </div>
                <div className="mt-1 flex flex-wrap gap-1.5">
                  {EXAMPLE_PROMPTS.map((text) => (
                    <button
                      key={text}
                      type="button"
                      disabled={busy}
                      title={text}
                      className="rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-300 hover:bg-gray-700"
                      onClick={() => setParams({ prompt: text })}
                    >
                      {exampleLabel(text)}
                    </button>
                  ))}
                </div>
              </div>
            )}

            {mode === 'multi_view_to_3d' && (
              <div>
                <div className="mb-2 flex flex-wrap items-center gap-1.5 text-xs">
                  <span className="rounded bg-brand-500/15 px-1.5 py-0.5 text-brand-300">v3.1（8视角，推荐）</span>
                  <span className="rounded bg-gray-800 px-1.5 py-0.5 text-gray-300">
                    {generateMode === 'multi_view_to_3d' ? '多视图融合' : '单图模式'}
                  </span>
                  <span className="text-gray-400">{`${uploadedCount} / 8 已上传`}</span>
                </div>
                <p className="mb-2 text-xs text-gray-400">
                  {uploadedCount === 0
                    ? '上传正图（必填）后可直接生成3D模型，上传 2 张以上开启多视图融合'
                    : uploadedCount === 1
                      ? '当前仅上传正图，将使用专业版单图模式生成3D模型'
                      : `已上传 ${uploadedCount} 张视图，将使用多视图融合模式生成更高精度模型`}
                </p>
                <div className="grid grid-cols-4 gap-2">
                  {AI3D_VIEW_SLOTS.map((slot) => (
                    <div key={slot.key} className="flex flex-col gap-1" data-testid={'view-' + slot.key}>
                      <span className="text-[11px] text-gray-400">
                        {slot.label}
                        {slot.required && <span className="text-red-400">*</span>}
                      </span>
                      {uploadedViews[slot.key] ? (
                        <div className="group relative aspect-square overflow-hidden rounded border border-gray-700">
                          <img src={uploadedViews[slot.key]} alt={slot.label} className="h-full w-full object-cover" />
                          <button
                            type="button"
                            disabled={busy}
                            className="absolute inset-x-0 bottom-0 hidden bg-black/70 text-[11px] text-white group-hover:block"
                            onClick={() => removeViewImage(slot.key)}
                          >
                            更换
                          </button>
                        </div>
                      ) : (
                        <FileUpload
                          compact
                          placeholder="+"
                          disabled={busy}
                          onFilesSelected={(files) => pickView(slot.key, files)}
                        />
                      )}
                    </div>
                  ))}
                </div>
                {uploadedCount > 0 && !busy && !uploading && (
                  <button type="button" className="mt-2 text-xs text-red-400 hover:text-red-300" onClick={reset}>
                    清空所有视图
                  </button>
                )}
              </div>
            )}

            <div className="space-y-3">
              <div className="text-sm font-medium text-white">生成参数</div>
              {simple ? (
                <div className="grid grid-cols-2 gap-2">
                  {AI3D_QUALITY_PRESETS.map((p) => (
                    <button
                      key={p.key}
                      type="button"
                      disabled={busy}
                      aria-pressed={preset === p.key}
                      onClick={() => {
                        setPreset(p.key);
                        setParams(presetParams(p.key));
                      }}
                      className={
                        'rounded-lg border p-2 text-left ' +
                        (preset === p.key
                          ? 'border-brand-500 bg-brand-500/10'
                          : 'border-gray-700 hover:border-gray-500')
                      }
                    >
                      <div className="flex justify-between text-sm text-white">
                        {p.label}
                        {preset === p.key && <span>✓</span>}
                      </div>
                      <div className="text-[11px] text-gray-400">{p.description}</div>
                    </button>
                  ))}
                </div>
              ) : (
                <>
                  <Select
                    label="输出格式"
                    labelClassName={LABEL_LOOK}
                    value={params.outputFormat || 'glb'}
                    options={OUTPUT_FORMATS.map(([key, text]) => ({ key, label: text }))}
                    disabled={busy}
                    onChange={(outputFormat) => setParams({ outputFormat })}
                  />
                  {mode !== 'text_to_3d' && (
                    <div>
                      <span className={label}>模型版本</span>
                      <div className="rounded-lg border border-gray-700 px-2 py-1.5 text-sm text-gray-200">
                        v3.1（推荐）<span className="ml-2 text-xs text-gray-500">最新版本，更高精度与细节质量</span>
                      </div>
                    </div>
                  )}
                  {mode === 'image_to_3d' && (
                    <Select
                      label="生成类型"
                      labelClassName={LABEL_LOOK}
                      value={params.generateType}
                      options={GENERATE_TYPES.map((t) => ({ key: t.value, label: t.label }))}
                      disabled={busy}
                      onChange={(generateType) => {
                        if (generateType === 'Geometry' && params.enablePBR) {
                          setParams({ generateType, enablePBR: false });
                          toast.info('白模模式不生成纹理，已自动关闭 PBR 材质');
                        } else setParams({ generateType });
                      }}
                      hint={
                        <>
                          {GENERATE_TYPES.find((t) => t.value === params.generateType)?.description}
                          {params.generateType === 'Sketch' && (
                            <span className="mt-1 block rounded bg-amber-500/10 p-2 text-xs text-amber-300">
                              📝 草图模式：请上传黑白线稿/草图作为输入图片，AI
                              将根据线稿结构生成立体模型。线条越清晰，生成效果越好。
                            </span>
                          )}
                        </>
                      }
                    />
                  )}
                  {mode === 'image_to_3d' && lowPoly && (
                    <Select
                      label="多边形类型"
                      labelClassName={LABEL_LOOK}
                      value={params.polygonType ?? 'triangle'}
                      options={POLYGON_TYPES.map(([key, text]) => ({ key, label: text }))}
                      disabled={busy}
                      onChange={(v) => setParams({ polygonType: v as 'triangle' | 'quadrilateral' })}
                    />
                  )}
                  {mode !== 'text_to_3d' && (
                    <div>
                      <span className={label}>面数 (FaceCount)</span>
                      <div className="mb-1.5 flex flex-wrap gap-1">
                        {FACE_COUNT.quick.map((n) => (
                          <button
                            key={n}
                            type="button"
                            disabled={busy || lowPoly}
                            onClick={() => setParams({ faceCount: n })}
                            className={
                              'rounded px-2 py-0.5 text-xs disabled:opacity-40 ' +
                              ((params.faceCount ?? FACE_COUNT.default) === n
                                ? 'bg-brand-600 text-white'
                                : 'bg-gray-800 text-gray-300')
                            }
                          >
                            {faceCountLabel(n)}
                          </button>
                        ))}
                      </div>
                      <input
                        type="number"
                        aria-label="面数"
                        className={select}
                        min={FACE_COUNT.min}
                        max={FACE_COUNT.max}
                        step={FACE_COUNT.step}
                        disabled={busy || lowPoly}
                        value={faceDraft ?? String(params.faceCount ?? FACE_COUNT.default)}
                        onChange={(e) => {
                          setFaceDraft(e.target.value);
                          if (/^-?\d+$/.test(e.target.value.trim()))
                            setParams({ faceCount: parseInt(e.target.value, 10) });
                        }}
                        onBlur={leaveFaceField}
                      />
                      <span className="mt-1 block text-xs text-gray-500">
                        {lowPoly
                          ? '低模模式由智能拓扑决定面数，此参数不生效'
                          : `范围 ${FACE_COUNT.min.toLocaleString('zh-CN')} - ${FACE_COUNT.max.toLocaleString('zh-CN')}，默认 ${FACE_COUNT.default.toLocaleString('zh-CN')}`}
                      </span>
                    </div>
                  )}
                  <Switch
                    label={
                      <>PBR 材质{geometry && <span className="font-normal text-gray-500">（白模模式下不生效）</span>}</>
                    }
                    name="PBR 材质开关"
                    labelClassName={LABEL_LOOK}
                    hint={geometry ? '已禁用' : params.enablePBR ? '已开启（含纹理）' : '已关闭'}
                    title={params.enablePBR ? '关闭 PBR 材质（不生成纹理贴图）' : '开启 PBR 材质（生成带纹理的模型）'}
                    checked={params.enablePBR}
                    disabled={busy || geometry}
                    onChange={(enablePBR) => setParams({ enablePBR })}
                  />
                </>
              )}
            </div>

            <div
              className="space-y-1 rounded-lg border border-gray-700 bg-gray-900/60 p-3 text-sm"
              data-testid="ai3d-coins"
            >
              <div className="flex justify-between">
                <span className="text-gray-400">余额</span>
                <span className="text-amber-400">{coinText(user?.goldCoins) + ' 金币'}</span>
              </div>
              {!busy && price !== null && (
                <div className="flex justify-between">
                  <span className="text-gray-400">预计消耗</span>
                  <span>{price + ' 金币'}</span>
                </div>
              )}
              {currentTask && (
                <div className="flex justify-between">
                  <span className="text-gray-400">实际消耗</span>
                  <span>{(currentTask.coinCost ?? '—') + ' 金币'}</span>
                </div>
              )}
            </div>

            {!busy && <p className="text-xs text-gray-400">{'⏱ ' + AI3D_TIME_HINTS[mode]}</p>}

            <div className="flex gap-2">
              <button
                type="button"
                disabled={busy || uploading || !user}
                title={!user ? SIGN_IN_FIRST : undefined}
                onClick={() => void start()}
                className="flex-1 rounded-lg bg-brand-600 py-2.5 text-sm font-medium text-white hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
              >
                {buttonText}
              </button>
              {busy && (
                <button
                  type="button"
                  disabled={cancelling}
                  onClick={() => void cancelCurrentTask()}
                  className="rounded-lg border border-red-500/60 px-4 text-sm text-red-300 hover:bg-red-500/10 disabled:cursor-not-allowed disabled:opacity-50"
                >
                  取消
                </button>
              )}
            </div>
            {!token && !busy && <p className="text-xs text-amber-400">⚠ 请先登录后使用云端 AI 功能</p>}
            {error && <AlertBox testId="page-error">{error}</AlertBox>}
          </div>
          <button
            type="button"
            title={collapsed ? '展开面板' : '收起面板'}
            aria-label={collapsed ? '展开面板' : '收起面板'}
            onClick={() => setCollapsed((c) => !c)}
            className="my-auto ml-1 flex h-12 w-6 items-center justify-center rounded-r-lg border border-l-0 border-gray-700 bg-gray-900 text-gray-300"
          >
            {collapsed ? '›' : '‹'}
          </button>
        </aside>
      </div>

      {modelUrl && (
        <PipelineActionBar
          replaceDefault
          currentPath={PAGE_PATH}
          extraActions={NEXT_STEPS}
          model={pageModel({ path: modelUrl, madeFrom: null }, null)}
        />
      )}
    </div>
  );
}
