// The next step takes the model just made, in headless Chromium on the scripted host: the next-step
// bar hands the page's own model on (a slice that stopped, a hollowed file), a page without input
// takes the newest model of the kinds it reads from the pipeline, and a model at a web address reaches the bridge as a
// downloaded file.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { CUBE_STL, openToolPage, outLine, toolHarness, toolTestOptions } from './toolPages.mjs';

const h = toolHarness();
const opts = toolTestOptions;
const pageShown = (page, path) => page.locator(`[data-testid="page:${path}"]`).waitFor();
const nextStep = (page, label) =>
  page
    .getByTestId('pipeline-action-bar')
    .getByRole('button', { name: new RegExp(label) })
    .click();
const modelName = (page, name) => page.getByTestId('tool-model-name').getByText(name, { exact: true }).waitFor();
// The size tool's settings as a fresh start leaves them.
const SIZE_DEFAULTS = {
  inputPath: '',
  operation: 'analyze',
  scaleFactor: 1,
  targetSize: { width: 0, height: 0, depth: 0 },
  lockAspectRatio: true,
  typedAxis: null,
  unit: 'mm',
  inputUnit: 'auto',
  validateForPrint: true,
  minWallThickness: 0.8,
  maxPrintSize: { x: 220, y: 220, z: 250 },
};
// A pipeline stored before write times were kept, holding an older model.
const olderModel = (slot, path) => ({ 'halvard-pipeline': { state: { data: { [slot]: path } }, version: 0 } });

/** Runs `body` on `t` and closes it; the page must end without errors. */
async function using(t, body) {
  try {
    await body(t);
    assert.deepEqual(t.problems, []);
  } finally {
    await t.close();
  }
}

test('a slice stopped by the model\'s size: "尺寸工具" opens that model, not the older one', opts, async () => {
  const t = await openToolPage(h, '/printing/slice', { storage: olderModel('generatedModel', '/old/box.glb') });
  await using(t, async ({ page, host }) => {
    const big = await host.putFile('models/big.stl', CUBE_STL);
    await host.scenario({
      slice_estimate: [outLine({ type: 'complete', estimated_material: 1, estimated_time: 1, estimated_cost: 1 })],
      gcode_slice: [
        outLine({ type: 'error', code: 'MODEL_TOO_LARGE', message: '模型尺寸 500 × 500 × 500 mm 超出打印机成型空间' }),
      ],
    });
    host.answerOpen(big);
    await page.getByRole('button', { name: '选择文件' }).click();
    await modelName(page, 'big');
    await page.getByRole('switch', { name: '真实切片' }).check();
    await page.getByRole('button', { name: '真实切片' }).click();
    await page
      .getByText(/超出打印机成型空间/)
      .first()
      .waitFor();
    await nextStep(page, '尺寸工具');
    await pageShown(page, '/modeling/size-tool');
    await modelName(page, 'big');
  });
});

test('a hollowed model: "尺寸工具" opens the hollowed file, not the model the tool held', opts, async () => {
  // The size tool still holds the STL of an earlier one-click run.
  const sizeTool = { params: { ...SIZE_DEFAULTS, inputPath: '/old/run_print.stl' }, scaleMode: 'percent' };
  const t = await openToolPage(h, '/modeling/hollow', {
    storage: { 'halvard-size-tool': { state: sizeTool, version: 0 } },
  });
  await using(t, async ({ page, host }) => {
    const input = await host.putFile('models/vase.stl', CUBE_STL);
    const output = await host.putFile('models/vase_hollow.stl', CUBE_STL);
    host.answerOpen(input);
    await page.getByRole('button', { name: '选择文件' }).click();
    await modelName(page, 'vase');
    await host.scenario({ hollow: [outLine({ type: 'complete', output_path: output, hollow_volume: 2 })] });
    await page.getByRole('button', { name: '开始掏空（外壳掏空）' }).click();
    await page.getByTestId('tool-success').waitFor();
    await nextStep(page, '尺寸工具');
    await pageShown(page, '/modeling/size-tool');
    await modelName(page, 'vase_hollow');
  });
});

test(
  'after a scale, hollowing opened by itself takes the older repaired model; the bar hands it the copy',
  opts,
  async () => {
    const t = await openToolPage(h, '/modeling/size-tool', {
      storage: olderModel('repairedModel', '/old/cube_repaired.stl'),
    });
    await using(t, async ({ page, host }) => {
      const input = await host.putFile('models/cube.stl', CUBE_STL);
      const output = await host.putFile('models/cube_scaled.stl', CUBE_STL);
      host.answerOpen(input);
      await page.getByRole('button', { name: '重新选择文件' }).click();
      await modelName(page, 'cube');
      await host.scenario({ size_tool: [outLine({ type: 'complete', output_path: output })] });
      await page.getByLabel('写出缩放后模型').check();
      await page.getByRole('button', { name: '50%', exact: true }).click();
      await page.getByRole('button', { name: '开始缩放并生成新模型' }).click();
      await page.getByTestId('size-written').waitFor();
      // Not through the bar: the page has no model of its own and takes the newest of what it
      // hollows, which a scaled copy is not.
      await page.evaluate(() => (location.hash = '#/modeling/hollow'));
      await pageShown(page, '/modeling/hollow');
      await modelName(page, 'cube_repaired');
      await page.evaluate(() => (location.hash = '#/modeling/size-tool'));
      await pageShown(page, '/modeling/size-tool');
      await nextStep(page, '模型掏空');
      await pageShown(page, '/modeling/hollow');
      await modelName(page, 'cube_scaled');
    });
  },
);

test('build plate and split measure and split a model at a web address on its downloaded copy', opts, async () => {
  const url = h.cloud.filesUrl + '/models/cube.stl';
  const served = Buffer.from(await (await fetch(url)).arrayBuffer());
  const isLocalCopy = async (input) => {
    assert.doesNotMatch(input, /^https?:/);
    assert.match(input, /[\\/]models[\\/]remote[\\/][0-9a-z]+[\\/]cube\.stl$/);
    assert.deepEqual(await readFile(input), served);
  };

  const bed = await openToolPage(h, '/printing/print-bed', { storage: olderModel('generatedModel', url) });
  await using(bed, async ({ page, host }) => {
    await host.scenario({ size_tool: [outLine({ type: 'complete', original: { width: 20, height: 20, depth: 20 } })] });
    await page.getByRole('button', { name: '+管线模型' }).click();
    await page.getByTestId('queue-footprint').waitFor();
    const [run] = host.sidecarRuns;
    assert.equal(run.action, 'size_tool');
    await isLocalCopy(run.input);
  });

  const split = await openToolPage(h, '/printing/split', {
    storage: { 'halvard-component-split': { state: { modelPath: url, modelName: 'cube' }, version: 0 } },
  });
  await using(split, async ({ page, host }) => {
    await host.scenario({
      component_split: [outLine({ type: 'complete', engine: 'cgal', components: [{ id: 'c1', name: '整体' }] })],
    });
    await page.getByRole('button', { name: '自动拆分' }).click();
    await page.getByText('组件列表 (1)').waitFor();
    assert.equal(await page.getByText('模拟数据').count(), 0);
    const [run] = host.sidecarRuns;
    assert.equal(run.action, 'component_split');
    await isLocalCopy(run.input);
  });
});
