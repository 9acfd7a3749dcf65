/** Account deactivation: the consequences, an SMS code sent to the account's phone, and the confirmation. */
import { useEffect, useRef, useState } from 'react';
import { deactivateAccount, sendDeactivateCode } from '../../services/cloud/accountApi';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { useAuthStore } from '../../stores/useAuthStore';

/** Seconds until a new code may be asked; it outlives the dialog while the page is open. */
export function useResendCountdown() {
  const [left, setLeft] = useState(0);
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft((s) => s - 1), 1_000);
    return () => clearTimeout(timer);
  }, [left]);
  return [left, setLeft] as const;
}

export function DeactivateDialog({
  resendLeft,
  startResend,
  onClose,
}: {
  resendLeft: number;
  startResend(): void;
  onClose(): void;
}) {
  const [code, setCode] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  // One code per click: the button waits for the request under way.
  const [sending, setSending] = useState(false);
  const sendingCode = useRef(false);

  const send = async () => {
    if (resendLeft > 0 || sendingCode.current) return;
    sendingCode.current = true;
    setSending(true);
    try {
      await sendDeactivateCode();
      toast.success('验证码已发送至账号绑定手机号');
      startResend();
    } catch (e) {
      toast.error(messageOf(e));
    } finally {
      sendingCode.current = false;
      setSending(false);
    }
  };

  const confirm = async () => {
    setBusy(true);
    try {
      await deactivateAccount(code);
      toast.success('账号已注销，感谢您使用Corvela');
      onClose();
      useAuthStore.getState().logout();
    } catch (e) {
      toast.error(messageOf(e));
      setBusy(false);
    }
  };

  return (
    <div className="fixed inset-0 z-[9400] flex items-center justify-center bg-black/60 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="注销账号提示"
        className="w-[460px] max-w-full rounded-2xl border border-gray-700 bg-gray-900 p-5 text-sm text-gray-300"
      >
        <h2 className="mb-3 text-base font-semibold text-white">注销账号提示</h2>
        <p>注销账号后：</p>
        <ul className="ml-4 list-disc space-y-1">
          <li>
            您的个人信息将依《隐私政策》被<span className="text-red-400">删除或匿名化处理</span>，且
            <span className="text-red-400">无法恢复</span>；
          </li>
          <li>您将无法再登录和使用该账号，历史作品与模型资产将被清除；</li>
          <li>
            赠送金币将作废；未消耗的充值金币按《用户服务协议》第 6.4 条处理（需先联系客服按原支付路径退款后方可注销）。
          </li>
        </ul>
        <div className="mt-4 flex gap-2">
          <input
            className="flex-1 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1.5 text-white"
            placeholder="请输入短信验证码"
            inputMode="numeric"
            aria-label="短信验证码"
            value={code}
            onChange={(e) => setCode(e.target.value.replace(/\D/g, '').slice(0, 6))}
          />
          <button
            type="button"
            disabled={resendLeft > 0 || sending}
            className="rounded-lg border border-gray-600 px-3 py-1.5 disabled:opacity-50"
            onClick={() => void send()}
          >
            {resendLeft > 0 ? `${resendLeft}s 后重发` : '获取验证码'}
          </button>
        </div>
        <label className="mt-3 flex items-center gap-2">
          <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />
          我已阅读并理解上述后果，自愿申请注销账号
        </label>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-lg border border-gray-600 px-4 py-1.5" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            disabled={!agreed || code.length !== 6 || busy}
            className="rounded-lg bg-red-600 px-4 py-1.5 text-white disabled:opacity-50"
            onClick={() => void confirm()}
          >
            {busy ? '处理中…' : '确认注销'}
          </button>
        </div>
      </div>
    </div>
  );
}
