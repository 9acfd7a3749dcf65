// What the page tests of paid work check at the end: the double's ledger, once every task has
// ended on the service's clock, holds one charge per task and nothing frozen.
import assert from 'node:assert/strict';

/** Ends every task on the service's clock and returns the user's ledger. */
export async function settledLedger(cloud, phone) {
  await cloud.control('POST', 'clock', { advanceMs: 3_600_000 });
  return cloud.control('GET', `ledger?phone=${phone}`);
}

/** The ledger's records by the task they name: each task's kinds, oldest first. */
function recordsByTask(ledger) {
  const byTask = {};
  for (const r of [...ledger.records].reverse()) {
    const id = /任务 (\d+)）/.exec(r.remark)?.[1];
    if (id) (byTask[id] ??= []).push(r.bizType);
  }
  return byTask;
}

/** One charge per task (`expected`: task id → its record kinds); nothing left frozen. */
export function assertOneChargePerTask(ledger, expected) {
  assert.equal(ledger.frozenGold, 0, 'nothing left frozen');
  assert.deepEqual(recordsByTask(ledger), expected);
}

/** The ids of the tasks the double made, oldest first. */
export const taskIds = async (cloud) => (await cloud.control('GET', 'tasks')).map((t) => String(t.taskId)).reverse();
