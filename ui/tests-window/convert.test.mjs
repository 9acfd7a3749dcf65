// The conversion pages in the real window: a cube STL converted by the real bridge through the
// host's queue from the page, a long scripted conversion cancelled, and a cloud conversion of a
// local OBJ (created through the host's HTTP command, uploaded from the app's origin) whose result
// link is copied to the system clipboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { cubeObj } from '../../testing/cloud/routes/models.mjs';
import { sessionItem } from '../tests-chromium/session.mjs';
import { signInAtCloud } from './cloudSession.mjs';
import { FILES_PORT, appForTests, buildDir, cloudForTests, invokeInPage, reloadPage } from './harness.mjs';
import { startWindowManager } from './desktop.mjs';
import { cubeTriangles, writeStl } from './meshFixtures.mjs';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const testBridge = path.join(buildDir, 'testing', 'test_bridge', 'test_bridge');
const hasTool = (name) => ['/usr/bin', '/usr/local/bin'].some((dir) => existsSync(path.join(dir, name)));
// The file dialog is a real GTK window: keys reach it through xdotool under a window manager.
const noDialogs = !(hasTool('openbox') && hasTool('xdotool')) && 'needs openbox and xdotool';
const SMS_CODE = '864211';
const xdotool = (...args) => execFileSync('xdotool', args, { timeout: 5000 }).toString().trim();

const cloud = cloudForTests({ filesPort: FILES_PORT, smsCode: SMS_CODE });
/** The app of one suite, with a window manager and a user signed in at the double before it. */
function signedInApp(options) {
  let wm;
  return appForTests({
    ...options,
    cloud,
    setup: async () => {
      wm = await startWindowManager();
      return { login: await signInAtCloud(cloud, '13822220017', SMS_CODE) };
    },
    teardown: () => wm?.kill(),
  });
}

/** The page helpers of one running app. */
function pageOf(app) {
  const driver = () => app.driver;
  const textOf = (testId) =>
    driver().executeScript('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.innerText ?? ""', testId);
  return {
    textOf,
    async waitForText(testId, pattern, ms = 60000) {
      await driver()
        .wait(async () => pattern.test(await textOf(testId)), ms)
        .catch(async () => assert.fail(`${testId}: ${JSON.stringify(await textOf(testId))} does not match ${pattern}`));
    },
    async press(text) {
      const element = await driver().findElement(By.xpath(`//*[self::button or self::a][normalize-space()="${text}"]`));
      await driver().executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
      await element.click();
    },
    /** Signed in, at `route`. */
    async open(route) {
      await reloadPage(
        driver(),
        `localStorage.setItem('halvard-auth', arguments[0])`,
        JSON.stringify(sessionItem(app.made.login)),
      );
      await driver().executeScript('location.hash = arguments[0]', '#' + route);
      await driver().wait(until.elementLocated(By.css('[data-testid="tool-page"]')), 40000);
    },
    /** Clicks "选择文件" and answers the real file dialog with `file`. */
    async pick(file) {
      const main = xdotool('getactivewindow');
      await this.press('选择文件');
      await driver().wait(
        async () => {
          try {
            return xdotool('getactivewindow') !== main;
          } catch {
            return false;
          }
        },
        10000,
        'no file dialog took the focus',
      );
      await driver().sleep(400);
      // The location entry, emptied, takes the full path.
      xdotool('key', 'ctrl+l');
      await driver().sleep(200);
      xdotool('key', 'ctrl+a');
      xdotool('type', '--delay', '20', file);
      await driver().sleep(500);
      // The location entry may take the first Return to accept its completion.
      for (let attempt = 0; ; attempt++) {
        xdotool('key', 'Return');
        const closed = await driver()
          .wait(async () => xdotool('getactivewindow') === main, 3000)
          .then(
            () => true,
            () => false,
          );
        if (closed) break;
        if (attempt === 2) assert.fail('the file dialog stayed open');
      }
      await this.waitForText('tool-model-name', new RegExp(path.basename(file).replace(/\.\w+$/, '')), 10000);
      // The model's figures take the place of the parsing note once the viewer has read the file, and
      // move the buttons below them; a press aimed before that lands above its button.
      await driver().wait(
        async () => !(await driver().executeScript('return document.body.innerText.includes("模型解析中")')),
        60000,
        'the viewer never measured the model',
      );
    },
    pipeline: async () =>
      JSON.parse(await driver().executeScript('return localStorage.getItem("halvard-pipeline")'))?.state.data ?? {},
  };
}

describe('local conversion through the real bridge', { skip: noDialogs }, () => {
  const app = signedInApp();
  const p = pageOf(app);

  test(
    'a cube STL converted from the page fills the links and the slot, and frees the queue',
    { timeout: 180000 },
    async () => {
      const input = path.join(app.profile.dir, 'cube.stl');
      writeStl(input, cubeTriangles(20));
      await p.open('/modeling/convert');
      await p.pick(input);
      await p.press('开始转换');
      await p.waitForText('convert-result', /转换完成[\s\S]*STL: [\s\S]*GLB: /, 120000);
      assert.equal(await p.textOf('convert-phase'), '转换完成');
      assert.match(await p.textOf('convert-stats'), /12\s*面数/);
      const slot = (await p.pipeline()).convertedModel;
      assert.match(slot, /\.glb$/);
      assert.equal(readFileSync(slot).subarray(0, 4).toString(), 'glTF');
      let queue;
      await app.driver.wait(async () => {
        queue = (await invokeInPage(app.driver, 'get_convert_queue_info')).value;
        return queue.active_count === 0;
      }, 10000);
      assert.deepEqual(queue, { active_count: 0, available: true, max_concurrent: 1 });
      assert.ok(statSync(slot).size > 0);
    },
  );
});

