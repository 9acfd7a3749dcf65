// The account page: profile with the nickname editor, balance with frozen coins, recharge, coin records and deactivation.
import { useEffect, useState } from 'react';
import { DeactivateDialog, useResendCountdown } from '../../components/account/DeactivateDialog';
import { RechargeQrDialog } from '../../components/account/RechargeQrDialog';
import { RechargeTab } from '../../components/account/RechargeTab';
import {
  TRANSACTION_TYPES,
  amountView,
  levelLabel,
  maskPhone,
  transactionIcon,
  withSeparators,
} from '../../components/account/accountFormat';
import type { TransactionType } from '../../services/cloud/accountApi';
import { useAccountStore } from '../../stores/profile/useAccountStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { useProfileStore } from '../../stores/profile/useProfileStore';

const RELOAD_AFTER_PAY_DIALOG_MS = 3_000;
const RESEND_SECONDS = 60;
const NICKNAME_MAX = 20;

type Tab = 'recharge' | 'records';
type RecordFilter = 'all' | TransactionType;

function NicknameEditor({ onDone }: { onDone(): void }) {
  const profileName = useProfileStore((s) => s.profile?.nickname);
  const userName = useAuthStore((s) => s.user?.nickname);
  const saving = useProfileStore((s) => s.saving);
  const shown = profileName || userName || '';
  const [text, setText] = useState(shown);
  const [followed, setFollowed] = useState(shown);
  // The field follows the saved name whenever it changes underneath.
  if (followed !== shown) {
    setFollowed(shown);
    setText(shown);
  }

  const save = async () => {
    const trimmed = text.trim();
    if (!trimmed) return;
    if (await useProfileStore.getState().saveProfile({ nickname: trimmed })) onDone();
  };

  return (
    <div className="flex items-center gap-2">
      <input
        autoFocus
        aria-label="昵称"
        maxLength={NICKNAME_MAX}
        className="rounded-lg border border-gray-700 bg-gray-800 px-2 py-1 text-white"
        value={text}
        onChange={(e) => setText(e.target.value.slice(0, NICKNAME_MAX))}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void save();
          if (e.key === 'Escape') onDone();
        }}
      />
      <button
        type="button"
        disabled={saving}
        className="rounded bg-brand-600 px-2 py-1 text-xs text-white disabled:opacity-50"
        onClick={() => void save()}
      >
        {saving ? '…' : '保存'}
      </button>
      <button type="button" className="rounded border border-gray-600 px-2 py-1 text-xs" onClick={onDone}>
        取消
      </button>
    </div>
  );
}

