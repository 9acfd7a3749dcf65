// The model tools hub, boolean, relief, UV unwrap and texture pages in headless Chromium on the
// scripted host: cards to their pages, runs to their results, failures in the page, a superseded
// boolean run dropped, the relief plate handed to slicing, the texture simulation and its cost row.
import assert from 'node:assert/strict';
import { copyFile, readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { picturePng } from '../../testing/cloud/lib/png.mjs';
import { cubeObj } from '../../testing/cloud/routes/models.mjs';
import {
  CUBE_STL,
  openToolPage,
  outLine,
  stored,
  toastShown,
  toolHarness,
  toolTestOptions,
  withToolPage,
} from './toolPages.mjs';

const h = toolHarness();
const opts = toolTestOptions;
const pageShown = (page, path) => page.locator(`[data-testid="page:${path}"]`).waitFor();
const hashPath = (page) => page.evaluate(() => location.hash.slice(1));

/** Waits until the viewer has read its model, and tells whether it failed. */
async function viewerLoaded(page) {
  await page.getByTestId('model-viewer-stage').waitFor();
  await page.getByTestId('model-viewer-loading').waitFor({ state: 'detached' });
  return (await page.getByTestId('model-viewer-failed').count()) === 0;
}

test('hub: the back button leads to it, every card opens its page, the footer link too', opts, async () => {
  await withToolPage(h, '/modeling/uv-unwrap', async (t) => {
    const { page } = t;
    await page.getByRole('button', { name: '返回模型处理' }).click();
    await pageShown(page, '/modeling/process');
    await page.getByText('免费 · 实时 · 离线可用').waitFor();
    await page.getByText('大模型能力 · 需联网 · 消耗金币').waitFor();
    const cards = [
      ['模型修复', '/modeling/repair'],
      ['模型掏空', '/modeling/hollow'],
      ['尺寸工具', '/modeling/size-tool'],
      ['朝向优化', '/modeling/orientation'],
      ['UV展开（本地）', '/modeling/uv-unwrap'],
      ['UV展开', '/modeling/cloud-uv'],
      ['格式转换', '/modeling/cloud-convert'],
      ['PBR纹理', '/modeling/texture'],
    ];
    const main = page.getByTestId('page:/modeling/process');
    for (const [label, path] of cards) {
      await main.getByText(label, { exact: true }).click();
      await pageShown(page, path);
      assert.equal(await hashPath(page), path, label);
      await page.goBack();
      await pageShown(page, '/modeling/process');
    }
    await main.getByRole('button', { name: 'AI 3D 生成' }).click();
    await pageShown(page, '/modeling/ai-generate');
  });
});

test('boolean: a pipeline model at a web address runs on its downloaded copy', opts, async () => {
  const url = h.cloud.filesUrl + '/models/cube.stl';
  const t = await openToolPage(h, '/modeling/boolean', {
    storage: { 'halvard-pipeline': { state: { data: { generatedModel: url } }, version: 0 } },
  });
  try {
    const { page, host } = t;
    const b = await host.putFile('models/b.stl', CUBE_STL);
    const joined = await host.putFile('out/cube_union.stl', CUBE_STL);
    await page.getByRole('button', { name: '使用管线模型' }).click();
    await page.getByTestId('tool-model-name').getByText('cube.stl', { exact: true }).waitFor();
    host.answerOpen(b);
    await page.getByRole('button', { name: '选择模型 B', exact: true }).first().click();
    await page.getByTestId('boolean-name-b').getByText('b.stl', { exact: true }).waitFor();
    await host.scenario({ boolean: [outLine({ type: 'complete', output_path: joined, face_count: 12 })] });
    await page.getByRole('button', { name: '⊕ 执行并集运算' }).click();
    await page.getByTestId('boolean-result').waitFor();
    const [run] = host.sidecarRuns;
    assert.equal(host.sidecarRuns.length, 1);
    assert.doesNotMatch(run.input_a, /^https?:/);
    assert.match(run.input_a, /[\\/]models[\\/]remote[\\/][0-9a-z]+[\\/]cube\.stl$/);
    const served = Buffer.from(await (await fetch(url)).arrayBuffer());
    assert.deepEqual(await readFile(run.input_a), served);
    assert.equal(run.input_b, b);
    assert.deepEqual(t.problems, []);
  } finally {
    await t.close();
  }
});

test(
  'boolean: A + B to a result, a failure beside it, a superseded run dropped, only the operation kept',
  opts,
  async () => {
    await withToolPage(h, '/modeling/boolean', async (t) => {
      const { page, host } = t;
      const a = await host.putFile('models/a.stl', CUBE_STL);
      const b = await host.putFile('models/b.stl', CUBE_STL);
      const joined = await host.putFile('out/a_union.stl', CUBE_STL);
      await page.getByText('请选择模型 A 与模型 B').waitFor();
      host.answerOpen(a);
      await page.getByRole('button', { name: '选择模型 A', exact: true }).first().click();
      await page.getByTestId('tool-model-name').getByText('a.stl', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: '⊕ 执行并集运算' }).isDisabled(), true);
      host.answerOpen(b);
      await page.getByRole('button', { name: '选择模型 B', exact: true }).first().click();
      await page.getByTestId('boolean-name-b').getByText('b.stl', { exact: true }).waitFor();
      assert.match(await page.getByRole('heading', { name: /^3D 模型预览/ }).innerText(), /（模型 A）$/);

      const union = host.gate('union');
      await host.scenario({
        boolean: [
          outLine({ type: 'progress', percent: 40, phase: '布尔求并' }),
          union.step,
          outLine({
            type: 'complete',
            output_path: joined,
            face_count: 12000,
            volume_cm3: 15,
            faces_a: 12,
            faces_b: 12,
            watertight: true,
            engine: 'cgal-corefinement',
          }),
        ],
      });
      await page.getByRole('button', { name: '⊕ 执行并集运算' }).click();
      await page.getByRole('button', { name: '布尔求并 (40%)' }).waitFor();
      await union.open();
      await page.getByTestId('boolean-result').waitFor();
      assert.deepEqual(host.sidecarRuns, [{ action: 'boolean', input_a: a, input_b: b, operation: 'union' }]);
      const panel = await page.getByTestId('boolean-result').innerText();
      assert.match(panel, /运算完成\s*✓\s*真实计算/);
      assert.match(panel, /结果面数\s*12,000\s*体积\s*15 cm³\s*水密性\s*✓ 水密\s*模型 A 面数\s*12\s*模型 B 面数\s*12/);
      assert.match(panel, new RegExp('输出路径\\s*' + joined.replace(/[.\\/]/g, '\\$&')));
      await page.getByText(/^并集完成 · 耗时 (\d+\.\d|<0\.1)s$/).waitFor();
      assert.match(await page.getByRole('heading', { name: /^3D 模型预览/ }).innerText(), /（运算结果）$/);
      assert.equal(await viewerLoaded(page), true);

      // The same inputs failing again: the engine's words below the button, the earlier result kept.
      await host.scenario({
        boolean: [
          outLine({ type: 'error', code: 'BOOLEAN_FAILED', message: '两个模型无法合并：网格不封闭' }),
          { exit: 2 },
        ],
      });
      await page.getByRole('button', { name: '⊕ 执行并集运算' }).click();
      await page.getByRole('alert').getByText('两个模型无法合并：网格不封闭').waitFor();
      assert.match(await page.getByTestId('boolean-result').innerText(), /结果面数\s*12,000/);

      // An answer without figures: dashes, no badge, and the viewer stays on model A.
      await host.scenario({ boolean: [outLine({ type: 'complete' })] });
      await page.getByRole('button', { name: '⊕ 执行并集运算' }).click();
      await page.getByTestId('boolean-result').getByText('输出路径 —').waitFor();
      assert.match(await page.getByTestId('boolean-result').innerText(), /结果面数\s*—\s*体积\s*—\s*水密性\s*—/);
      assert.equal(await page.getByTestId('engine-badge').count(), 0);
      assert.equal(await page.getByRole('alert').count(), 0);

      // A run overtaken by another operation never lands.
      const overtaken = host.gate('overtaken');
      await host.scenario({
        boolean: [overtaken.step, outLine({ type: 'complete', output_path: joined, face_count: 1 })],
      });
      await page.getByRole('button', { name: '⊕ 执行并集运算' }).click();
      await page.getByRole('button', { name: /启动布尔运算引擎…/ }).waitFor();
      await page.getByRole('button', { name: /交集/ }).click();
      await page.getByRole('button', { name: '⊗ 执行交集运算' }).waitFor();
      await overtaken.open();
      await host.settled(page);
      assert.equal(await page.getByTestId('boolean-result').count(), 0);
      await page.getByText('A ⊗ B = ?').waitFor();
      assert.equal(host.sidecarRuns.length, 4);

      assert.deepEqual((await stored(page, 'halvard-boolean')).state, { operation: 'intersection' });
      await page.reload();
      await page.getByRole('button', { name: '⊗ 执行交集运算' }).waitFor();
      assert.equal(await page.getByRole('button', { name: /交集/ }).first().getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByTestId('tool-model-name').innerText(), '未选择模型 A');
    });
  },
);

