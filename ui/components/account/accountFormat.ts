/** How the account page words a phone, a level, coin figures and record kinds. */
import type { Transaction, TransactionType } from '../../services/cloud/accountApi';

export function maskPhone(phone: string | null | undefined): string {
  if (!phone) return '未绑定';
  if (phone.length < 7) return phone;
  return phone.slice(0, 3) + '****' + phone.slice(-4);
}

const LEVELS: Record<number, string> = { 0: '普通用户', 1: 'VIP 1', 2: 'VIP 2', 3: 'VIP 3' };
export const levelLabel = (level: number) => LEVELS[level] ?? '普通用户';

export const withSeparators = (n: number) => n.toLocaleString('en-US');

export const TRANSACTION_TYPES: Record<TransactionType, { label: string; icon: string; colour: string }> = {
  recharge: { label: '收入', icon: '💰', colour: 'text-green-400' },
  consume: { label: '消费', icon: '🎯', colour: 'text-red-400' },
  refund: { label: '退款/解冻', icon: '↩️', colour: 'text-blue-400' },
};

export const transactionIcon = (type: string) => TRANSACTION_TYPES[type as TransactionType]?.icon ?? '💱';

/** The signed amount as shown: "+" before income, grey when nothing moved. */
export function amountView(t: Pick<Transaction, 'amount' | 'type'>): { text: string; colour: string } {
  if (t.amount === 0) return { text: '0', colour: 'text-gray-500' };
  const text = (t.amount > 0 ? '+' : '') + withSeparators(t.amount);
  return { text, colour: TRANSACTION_TYPES[t.type]?.colour ?? 'text-gray-300' };
}

/** mm:ss of a countdown in seconds. */
export function countdownText(seconds: number): string {
  const s = Math.max(0, seconds);
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}
