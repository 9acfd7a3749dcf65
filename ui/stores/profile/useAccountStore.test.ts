// Account and profile stores against the cloud double: balance, records, recharge orders, late answers and sign-out.
import { beforeEach, describe, expect, it } from 'vitest';
import { useToastStore } from '../../services/feedback/toast';
import { TEST_SMS_CODE, withCloudDouble } from '../../test-support/cloud';
import { useAccountStore } from './useAccountStore';
import { useAuthStore } from '../useAuthStore';
import { useProfileStore } from './useProfileStore';

const cloud = withCloudDouble();
const PHONE = '13912340001';
const account = () => useAccountStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

async function signIn(phone = PHONE) {
  await useAuthStore.getState().sendCode(phone);
  await useAuthStore.getState().login({ method: 'phone', phone, code: TEST_SMS_CODE });
}

beforeEach(async () => {
  localStorage.clear();
  useToastStore.setState({ toasts: [] });
  useAuthStore.getState().logout();
  await signIn();
});

describe('balance and profile', () => {
  it('reads balance, frozen coins and the service nickname, which also renames the user', async () => {
    await cloud.current.seedUser({ phone: PHONE, goldBalance: 1234, frozenGold: 30, nickname: '新名字' });
    await Promise.all([account().fetchAccount(), useProfileStore.getState().fetchProfile()]);
    expect(account()).toMatchObject({ status: 'success', account: { goldCoins: 1234, frozenGold: 30, vipLevel: 0 } });
    expect(useProfileStore.getState().profile?.nickname).toBe('新名字');
    expect(useAuthStore.getState().user?.nickname).toBe('新名字');
  });

  it('a late balance of an older request, or from before a sign-out, is dropped', async () => {
    await cloud.current.fault({ path: '/api/mine/goldBalance', stall: 200, times: 1 });
    const slow = account().fetchAccount();
    await cloud.current.seedUser({ phone: PHONE, goldBalance: 77 });
    await account().fetchAccount();
    await slow;
    expect(account().account?.goldCoins).toBe(77);

    await cloud.current.fault({ path: '/api/mine/goldBalance', stall: 200, times: 1 });
    const beforeSignOut = account().fetchAccount();
    useAuthStore.getState().logout();
    await beforeSignOut;
    expect(account()).toMatchObject({ account: null, status: 'idle' });
  });

  it('a refused nickname keeps the old one and says why', async () => {
    await useProfileStore.getState().fetchProfile();
    expect(await useProfileStore.getState().saveProfile({ nickname: 'x'.repeat(21) })).toBe(false);
    expect(toasts()).toEqual(['error:昵称长度应为1到20个字符']);
    expect(await useProfileStore.getState().saveProfile({ nickname: '好名字' })).toBe(true);
    expect(useAuthStore.getState().user?.nickname).toBe('好名字');
  });
});

describe('records and recharge', () => {
  it('a recharge order opens the payment; paid by the service, records show both credits', async () => {
    await account().loadPackages();
    expect(account().packages.map((p) => p.id)).toEqual(['1', '2', '3', '12']);
    await account().recharge('12', 288, true);
    const order = account().pendingPayOrder!;
    expect(order).toMatchObject({ amount: 288 });
    expect(order.codeUrl).toMatch(/^weixin:/);
    expect(toasts()).toEqual(['success:充值订单已创建，请扫码支付']);
    const created = (await cloud.current.requests()).find((r) => r.path === '/api/trade/recharge/create');
    expect(created?.body).toEqual({
      packageId: 12,
      payMethod: 'WECHAT',
      acknowledged_digital_goods_refund_policy: true,
      acknowledgedDigitalGoodsRefundPolicy: true,
    });
    await cloud.current.control('POST', 'recharge/paid', { orderNo: order.orderNo });
    await account().loadTransactions();
    expect(account().transactions.map((t) => [t.type, t.amount, t.description])).toEqual([
      ['recharge', 600, '充值赠送：专业包'],
      ['recharge', 3000, '充值：专业包'],
    ]);
    expect(account().transactionsTotal).toBe(2);
  });

  it('"刷新" reloads loaded records too, so a new charge shows; unloaded ones stay unasked', async () => {
    await account().refresh();
    expect((await cloud.current.requests()).some((r) => r.path === '/api/mine/goldUsageRecord')).toBe(false);
    await account().loadTransactions();
    const before = account().transactionsTotal;
    await account().recharge('12', 288, true);
    await cloud.current.control('POST', 'recharge/paid', { orderNo: account().pendingPayOrder!.orderNo });
    await account().refresh();
    expect(account().transactionsTotal).toBeGreaterThan(before);
  });

  it('failures: records keep the list and say so; packages fail quietly; an order failure is a toast', async () => {
    await cloud.current.fault({ path: '/api/mine/goldUsageRecord', status: 500, times: 1 });
    await account().loadTransactions();
    expect(account()).toMatchObject({ transactionsStatus: 'error', transactionsLoaded: false });
    await cloud.current.fault({ path: '/api/trade/recharge/packages', cut: true, times: 1 });
    await account().loadPackages();
    expect(account().packagesStatus).toBe('error');
    await account().recharge('99', 1, true);
    expect(account()).toMatchObject({ rechargeLoading: false, pendingPayOrder: null });
    expect(toasts()).toEqual(['error:加载交易记录失败', 'error:充值套餐不存在']);
  });
});

describe('an order that cannot be paid from here', () => {
  it.each([
    [
      'an answer without an order number: "创建充值订单失败", no dialog',
      { status: 200, body: { code: 200, data: { payParams: { codeUrl: 'weixin://wxpay/x' } } } },
      () => {},
      ['error:创建充值订单失败'],
    ],
    [
      'an order created after the account page was left: no dialog, no word',
      { stall: 200 },
      () => account().leaveRecharge(),
      [],
    ],
  ])('%s', async (_name, fault, meanwhile, said) => {
    await cloud.current.fault({ path: '/api/trade/recharge/create', times: 1, ...fault });
    const creation = account().recharge('12', 288, true);
    meanwhile();
    await creation;
    expect(account()).toMatchObject({ rechargeLoading: false, pendingPayOrder: null });
    expect(toasts()).toEqual(said);
  });
});
