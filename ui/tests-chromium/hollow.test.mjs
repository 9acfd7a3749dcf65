// The hollowing page in headless Chromium on the scripted host: pick, run with progress, report,
// logs after completion, pipeline slot and library entry; sparse answers; failures.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { bridgeMissing, modelRows, openWithPickedCube, outLine, stored, toastShown } from './toolPages.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const pageWithCube = () => openWithPickedCube(h, '/modeling/hollow', 'vase.stl', '_hollow.stl');

test(
  'hollow: strategy settings, run with progress, report, logs, slot and library',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host, input, output } = t;
    try {
      const running = host.gate('hollow');
      await host.scenario({
        hollow: [
          outLine({ type: 'progress', percent: 55, phase: '生成内壁' }),
          outLine({ type: 'log', message: '体素网格 96³' }),
          running.step,
          outLine({
            type: 'complete',
            output_path: output,
            original_volume: 8,
            hollow_volume: 2.75,
            savings_rate: 65.6,
            original_faces: 10000,
            hollow_faces: 11000,
            original_file_size: 684,
            hollow_file_size: 1300,
            elapsed: 1.26,
            engine: 'voxel-cgal',
          }),
        ],
      });
      await page.getByRole('radio', { name: /网格填充/ }).click();
      await page.getByLabel('填充密度').fill('40');
      await page.getByRole('button', { name: '开始掏空（网格填充）' }).click();
      await page.getByTestId('tool-phase').getByText('生成内壁').waitFor();
      assert.equal(await page.getByTestId('tool-percent').textContent(), '55%');
      await running.open();
      await toastShown(page, '模型掏空完成');
      await toastShown(page, '掏空后模型已自动存入模型库');

      assert.deepEqual(host.sidecarRuns, [
        {
          action: 'hollow',
          input,
          strategy: 'infill',
          wall_thickness: 2,
          output_format: 'stl',
          allow_mock: false,
          infill_density: 0.4,
          infill_pattern: 'gyroid',
        },
      ]);
      const summary = await page.getByTestId('hollow-summary').innerText();
      assert.match(summary, /体积 8\.00 → 2\.75 cm³/);
      assert.match(summary, /节省 66%/);
      assert.match(summary, /面数 10,000 → 11,000 \(10%\)/);
      assert.match(summary, /耗时 1\.3s/);
      assert.match(summary, /真实计算/);
      assert.equal(await page.getByTestId('tool-logs').textContent(), '体素网格 96³');
      assert.equal((await stored(page, 'halvard-pipeline')).state.data.hollowedModel, output);
      assert.deepEqual(
        (await modelRows(page)).map((r) => [r.path, r.name, r.tags]),
        [[output, 'vase（掏空后）', '["模型掏空"]']],
      );

      // A strategy changed after the run does not change the run's own report.
      await page.getByRole('radio', { name: /内支撑/ }).click();
      const target = await host.putFile('reports/hollow.txt', '');
      host.answerSave(target);
      await page.getByRole('button', { name: '导出' }).click();
      await toastShown(page, '掏空报告已导出');
      const { readFile } = await import('node:fs/promises');
      assert.match(await readFile(target, 'utf8'), /掏空策略: 网格填充\n壁厚设置: 2\.0 mm\n处理耗时: 1\.26 秒/);
      assert.equal(host.saveDialogs[0].defaultPath, 'hollow_report_vase.txt');
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

const SPARSE = [
  ['only the type', {}, /体积 — → —[\s\S]*节省 —[\s\S]*面数 — → —[\s\S]*耗时 (\d+\.\d|<0\.1)s/],
  ['volumes only', { original_volume: 8, hollow_volume: 3 }, /体积 8\.00 → 3\.00 cm³[\s\S]*节省 —[\s\S]*面数 — → —/],
  ['no faces before', { original_faces: 0, hollow_faces: 500 }, /面数 0 → 500 \(0%\)/],
];

test(
  'hollow: answers with missing keys show "—"; without a file nothing is handed over',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host } = t;
    try {
      for (const [what, extra, summary] of SPARSE) {
        await host.scenario({ hollow: [outLine({ type: 'complete', ...extra })] });
        await page.getByRole('button', { name: /^开始掏空/ }).click();
        await page.getByTestId('tool-no-output').getByText('引擎未返回输出文件，结果未推入管线与模型库').waitFor();
        assert.match(await page.getByTestId('hollow-summary').innerText(), summary, what);
        // No engine named: no badge at all.
        assert.equal(await page.getByTestId('engine-badge').count(), 0, what);
      }
      assert.equal((await stored(page, 'halvard-pipeline'))?.state.data.hollowedModel ?? null, null);
      assert.deepEqual(await modelRows(page), []);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'hollow: a bridge error, and a refused start, keep the form',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host } = t;
    try {
      await host.scenario({
        hollow: [
          outLine({ type: 'error', code: 'HOLLOW_FAILED', message: '壁厚过大，模型内部没有可挖空的空间' }),
          { exit: 2 },
        ],
      });
      await page.getByRole('radio', { name: /排液孔/ }).click();
      await page.getByLabel('孔数').fill('6');
      await page.getByRole('button', { name: '开始掏空（排液孔）' }).click();
      await page.getByTestId('tool-error').getByText('❌ 掏空失败：壁厚过大，模型内部没有可挖空的空间').waitFor();
      assert.deepEqual(host.sidecarRuns[0], {
        action: 'hollow',
        input: t.input,
        strategy: 'drain_holes',
        wall_thickness: 2,
        output_format: 'stl',
        allow_mock: false,
        drain_hole_diameter: 5,
        drain_hole_count: 6,
      });

      host.refuseNextStart('启动 sidecar 失败 (action=hollow): No such file or directory (os error 2)');
      await page.getByRole('button', { name: '开始掏空（排液孔）' }).click();
      await page
        .getByTestId('tool-error')
        .getByText('❌ 掏空失败：启动 sidecar 失败 (action=hollow): No such file or directory (os error 2)')
        .waitFor();
      assert.equal(await page.getByLabel('孔数').inputValue(), '6');
      assert.equal(await page.getByTestId('tool-model-name').textContent(), 'vase');
      assert.deepEqual(await modelRows(page), []);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);
