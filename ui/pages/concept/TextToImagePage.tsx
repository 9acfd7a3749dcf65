/**
 * Text to image: a description (with an optional negative description and seed), one of seven
 * ratios, a confirmation of the coin cost, then one image per request from the fast image model.
 * Results stay in the store between visits; one can be handed to AI 3D generation.
 */
import { useState } from 'react';
import {
  AiImagePageFrame,
  CoinEstimate,
  coinText,
  fieldClass,
  GenerateButton,
  PromptField,
  RatioField,
  ResultColumn,
  TemplateToggle,
  useHandOverTo3D,
  useUnitPrice,
} from '../../components/ai/aiImage';
import { toast } from '../../services/feedback/toast';
import { TEXT_TO_IMAGE_RATIOS } from '../../stores/concept/aiImageShared';
import { useAuthStore } from '../../stores/useAuthStore';
import { TEXT_TO_IMAGE_PROMPT_MAX, useTextToImageStore } from '../../stores/concept/useTextToImageStore';

function ConfirmDialog({ price, onCancel, onConfirm }: { price: number | null; onCancel(): void; onConfirm(): void }) {
  const coins = useAuthStore((s) => s.user?.goldCoins);
  const cost = price === null ? '金币（单价获取失败）' : `${price} 金币`;
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="t2i-confirm"
        className="w-[400px] rounded-xl border border-gray-700 bg-gray-900 p-5 text-sm text-gray-200"
      >
        <h2 id="t2i-confirm" className="mb-3 text-base font-semibold text-white">
          确认生成
        </h2>
        <p>{`本次文生图预计消耗 ${cost}，当前余额 ${coinText(coins)} 金币。生成失败时金币将自动退回。`}</p>
        <div className="mt-5 flex justify-end gap-3">
          <button type="button" className="rounded-lg border border-gray-600 px-4 py-1.5" onClick={onCancel}>
            取消
          </button>
          <button
            type="button"
            className="rounded-lg bg-brand-600 px-4 py-1.5 text-white hover:bg-brand-500"
            onClick={onConfirm}
          >
            确认生成
          </button>
        </div>
      </div>
    </div>
  );
}

export default function TextToImagePage() {
  const { form, generating, error, results, selectedId } = useTextToImageStore();
  const { setForm, generate, selectImage, clearResults } = useTextToImageStore.getState();
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const price = useUnitPrice('hunyuan-image-lite');

  const confirm = () => {
    setConfirming(false);
    const balance = useAuthStore.getState().user?.goldCoins ?? 0;
    if (price !== null && balance < price) {
      toast.error(`金币不足：本次预计消耗 ${price} 金币，当前余额 ${balance} 金币`);
      return;
    }
    void generate();
  };

  const handOver = useHandOverTo3D(results, selectedId, 'text-to-image');

  return (
    <AiImagePageFrame
      testId="text-to-image-page"
      title="文生图"
      subtitle="通过文本描述调用服务端大模型生成高质量图片"
      form={
        <>
          <PromptField
            id="t2i-prompt"
            rows={4}
            max={TEXT_TO_IMAGE_PROMPT_MAX}
            placeholder="例如：一只穿着宇航服的猫咪在月球上行走，电影质感"
            hint="💡 可从下方模板库选择预设描述词"
            value={form.prompt}
            onChange={(prompt) => setForm({ prompt })}
          />

          <RatioField
            ratios={TEXT_TO_IMAGE_RATIOS}
            value={form.resolution}
            onChange={(resolution) => setForm({ resolution })}
          />

          <div>
            <button
              type="button"
              className="flex items-center gap-1 text-sm text-gray-300"
              aria-expanded={advancedOpen}
              onClick={() => setAdvancedOpen((o) => !o)}
            >
              高级设置{' '}
              <span className={'inline-block transition-transform ' + (advancedOpen ? 'rotate-180' : '')}>▾</span>
            </button>
            {advancedOpen && (
              <div className="mt-2 flex flex-col gap-3">
                <label className="text-sm text-gray-300">
                  反向描述词 <span className="text-xs text-gray-500">(不希望出现的内容)</span>
                  <textarea
                    rows={2}
                    className={fieldClass + ' mt-1'}
                    placeholder="例如：模糊、变形、低质量、水印"
                    maxLength={TEXT_TO_IMAGE_PROMPT_MAX}
                    value={form.negativePrompt}
                    onChange={(e) => setForm({ negativePrompt: e.target.value })}
                  />
                </label>
                <label className="text-sm text-gray-300">
                  随机种子 <span className="text-xs text-gray-500">(留空则随机)</span>
                  <input
                    type="number"
                    min={1}
                    className={fieldClass + ' mt-1'}
                    placeholder="正整数，相同种子可复现相近结果"
                    value={form.seed}
                    onChange={(e) => setForm({ seed: e.target.value })}
                  />
                </label>
              </div>
            )}
          </div>

          <TemplateToggle onApply={({ prompt, negativePrompt }) => setForm({ prompt, negativePrompt })} />

          <CoinEstimate price={price} unit="金币/张" />

          <GenerateButton
            generating={generating}
            busyText="AI 创作中…"
            disabled={generating || !form.prompt.trim()}
            onClick={() => setConfirming(true)}
          />
        </>
      }
      results={
        <ResultColumn
          results={results}
          selectedId={selectedId}
          generating={generating}
          coverMessage="AI 正在创作中，请稍候…"
          emptyText={'输入描述词后点击"生成图片"'}
          error={error}
          onSelect={selectImage}
          onClear={clearResults}
          onHandOver={handOver}
          onAgain={() => setConfirming(true)}
        />
      }
    >
      {confirming && <ConfirmDialog price={price} onCancel={() => setConfirming(false)} onConfirm={confirm} />}
    </AiImagePageFrame>
  );
}
