/** The account page's endpoints: coin records, recharge packages and orders, and deactivation. */
import { apiClient } from './api';
import { pathSegment } from './seedream';

export type TransactionType = 'recharge' | 'consume' | 'refund';

export interface Transaction {
  id: string;
  type: TransactionType;
  amount: number;
  balance: number;
  description: string;
  createdAt: string;
}

interface RawRecord {
  id: number | string;
  bizType?: number;
  amount?: number;
  balanceSnapshot?: number;
  remark?: string;
  createdAt?: string;
}

/** The service's record kinds: their type and the label used when a record has no remark. */
export const BIZ_TYPE_RECORDS: Record<number, [TransactionType, string]> = {
  10: ['recharge', '充值到账'],
  60: ['recharge', '系统赠送'],
  20: ['consume', '任务冻结'],
  21: ['consume', '任务扣除'],
  70: ['consume', '系统调整'],
  22: ['refund', '任务解冻'],
};

export function mapTransaction(raw: RawRecord): Transaction {
  const known = raw.bizType !== undefined ? BIZ_TYPE_RECORDS[raw.bizType] : undefined;
  return {
    id: String(raw.id),
    type: known?.[0] ?? 'consume',
    amount: Number(raw.amount) || 0,
    balance: Number(raw.balanceSnapshot) || 0,
    description: raw.remark || known?.[1] || '其他',
    createdAt: raw.createdAt ?? '',
  };
}

export async function getTransactions(): Promise<{ list: Transaction[]; total: number }> {
  const { data } = await apiClient.post<RawRecord[] | null>('/api/mine/goldUsageRecord', {});
  const list = (data ?? []).map(mapTransaction);
  return { list, total: list.length };
}

export interface RechargePackage {
  id: string;
  name: string;
  coins: number;
  bonusCoins: number;
  price: number;
  popular: boolean;
}

interface RawPackage {
  id: number | string;
  title?: string;
  goldQuantity?: number;
  bonusGold?: number;
  price?: string | number;
  tag?: string;
  isDefault?: boolean;
}

export function mapPackage(raw: RawPackage): RechargePackage {
  return {
    id: String(raw.id),
    name: raw.title ?? '',
    coins: Number(raw.goldQuantity) || 0,
    bonusCoins: Number(raw.bonusGold) || 0,
    price: Number(raw.price) || 0,
    popular: raw.tag === '推荐' || raw.isDefault === true,
  };
}

export async function getRechargePackages(): Promise<RechargePackage[]> {
  const { data } = await apiClient.get<{ items?: RawPackage[] } | null>('/api/trade/recharge/packages');
  return (data?.items ?? []).map(mapPackage);
}

export interface RechargeOrder {
  orderNo: string;
  payParams: { codeUrl?: string } | null;
  codeUrl: string | null;
}

export async function createRechargeOrder(packageId: string, acknowledged: boolean): Promise<RechargeOrder> {
  const { data } = await apiClient.post<{ orderNo?: string; payParams?: { codeUrl?: string } | null } | null>(
    '/api/trade/recharge/create',
    {
      packageId: parseInt(packageId, 10),
      payMethod: 'WECHAT',
      acknowledged_digital_goods_refund_policy: acknowledged,
      acknowledgedDigitalGoodsRefundPolicy: acknowledged,
    },
  );
  const payParams = data?.payParams ?? null;
  return { orderNo: data?.orderNo ?? '', payParams, codeUrl: payParams?.codeUrl ?? null };
}

export interface RechargeOrderStatus {
  /** 1 paid, 2 closed, anything else still open. */
  status: number;
  goldQuantity?: number;
  bonusGold?: number;
}

export async function getRechargeOrderStatus(orderNo: string): Promise<RechargeOrderStatus> {
  const { data } = await apiClient.get<RechargeOrderStatus>('/api/trade/recharge/status/' + pathSegment(orderNo));
  return data;
}

export function sendDeactivateCode() {
  return apiClient.post<null>('/api/mine/sendDeactivateCode', {});
}

export function deactivateAccount(code: string) {
  return apiClient.post<null>('/api/mine/deactivate', { code });
}
