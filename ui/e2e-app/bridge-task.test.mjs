import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { buildDir, makeProfile, startApp, waitForHost } from './harness.mjs';

// The app runs the scripted test bridge as its development bridge.
const testBridge = path.join(buildDir, 'testing', 'test_bridge', 'test_bridge');

const profile = makeProfile();
let app;
before(async () => {
  app = await startApp({
    profile,
    env: { VITE_CONVERTER_MODE: 'dev', VITE_PYTHON_PATH: testBridge, VITE_BRIDGE_SCRIPT: testBridge },
  });
  await waitForHost(app.driver);
});
after(async () => {
  await app?.quit();
  profile.remove();
});

// Subscribes first, then starts the task, and collects its events until the terminal one.
function runTask(driver, action, params) {
  return driver.executeAsyncScript(
    `const [action, params, done] = arguments;
     const host = window.__CORVELA_INTERNALS__;
     const seen = [];
     let taskId;
     const id = host.registerListener('sidecar-progress', (e) => {
       seen.push(e.payload);
       const type = e.payload.event && e.payload.event.type;
       if (['complete', 'error', 'cancelled'].includes(type)) setTimeout(() => done({ taskId, seen }), 50);
     });
     host.invoke('plugin:event|listen', { event: 'sidecar-progress', handler: id })
       .then(() => host.invoke('run_sidecar_task', { action, params, useDevMode: null, pythonPath: null, bridgeScript: null }))
       .then((t) => { taskId = t; }, (e) => done({ error: String(e) }));
     setTimeout(() => done({ timeout: true, seen }), 20000);`,
    action,
    params,
  );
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
