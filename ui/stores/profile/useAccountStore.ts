// The account page's data: balance with frozen coins, coin records, recharge packages and the order awaiting payment.
import { create } from 'zustand';
import * as accountApi from '../../services/cloud/accountApi';
import type { RechargePackage, Transaction } from '../../services/cloud/accountApi';
import { getGoldBalance } from '../../services/cloud/authApi';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { ownedByUser } from '../formOwner';
import { useAuthStore } from '../useAuthStore';

export type LoadStatus = 'idle' | 'loading' | 'success' | 'error';

export interface AccountInfo {
  userId: number | string;
  nickname: string;
  avatar: string;
  phone: string;
  goldCoins: number;
  frozenGold: number;
  vipLevel: number;
}

export interface PendingPayOrder {
  orderNo: string;
  codeUrl: string;
  amount: number;
}

interface AccountFields {
  account: AccountInfo | null;
  status: LoadStatus;
  error: string | null;
  transactions: Transaction[];
  transactionsTotal: number;
  transactionsStatus: LoadStatus;
  transactionsLoaded: boolean;
  packages: RechargePackage[];
  packagesStatus: LoadStatus;
  packagesLoaded: boolean;
  rechargeLoading: boolean;
  pendingPayOrder: PendingPayOrder | null;
}

interface AccountState extends AccountFields {
  fetchAccount(): Promise<void>;
  loadTransactions(): Promise<void>;
  /** The page's "刷新": the balance, and the coin records when they were loaded. */
  refresh(): Promise<void>;
  loadPackages(): Promise<void>;
  recharge(packageId: string, amount: number, acknowledged: boolean): Promise<void>;
  clearPendingPayOrder(): void;
  /** The account page is left: the order awaiting payment is forgotten, and one being created shows nothing when it comes. */
  leaveRecharge(): void;
  clear(): void;
}

const initial = (): AccountFields => ({
  account: null,
  status: 'idle',
  error: null,
  transactions: [],
  transactionsTotal: 0,
  transactionsStatus: 'idle',
  transactionsLoaded: false,
  packages: [],
  packagesStatus: 'idle',
  packagesLoaded: false,
  rechargeLoading: false,
  pendingPayOrder: null,
});

/**
 * Numbers the requests of one kind: an answer counts only while no later request of that kind was
 * made and no sign-out came between, so a late answer never shows an older or another user's data.
 */
export function requestCounter() {
  let latest = 0;
  return {
    next() {
      const mine = ++latest;
      return () => mine === latest;
    },
    forgetAll() {
      latest += 1;
    },
  };
}

const accountLoads = requestCounter();
const recordLoads = requestCounter();
const packageLoads = requestCounter();
const orderCreations = requestCounter();

export const useAccountStore = create<AccountState>()((set, get) => ({
  ...initial(),

  async fetchAccount() {
    const current = accountLoads.next();
    set({ status: 'loading', error: null });
    try {
      const { data } = await getGoldBalance();
      if (!current()) return;
      const user = useAuthStore.getState().user;
      set({
        account: user
          ? {
              userId: user.userId,
              nickname: user.nickname,
              avatar: user.avatar,
              phone: user.phone,
              goldCoins: data?.goldBalance ?? 0,
              frozenGold: data?.frozenGold ?? 0,
              vipLevel: 0,
            }
          : null,
        status: 'success',
      });
    } catch (e) {
      if (current()) set({ status: 'error', error: messageOf(e) });
    }
  },

  async loadTransactions() {
    const current = recordLoads.next();
    set({ transactionsStatus: 'loading' });
    try {
      const { list, total } = await accountApi.getTransactions();
      if (!current()) return;
      set({ transactions: list, transactionsTotal: total, transactionsStatus: 'success', transactionsLoaded: true });
    } catch {
      if (!current()) return;
      set({ transactionsStatus: 'error' });
      toast.error('加载交易记录失败');
    }
  },

  async refresh() {
    const { fetchAccount, loadTransactions, transactionsLoaded } = get();
    await Promise.all([fetchAccount(), transactionsLoaded ? loadTransactions() : undefined]);
  },

  async loadPackages() {
    const current = packageLoads.next();
    set({ packagesStatus: 'loading' });
    try {
      const packages = await accountApi.getRechargePackages();
      if (current()) set({ packages, packagesStatus: 'success', packagesLoaded: true });
    } catch {
      if (current()) set({ packagesStatus: 'error' });
    }
  },

  async recharge(packageId, amount, acknowledged) {
    const current = orderCreations.next();
    set({ rechargeLoading: true });
    try {
      const order = await accountApi.createRechargeOrder(packageId, acknowledged);
      if (!current()) return;
      // Without an order number there is no order the status could be asked of.
      if (!order.orderNo) {
        set({ rechargeLoading: false });
        toast.error('创建充值订单失败');
        return;
      }
      if (order.codeUrl) {
        set({ pendingPayOrder: { orderNo: order.orderNo, codeUrl: order.codeUrl, amount }, rechargeLoading: false });
        toast.success('充值订单已创建，请扫码支付');
      } else {
        set({ rechargeLoading: false });
        toast.success('充值订单已创建: ' + order.orderNo);
      }
    } catch (e) {
      if (!current()) return;
      set({ rechargeLoading: false });
      toast.error(messageOf(e) || '创建充值订单失败');
    }
  },

  clearPendingPayOrder() {
    set({ pendingPayOrder: null });
  },

  leaveRecharge() {
    orderCreations.forgetAll();
    set({ pendingPayOrder: null, rechargeLoading: false });
  },

  clear() {
    for (const counter of [accountLoads, recordLoads, packageLoads, orderCreations]) counter.forgetAll();
    set(initial());
  },
}));

// The balance, records and deactivation of the signed-in account: gone at sign-out.
ownedByUser(useAccountStore, (s) => s.clear(), { atSignOut: true });
