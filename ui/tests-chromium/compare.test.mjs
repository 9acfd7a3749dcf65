// The model comparison page in headless Chromium: two pipeline models from the double's file host in
// real viewers, their measured metrics, the difference chips, and the cameras coupled and uncoupled.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { installDrawProbe, viewsSettled } from './drawProbe.mjs';
import { startHarness } from './harness.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';
import { binaryStl, boxTriangles, cubeTriangles } from './viewerFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const PHONE = '13700000020';
// The base: two cubes of side 10 with a gap of 5 along x (24 faces); the second model: one such cube.
const TWO_CUBES = binaryStl([...cubeTriangles(10), ...boxTriangles(10, [15, 0, 0])]);
const ONE_CUBE = binaryStl(cubeTriangles(10));

async function upload(token, bytes, name) {
  const form = new FormData();
  form.append('file', new Blob([bytes]), name);
  const res = await fetch(h.cloud.url + '/api/upload/model', {
    method: 'POST',
    headers: { Authorization: 'Bearer ' + token },
    body: form,
  });
  const body = await res.json();
  assert.equal(body.code, 200, body.message);
  return body.data.url;
}

/** The pipeline's stored state with only the generated and repaired models set. */
const pipelineItem = (generatedModel, repairedModel) => ({
  state: {
    data: {
      sourceImage: null,
      processedImage: null,
      multiViewImages: [],
      generatedModel,
      repairedModel,
      convertedModel: null,
      hollowedModel: null,
      scaledModel: null,
      stepModel: null,
    },
  },
  version: 0,
});

/** The canvas of the slot at `index` as PNG bytes, once the views have come to rest. */
async function restingShot(page, index) {
  await viewsSettled(page);
  return page.getByTestId('compare-slot').nth(index).locator('canvas').screenshot();
}

/** Drags across the middle of the first slot's view, as a user turns it. */
async function turnFirstView(page) {
  const box = await page.getByTestId('compare-slot').nth(0).locator('canvas').boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(x + i * 12, y + i * 4);
  await page.mouse.up();
}

test(
  'two models side by side: measured, compared, and turned together only while coupled',
  { timeout: 240_000 },
  async () => {
    const session = await signInAtCloud(h.cloud.url, PHONE);
    const base = await upload(session.accessToken, TWO_CUBES, 'two-cubes.stl');
    const second = await upload(session.accessToken, ONE_CUBE, 'cube.stl');
    const { page, context, problems } = await h.newPage();
    page.setDefaultTimeout(30_000);
    await context.addInitScript(installDrawProbe);
    await context.addInitScript(
      ([auth, pipeline]) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('halvard-auth', auth);
        localStorage.setItem(
          'halvard-settings',
          JSON.stringify({ state: { settings: { userMode: 'pro', onboardingDone: true } }, version: 0 }),
        );
        localStorage.setItem('halvard-pipeline', pipeline);
      },
      [JSON.stringify(sessionItem(session)), JSON.stringify(pipelineItem(base, second))],
    );
    try {
      await page.goto(h.origin + '/#/modeling/compare');
      await page.getByText('已加载 2 个模型 · AI 生成 / 修复后').waitFor();

      // The row of differences stands once both viewers have measured their models.
      const diff = page.getByTestId('compare-diff');
      await diff.waitFor();
      const table = page.locator('section', { has: page.getByRole('heading', { name: '指标对比' }) }).locator('table');
      const rows = await table
        .locator('tbody tr')
        .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
      assert.deepEqual(rows, [
        ['面数', '24', '12'],
        ['顶点数', '72', '36'],
        ['宽度 (文件单位)', '25.00', '10.00'],
        ['高度 (文件单位)', '10.00', '10.00'],
        ['深度 (文件单位)', '10.00', '10.00'],
        ['体积 (文件单位³)', '2000.00', '1000.00'],
        ['水密性', '✓ 水密', '✓ 水密'],
      ]);
      assert.match(await diff.textContent(), /^差异（修复后 vs AI 生成）：/);
      const chip = async (text) => diff.getByText(text, { exact: true }).getAttribute('class');
      assert.match(await chip('面数 -50.0%'), /green/);
      assert.match(await chip('宽度 -60.0%'), /green/);
      assert.match(await chip('高度 0.0%'), /gray/);
      assert.match(await chip('体积 -50.0%'), /green/);

      // Coupled (as the page opens): turning the first view turns the second.
      const firstBefore = await restingShot(page, 0);
      const secondBefore = await restingShot(page, 1);
      await turnFirstView(page);
      assert.ok(!(await restingShot(page, 0)).equals(firstBefore), 'the dragged view turned');
      assert.ok(!(await restingShot(page, 1)).equals(secondBefore), 'the coupled view followed');

      // Uncoupled: only the dragged view turns.
      await page.getByRole('button', { name: '视角同步：开启' }).click();
      await page.getByRole('button', { name: '视角同步：关闭' }).waitFor();
      const firstUncoupled = await restingShot(page, 0);
      const secondUncoupled = await restingShot(page, 1);
      await turnFirstView(page);
      assert.ok(!(await restingShot(page, 0)).equals(firstUncoupled), 'the dragged view turned');
      assert.ok((await restingShot(page, 1)).equals(secondUncoupled), 'the other view stayed where it was');
      // Changing coupling re-measures nothing: the table is as it was.
      assert.equal(await table.locator('tbody tr').first().textContent(), '面数2412');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  },
);
