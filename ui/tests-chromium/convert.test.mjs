// The conversion pages in headless Chromium: the local one on the scripted host and test bridge
// (steps, statistics, log, result links, cancel, error cards, the queue's refusal), the cloud ones
// against the double (a local OBJ uploaded, polled to the end, a real STL back, coins settled).
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { cubeObj } from '../../testing/cloud/routes/models.mjs';
import { startHarness } from './harness.mjs';
import { assertOneChargePerTask, settledLedger, taskIds } from './ledger.mjs';
import { bridgeMissing, CUBE_STL, openToolPage, outLine, stored } from './toolPages.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const PHONE = '13900139000';
/** The local conversion page with the cube picked; `scenario` is what the test bridge plays (or a
 * function of the scripted host giving it). */
async function convertPage(scenario) {
  const t = await openToolPage(h, '/modeling/convert');
  const input = await t.host.putFile('models/cube.stl', CUBE_STL);
  await t.host.scenario({ start_model_convert: typeof scenario === 'function' ? scenario(t.host) : scenario });
  t.host.answerOpen(input);
  await t.page.getByRole('button', { name: '选择文件' }).click();
  await t.page.getByTestId('tool-model-name').getByText('cube.stl', { exact: true }).waitFor();
  return { ...t, input };
}

const stepStates = (page) =>
  page.$$eval('[data-testid="convert-steps"] li', (items) => items.map((li) => li.dataset.state));