describe(
  'a long scripted conversion in the real window',
  {
    skip: noDialogs || (!existsSync(testBridge) && `no test bridge at ${testBridge}`),
  },
  () => {
    const scenario = path.join(buildDir, 'convert-e2e-scenario.json');
    const app = signedInApp({
      env: {
        VITE_CONVERTER_MODE: 'dev',
        VITE_PYTHON_PATH: testBridge,
        VITE_BRIDGE_SCRIPT: path.join(UI, 'package.json'),
        CORVELA_TEST_BRIDGE_SCENARIO: scenario,
      },
    });
    const p = pageOf(app);

    test('cancelled from the page shows 已取消 and frees the queue', { timeout: 120000 }, async () => {
      const line = (e) => ({ out: JSON.stringify(e) + '\n' });
      writeFileSync(
        scenario,
        JSON.stringify({
          start_model_convert: [
            line({ type: 'progress', percent: 30, phase: '分析', step: 3, total: 7 }),
            { sleep_ms: 60000 },
          ],
        }),
      );
      const input = path.join(app.profile.dir, 'long.stl');
      writeStl(input, cubeTriangles(20));
      await p.open('/modeling/convert');
      await p.pick(input);
      await p.press('开始转换');
      await p.waitForText('convert-step-count', /步骤 3 \/ 7/, 60000);
      // What the host sends of the run from here on, heard beside the page.
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const host = window.__CORVELA_INTERNALS__;
         window.__convertEnds = [];
         const id = host.registerListener('convert-progress', ({ payload }) => {
           const type = payload?.event?.type;
           if (type === 'error' || type === 'complete' || type === 'cancelled') window.__convertEnds.push(payload.event);
         });
         host.invoke('plugin:event|listen', { event: 'convert-progress', handler: id }).then(done, done);`,
      );
      await p.press('取消');
      await p.waitForText('convert-phase', /^已取消$/, 10000);
      const queue = (await invokeInPage(app.driver, 'get_convert_queue_info')).value;
      assert.equal(queue.active_count, 0);
      // The killed bridge's end reaches the page, which does not take it up: it stays cancelled.
      await app.driver.wait(
        () => app.driver.executeScript('return window.__convertEnds.length > 0'),
        30000,
        'the end of the killed bridge never came',
      );
      await app.driver.executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
      );
      assert.equal(await p.textOf('convert-phase'), '已取消');
    });
  },
);

describe('cloud conversion in the real window', { skip: noDialogs }, () => {
  const app = signedInApp();
  const p = pageOf(app);

  test(
    'a local OBJ converted in the cloud shows its URL, which 复制链接 puts on the clipboard',
    { timeout: 120000 },
    async () => {
      await fetch(cloud.url + '/__control/tasks', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ queuedPolls: 0, processingPolls: 1 }),
      });
      const input = path.join(app.profile.dir, 'cube.obj');
      writeFileSync(input, cubeObj());
      await p.open('/modeling/cloud-convert');
      await p.pick(input);
      await p.waitForText('cloud-price', /🪙 5 金币/, 60000);
      await p.press('开始云端转换（→ STL）');
      await p.waitForText('cloud-result-url', /^http:\/\/127\.0\.0\.1:\d+\/results\/.+\.stl\?/, 60000);
      const url = await p.textOf('cloud-result-url');
      const stl = Buffer.from(await (await fetch(url)).arrayBuffer());
      assert.equal(stl.readUInt32LE(80), 12);

      const requests = cloud.state.requests;
      const upload = requests.find((r) => r.path === '/api/upload/model');
      assert.equal(upload.origin, 'corvela://localhost', 'the upload is the page’s own fetch');
      const create = requests.find((r) => r.path === '/api/vorta/convert-format');
      assert.equal(create.origin, null, 'the creation goes through the host’s HTTP command');
      const { sourceModelUrl, ...rest } = create.body;
      assert.ok(sourceModelUrl.startsWith(cloud.filesUrl + '/uploads/'), sourceModelUrl);
      assert.deepEqual(rest, { sourceFormat: 'OBJ', targetFormat: 'STL' });
      assert.equal((await p.pipeline()).convertedModel, url);

      await p.press('复制链接');
      await p.waitForText('toasts', /结果链接已复制/, 10000);
      if (hasTool('xclip')) {
        const copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { timeout: 5000 }).toString();
        assert.equal(copied, url);
      } else {
        // Without xclip the clipboard is read back through a paste into the page.
        const pasted = await app.driver.executeScript(`const t = document.createElement('textarea');
        document.body.appendChild(t); t.focus(); document.execCommand('paste'); const v = t.value; t.remove(); return v;`);
        assert.equal(pasted, url);
      }
    },
  );
});
