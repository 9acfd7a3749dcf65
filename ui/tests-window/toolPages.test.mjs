// The model tool pages in the real window with the real bridge: a holed cube repaired, a cube
// scaled to half, an L-shaped block's orientations scored, a sphere hollowed; true figures, files
// on disk, pipeline slots and library rows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { openSignedIn, signedInAppForTests } from './cloudSession.mjs';
import { hasRenderNode } from './desktop.mjs';
import { buildDir, cloudForTests, invokeInPage } from './harness.mjs';
import {
  cubeTriangles,
  holedCubeTriangles,
  lBlockTriangles,
  prismTriangles,
  sphereStl,
  stlExtents,
  writeStl,
} from './meshFixtures.mjs';
import { pageReads } from './pageReads.mjs';

// The app was built for the double's default origin (make test builds with it).
const { app, session } = signedInAppForTests(cloudForTests(), '13822220001');
const { profile } = app;
const { button, press, textOf, waitForText, pipelineData } = pageReads(app);

/** Signs in, puts `data` into the pipeline, and opens `route`, whose page takes the pipeline's model. */
const openWithPipeline = (route, data) =>
  openSignedIn(app.driver, session.login, route, { 'halvard-pipeline': { data } });

/** Opens the hollowing page on a 20 mm cube written as `name` and waits until its view has a canvas. */
async function hollowingShowsCube(name) {
  const input = path.join(profile.dir, name);
  writeStl(input, cubeTriangles(20));
  await openWithPipeline('/modeling/hollow', { convertedModel: input });
  await app.driver.wait(until.elementLocated(By.css('[data-testid="tool-viewer-area"] .model-viewer canvas')), 40000);
}

async function modelRows() {
  const r = await invokeInPage(app.driver, 'plugin:sql|select', {
    db: 'sqlite:halvard.db',
    query: 'SELECT path, name, tags FROM models',
    values: [],
  });
  assert.equal(r.ok, true, r.error);
  return r.value;
}

test(
  'a holed 20 mm cube repaired through the page reads "✓ 水密", is written and lands in the library',
  { timeout: 120000 },
  async () => {
    const input = path.join(profile.dir, 'holed.stl');
    writeStl(input, holedCubeTriangles(20, 2));
    await openWithPipeline('/modeling/repair', { convertedModel: input });
    await app.driver.wait(async () => (await textOf('tool-model-name')) === 'holed', 40000);
    await button('开始修复（3 项）').click();
    await waitForText('repair-tiles', /原始面数\s*10\s*修复后面数\s*12\s*水密性\s*✓ 水密/);
    const output = path.join(profile.dir, 'holed_repaired.stl');
    assert.ok(existsSync(output), output);
    assert.equal((await pipelineData()).repairedModel, output);
    await app.driver.wait(async () => (await modelRows()).some((r) => r.path === output), 10000);
    const row = (await modelRows()).find((r) => r.path === output);
    assert.deepEqual(row, { path: output, name: 'holed（修复后）', tags: '["模型修复"]' });
  },
);

test('the 20 mm cube at 50 % gives a 10 mm file in the pipeline', { timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'cube.stl');
  writeStl(input, cubeTriangles(20));
  await openWithPipeline('/modeling/size-tool', { convertedModel: input });
  await app.driver.wait(async () => (await textOf('tool-model-name')) === 'cube', 40000);
  await press(await app.driver.findElement(By.xpath('//label[h3[normalize-space()="写出缩放后模型"]]')));
  await press(await button('50%'));
  await press(await button('开始缩放并生成新模型'));
  await waitForText('size-written', /✓ 缩放后模型已写出：cube_scaled\.stl/);
  const scaled = (await pipelineData()).scaledModel;
  assert.equal(path.dirname(scaled), profile.dir);
  const size = stlExtents(scaled);
  for (const axis of ['x', 'y', 'z']) assert.ok(Math.abs(size[axis] - 10) < 0.01, `${axis}: ${size[axis]}`);
  await waitForText('size-details', /宽度 \(X\)\s+20\.00 mm\s+10\.00\s+-50\.0%/);
});

