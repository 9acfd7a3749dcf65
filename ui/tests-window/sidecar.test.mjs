// The page's bridge client against the real host: the app runs the scripted test bridge as its
// development bridge, and `runSidecar` (the module as the app bundles it) settles on its events.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { appForTests, buildDir } from './harness.mjs';
import { moduleScript } from './pageModules.mjs';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const testBridge = path.join(buildDir, 'testing', 'test_bridge', 'test_bridge');

/** Runs runSidecar in the page with the test bridge's steps; resolves with what the call gave. */
function runInPage(driver, params) {
  return driver.executeAsyncScript(
    `const [params, done] = arguments;
     const progress = [];
     window.__corvelaSidecar.runSidecar({ action: 'mesh_info', params }, (percent, phase) => progress.push([percent, phase])).then(
       (r) => done({ ok: true, data: r.data, logs: r.logs, progress }),
       (e) => done({ ok: false, name: e.name, code: e.code, message: e.message, progress }));`,
    params,
  );
}

const line = (obj) => ({ out: JSON.stringify(obj) + '\n' });

// The module's script builds while the app starts.
const sidecarScript = moduleScript('services/sidecar.ts', '__corvelaSidecar');
sidecarScript.catch(() => {}); // a failed build fails the start that awaits it

describe(
  'runSidecar in the real app with the scripted test bridge',
  { skip: !existsSync(testBridge) && `no test bridge at ${testBridge}` },
  () => {
    const app = appForTests({
      env: {
        VITE_CONVERTER_MODE: 'dev',
        VITE_PYTHON_PATH: testBridge,
        VITE_BRIDGE_SCRIPT: path.join(UI, 'package.json'),
      },
      ready: async (driver) => driver.executeScript(await sidecarScript),
    });

    test('settles on "complete" with progress and logs', async () => {
      const r = await runInPage(app.driver, {
        steps: [
          line({ type: 'progress', percent: 30, phase: '读取模型' }),
          { out: 'plain log line\n' },
          line({ type: 'log', message: '网格已加载' }),
          { sleep_ms: 150 },
          line({ type: 'progress', percent: 90, phase: '写出结果' }),
          line({ type: 'complete', output_path: '/tmp/out.stl', engine: 'test' }),
        ],
      });
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.deepEqual(r.data, { engine: 'test', output_path: '/tmp/out.stl', type: 'complete' });
      assert.deepEqual(r.logs, ['plain log line', '网格已加载']);
      assert.deepEqual(r.progress, [
        [30, '读取模型'],
        [90, '写出结果'],
      ]);
    });

    test('a bridge that finishes at once still settles', async () => {
      // Without steps the test bridge answers with "complete" straight away, before the start
      // command's answer can reach the page.
      for (let i = 0; i < 5; i++) {
        const r = await runInPage(app.driver, { round: i });
        assert.equal(r.ok, true, JSON.stringify(r));
        assert.equal(r.data.type, 'complete');
        assert.match(r.data.params, /"action":"mesh_info"/);
      }
    });

    test('the bridge error wins over the exit report', async () => {
      const r = await runInPage(app.driver, {
        steps: [line({ type: 'error', code: 'FILE_NOT_FOUND', message: '文件不存在: /x.stl' }), { exit: 2 }],
      });
      assert.deepEqual(r, {
        ok: false,
        name: 'SidecarError',
        code: 'FILE_NOT_FOUND',
        message: '文件不存在: /x.stl',
        progress: [],
      });
    });

    test('a bridge that exits without a result ends the call', async () => {
      const r = await runInPage(app.driver, { steps: [line({ type: 'progress', percent: 50, phase: '处理中' })] });
      assert.deepEqual(r, {
        ok: false,
        name: 'SidecarError',
        code: 'NO_RESULT',
        message: '进程已退出但未返回结果',
        progress: [[50, '处理中']],
      });
    });
  },
);
