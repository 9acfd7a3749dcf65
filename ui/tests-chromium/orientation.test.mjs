// The orientation page in headless Chromium on the scripted host: analyse with progress, candidates
// with grades and print times, selection and confirmation; sparse answers; failures; no hand-over.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { bridgeMissing, CUBE_STL, modelRows, openToolPage, outLine, stored, toastShown } from './toolPages.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const candidate = (id, label, x, score, grade, extra = {}) => ({
  id,
  label,
  rotation: { x, y: 0, z: 0 },
  support_volume: 1234.5,
  support_area: 50,
  print_time: 59.6,
  surface_quality: 88,
  overall_score: score,
  recommendation: grade,
  ...extra,
});

test(
  'orientation: pipeline model, analyse, candidates, select and apply; nothing handed over',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await openToolPage(h, '/modeling/orientation');
    const { page, host } = t;
    try {
      const model = await host.putFile('models/bracket.stl', CUBE_STL);
      // The pipeline's model is taken as "管线模型" once the store has none.
      await page.evaluate((m) => {
        localStorage.setItem('halvard-pipeline', JSON.stringify({ state: { data: { repairedModel: m } }, version: 0 }));
      }, model);
      await page.reload();
      await page.getByTestId('tool-model-name').getByText('管线模型', { exact: true }).waitFor();
      await page.getByTestId('viewer-geometry').getByText('包围盒：20 × 20 × 20').waitFor();
      const running = host.gate('orientation');
      await host.scenario({
        orientation_optimize: [
          outLine({ type: 'progress', percent: 36, phase: '评估朝向：侧放' }),
          running.step,
          outLine({
            type: 'complete',
            engine: 'builtin-geometry',
            candidates: [
              candidate('o-1', '平放', 0, 91.2, 'best'),
              candidate('o-2', '侧放', 90, 130, 'good', { print_time: 150 }),
              candidate('o-3', '倒置', 180, 40, 'mystery'),
            ],
          }),
        ],
      });
      await page.getByRole('button', { name: '0.6mm' }).click();
      await page.getByRole('button', { name: '🔍 开始分析' }).click();
      await page.getByRole('button', { name: '评估朝向：侧放 (36%)' }).waitFor();
      await running.open();
      await page.getByText('候选朝向方案(3 个)').waitFor();
      assert.deepEqual(host.sidecarRuns, [
        { action: 'orientation_optimize', input: model, layer_height: 0.2, nozzle_diameter: 0.6 },
      ]);

      const cards = page.getByTestId('orientation-candidate');
      assert.match(
        await cards.nth(0).innerText(),
        /1\s*平放\s*最佳\s*91\.2分[\s\S]*倾斜: X0° Y0° Z0°[\s\S]*支撑: 1,234\.5 mm³[\s\S]*表面: 88\/100/,
      );
      assert.match(await cards.nth(1).innerText(), /侧放\s*良好\s*130分/);
      // A grade the page does not know reads as a grey "—".
      assert.match(await cards.nth(2).innerText(), /倒置\s*—\s*40分/);
      // The first is selected; 59.6 minutes read "1h 0m".
      assert.match(
        await page.getByTestId('orientation-selected').innerText(),
        /已选方案\s*最佳\s*平放[\s\S]*打印时间\s*1h 0m/,
      );
      assert.equal(await page.getByTestId('orientation-shown').textContent(), '当前展示朝向：平放');

      await cards.nth(1).click();
      assert.match(
        await page.getByTestId('orientation-selected').innerText(),
        /旋转\s*X:90° Y:0° Z:0°[\s\S]*打印时间\s*2h 30m/,
      );
      await page.getByRole('button', { name: '应用此朝向' }).click();
      await toastShown(page, '已应用朝向方案「侧放」（X:90° Y:0° Z:0°，综合评分 130）');
      assert.deepEqual(await modelRows(page), []);
      const pipeline = await stored(page, 'halvard-pipeline');
      assert.deepEqual(pipeline.state.data, { repairedModel: model });
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'orientation: sparse candidates show "—"; an error and a refused start keep the settings',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await openToolPage(h, '/modeling/orientation');
    const { page, host } = t;
    try {
      const model = await host.putFile('models/l.stl', CUBE_STL);
      host.answerOpen(model);
      await page.getByRole('button', { name: '选择文件' }).first().click();
      await page.getByTestId('tool-model-name').getByText('l', { exact: true }).waitFor();
      await host.scenario({
        orientation_optimize: [outLine({ type: 'complete', candidates: [{ id: 'bare', label: '平放' }] })],
      });
      await page.getByRole('button', { name: '🔍 开始分析' }).click();
      await page.getByText('候选朝向方案(1 个)').waitFor();
      assert.match(
        await page.getByTestId('orientation-candidate').innerText(),
        /平放\s*—\s*—分[\s\S]*倾斜: X—° Y—° Z—°[\s\S]*支撑: — mm³[\s\S]*表面: —\/100/,
      );
      assert.match(await page.getByTestId('orientation-selected').innerText(), /打印时间\s*—/);
      assert.equal(await page.getByTestId('engine-badge').count(), 0);

      await host.scenario({
        orientation_optimize: [
          outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件：没有三角面' }),
          { exit: 1 },
        ],
      });
      await page.getByLabel('层高').fill('0.1');
      await page.getByRole('button', { name: '🔍 开始分析' }).click();
      await page.getByTestId('tool-error').getByText('无法读取模型文件：没有三角面').waitFor();
      host.refuseNextStart('启动 sidecar 失败 (action=orientation_optimize): Permission denied (os error 13)');
      await page.getByRole('button', { name: '🔍 开始分析' }).click();
      await page
        .getByTestId('tool-error')
        .getByText('启动 sidecar 失败 (action=orientation_optimize): Permission denied (os error 13)')
        .waitFor();
      // The previous candidates, the settings and the input stay.
      assert.equal(await page.getByTestId('orientation-candidate').count(), 1);
      assert.match(await page.getByText('层高').locator('..').innerText(), /0\.1 mm/);
      assert.equal(await page.getByTestId('tool-model-name').textContent(), 'l');
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);