test('an L-shaped block gets its scored orientation candidates', { timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'l-block.stl');
  writeStl(input, lBlockTriangles());
  await openWithPipeline('/modeling/orientation', { convertedModel: input });
  await app.driver.wait(async () => (await textOf('tool-model-name')) === '管线模型', 40000);
  await button('🔍 开始分析').click();
  await app.driver.wait(
    async () => (await app.driver.findElements(By.css('[data-testid="orientation-candidate"]'))).length === 6,
    60000,
  );
  const first = await textOf('orientation-candidate');
  assert.match(first, /^1\s*\S+\s*最佳\s*[\d.]+分/);
  assert.match(await textOf('orientation-selected'), /打印时间\s*\d+h \d+m/);
  assert.match(await textOf('orientation-shown'), /^当前展示朝向：/);
});

function bridgeAnswersHollow() {
  try {
    execFileSync(path.join(buildDir, 'binaries', 'glb_optimizer_bridge'), ['--json-params', '{"action":"hollow"}'], {
      encoding: 'utf8',
    });
    return true;
  } catch (e) {
    return !String(e.stdout).includes('UNSUPPORTED_ACTION');
  }
}

test(
  'a hollowed sphere shows a smaller volume and its file',
  { timeout: 180000, skip: bridgeAnswersHollow() ? false : 'the bridge does not perform "hollow" yet' },
  async () => {
    const input = path.join(profile.dir, 'sphere.stl');
    writeFileSync(input, sphereStl(2000));
    await openWithPipeline('/modeling/hollow', { convertedModel: input });
    await app.driver.wait(async () => (await textOf('tool-model-name')) === 'sphere', 40000);
    await button('开始掏空（外壳掏空）').click();
    await waitForText('tool-success', /✓ 掏空完成/, 150000);
    const summary = await textOf('hollow-summary');
    const [, before, after] = /体积 ([\d.]+)\*? → ([\d.]+) cm³/.exec(summary) ?? [];
    assert.ok(Number(after) > 0 && Number(after) < Number(before), summary);
    const output = (await pipelineData()).hollowedModel;
    assert.ok(existsSync(output), output);
  },
);

test(
  "a tool page's 3D view: on a window drawn on the CPU no box around it clips it with rounded corners, on a GPU its frame is rounded",
  { timeout: 120000 },
  async () => {
    await hollowingShowsCube('framed.stl');
    // Every box between the canvas and the page that clips what it holds, with its corners' radius.
    const clips = await app.driver.executeScript(
      `const found = [];
       for (let box = document.querySelector('.model-viewer canvas').parentElement; box; box = box.parentElement) {
         const style = getComputedStyle(box);
         if (style.overflow !== 'visible')
           found.push({ testId: box.dataset.testid ?? null, radius: style.borderTopLeftRadius });
       }
       return { cpu: window.__CORVELA_CPU_PAINTING__ ?? null, rounded: found.filter((c) => c.radius !== '0px') };`,
    );
    if (hasRenderNode()) {
      assert.equal(clips.cpu, null);
      assert.ok(
        clips.rounded.some((c) => c.testId === 'tool-viewer-area'),
        JSON.stringify(clips.rounded),
      );
    } else {
      assert.deepEqual(clips, { cpu: true, rounded: [] });
    }
  },
);

