// The account page's wording: records, packages, phones, amounts and the countdown.
import { describe, expect, it } from 'vitest';
import { mapPackage, mapTransaction } from '../../services/cloud/accountApi';
import { amountView, countdownText, levelLabel, maskPhone, transactionIcon } from './accountFormat';

describe('coin records', () => {
  it.each([
    [{ id: 1, bizType: 10, amount: 500, balanceSnapshot: 600, remark: '' }, 'recharge', '充值到账'],
    [{ id: 2, bizType: 60, amount: 50 }, 'recharge', '系统赠送'],
    [{ id: 3, bizType: 20, amount: -3 }, 'consume', '任务冻结'],
    [{ id: 4, bizType: 21, amount: -3 }, 'consume', '任务扣除'],
    [{ id: 5, bizType: 70, amount: -1 }, 'consume', '系统调整'],
    [{ id: 6, bizType: 22, amount: 3, remark: '' }, 'refund', '任务解冻'],
    [{ id: 7, bizType: 99 }, 'consume', '其他'],
    [{ id: 8, bizType: 21, remark: '扣费：图生3D' }, 'consume', '扣费：图生3D'],
  ])('%o', (raw, type, description) => {
    const t = mapTransaction(raw);
    expect(t).toMatchObject({ id: String(raw.id), type, description });
  });

  it.each([
    [{ amount: 0, type: 'consume' as const }, '0', 'text-gray-500'],
    [{ amount: 1200, type: 'recharge' as const }, '+1,200', 'text-green-400'],
    [{ amount: -3, type: 'consume' as const }, '-3', 'text-red-400'],
  ])('amount %o', (t, text, colour) => {
    expect(amountView(t)).toEqual({ text, colour });
  });

  it('icons by type, 💱 for any other', () => {
    expect(['recharge', 'consume', 'refund', 'x'].map(transactionIcon)).toEqual(['💰', '🎯', '↩️', '💱']);
  });
});

describe('packages', () => {
  it.each([
    [
      { id: 12, goldQuantity: 100, price: '9.9', tag: '推荐' },
      { id: '12', coins: 100, bonusCoins: 0, price: 9.9, popular: true },
    ],
    [
      { id: 3, goldQuantity: 1000, bonusGold: 150, price: '98.00', isDefault: true },
      { bonusCoins: 150, popular: true },
    ],
    [{ id: 1, goldQuantity: 10, price: '1', tag: '' }, { popular: false }],
  ])('%o', (raw, expected) => {
    expect(mapPackage(raw)).toMatchObject(expected);
  });
});

describe('phone, level and countdown', () => {
  it.each([
    ['13812345678', '138****5678'],
    ['123456', '123456'],
    ['', '未绑定'],
    [undefined, '未绑定'],
  ])('maskPhone(%s)', (phone, shown) => {
    expect(maskPhone(phone)).toBe(shown);
  });

  it.each([
    [0, '普通用户'],
    [2, 'VIP 2'],
    [7, '普通用户'],
  ])('level %i', (level, label) => {
    expect(levelLabel(level)).toBe(label);
  });

  it.each([
    [900, '15:00'],
    [59, '00:59'],
    [0, '00:00'],
  ])('countdown %i', (s, text) => {
    expect(countdownText(s)).toBe(text);
  });
});
