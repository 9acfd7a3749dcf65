// The size tool page in headless Chromium on the scripted host: analyse with progress, the size
// table and preview, printability, "analyze" leaving the pipeline alone, a scaled copy handed over,
// sparse answers, failures.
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

const measured = (factor, extra = {}) => ({
  type: 'complete',
  original: { width: 20, height: 20, depth: 20, volume_cm3: 8, faces: 12, vertices: 8 },
  scaled: {
    width: 20 * factor,
    height: 20 * factor,
    depth: 20 * factor,
    volume_cm3: 8 * factor ** 3,
    scale_factor: factor,
  },
  warnings: [],
  printable: true,
  engine: 'assimp+cgal',
  ...extra,
});

async function pageWithCube() {
  const t = await openToolPage(h, '/modeling/size-tool');
  const input = await t.host.putFile('models/cube.stl', CUBE_STL);
  t.host.answerOpen(input);
  await t.page.getByRole('button', { name: '选择文件' }).click();
  await t.page.getByTestId('tool-model-name').getByText('cube', { exact: true }).waitFor();
  return { ...t, input };
}

const row = (page, axis) => page.locator(`[data-testid="size-details"] tr[data-axis="${axis}"]`).innerText();

test(
  'size tool: analyse, preview, printability; "analyze" leaves the pipeline alone',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host, input } = t;
    try {
      await page.getByTestId('viewer-geometry').getByText('包围盒(文件原始单位): 20.00 × 20.00 × 20.00').waitFor();
      const running = host.gate('size');
      await host.scenario({
        size_tool: [
          outLine({ type: 'progress', percent: 40, phase: '测量尺寸' }),
          outLine({ type: 'log', message: '已写出缩放后的模型：/somewhere/cube_scaled.stl' }),
          running.step,
          // Even with a file named, an analysis hands nothing over.
          outLine(measured(1, { output_path: '/somewhere/cube_scaled.stl' })),
        ],
      });
      await page.getByRole('button', { name: '开始分析' }).click();
      await page.getByTestId('tool-phase').getByText('测量尺寸').waitFor();
      await running.open();
      await page.getByTestId('size-details').waitFor();
      assert.deepEqual(host.sidecarRuns, [
        {
          action: 'size_tool',
          input,
          operation: 'analyze',
          scale_factor: 1,
          unit: 'mm',
          input_unit: 'auto',
          validate_for_print: true,
          min_wall_thickness: 0.8,
          max_print_size: { x: 220, y: 220, z: 250 },
        },
      ]);
      assert.match(await row(page, 'width'), /宽度 \(X\)\s+20\.00 mm\s+20\.00\s+0\.0%/);
      assert.match(await row(page, 'volume'), /体积 cm³\s+8\.00\s+8\.00\s+缩放³/);
      assert.equal(await page.getByTestId('tool-logs').textContent(), '已写出缩放后的模型：/somewhere/cube_scaled.stl');
      assert.match(
        await page.getByTestId('size-printability').innerText(),
        /✅ 可打印[\s\S]*模型尺寸在打印机限制范围内（220×220×250 mm）/,
      );
      assert.equal((await stored(page, 'halvard-pipeline'))?.state.data.scaledModel ?? null, null);
      assert.deepEqual(await modelRows(page), []);

      // The preview follows the settings at once; in centimetres 20 mm reads 2.00.
      await page.getByRole('button', { name: '50%', exact: true }).click();
      assert.match(await row(page, 'width'), /20\.00 mm\s+10\.00\s+-50\.0%/);
      await page.getByText('⚡ 缩放参数已调整，以上为实时预览，点击“开始分析”后生效').waitFor();
      await page.getByRole('button', { name: 'cm', exact: true }).click();
      assert.match(await row(page, 'width'), /2\.00 cm\s+1\.00\s+-50\.0%/);
      assert.match(await row(page, 'volume'), /8\.00\s+1\.00/);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'size tool: a scaled copy at 50 % goes into the pipeline and the library',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host, input } = t;
    const output = input.replace(/\.stl$/, '_scaled.stl');
    try {
      await host.scenario({ size_tool: [outLine(measured(0.5, { output_path: output }))] });
      await page.getByLabel('写出缩放后模型').check();
      await page.getByRole('button', { name: '50%', exact: true }).click();
      await page.getByRole('button', { name: '开始缩放并生成新模型' }).click();
      await toastShown(page, '缩放后模型已生成并推入管线');
      await toastShown(page, '缩放后模型已自动存入模型库');
      assert.equal(host.sidecarRuns[0].operation, 'scale');
      assert.equal(host.sidecarRuns[0].scale_factor, 0.5);
      assert.equal(
        await page.getByTestId('size-written').textContent(),
        '✓ 缩放后模型已写出：cube_scaled.stl（已推入管线与模型库）',
      );
      // The preview starts from the size of the copy: nothing reads as changed.
      assert.match(await row(page, 'width'), /20\.00 mm\s+10\.00\s+-50\.0%/);
      assert.equal(await page.getByText('⚡ 缩放参数已调整，以上为实时预览，点击“开始分析”后生效').count(), 0);
      assert.equal((await stored(page, 'halvard-pipeline')).state.data.scaledModel, output);
      assert.deepEqual(
        (await modelRows(page)).map((r) => [r.path, r.name, r.tags]),
        [[output, 'cube（缩放后）', '["尺寸缩放"]']],
      );
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

const SPARSE = [
  ['only the type', {}, /宽度 \(X\)\s+—\s+—\s+—/, /体积 cm³\s+—\s+—/],
  [
    'a size without volume',
    { original: { width: 20, height: 20, depth: 20 } },
    /20\.00 mm\s+20\.00\s+0\.0%/,
    /体积 cm³\s+—\s+—/,
  ],
];

test(
  'size tool: answers with missing keys show "—"; failures keep the form',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await pageWithCube();
    const { page, host } = t;
    try {
      for (const [what, extra, width, volume] of SPARSE) {
        // The answer comes late: the details of the analysis before stay up until it has come.
        await host.scenario({ size_tool: [{ sleep_ms: 500 }, outLine({ type: 'complete', ...extra })] });
        await page.getByRole('button', { name: '开始分析' }).click();
        await host.settled(page);
        await page.getByTestId('size-details').waitFor();
        assert.match(await row(page, 'width'), width, what);
        assert.match(await row(page, 'volume'), volume, what);
        assert.equal(await page.locator('[data-testid="size-details"] [data-testid="engine-badge"]').count(), 0, what);
      }

      await host.scenario({
        size_tool: [
          outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件：不支持的格式' }),
          { exit: 1 },
        ],
      });
      await page.getByRole('radio', { name: '按目标尺寸' }).click();
      await page.getByRole('button', { name: '开始分析' }).click();
      await page.getByTestId('tool-error').getByText('无法读取模型文件：不支持的格式').waitFor();
      host.refuseNextStart('sidecar 不存在: /opt/binaries/glb_optimizer_bridge。请确认已运行 PyInstaller 构建。');
      await page.getByRole('button', { name: '开始分析' }).click();
      await page
        .getByTestId('tool-error')
        .getByText('sidecar 不存在: /opt/binaries/glb_optimizer_bridge。请确认已运行 PyInstaller 构建。')
        .waitFor();
      assert.equal(await page.getByRole('radio', { name: '按目标尺寸' }).getAttribute('aria-checked'), 'true');
      assert.equal(await page.getByTestId('tool-model-name').textContent(), 'cube');
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);
