// Bridge actions started directly through the real app's `run_sidecar_task`, for tests that need
// the real bridge's own answer or a file it makes.
import assert from 'node:assert/strict';
import { collectEvents } from './harness.mjs';

const DEV = { useDevMode: null, pythonPath: null, bridgeScript: null };

/** Runs one bridge action in the app of `driver`; resolves with all its events. */
export async function runBridgeAction(driver, action, params) {
  const r = await collectEvents(driver, {
    event: 'sidecar-progress',
    command: 'run_sidecar_task',
    args: { action, params, ...DEV },
    timeoutMs: 110000,
  });
  assert.ok(r.events?.length, JSON.stringify(r).slice(0, 2000));
  return r.events;
}

/** The "complete" event that ends `events`; fails the test on any other end. */
export function completed(events) {
  const done = events.at(-1);
  assert.equal(done?.type, 'complete', JSON.stringify(done).slice(0, 2000));
  return done;
}