test('relief: picture and thumbnail, generate, tiles, download, and the plate handed to slicing', opts, async () => {
  await withToolPage(h, '/modeling/relief', async (t) => {
    const { page, host } = t;
    const image = await host.putFile('pics/logo.png', picturePng(64, 32, 7));
    const plate = image.replace(/\.png$/, '_relief.stl');
    await copyFile(await host.putFile('pics/cube.stl', CUBE_STL), plate);
    await page.getByText('尚未选择图片').waitFor();
    host.answerOpen(image);
    await page.getByRole('button', { name: '选择图片' }).click();
    await page.getByTestId('tool-model-name').getByText('logo', { exact: true }).waitFor();
    await page.getByAltText('源图预览').waitFor();
    assert.equal(await page.getByAltText('源图片').count(), 1);

    await page.getByLabel('宽度 (mm)', { exact: true }).fill('60');
    await page.getByLabel('高度 (mm)', { exact: true }).fill('30');
    // Clearing puts the fallback in at once; typed over, key by key, "2." must not fall back.
    const depth = page.getByLabel('凸起高度 (mm)', { exact: true });
    await depth.fill('');
    assert.equal(await depth.inputValue(), '5');
    await depth.selectText();
    await depth.pressSequentially('2.25');
    await page.getByRole('button', { name: '超精细' }).click();
    assert.equal(await page.getByLabel('凸起高度 (mm)', { exact: true }).inputValue(), '2.25');

    const running = host.gate('relief');
    await host.scenario({
      relief: [
        outLine({ type: 'progress', percent: 60, phase: '生成高度图网格' }),
        running.step,
        outLine({
          type: 'complete',
          output_path: '{{output}}',
          dimensions: { width: 60, height: 30, depth: 2.25 },
          face_count: 24576,
        }),
      ],
    });
    await page.getByRole('button', { name: '生成浮雕' }).click();
    await page.getByTestId('tool-phase').getByText('生成高度图网格').waitFor();
    assert.equal(await page.getByTestId('tool-percent').textContent(), '60%');
    await running.open();
    await page.getByTestId('relief-result').waitFor();
    assert.deepEqual(host.sidecarRuns, [
      {
        action: 'relief',
        input: image,
        depth: 2.25,
        width: 60,
        height: 30,
        base_thickness: 1,
        smooth_strength: 0.5,
        detail_level: 'ultra',
        output: plate,
      },
    ]);
    assert.match(
      await page.getByTestId('relief-result').innerText(),
      /生成结果\s*耗时 (\d+\.\d|<0\.1)s[\s\S]*宽度\s*60 mm\s*高度\s*30 mm\s*凸起高度\s*2\.25 mm\s*面数\s*24,576/,
    );
    await page.getByText(/^生成完成 · 耗时 (\d+\.\d|<0\.1)s$/).waitFor();
    assert.equal(await viewerLoaded(page), true);

    const target = await host.putFile('saved/plate.stl', '');
    host.answerSave(target);
    await page.getByRole('button', { name: '下载浮雕模型' }).click();
    await toastShown(page, '浮雕模型已保存');
    assert.deepEqual(await readFile(target), Buffer.from(CUBE_STL));
    assert.equal(host.saveDialogs[0].defaultPath, 'logo_浮雕.stl');

    await page.getByRole('button', { name: '导出到切片' }).click();
    await pageShown(page, '/printing/slice');
    assert.equal(await hashPath(page), '/printing/slice');
    const model = page.getByTestId('tool-model-name');
    assert.equal(await model.innerText(), 'logo_浮雕');
    assert.equal(await model.getAttribute('title'), plate);
  });
});

