/** The recharge tab of the account page: coin packages and the notice on digital goods before an order. */
import { useEffect, useState } from 'react';
import { useAccountStore } from '../../stores/profile/useAccountStore';
import { withSeparators } from './accountFormat';

export function RechargeTab() {
  const { packages, packagesStatus, packagesLoaded, rechargeLoading, loadPackages, recharge } = useAccountStore();
  const [notice, setNotice] = useState<{ id: string; price: number } | null>(null);
  const [agreed, setAgreed] = useState(false);

  useEffect(() => {
    if (!useAccountStore.getState().packagesLoaded) void useAccountStore.getState().loadPackages();
  }, []);

  const closeNotice = () => {
    setNotice(null);
    setAgreed(false);
  };

  let body;
  if (packagesStatus === 'loading' && !packagesLoaded)
    body = <p className="py-8 text-center text-gray-400">加载套餐中…</p>;
  else if (packagesStatus === 'error' && packages.length === 0) {
    body = (
      <div className="py-8 text-center text-gray-400">
        <p>加载失败</p>
        <button type="button" className="mt-2 text-brand-400 underline" onClick={() => void loadPackages()}>
          点击重试
        </button>
      </div>
    );
  } else if (packagesLoaded && packages.length === 0) {
    body = (
      <div className="py-8 text-center text-gray-400">
        <p className="text-3xl">💎</p>
        <p>暂无充值套餐</p>
      </div>
    );
  } else {
    body = (
      <>
        <div className="grid grid-cols-2 gap-3 xl:grid-cols-3">
          {packages.map((p) => (
            <div
              key={p.id}
              data-testid="recharge-package"
              className={
                'relative rounded-xl border p-4 ' +
                (p.popular ? 'border-amber-500 bg-amber-500/10' : 'border-gray-700 bg-gray-800/60')
              }
            >
              {p.popular && (
                <span className="absolute right-2 top-2 rounded bg-amber-500 px-1.5 text-[10px] font-bold text-gray-950">
                  热门
                </span>
              )}
              <p className="text-xl font-bold text-white">
                {withSeparators(p.coins)} <span className="text-sm font-normal text-gray-400">金币</span>
              </p>
              {p.bonusCoins > 0 && <p className="text-xs text-amber-300">{'+' + p.bonusCoins + ' 赠送'}</p>}
              <p className="mt-2 text-lg text-gray-200">{'¥' + p.price.toFixed(2)}</p>
              <button
                type="button"
                disabled={rechargeLoading}
                className="mt-2 w-full rounded-lg bg-brand-600 py-1.5 text-sm text-white disabled:opacity-50"
                onClick={() => setNotice({ id: p.id, price: p.price })}
              >
                充值
              </button>
            </div>
          ))}
        </div>
        {packages.length > 0 && (
          <div className="mt-4 rounded-lg bg-gray-800/60 p-3 text-xs text-gray-400">
            <p className="mb-1 text-gray-300">充值说明</p>
            <p>充值金币仅可用于 AI 任务消费（文生图、图生3D等）</p>
            <p>桌面端充值支持微信扫码支付</p>
            <p>充值成功后金币即时到账，不支持退款</p>
          </div>
        )}
      </>
    );
  }

  return (
    <div>
      {body}
      {notice && (
        <div className="fixed inset-0 z-[9400] flex items-center justify-center bg-black/60 p-4">
          <div
            role="dialog"
            aria-modal="true"
            aria-label="充值前重要提示"
            className="w-[440px] max-w-full rounded-2xl border border-gray-700 bg-gray-900 p-5 text-sm text-gray-300"
          >
            <h2 className="mb-3 text-base font-semibold text-white">充值前重要提示</h2>
            <p>
              充值金币为<strong className="text-amber-300">在线交付的数字化商品</strong>
              ，一经到账即完成交付。根据《中华人民共和国消费者权益保护法》第二十五条，
              <strong className="text-amber-300">不适用七日无理由退货</strong>。
            </p>
            <p className="mt-2">
              您已实际消耗用于兑换服务的金币<strong className="text-amber-300">不支持退款、提现或逆向兑换</strong>
              。账号注销时未消耗的充值金币余额按《用户服务协议》第 6.4 条约定处理。
            </p>
            <label className="mt-3 flex items-center gap-2">
              <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />
              我已阅读并理解上述风险
            </label>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" className="rounded-lg border border-gray-600 px-4 py-1.5" onClick={closeNotice}>
                取消
              </button>
              <button
                type="button"
                disabled={!agreed || rechargeLoading}
                className="rounded-lg bg-brand-600 px-4 py-1.5 text-white disabled:opacity-50"
                onClick={() => {
                  const { id, price } = notice;
                  closeNotice();
                  void recharge(id, price, true);
                }}
              >
                确认充值
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