describe('local format conversion', { skip: bridgeMissing }, () => {
  test(
    'steps, statistics, log and result links; the converted model goes to the pipeline',
    { timeout: 120_000 },
    async () => {
      let running;
      const t = await convertPage((host) => [
        outLine({ type: 'progress', percent: 35, phase: '分析网格', step: 3, total: 7 }),
        { out: '读取 12 个三角面\n' },
        outLine({ type: 'log', message: '网格已闭合' }),
        outLine({ type: 'stats', faces: 12480, vertices: 6242, watertight: true }),
        (running = host.gate('running')).step,
        outLine({
          type: 'complete',
          stl_path: '/out/cube_print.stl',
          glb_path: '/out/cube_print.glb',
          step_path: '/out/cube.step',
          elapsed: 1.25,
        }),
      ]);
      const { page, host, input } = t;
      try {
        await page.getByRole('slider', { name: '面数保留比例' }).fill('10');
        await page.getByRole('switch', { name: '同时导出 STEP' }).check();
        await page.getByRole('button', { name: '开始转换' }).click();
        await page.getByTestId('convert-step-count').getByText('步骤 3 / 7').waitFor();
        // The panel stays usable above the running cover; its settings are locked while running.
        assert.equal(await page.getByRole('slider', { name: '面数保留比例' }).isDisabled(), true);
        assert.deepEqual(await stepStates(page), [
          'done',
          'done',
          'active',
          'pending',
          'pending',
          'pending',
          'pending',
        ]);
        assert.equal(await page.getByTestId('tool-phase').textContent(), '分析网格');
        await page.getByTestId('convert-stats').waitFor();
        assert.match(
          await page.getByTestId('convert-stats').innerText(),
          /12,480\s*面数\s*6,242\s*顶点\s*✓ 良好\s*水密性/,
        );

        await running.open();
        const result = page.getByTestId('convert-result');
        await result.waitFor();
        assert.match(
          await result.innerText(),
          /转换完成\s*耗时: 1\.3s\s*STL: cube_print\.stl\s*GLB: cube_print\.glb\s*STEP: cube\.step/,
        );
        assert.deepEqual(await stepStates(page), Array(7).fill('done'));
        assert.equal(await page.getByTestId('convert-phase').textContent(), '转换完成');
        assert.equal(await page.getByTestId('convert-log').textContent(), '读取 12 个三角面\n网格已闭合');
        assert.deepEqual(host.convertRuns, [{ input, target_ratio: 0.1, print3d: true, export_step: true }]);
        assert.equal((await stored(page, 'halvard-pipeline')).state.data.convertedModel, '/out/cube_print.glb');
        assert.deepEqual(t.problems, []);
      } finally {
        await t.close();
      }
    },
  );

  test(
    'cancel shows 已取消 and frees the queue; a second start while the bridge lingers is refused',
    { timeout: 120_000 },
    async () => {
      const t = await convertPage([
        outLine({ type: 'progress', percent: 20, phase: '解析', step: 2, total: 7 }),
        { sleep_ms: 30_000 },
      ]);
      const { page, host } = t;
      try {
        await page.getByRole('button', { name: '开始转换' }).click();
        await page.getByTestId('convert-step-count').getByText('步骤 2 / 7').waitFor();
        await page.getByRole('button', { name: '取消', exact: true }).click();
        await page.getByTestId('convert-phase').getByText('已取消').waitFor();
        assert.ok(host.commands.includes('cancel_model_convert'));

        // A bridge that has sent its result but not yet exited still holds the queue's one place.
        const lingering = host.gate('lingering');
        await host.scenario({
          start_model_convert: [outLine({ type: 'complete', stl_path: '/out/a.stl', elapsed: 0.2 }), lingering.step],
        });
        await page.getByRole('button', { name: '重置' }).click();
        await page.getByRole('button', { name: '开始转换' }).click();
        await page.getByTestId('convert-result').waitFor();
        await page.getByRole('button', { name: '重置' }).click();
        await page.getByRole('button', { name: '开始转换' }).click();
        const card = page.getByTestId('convert-error');
        await card.waitFor();
        assert.match(await card.innerText(), /^转换失败\s*已有 1 个转换任务运行中，请等待完成后再试$/);
        assert.equal(await page.getByTestId('convert-phase').textContent(), '启动失败');
        await lingering.open();
      } finally {
        await t.close();
      }
    },
  );

  test(
    'a FILE_NOT_FOUND card is yellow, a TIMEOUT card red; the file and settings stay',
    { timeout: 120_000 },
    async () => {
      const t = await convertPage([
        outLine({ type: 'error', code: 'FILE_NOT_FOUND', message: '输入文件不存在' }),
        { exit: 1 },
      ]);
      const { page, host } = t;
      try {
        await page.getByRole('slider', { name: '面数保留比例' }).fill('40');
        await page.getByRole('button', { name: '开始转换' }).click();
        const card = page.getByTestId('convert-error');
        await card.getByText('FILE_NOT_FOUND').waitFor();
        assert.equal(await card.getAttribute('data-severity'), 'recoverable');
        assert.match(await card.getAttribute('class'), /amber/);
        assert.match(await card.innerText(), /输入文件不存在/);

        await host.scenario({
          start_model_convert: [
            outLine({
              type: 'error',
              code: 'TIMEOUT',
              message: '转换超时 (600s)，模型可能过于复杂。请尝试降低面数目标或增加超时时间。',
            }),
          ],
        });
        await page.getByRole('button', { name: '重置' }).click();
        await page.getByRole('button', { name: '开始转换' }).click();
        await card.getByText('TIMEOUT').waitFor();
        assert.equal(await card.getAttribute('data-severity'), 'critical');
        assert.match(await card.getAttribute('class'), /red/);
        assert.equal(await page.getByTestId('tool-model-name').textContent(), 'cube.stl');
        assert.equal(host.convertRuns.at(-1).target_ratio, 0.4);
      } finally {
        await t.close();
      }
    },
  );

  test(
    'a model picked or handed over after a conversion shows nothing of its result, and the bar hands it on',
    { timeout: 120_000 },
    async () => {
      const converting = [
        outLine({ type: 'stats', faces: 12, vertices: 8, watertight: true }),
        outLine({ type: 'complete', stl_path: '/out/cube_print.stl', glb_path: '/out/cube_print.glb', elapsed: 1 }),
      ];
      const t = await convertPage(converting);
      const { page, host } = t;
      const shown = (path) => page.locator(`[data-testid="page:${path}"]`).waitFor();
      const named = (name) => page.getByTestId('tool-model-name').getByText(name, { exact: true }).waitFor();
      const convert = async () => {
        await host.scenario({ start_model_convert: converting });
        await page.getByRole('button', { name: '开始转换' }).click();
        await page.getByTestId('convert-result').waitFor();
        await page.getByTestId('convert-stats').waitFor();
      };
      const nothingOfTheResult = async () => {
        assert.equal(await page.getByTestId('convert-result').count(), 0);
        assert.equal(await page.getByTestId('convert-stats').count(), 0);
        assert.equal(await page.getByText(/^转换完成 · 耗时/).count(), 0);
      };
      // The size tool, opened from the bar, works on the model the bar handed on.
      const sizeToolGets = async (name) => {
        await page
          .getByTestId('pipeline-action-bar')
          .getByRole('button', { name: /尺寸工具/ })
          .click();
        await shown('/modeling/size-tool');
        await named(name);
      };
      try {
        await convert();
        const ball = await host.putFile('models/ball.stl', CUBE_STL);
        host.answerOpen(ball);
        await page.getByRole('button', { name: '重新选择文件' }).click();
        await named('ball.stl');
        await nothingOfTheResult();
        await sizeToolGets('ball');

        await page.evaluate(() => (location.hash = '#/modeling/convert'));
        await shown('/modeling/convert');
        await convert();
        // Another page's bar hands its own model to the conversion.
        await page.evaluate(() => (location.hash = '#/modeling/repair'));
        await shown('/modeling/repair');
        const gear = await host.putFile('models/gear.stl', CUBE_STL);
        host.answerOpen(gear);
        await page.getByTestId('tool-file-row').getByRole('button').click();
        await named('gear');
        await page
          .getByTestId('pipeline-action-bar')
          .getByRole('button', { name: /格式转换/ })
          .click();
        await shown('/modeling/convert');
        await named('gear.stl');
        await nothingOfTheResult();
        await sizeToolGets('gear');
        assert.deepEqual(t.problems, []);
      } finally {
        await t.close();
      }
    },
  );
});