test('relief: an unreadable picture fails in the red box, a sparse answer shows the entered size', opts, async () => {
  const t = await openToolPage(h, '/modeling/relief');
  const { page, host } = t;
  try {
    const image = await host.putFile('pics/broken.jpg', 'not a picture');
    host.answerOpen(image);
    await page.getByRole('button', { name: '选择图片' }).click();
    await page.getByText('图片预览不可用，请重新选择').waitFor();
    await page.getByLabel('宽度 (mm)', { exact: true }).fill('80');
    await host.scenario({
      relief: [outLine({ type: 'error', code: 'IMAGE_READ_FAILED', message: '无法读取图片：文件已损坏' }), { exit: 2 }],
    });
    await page.getByRole('button', { name: '生成浮雕' }).click();
    await page.getByTestId('tool-error').getByText('无法读取图片：文件已损坏').waitFor();
    assert.equal(await page.getByLabel('宽度 (mm)', { exact: true }).inputValue(), '80');
    assert.equal(await page.getByTestId('tool-model-name').innerText(), 'broken');
    assert.equal(await page.getByTestId('relief-result').count(), 0);

    await host.scenario({ relief: [outLine({ type: 'complete', output_path: '{{output}}' })] });
    await page.getByRole('button', { name: '生成浮雕' }).click();
    await page.getByTestId('relief-result').waitFor();
    assert.match(
      await page.getByTestId('relief-result').innerText(),
      // The entered plate stands in for the missing size; a missing count is not made up.
      /宽度\s*80 mm\s*高度\s*40 mm\s*凸起高度\s*1\.3 mm\s*面数\s*—/,
    );
    assert.equal(await page.getByTestId('tool-error').count(), 0);
  } finally {
    await t.close();
  }
});