test(
  "a tool page's 3D view: on a window drawn on the CPU it lies beside the settings panel, folded or not; on a GPU the panel floats over it",
  { timeout: 120000 },
  async () => {
    await hollowingShowsCube('beside.stl');
    // The panel's right edge, its folding tab included, and the canvas's left edge, once the panel
    // has stopped moving.
    const edges = () =>
      app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const panel = document.querySelector('[data-testid="tool-panel"]');
         Promise.all(panel.getAnimations({ subtree: true }).map((a) => a.finished)).then(() => {
           const right = Math.max(...[panel, ...panel.children].map((e) => e.getBoundingClientRect().right));
           done({ folded: panel.dataset.folded, panelRight: right, canvasLeft: document.querySelector('.model-viewer canvas').getBoundingClientRect().left });
         });`,
      );
    const fold = async (folded) => {
      await app.driver
        .findElement(By.css(`[data-testid="tool-panel"] > button[aria-label="${folded ? '收起面板' : '展开面板'}"]`))
        .click();
      await app.driver.wait(
        async () =>
          (await app.driver.executeScript(
            'return document.querySelector("[data-testid=tool-panel]").dataset.folded',
          )) === String(folded),
        10000,
      );
      return edges();
    };
    const seen = [await edges(), await fold(true), await fold(false)];
    assert.deepEqual(
      seen.map((e) => e.folded),
      ['false', 'true', 'false'],
    );
    for (const e of seen) {
      if (hasRenderNode()) assert.ok(e.canvasLeft < e.panelRight, JSON.stringify(e));
      else assert.ok(e.canvasLeft >= e.panelRight, JSON.stringify(e));
    }
  },
);

/** The size PrusaSlicer reads of a model file: [x, y, z] in mm, to two decimals. */
function slicerSize(file) {
  const info = execFileSync('prusa-slicer', ['--loglevel=1', '--info', file], { encoding: 'utf8' });
  return ['x', 'y', 'z'].map(
    (axis) => Math.round(Number(new RegExp(`size_${axis} = ([\\d.]+)`).exec(info)?.[1]) * 100) / 100,
  );
}

const targetFields = () =>
  app.driver.executeScript(
    `return ['宽度 (X)', '深度 (Y)', '高度 (Z)'].map((n) => [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith(n)).control.value)`,
  );

test(
  'a box not yet measured, its proportions locked, made 200 mm wide is 200 × 100 × 40, then 10 mm high 50 × 25 × 10',
  { timeout: 240000 },
  async () => {
    const box = path.join(profile.dir, 'box.stl');
    writeStl(
      box,
      prismTriangles(
        [
          [0, 0],
          [100, 0],
          [100, 50],
          [0, 50],
        ],
        20,
      ),
    );
    // The tool as a fresh start leaves it, set to write copies by target size.
    const fresh = {
      inputPath: '',
      operation: 'scale',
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
    await openSignedIn(app.driver, session.login, '/modeling/size-tool', {
      'halvard-pipeline': { data: { convertedModel: box } },
      'halvard-size-tool': { params: fresh, scaleMode: 'targetSize' },
    });
    await app.driver.wait(async () => (await textOf('tool-model-name')) === 'box', 40000);
    assert.deepEqual(await targetFields(), ['', '', '']);

    await app.driver
      .findElement(By.xpath('//input[@id=//label[starts-with(normalize-space(), "宽度 (X)")]/@for]'))
      .sendKeys('200');
    await press(await button('开始缩放并生成新模型'));
    await waitForText('size-written', /✓ 缩放后模型已写出：box_scaled\.stl/, 150000);
    assert.deepEqual(slicerSize((await pipelineData()).scaledModel), [200, 100, 40]);

    // Measured now: 10 mm high makes it 50 × 25 × 10.
    const height = await app.driver.findElement(
      By.xpath('//input[@id=//label[starts-with(normalize-space(), "高度 (Z)")]/@for]'),
    );
    await height.sendKeys(Key.END, ...Array(4).fill(Key.BACK_SPACE), '10');
    assert.deepEqual(await targetFields(), ['50', '25', '10']);
    await press(await button('开始缩放并生成新模型'));
    await waitForText('size-written', /✓ 缩放后模型已写出：box_scaled_2\.stl/, 150000);
    assert.deepEqual(slicerSize((await pipelineData()).scaledModel), [50, 25, 10]);
  },
);

test(
  "after the box, a 500 mm cube handed over by the next page's bar shows no targets of the box",
  { timeout: 120000 },
  async () => {
    const big = path.join(profile.dir, 'big.stl');
    writeStl(big, cubeTriangles(500));
    assert.notDeepEqual(await targetFields(), ['', '', ''], 'the box left its targets');
    await openSignedIn(app.driver, session.login, '/modeling/texture', {
      'halvard-pipeline': { data: { convertedModel: big } },
    });
    await app.driver.wait(async () => (await textOf('tool-model-name')) === 'big', 40000);
    await press(
      await app.driver.findElement(
        By.xpath('//*[@data-testid="pipeline-action-bar"]//button[contains(normalize-space(), "尺寸工具")]'),
      ),
    );
    await app.driver.wait(
      until.elementLocated(By.xpath('//input[@id=//label[starts-with(normalize-space(), "宽度 (X)")]/@for]')),
      40000,
    );
    assert.equal(await textOf('tool-model-name'), 'big');
    assert.deepEqual(await targetFields(), ['', '', '']);
  },
);
