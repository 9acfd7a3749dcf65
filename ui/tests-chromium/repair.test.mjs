// The repair page in headless Chromium on the scripted host: pick, run with progress, report,
// pipeline slot and library entry; answers with missing keys; failures that leave the form intact.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import {
  bridgeMissing,
  CUBE_STL,
  modelRows,
  openToolPage,
  openWithPickedCube,
  outLine,
  stored,
  toastShown,
} from './toolPages.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const REPORT = [
  { type: 'normalize', status: 'success', message: '文件单位按毫米处理' },
  { type: 'watertight', status: 'success', message: '封闭孔洞 1 / 1 个' },
];

/** A page with the 20 mm cube picked; the repaired file already lies where the page will ask for it. */
const pageWithCube = () => openWithPickedCube(h, '/modeling/repair', 'cube.stl', '_repaired.stl');

test(
  'repair: pick, run with progress, report, pipeline slot and library entry',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host, input, output } = t;
    try {
      const running = host.gate('repair');
      await host.scenario({
        repair: [
          outLine({ type: 'progress', percent: 40, phase: '执行修复：watertight' }),
          { out: 'repairing…\n' },
          running.step,
          outLine({
            type: 'complete',
            output_path: '{{output}}',
            report: REPORT,
            original_faces: 12,
            repaired_faces: 12,
            watertight: true,
            print_ready: true,
            elapsed: 0.42,
          }),
        ],
      });
      // The viewer measured the model: the information box shows its figures.
      await page.getByRole('button', { name: /模型信息/ }).click();
      await page.getByTestId('model-info').getByText('20.00 × 20.00 × 20.00 mm').waitFor();
      await page.getByRole('button', { name: '开始修复（3 项）' }).click();
      await page.getByTestId('tool-phase').getByText('执行修复：watertight').waitFor();
      assert.equal(await page.getByTestId('tool-percent').textContent(), '40%');
      await running.open();

      await toastShown(page, '模型修复完成');
      await toastShown(page, '修复后模型已自动存入模型库');
      // The 12-face cube was measured, so the advised face target (1,000) goes along.
      assert.deepEqual(host.sidecarRuns, [
        { action: 'repair', input, repairs: ['normalize', 'unify_normals', 'watertight'], output, target_faces: 1000 },
      ]);
      const tiles = await page.getByTestId('repair-tiles').innerText();
      assert.match(tiles, /原始面数\s*12\s*修复后面数\s*12\s*水密性\s*✓ 水密\s*可打印\s*✓ 就绪/);
      assert.match(await page.getByTestId('repair-report').innerText(), /耗时 0\.4s/);
      assert.equal(await page.getByTestId('view-label').textContent(), '修复后');
      assert.match(
        await page.getByTestId('tool-success').innerText(),
        new RegExp(output.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')),
      );

      const pipeline = await stored(page, 'halvard-pipeline');
      assert.equal(pipeline.state.data.repairedModel, output);
      const rows = await modelRows(page);
      assert.deepEqual(
        rows.map((r) => [r.path, r.name, r.tags]),
        [[output, 'cube（修复后）', '["模型修复"]']],
      );

      // The export offers "repair_report_cube.txt" and writes the report there.
      const target = await host.putFile('reports/placeholder', '');
      host.answerSave(target);
      await page.getByRole('button', { name: '导出' }).click();
      await toastShown(page, '修复报告已导出');
      assert.equal(host.saveDialogs[0].defaultPath, 'repair_report_cube.txt');
      assert.deepEqual(host.saveDialogs[0].filters, [{ name: '修复报告', extensions: ['txt'] }]);
      const text = await readFile(target, 'utf8');
      assert.match(text, /模型名称: cube\n修复耗时: 0\.42 秒\n/);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

// "complete" answers that leave keys out: the page shows "—", never a made-up figure.
const SPARSE = [
  ['only the type', {}, { tiles: /原始面数\s*—\s*修复后面数\s*—\s*水密性\s*—\s*可打印\s*—/, outputFromRequest: true }],
  [
    'items without figures',
    { report: [{ type: 'watertight', status: 'warning', message: '自相交面对 2 → 1' }] },
    { tiles: /原始面数\s*—\s*修复后面数\s*—\s*水密性\s*✗ 非水密\s*可打印\s*✓ 就绪/ },
  ],
  [
    'faces but no closure',
    { original_faces: 12000, repaired_faces: 11990 },
    { tiles: /原始面数\s*12,000\s*修复后面数\s*11,990\s*水密性\s*—\s*可打印\s*—/ },
  ],
];

test('repair: answers with missing keys show "—"', { skip: bridgeMissing, timeout: 90_000 }, async () => {
  const t = await pageWithCube();
  try {
    for (const [what, extra, expected] of SPARSE) {
      await t.host.scenario({ repair: [outLine({ type: 'complete', ...extra })] });
      await t.page.getByRole('button', { name: /^开始修复/ }).click();
      await t.page.getByTestId('repair-tiles').waitFor();
      assert.match(await t.page.getByTestId('repair-tiles').innerText(), expected.tiles, what);
      // Without "output_path" the page takes the path it asked for.
      if (expected.outputFromRequest)
        assert.match(await t.page.getByTestId('tool-success').innerText(), /cube_repaired\.stl/, what);
      await t.page.getByRole('button', { name: '原始模型' }).click();
    }
    assert.deepEqual(t.problems, []);
  } finally {
    await t.close();
  }
});

test(
  'repair: a bridge error, and a refused start, show the message and keep the form',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host } = t;
    try {
      await host.scenario({
        repair: [
          outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件：文件已损坏' }),
          { err: 'load failed' },
          { exit: 1 },
        ],
      });
      await page.getByText('打印适宜性').click();
      await page.getByRole('button', { name: '开始修复（4 项）' }).click();
      await page.getByTestId('tool-error').getByText('❌ 修复失败：无法读取模型文件：文件已损坏').waitFor();

      host.refuseNextStart(
        'sidecar 不存在: /opt/corvela/binaries/glb_optimizer_bridge。请确认已运行 PyInstaller 构建。',
      );
      await page.getByRole('button', { name: '开始修复（4 项）' }).click();
      await page
        .getByTestId('tool-error')
        .getByText(
          '❌ 修复失败：sidecar 不存在: /opt/corvela/binaries/glb_optimizer_bridge。请确认已运行 PyInstaller 构建。',
        )
        .waitFor();

      // Inputs and settings stay; pipeline and library are untouched.
      assert.equal(await page.getByTestId('tool-model-name').textContent(), 'cube');
      assert.equal(await page.getByRole('checkbox', { name: /打印适宜性/ }).isChecked(), true);
      assert.equal((await stored(page, 'halvard-pipeline'))?.state.data.repairedModel ?? null, null);
      assert.deepEqual(await modelRows(page), []);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'repair: a model the pipeline generated at a web address is fetched first',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const { url: files } = await h.cloud.control('GET', 'files');
    const remote = `${files}/models/cube.stl?sign=abc`;
    const t = await openToolPage(h, '/modeling/repair', {
      storage: { 'halvard-pipeline': { state: { data: { generatedModel: remote } }, version: 0 } },
    });
    try {
      await t.page.getByTestId('tool-model-name').getByText('cube', { exact: true }).waitFor();
      await t.host.scenario({
        repair: [outLine({ type: 'complete', output_path: '{{output}}', original_faces: 12, repaired_faces: 12 })],
      });
      await t.page.getByRole('button', { name: '开始修复（3 项）' }).click();
      await toastShown(t.page, '模型修复完成');
      const [run] = t.host.sidecarRuns;
      assert.match(run.input, /\/models\/remote\/[0-9a-z]+\/cube\.stl$/);
      assert.ok(run.input.startsWith(t.host.appData));
      assert.deepEqual(await readFile(run.input), CUBE_STL);
      assert.equal(run.output, run.input.replace(/\.stl$/, '_repaired.stl'));
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);
