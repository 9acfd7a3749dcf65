/**
 * The consent dialog for uploads of sensitive personal information. It draws nothing while no
 * consent request is open; otherwise a modal box that only its two buttons close (no Escape, no
 * click beside it), with the agreement box unticked for every new request.
 */
import { useState } from 'react';
import { useSensitiveConsentStore } from '../stores/useSensitiveConsentStore';

const Em = ({ children }: { children: string }) => <span className="font-semibold text-amber-300">{children}</span>;

export function SensitiveConsentDialog() {
  const request = useSensitiveConsentStore((s) => s.request);
  if (!request) return null;
  // A box of its own per request: every request, also the next one of the queue, starts unticked.
  return <ConsentBox key={request.id} />;
}

function ConsentBox() {
  const settle = useSensitiveConsentStore((s) => s.settle);
  const [agreed, setAgreed] = useState(false);
  const answer = (value: boolean) => {
    setAgreed(false);
    settle(value);
  };

  return (
    <div
      className="fixed inset-0 z-[9998] flex items-center justify-center bg-black/70"
      data-testid="sensitive-consent"
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="sensitive-consent-title"
        className="w-[480px] max-w-[92vw] rounded-xl border border-gray-700 bg-gray-900 p-6 text-sm text-gray-200 shadow-2xl"
      >
        <h2 id="sensitive-consent-title" className="mb-4 text-base font-semibold text-white">
          处理敏感个人信息特别提示
        </h2>
        <div className="space-y-3 leading-relaxed">
          <p>
            您的照片可能包含<Em>生物识别特征（人脸信息）</Em>，属于<Em>敏感个人信息</Em>。
          </p>
          <p>
            我们将采用<Em>加密传输与存储</Em>，仅在为您提供 AI 人脸增强/多视图建模服务<Em>所必需的目的</Em>下处理，
            <Em>不会用于模型训练</Em>，且您可随时行使删除权。
          </p>
          <p className="text-xs text-gray-400">详见《Corvela隐私政策》第三章"我们如何收集和使用您的个人信息"。</p>
        </div>
        <label className="mt-4 flex cursor-pointer items-center gap-2">
          <input
            type="checkbox"
            checked={agreed}
            onChange={(e) => setAgreed(e.target.checked)}
            className="h-4 w-4 accent-brand-500"
          />
          我已阅读并同意上述处理规则
        </label>
        <div className="mt-5 grid grid-cols-2 gap-3">
          <button
            type="button"
            onClick={() => answer(false)}
            className="rounded-lg border border-gray-600 px-4 py-2 text-gray-200 hover:bg-gray-800"
          >
            取消
          </button>
          <button
            type="button"
            disabled={!agreed}
            onClick={() => answer(true)}
            className="rounded-lg bg-brand-600 px-4 py-2 font-medium text-white hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-40"
          >
            继续上传
          </button>
        </div>
      </div>
    </div>
  );
}
