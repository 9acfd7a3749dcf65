// The recharge dialog's status reads: one at a time however slow the service answers, and a paid
// order settles once (one toast, one re-read of the balance).
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as accountApi from '../../services/cloud/accountApi';
import { toast } from '../../services/feedback/toast';
import { useAccountStore } from '../../stores/profile/useAccountStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { ORDER_COUNTDOWN_S, POLL_MS, RechargeQrDialog } from './RechargeQrDialog';

vi.mock('../../services/cloud/accountApi', async (importOriginal) => ({
  ...(await importOriginal<typeof accountApi>()),
  getRechargeOrderStatus: vi.fn(),
}));
const api = vi.mocked(accountApi);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(toast, 'success');
  vi.spyOn(useAccountStore.getState(), 'fetchAccount').mockResolvedValue();
  vi.spyOn(useAuthStore.getState(), 'fetchUserInfo').mockResolvedValue();
});
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('RechargeQrDialog', { timeout: 30_000 }, () => {
  it.each([
    ['a slow read of 10 s', 10_000, 0],
    ['a slow read across the 00:00 re-read', (ORDER_COUNTDOWN_S - 1) * 1000, (ORDER_COUNTDOWN_S - 2) * 1000],
  ])('%s: one read at a time, "支付成功" once', async (_name, slowMs, pendingFor) => {
    let inFlight = 0;
    let most = 0;
    api.getRechargeOrderStatus.mockImplementation(async () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      const paid = Date.now() >= start + pendingFor;
      await new Promise((r) => setTimeout(r, paid ? slowMs : 10));
      inFlight -= 1;
      return { orderNo: 'RC1', status: paid ? 1 : 0, goldQuantity: 100, bonusGold: 0 };
    });
    const start = Date.now();
    render(<RechargeQrDialog codeUrl="weixin://x" orderNo="RC1" amount={9.9} onClose={() => {}} />);
    for (let t = 0; t < ORDER_COUNTDOWN_S * 1000 + slowMs + 2 * POLL_MS; t += POLL_MS) {
      await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    }
    expect(most).toBe(1);
    expect(vi.mocked(toast.success).mock.calls).toEqual([['支付成功！金币已到账 (+100金币)']]);
    expect(useAuthStore.getState().fetchUserInfo).toHaveBeenCalledTimes(1);
  });
});