test('UV unwrap: method and result card, the GLB saved, sparse answers and a failure', opts, async () => {
  await withToolPage(h, '/modeling/uv-unwrap', async (t) => {
    const { page, host } = t;
    const model = await host.putFile('models/cup.obj', cubeObj());
    const unwrapped = await host.putFile('models/cup_uv.glb', 'glTF unwrapped');
    await page.getByText('请选择需要进行 UV 展开的模型文件').waitFor();
    host.answerOpen(model);
    await page.getByRole('button', { name: '选择文件' }).click();
    await page.getByTestId('tool-model-name').getByText('cup', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('uv-format').innerText(), 'OBJ');
    await page.getByRole('radio', { name: /方体投影/ }).click();

    const unwrapping = host.gate('uv');
    await host.scenario({
      uv_unwrap: [
        outLine({ type: 'progress', percent: 50, phase: '展开接缝' }),
        unwrapping.step,
        outLine({ type: 'complete', output_path: '{{output}}', island_count: 6, coverage: 0.82 }),
      ],
    });
    await page.getByRole('button', { name: '开始 UV 展开' }).click();
    await page.getByTestId('tool-phase').getByText('展开接缝').waitFor();
    await unwrapping.open();
    await page.getByTestId('uv-result').waitFor();
    assert.deepEqual(host.sidecarRuns, [
      {
        action: 'uv_unwrap',
        input: model,
        method: 'box',
        texel_density: 1024,
        seam_tolerance: 0.01,
        output: unwrapped,
      },
    ]);
    assert.match(
      await page.getByTestId('uv-result').innerText(),
      /UV 展开结果\s*耗时 (\d+\.\d|<0\.1)s[\s\S]*UV 岛数量\s*6\s*UV 覆盖率\s*82\.0%\s*接缝质量\s*91\.8%/,
    );
    await page.getByText(/^UV 展开完成 · 耗时 (\d+\.\d|<0\.1)s$/).waitFor();
    // The viewer keeps the model that was unwrapped, not the GLB.
    assert.equal(await page.getByTestId('uv-format').innerText(), 'OBJ');
    assert.equal(await page.getByRole('button', { name: '导出 UV 图' }).isDisabled(), true);

    const target = await host.putFile('saved/cup.glb', '');
    host.answerSave(target);
    await page.getByRole('button', { name: '导出 UV 模型' }).click();
    await toastShown(page, 'UV 模型已保存');
    assert.equal(await readFile(target, 'utf8'), 'glTF unwrapped');
    assert.equal(host.saveDialogs[0].defaultPath, 'cup_uv.glb');

    await host.scenario({ uv_unwrap: [outLine({ type: 'complete' })] });
    await page.getByRole('button', { name: '开始 UV 展开' }).click();
    // Figures the bridge did not give are not made up.
    await page.getByTestId('uv-result').getByText('—', { exact: true }).first().waitFor();
    assert.match(await page.getByTestId('uv-result').innerText(), /UV 岛数量\s*—\s*UV 覆盖率\s*—\s*接缝质量\s*—/);

    await host.scenario({
      uv_unwrap: [outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件：cup.obj' }), { exit: 2 }],
    });
    await page.getByRole('button', { name: '开始 UV 展开' }).click();
    await page.getByTestId('tool-error').getByText('无法读取模型文件：cup.obj').waitFor();
    assert.equal(await page.getByRole('radio', { name: /方体投影/ }).getAttribute('aria-checked'), 'true');
  });
});

test(
  'texture: price from the double, the balance check, the simulation marked and the pipeline untouched',
  opts,
  async () => {
    const t = await openToolPage(h, '/modeling/texture');
    const { page, host } = t;
    const cost = page.getByTestId('texture-cost');
    const setBalance = (coins) =>
      page.evaluate((c) => {
        const item = JSON.parse(localStorage.getItem('halvard-auth'));
        item.state.user.goldCoins = c;
        localStorage.setItem('halvard-auth', JSON.stringify(item));
      }, coins);
    try {
      await cost.getByText('🪙 10 金币').waitFor();
      await page.getByText('管线中暂无可用模型，请选择模型文件').waitFor();

      // With no input, the repaired model comes before the generated one.
      const repaired = await host.putFile('models/vase_repaired.stl', CUBE_STL);
      const generated = await host.putFile('models/gen.glb', 'glTF');
      const pipeline = { state: { data: { repairedModel: repaired, generatedModel: generated } }, version: 0 };
      await page.evaluate((p) => localStorage.setItem('halvard-pipeline', JSON.stringify(p)), pipeline);
      await h.cloud.control('POST', 'prices', { prices: { texture: 5 } });
      await setBalance(3);
      await page.reload();
      await page.getByTestId('tool-model-name').getByText('vase_repaired', { exact: true }).waitFor();
      await cost.getByText('🪙 5 金币').waitFor();
      await page.getByRole('button', { name: '开始生成纹理' }).click();
      await toastShown(page, '金币余额不足，请充值后继续');
      assert.equal(await page.getByTestId('tool-phase').count(), 0);

      // A failed price query holds no cost: the same balance may start.
      await h.cloud.control('POST', 'prices', { fail: ['texture'] });
      await page.reload();
      await page.getByTestId('tool-model-name').getByText('vase_repaired', { exact: true }).waitFor();
      await cost.getByText('加载中…').waitFor();
      await page.getByRole('button', { name: /Metallic/ }).click();
      assert.equal(await page.getByTestId('texture-maps-tag').innerText(), 'Albedo · Normal · Roughness · Metallic');
      assert.equal(
        await page.getByTestId('texture-mock-note').innerText(),
        '纹理生成暂为模拟演示，不生成文件、不扣金币',
      );
      await page.getByRole('button', { name: '开始生成纹理' }).click();
      await page.getByTestId('tool-phase').waitFor();
      const result = page.getByTestId('texture-result');
      await result.waitFor({ timeout: 10_000 });
      const text = await result.innerText();
      assert.match(
        text,
        /✓ 纹理生成完成\s*◐\s*模拟数据\s*耗时 (\d+\.\d|<0\.1)s\s*纹理生成暂为模拟演示，不生成文件、不扣金币/,
      );
      for (const short of ['Albedo', 'Normal', 'Roughness', 'Metallic', 'AO'])
        assert.match(text, new RegExp(short + ' 贴图'));
      assert.doesNotMatch(text, /C:\/Output/);
      assert.equal(await result.getByRole('button', { name: '打开结果文件夹' }).isDisabled(), true);
      assert.equal(await result.getByRole('button', { name: '复制链接' }).isDisabled(), true);
      assert.deepEqual((await stored(page, 'halvard-pipeline')).state.data, pipeline.state.data);
      assert.equal(host.sidecarRuns.length, 0);
      assert.deepEqual(t.problems, []);
    } finally {
      await h.cloud.control('POST', 'prices', { prices: { texture: 10 }, fail: [] });
      await t.close();
    }
  },
);
