/**
 * The WeChat Pay QR code of a recharge order, polling the order's status until it is paid or closed.
 * The balance moves only on the service's word: a paid answer re-reads it.
 */
import { QRCodeSVG } from 'qrcode.react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getRechargeOrderStatus, type RechargeOrderStatus } from '../../services/cloud/accountApi';
import { toast } from '../../services/feedback/toast';
import { useAccountStore } from '../../stores/profile/useAccountStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { useLatest } from '../useLatest';
import { EndlessMotion } from '../ui/EndlessMotion';
import { countdownText } from './accountFormat';

export const ORDER_COUNTDOWN_S = 900;
export const POLL_MS = 3_000;
const CLOSE_AFTER_PAID_MS = 1_500;

type PayState = 'pending' | 'success' | 'closed';

export function RechargeQrDialog({
  codeUrl,
  orderNo,
  amount,
  onClose,
}: {
  codeUrl: string;
  orderNo: string;
  amount: number;
  onClose(): void;
}) {
  const [state, setState] = useState<PayState>('pending');
  const [countdown, setCountdown] = useState(ORDER_COUNTDOWN_S);
  const [polling, setPolling] = useState(true);
  const closeRef = useLatest(onClose);
  const settled = useRef(false);
  const reading = useRef<Promise<RechargeOrderStatus | null | undefined> | null>(null);

  useEffect(() => {
    const ticker = setInterval(() => setCountdown((s) => (s > 0 ? s - 1 : 0)), 1_000);
    return () => clearInterval(ticker);
  }, []);

  /** Acts on a status answer; whether the order has ended. An order ends once, however often it is read. */
  const settle = useCallback((answer: RechargeOrderStatus | null | undefined) => {
    if (settled.current) return true;
    if (answer?.status === 1 || answer?.status === 2) settled.current = true;
    if (answer?.status === 1) {
      setState('success');
      const coins = (answer.goldQuantity ?? 0) + (answer.bonusGold ?? 0);
      toast.success(`支付成功！金币已到账 (+${coins}金币)`);
      void useAccountStore.getState().fetchAccount();
      void useAuthStore.getState().fetchUserInfo();
      return true;
    }
    if (answer?.status === 2) {
      setState('closed');
      toast.error('订单已关闭，请重新创建');
      return true;
    }
    return false;
  }, []);

  /** One status read at a time: a read asked while one is under way shares its answer. */
  const readStatus = useCallback(() => {
    reading.current ??= getRechargeOrderStatus(orderNo).finally(() => (reading.current = null));
    return reading.current;
  }, [orderNo]);

  useEffect(() => {
    if (!polling) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The next read starts a while after the last one answered: a slow answer never overlaps the next.
    const poll = async () => {
      try {
        const answer = await readStatus();
        if (!live) return;
        if (settle(answer)) return setPolling(false);
      } catch {
        // A failed poll is asked again at the next tick.
      }
      if (live) timer = setTimeout(() => void poll(), POLL_MS);
    };
    void poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [polling, readStatus, settle]);

  // At 00:00 the order is asked once more, then the dialog stops asking.
  useEffect(() => {
    if (countdown > 0 || !polling) return;
    let live = true;
    void readStatus()
      .then((answer) => live && settle(answer))
      .catch(() => {})
      .finally(() => live && setPolling(false));
    return () => {
      live = false;
    };
  }, [countdown, polling, readStatus, settle]);

  useEffect(() => {
    if (state !== 'success') return;
    const timer = setTimeout(() => closeRef.current(), CLOSE_AFTER_PAID_MS);
    return () => clearTimeout(timer);
  }, [state, closeRef]);

  const expired = state === 'closed' || countdown === 0;
  const success = state === 'success';
  const waiting = state === 'pending' && polling;

  return (
    <div className="fixed inset-0 z-[9500] flex items-center justify-center bg-black/60 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="微信扫码支付"
        className="w-[360px] max-w-full rounded-2xl border border-gray-700 bg-gray-900 p-5 text-gray-100"
      >
        <div className="flex items-start gap-3">
          <span className="text-2xl">{success ? '✅' : expired ? '❌' : '💳'}</span>
          <div className="min-w-0 flex-1">
            <h2 className="text-base font-semibold">
              {success ? '支付成功' : expired ? '订单已关闭' : '微信扫码支付'}
            </h2>
            <p className="truncate text-xs text-gray-400">{'订单号: ' + orderNo}</p>
          </div>
          <button type="button" aria-label="关闭" className="text-gray-400 hover:text-white" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="mt-4 flex items-center justify-between rounded-lg bg-gray-800 px-4 py-2">
          <span className="text-sm text-gray-400">支付金额</span>
          <span className="text-lg font-bold text-amber-300">{'¥' + amount.toFixed(2)}</span>
        </div>
        <div className="mt-4 flex flex-col items-center gap-2">
          {success ? (
            <>
              <span className="text-4xl">🎉</span>
              <span className="text-sm text-green-400">金币已自动到账</span>
            </>
          ) : expired ? (
            <>
              <span className="text-4xl">⏱️</span>
              <span className="text-sm text-gray-400">订单已过期或已关闭</span>
            </>
          ) : (
            <>
              <div className="rounded-lg bg-white p-2" data-testid="recharge-qr">
                <QRCodeSVG value={codeUrl} size={200} level="M" marginSize={0} />
              </div>
              <span className="text-sm text-gray-300">
                请使用<span className="text-green-400">微信</span>扫一扫完成支付
              </span>
            </>
          )}
        </div>
        {!success && (
          <div className="mt-3 flex items-center justify-center gap-2 text-sm">
            <span className="text-gray-400">订单有效期</span>
            <span className={countdown < 60 ? 'font-mono text-red-400' : 'font-mono text-gray-200'}>
              {countdownText(countdown)}
            </span>
          </div>
        )}
        {state === 'pending' && !expired && (
          <div className="mt-3 space-y-0.5 rounded-lg bg-gray-800/60 p-3 text-xs text-gray-400">
            <p className="text-gray-300">使用说明：</p>
            <p>1. 打开手机微信，点击右上角“+”扫一扫</p>
            <p>2. 对准上方二维码扫描</p>
            <p>3. 在手机上确认支付金额并完成支付</p>
            <p>4. 支付成功后金币将自动到账</p>
          </div>
        )}
        <div className="mt-4 flex items-center justify-between">
          {waiting ? (
            <span className="flex items-center gap-2 text-xs text-gray-400">
              <EndlessMotion motion="order-pulse" className="inline-block h-2 w-2 rounded-full bg-green-400" />
              等待支付中...
            </span>
          ) : (
            <span />
          )}
          <button
            type="button"
            className="rounded-lg border border-gray-600 px-4 py-1.5 text-sm text-gray-200 hover:bg-gray-800"
            onClick={onClose}
          >
            {success ? '完成' : '取消支付'}
          </button>
        </div>
      </div>
    </div>
  );
}
