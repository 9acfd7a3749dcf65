import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { appForTests, buildDir, collectEvents } from './harness.mjs';

// The app runs the scripted test bridge as its development bridge.
const testBridge = path.join(buildDir, 'testing', 'test_bridge', 'test_bridge');

const app = appForTests({
  env: { VITE_CONVERTER_MODE: 'dev', VITE_PYTHON_PATH: testBridge, VITE_BRIDGE_SCRIPT: testBridge },
});

// Subscribes first, then starts the task, and collects its events until the terminal one.
async function runTask(driver, action, params) {
  const {
    taskId,
    payloads: seen,
    error,
    timeout,
  } = await collectEvents(driver, {
    event: 'sidecar-progress',
    command: 'run_sidecar_task',
    args: { action, params, useDevMode: null, pythonPath: null, bridgeScript: null },
  });
  return { taskId, seen, error, timeout };
}

test('a bridge task started from the page streams its events and reaches complete', async () => {
  const r = await runTask(app.driver, 'repair', {
    steps: [
      { out: '{"percent":50,"phase":"repair","type":"progress"}\n' },
      { out: '{"output_path":"/tmp/out.stl","type":"complete"}\n' },
    ],
  });
  assert.equal(r.error, undefined);
  assert.equal(r.timeout, undefined);
  assert.match(r.taskId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const mine = r.seen.filter((p) => p.task_id === r.taskId).map((p) => p.event.type);
  assert.deepEqual(mine, ['progress', 'complete']);
});