function RecordsTab() {
  const { transactions, transactionsStatus, transactionsLoaded, loadTransactions } = useAccountStore();
  const [filter, setFilter] = useState<RecordFilter>('all');
  const shown = filter === 'all' ? transactions : transactions.filter((t) => t.type === filter);
  const filters: [RecordFilter, string][] = [
    ['all', '全部'],
    ['recharge', TRANSACTION_TYPES.recharge.label],
    ['consume', TRANSACTION_TYPES.consume.label],
    ['refund', TRANSACTION_TYPES.refund.label],
  ];

  let list;
  if (transactionsStatus === 'loading' && transactions.length === 0)
    list = <p className="py-6 text-gray-400">加载中…</p>;
  else if (transactionsStatus === 'error') {
    list = (
      <div className="py-6 text-center text-gray-400">
        <p>加载失败</p>
        <button type="button" className="mt-1 text-brand-400 underline" onClick={() => void loadTransactions()}>
          点击重试
        </button>
      </div>
    );
  } else if (transactionsLoaded && shown.length === 0) {
    list = (
      <div className="py-6 text-center text-gray-400">
        <p className="text-3xl">📋</p>
        <p>{filter === 'all' ? '暂无交易记录' : '该类型暂无交易记录'}</p>
        {filter !== 'all' && (
          <button type="button" className="mt-1 text-brand-400 underline" onClick={() => setFilter('all')}>
            查看全部
          </button>
        )}
      </div>
    );
  } else {
    list = (
      <ul className="divide-y divide-gray-800">
        {shown.map((t) => {
          const amount = amountView(t);
          return (
            <li key={t.id} className="flex items-center gap-3 py-2" data-testid="coin-record">
              <span className="text-xl">{transactionIcon(t.type)}</span>
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm text-gray-200">{t.description}</p>
                <p className="text-xs text-gray-500">{t.createdAt}</p>
              </div>
              <div className="text-right">
                <p className={'font-semibold ' + amount.colour}>{amount.text}</p>
                <p className="text-xs text-gray-500">{'余额 ' + withSeparators(t.balance)}</p>
              </div>
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <div>
      <div className="mb-3 flex flex-wrap items-center gap-2">
        {filters.map(([key, label]) => (
          <button
            key={key}
            type="button"
            aria-pressed={filter === key}
            className={
              'rounded-full px-3 py-1 text-xs ' +
              (filter === key ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300')
            }
            onClick={() => setFilter(key)}
          >
            {label}
          </button>
        ))}
        {transactionsLoaded && (
          <span className="ml-auto text-xs text-gray-500">
            {'共 ' + transactions.length + ' 条记录'}
            {shown.length !== transactions.length && '，筛选显示 ' + shown.length + ' 条'}
          </span>
        )}
      </div>
      {list}
    </div>
  );
}

export default function AccountPage() {
  const user = useAuthStore((s) => s.user);
  const account = useAccountStore((s) => s.account);
  const pendingPayOrder = useAccountStore((s) => s.pendingPayOrder);
  const profileName = useProfileStore((s) => s.profile?.nickname);
  const [tab, setTab] = useState<Tab>('recharge');
  const [editing, setEditing] = useState(false);
  const [deactivating, setDeactivating] = useState(false);
  const [resendLeft, setResendLeft] = useResendCountdown();
  const [reloadAt, setReloadAt] = useState<number | null>(null);

  useEffect(() => {
    void useAccountStore.getState().fetchAccount();
    void useProfileStore.getState().fetchProfile();
    // Leaving the page forgets an order awaiting payment, as closing its dialog does, and one still
    // being created: its dialog must not pop up on another page later.
    return () => useAccountStore.getState().leaveRecharge();
  }, []);

  useEffect(() => {
    if (tab === 'records' && !useAccountStore.getState().transactionsLoaded) {
      void useAccountStore.getState().loadTransactions();
    }
  }, [tab]);

  // The reload after a payment dialog closes; leaving the page ends it.
  useEffect(() => {
    if (reloadAt === null) return;
    const timer = setTimeout(() => {
      void useAccountStore.getState().fetchAccount();
      void useAccountStore.getState().loadTransactions();
    }, RELOAD_AFTER_PAY_DIALOG_MS);
    return () => clearTimeout(timer);
  }, [reloadAt]);

  const displayName = profileName || user?.nickname || '用户';
  const balance = account?.goldCoins ?? user?.goldCoins ?? 0;
  const level = account?.vipLevel ?? 0;

  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-4 p-6 text-gray-200">
      <div className="flex items-center justify-between">
        <h1 className="text-xl font-bold text-white">账户信息</h1>
        <button
          type="button"
          className="rounded-lg border border-gray-700 px-3 py-1 text-sm hover:bg-gray-800"
          onClick={() => void useAccountStore.getState().refresh()}
        >
          刷新
        </button>
      </div>

      <section className="flex items-center gap-4 rounded-xl border border-gray-800 bg-gray-900/60 p-5">
        {user?.avatar ? (
          <img src={user.avatar} alt="" className="h-14 w-14 rounded-full object-cover" />
        ) : (
          <span className="flex h-14 w-14 items-center justify-center rounded-full bg-brand-600 text-xl font-bold text-white">
            {displayName.charAt(0)}
          </span>
        )}
        <div className="min-w-0">
          <div className="flex items-center gap-2">
            {editing ? (
              <NicknameEditor onDone={() => setEditing(false)} />
            ) : (
              <button
                type="button"
                title="点击编辑昵称"
                className="text-lg font-semibold text-white hover:underline"
                onClick={() => setEditing(true)}
              >
                {displayName}
              </button>
            )}
            <span
              className={
                'rounded px-1.5 py-0.5 text-[10px] ' +
                (level > 0 ? 'bg-amber-500 text-gray-950' : 'bg-gray-800 text-gray-400')
              }
            >
              {levelLabel(level)}
            </span>
          </div>
          <p className="text-sm text-gray-400" data-testid="masked-phone">
            {maskPhone(user?.phone)}
          </p>
        </div>
      </section>

      <section className="rounded-xl border border-gray-800 bg-gray-900/60 p-5">
        <p className="text-sm text-gray-400">
          <span>💰</span> 金币余额
        </p>
        <p className="mt-1 text-3xl font-bold text-amber-300" data-testid="account-balance">
          {withSeparators(balance)} <span className="text-base font-normal text-gray-400">金币</span>
        </p>
        {(account?.frozenGold ?? 0) > 0 && (
          <p className="mt-1 text-xs text-sky-300">
            <span>❄️</span>
            {'冻结金币: ' + withSeparators(account!.frozenGold) + ' 金币（AI任务进行中预扣）'}
          </p>
        )}
      </section>

      <section className="rounded-xl border border-gray-800 bg-gray-900/60 p-5">
        <div role="tablist" className="mb-4 flex gap-2">
          {(
            [
              ['recharge', '充值套餐'],
              ['records', '交易记录'],
            ] as [Tab, string][]
          ).map(([key, label]) => (
            <button
              key={key}
              role="tab"
              type="button"
              aria-selected={tab === key}
              className={
                'rounded-lg px-4 py-1.5 text-sm ' +
                (tab === key ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300')
              }
              onClick={() => setTab(key)}
            >
              {label}
            </button>
          ))}
        </div>
        {tab === 'recharge' ? <RechargeTab /> : <RecordsTab />}
      </section>

      <section className="rounded-xl border border-red-900/60 bg-red-950/20 p-5">
        <h2 className="font-semibold text-red-400">危险区域</h2>
        <p className="mt-1 text-sm text-gray-400">注销账号后个人信息将被匿名化处理且无法恢复，请谨慎操作</p>
        <button
          type="button"
          className="mt-3 rounded-lg border border-red-700 px-4 py-1.5 text-sm text-red-300 hover:bg-red-900/40"
          onClick={() => setDeactivating(true)}
        >
          注销账号
        </button>
      </section>

      {deactivating && (
        <DeactivateDialog
          resendLeft={resendLeft}
          startResend={() => setResendLeft(RESEND_SECONDS)}
          onClose={() => setDeactivating(false)}
        />
      )}
      {pendingPayOrder && (
        <RechargeQrDialog
          key={pendingPayOrder.orderNo}
          codeUrl={pendingPayOrder.codeUrl}
          orderNo={pendingPayOrder.orderNo}
          amount={pendingPayOrder.amount}
          onClose={() => {
            useAccountStore.getState().clearPendingPayOrder();
            setReloadAt(Date.now());
          }}
        />
      )}
    </div>
  );
}
