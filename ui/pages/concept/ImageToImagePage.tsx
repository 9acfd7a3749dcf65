/**
 * Image to image: one to three reference images (local files uploaded at once, or library images)
 * and a description; the job is submitted and followed by the store, so it goes on while the user
 * is elsewhere. The results land at the top of the grid and in the image library.
 */
import { useRef, useState } from 'react';
import {
  AiImagePageFrame,
  CoinEstimate,
  GenerateButton,
  PromptField,
  RatioField,
  ResultColumn,
  TemplateToggle,
  useHandOverTo3D,
  useUnitPrice,
} from '../../components/ai/aiImage';
import { ImageLibraryPicker, isLocal, type PickerWords } from '../../components/ImageLibraryPicker';
import { IMAGE_TO_IMAGE_RATIOS } from '../../stores/concept/aiImageShared';
import { useImageLibraryStore } from '../../stores/assets/useImageLibraryStore';
import {
  IMAGE_TO_IMAGE_PROMPT_MAX,
  MAX_REFERENCE_IMAGES,
  useImageToImageStore,
  type ReferenceImage,
} from '../../stores/concept/useImageToImageStore';

/** The library picker of this page: the cloud's images first, a search over names, tags and prompts. */
const PICKER_WORDS: PickerWords = {
  title: '从图片库选择参考图',
  lead: '选择一张图片作为当前图生图的参考图（支持 AI 生成和本地导入）',
  tabs: [
    ['all', '全部'],
    ['ai', 'AI 生成'],
    ['local', '本地导入'],
  ],
  searchPlaceholder: '搜索名称/标签/描述词…',
  searchesPrompt: true,
  empty: (searching) =>
    searching
      ? ['未找到匹配的图片', '试试其他关键词']
      : ['暂无可用图片', '通过文生图/图生图生成图片，或在图片库中导入本地图片'],
  tag: (item) => (isLocal(item) ? '本地' : 'AI'),
  noPreview: '无预览',
  closesOnOutsideClick: false,
  dialogClass: 'w-[860px]',
  gridClass: 'grid-cols-4 md:grid-cols-5 xl:grid-cols-6',
};

function ReferenceTile({ refImage, index, count }: { refImage: ReferenceImage; index: number; count: number }) {
  const { moveRef, removeRef } = useImageToImageStore.getState();
  const small =
    'flex h-6 w-6 items-center justify-center rounded bg-black/70 text-xs text-white hover:bg-black disabled:opacity-30';
  return (
    <div
      className="group relative h-24 w-24 overflow-hidden rounded-lg border border-gray-700 bg-gray-800"
      title={refImage.dims ? `${refImage.dims.width}×${refImage.dims.height}` : undefined}
      data-testid="reference"
    >
      <img src={refImage.preview} alt="" className="h-full w-full object-cover" />
      <span className="absolute left-1 top-1 rounded bg-black/70 px-1.5 text-xs text-white">{index + 1}</span>
      {!refImage.uploadedUrl && (
        <span className="absolute inset-x-0 bottom-0 bg-black/70 py-0.5 text-center text-xs text-amber-300">
          上传中…
        </span>
      )}
      <div className="absolute right-1 top-1 hidden gap-1 group-focus-within:flex group-hover:flex">
        <button
          type="button"
          title="前移"
          aria-label="前移"
          className={small}
          disabled={index === 0}
          onClick={() => moveRef(refImage.id, -1)}
        >
          ←
        </button>
        <button
          type="button"
          title="后移"
          aria-label="后移"
          className={small}
          disabled={index === count - 1}
          onClick={() => moveRef(refImage.id, 1)}
        >
          →
        </button>
        <button type="button" title="移除" aria-label="移除" className={small} onClick={() => removeRef(refImage.id)}>
          ✕
        </button>
      </div>
    </div>
  );
}