describe('cloud conversion pages', () => {
  beforeEach(async () => {
    await h.cloud.control('POST', 'reset');
    // Two polls to the end, so a run takes about 6 s of the pages' 3 s waits.
    await h.cloud.control('POST', 'tasks', { queuedPolls: 0, processingPolls: 1 });
  });

  const balance = async () => (await h.cloud.control('GET', `ledger?phone=${PHONE}`)).goldBalance;

  async function cloudPage(route) {
    const t = await openToolPage(h, route);
    const input = await t.host.putFile('models/cube.obj', cubeObj());
    t.host.answerOpen(input);
    await t.page.getByRole('button', { name: '选择文件' }).click();
    await t.page.getByTestId('tool-model-name').getByText('cube', { exact: true }).waitFor();
    await t.page.getByTestId('cloud-price').getByText(/金币$/).waitFor();
    return t;
  }

  test(
    'a local OBJ is uploaded and converted to a real STL cube; the balance drops by the price',
    { timeout: 120_000 },
    async () => {
      const t = await cloudPage('/modeling/cloud-convert');
      const { page } = t;
      try {
        assert.equal(await page.getByTestId('cloud-price').textContent(), '🪙 5 金币');
        const before = await balance();
        await page.getByRole('button', { name: '开始云端转换（→ STL）' }).click();
        await page
          .getByTestId('tool-phase')
          .getByText(/^云端转换为 STL 中…/)
          .waitFor();
        const url = await page.getByTestId('cloud-result-url').textContent({ timeout: 30_000 });
        const done = await page.getByTestId('tool-success').innerText();
        assert.match(done, /✓ 格式转换完成\s*消耗 5 金币/);
        assert.match(done, /结果已推入管线，下游页面可直接加载使用/);
        const stl = Buffer.from(await (await fetch(url)).arrayBuffer());
        assert.equal(stl.readUInt32LE(80), 12);
        assert.equal(stl.length, 84 + 12 * 50);
        assert.equal(await balance(), before - 5);
        await page
          .getByTestId('coin-badge')
          .getByText(String(before - 5))
          .waitFor();
        assert.equal((await stored(page, 'halvard-pipeline')).state.data.convertedModel, url);
        const uploads = await h.cloud.control('GET', `uploads?phone=${PHONE}`);
        assert.deepEqual(
          uploads.map((u) => [u.name, u.type]),
          [['cube.obj', 'model/obj']],
        );
        assert.deepEqual(t.problems, []);
      } finally {
        await t.close();
      }
    },
  );

  test(
    'the answer of the creation is lost after the charge: the retry sends the same upload and key, one task',
    { timeout: 120_000 },
    async () => {
      const t = await cloudPage('/modeling/cloud-convert');
      const { page } = t;
      try {
        await h.cloud.control('POST', 'faults', { path: '/api/vorta/convert-format', cutAfterWork: true, times: 1 });
        const start = page.getByRole('button', { name: '开始云端转换（→ STL）' });
        await start.click();
        await page.getByTestId('tool-error').waitFor({ timeout: 30_000 });
        await start.click();
        await page.getByTestId('cloud-result-url').waitFor({ timeout: 30_000 });
        const creations = (await h.cloud.control('GET', 'requests')).filter(
          (r) => r.path === '/api/vorta/convert-format',
        );
        assert.equal(creations.length, 2);
        assert.ok(creations[0].idempotencyKey && creations[1].idempotencyKey === creations[0].idempotencyKey);
        assert.equal(creations[1].body.sourceModelUrl, creations[0].body.sourceModelUrl, 'one upload');
        assert.equal((await h.cloud.control('GET', `uploads?phone=${PHONE}`)).length, 1);
        const tasks = await taskIds(h.cloud);
        assert.equal(tasks.length, 1);
        assertOneChargePerTask(await settledLedger(h.cloud, PHONE), { [tasks[0]]: ['FREEZE', 'CONSUME'] });
      } finally {
        await t.close();
      }
    },
  );

  test(
    'a failed UV task shows its text and returns the coins; the pipeline keeps its model',
    { timeout: 120_000 },
    async () => {
      await h.cloud.control('POST', 'tasks', { outcome: 'fail' });
      const t = await cloudPage('/modeling/cloud-uv');
      const { page } = t;
      try {
        assert.equal(await page.getByTestId('cloud-price').textContent(), '🪙 10 金币');
        const before = await balance();
        await page.getByRole('button', { name: '开始云端 UV 展开' }).click();
        await page
          .getByTestId('tool-error')
          .getByText('云端 UV 展开任务失败（金币已自动退回）')
          .waitFor({ timeout: 30_000 });
        assert.equal(await balance(), before);
        assert.equal((await stored(page, 'halvard-pipeline'))?.state.data.convertedModel ?? null, null);
      } finally {
        await t.close();
      }
    },
  );
});
