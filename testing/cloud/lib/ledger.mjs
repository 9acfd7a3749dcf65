// The coin ledger: one price per model type, and the life of a paid task's coins. Starting a task
// freezes its price (the available balance drops at once, record -price); success spends the frozen
// coins (a record of 0: the balance already fell), failure or cancel returns them (+price). So a
// task's records always sum to what its user's balance lost. Every movement leaves a coin record on
// the user, newest first.
import { serviceTime } from './clock.mjs';
import { fail } from './envelope.mjs';

/** Coins per task by model type (a count of 1). */
export const DEFAULT_PRICES = Object.freeze({
  'hunyuan-3d-pro': 30,
  'hunyuan-multiview': 40,
  'hunyuan-3d-rapid': 20,
  'hunyuan-image-lite': 4,
  'hunyuan-image-3': 6,
  'image-upscale': 2,
  'image-style-transfer': 3,
  'image-repair': 3,
  'image-enhance-face': 3,
  'image-to-image': 3,
  texture: 10,
  'part-generate': 20,
  'format-convert': 5,
  'uv-unwrap': 10,
});

export function createLedger() {
  let prices = new Map(Object.entries(DEFAULT_PRICES));
  const failing = new Set();
  let nextRecordId = 1;

  const record = (user, bizType, amount, remark) => {
    user.coinRecords ??= [];
    user.coinRecords.unshift({
      id: nextRecordId++,
      bizType,
      amount,
      balanceSnapshot: user.goldBalance,
      remark,
      createdAt: serviceTime(),
    });
  };

  return {
    /** The price of a model type: a number, 'failing' when the query is switched to fail, or undefined when unknown. */
    priceOf(modelType) {
      if (failing.has(modelType)) return 'failing';
      return prices.get(modelType);
    },

    /** Control: {prices: {type: coins}, fail: [types]} (a price of null removes the type). */
    configure({ prices: changes = {}, fail: failTypes } = {}) {
      for (const [type, coins] of Object.entries(changes)) {
        if (coins === null) prices.delete(type);
        else prices.set(type, Number(coins));
      }
      if (Array.isArray(failTypes)) {
        failing.clear();
        for (const t of failTypes) failing.add(t);
      }
      return { prices: Object.fromEntries(prices), fail: [...failing] };
    },

    /**
     * Freezes the price of `modelType` for the task `taskId` described by `label`. Returns {hold} or, when the
     * type has no price or the balance is too low, {refusal} (an envelope answer; nothing is frozen).
     */
    freeze(user, modelType, label, taskId) {
      const price = prices.get(modelType);
      if (typeof price !== 'number') return { refusal: fail(400, '未知的模型类型: ' + modelType) };
      if (user.goldBalance < price) {
        return { refusal: fail(402, `金币余额不足，本次需要 ${price} 金币，当前余额 ${user.goldBalance} 金币`) };
      }
      user.goldBalance -= price;
      user.frozenGold = (user.frozenGold ?? 0) + price;
      record(user, 'FREEZE', -price, `冻结：${label}（任务 ${taskId ?? '-'}）`);
      return { hold: { price, label, taskId, settled: false } };
    },

    /** Success: the frozen coins are spent; the balance moved at the freeze. */
    charge(user, hold) {
      if (hold.settled) return;
      hold.settled = true;
      user.frozenGold -= hold.price;
      record(user, 'CONSUME', 0, `扣费 ${hold.price} 金币：${hold.label}（任务 ${hold.taskId ?? '-'}）`);
    },

    /** Failure or cancel: the frozen coins go back to the balance. */
    refund(user, hold, why) {
      if (hold.settled) return;
      hold.settled = true;
      user.frozenGold -= hold.price;
      user.goldBalance += hold.price;
      record(user, 'REFUND', hold.price, `退回（${why}）：${hold.label}（任务 ${hold.taskId ?? '-'}）`);
    },

    /** Coins paid for or given (kind 'RECHARGE' or 'BONUS'): the balance grows, with a record. */
    credit(user, amount, kind, remark) {
      user.goldBalance += amount;
      record(user, kind, amount, remark);
    },

    reset() {
      prices = new Map(Object.entries(DEFAULT_PRICES));
      failing.clear();
    },
  };
}