export default function ImageToImagePage() {
  const { form, refs, generating, pollStatus, error, results, selectedId } = useImageToImageStore();
  const { setForm, addRefFile, addRefFromLibrary, generate, selectImage, clearResults } =
    useImageToImageStore.getState();
  const libraryCount = useImageLibraryStore((s) => s.images.length);
  const fileInput = useRef<HTMLInputElement>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const price = useUnitPrice('hunyuan-image-3');

  const canGenerate = refs.length > 0 && refs.every((r) => r.uploadedUrl) && !generating && !!form.prompt.trim();

  const addFiles = async (files: FileList | null) => {
    // One after another: the limit sees the references added before.
    for (const file of Array.from(files ?? [])) await addRefFile(file);
  };

  const handOver = useHandOverTo3D(results, selectedId, 'image-to-image');

  return (
    <AiImagePageFrame
      testId="image-to-image-page"
      title="图生图"
      subtitle="上传参考图片，结合文本描述调用服务端大模型生成风格化新图片"
      form={
        <>
          <div>
            <div className="mb-2 text-sm text-gray-200">
              参考图片{' '}
              <span className="text-xs text-gray-500">{`(最多 ${MAX_REFERENCE_IMAGES} 张，已添加 ${refs.length}/${MAX_REFERENCE_IMAGES})`}</span>
            </div>
            <div className="flex flex-wrap gap-2">
              {refs.map((r, i) => (
                <ReferenceTile key={r.id} refImage={r} index={i} count={refs.length} />
              ))}
              {refs.length < MAX_REFERENCE_IMAGES && (
                <button
                  type="button"
                  onClick={() => fileInput.current?.click()}
                  className="flex h-24 w-24 flex-col items-center justify-center gap-1 rounded-lg border-2 border-dashed border-gray-600 text-gray-400 hover:border-gray-500"
                >
                  <span className="text-xl">+</span>
                  <span className="text-xs">上传图片</span>
                </button>
              )}
              <input
                ref={fileInput}
                type="file"
                hidden
                multiple
                accept="image/jpeg,image/png,image/webp"
                data-testid="reference-input"
                onChange={(e) => {
                  void addFiles(e.target.files);
                  e.target.value = '';
                }}
              />
            </div>
            <button
              type="button"
              className="mt-2 text-sm text-brand-400 hover:text-brand-300"
              onClick={() => setPickerOpen(true)}
            >
              从图片库选择{libraryCount > 0 ? `(${libraryCount})` : ''}
            </button>
            <p className="mt-1 text-xs text-gray-500">
              jpg/png/webp · 单边 50~5000px · base64 后 ≤6MB · 顺序即参考优先级
            </p>
          </div>

          <PromptField
            id="i2i-prompt"
            rows={3}
            max={IMAGE_TO_IMAGE_PROMPT_MAX}
            placeholder="例如：参考图中的人物，生成一张日系动漫风格的插画，电影质感"
            hint={'💡 风格可通过描述词自然语言表达（如"水彩画""赛博朋克"）'}
            value={form.prompt}
            onChange={(prompt) => setForm({ prompt })}
          />

          <RatioField
            ratios={IMAGE_TO_IMAGE_RATIOS}
            value={form.resolution}
            onChange={(resolution) => setForm({ resolution })}
          />

          <TemplateToggle onApply={({ prompt }) => setForm({ prompt })} />

          <CoinEstimate price={price} unit="金币" />

          <GenerateButton
            generating={generating}
            busyText={pollStatus || 'AI 创作中…'}
            disabled={!canGenerate}
            onClick={() => void generate()}
          />
        </>
      }
      results={
        <ResultColumn
          results={results}
          selectedId={selectedId}
          generating={generating}
          coverMessage={pollStatus || 'AI 正在创作中，请稍候…'}
          emptyText={'上传参考图并输入描述词后点击"生成图片"'}
          error={error}
          onSelect={selectImage}
          onClear={clearResults}
          onHandOver={handOver}
          onAgain={() => void generate()}
        />
      }
    >
      {pickerOpen && (
        <ImageLibraryPicker
          words={PICKER_WORDS}
          onClose={() => setPickerOpen(false)}
          onPick={async (item) => {
            if (await addRefFromLibrary(item)) setPickerOpen(false);
          }}
        />
      )}
    </AiImagePageFrame>
  );
}
