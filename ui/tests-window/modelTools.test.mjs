// The boolean, relief and UV unwrap pages in the real window with the real bridge, on one app start:
// two overlapping cubes joined into one closed solid, a gradient picture turned into a plate of the
// asked size, and a cube unwrapped into a GLB that carries texture coordinates.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { encodePng } from '../../testing/cloud/lib/png.mjs';
import { sessionItem, signInAtCloud } from '../tests-chromium/session.mjs';
import { startWindowManager } from './desktop.mjs';
import { appForTests, cloudForTests, reloadPage } from './harness.mjs';
import { boxTriangles, cubeTriangles, stlExtents, stlSolid, writeStl } from './meshFixtures.mjs';

const hasTool = (name) => ['/usr/bin', '/usr/local/bin'].some((dir) => existsSync(path.join(dir, name)));
// Model B has no other way in than the real GTK file dialog, driven by keys under a window manager.
const noDialogs = !(hasTool('openbox') && hasTool('xdotool')) && 'needs openbox and xdotool';
const xdotool = (...args) => execFileSync('xdotool', args, { timeout: 5000 }).toString().trim();
const SMS_CODE = '864231';

const cloud = cloudForTests({ smsCode: SMS_CODE });
let login;
let wm;
const app = appForTests({
  cloud,
  setup: async () => {
    if (!noDialogs) wm = await startWindowManager();
    login = await signInAtCloud(cloud.url, '13822220031', SMS_CODE);
  },
  teardown: () => wm?.kill(),
});
const file = (name) => path.join(app.profile.dir, name);

/** Signs in with `items` in local storage (objects stored as {state, version: 0}) and opens `route`. */
async function openWith(route, items) {
  const { driver } = app;
  await reloadPage(
    driver,
    'for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v)',
    Object.fromEntries(
      Object.entries({ 'halvard-auth': sessionItem(login).state, ...items }).map(([k, state]) => [
        k,
        JSON.stringify({ state, version: 0 }),
      ]),
    ),
  );
  await driver.executeScript('location.hash = arguments[0]', '#' + route);
  await driver.wait(until.elementLocated(By.css('[data-testid="tool-page"]')), 40000);
}

const textOf = (testId) =>
  app.driver.executeScript('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.innerText ?? ""', testId);
const waitForText = (testId, pattern, ms = 60000) =>
  app.driver
    .wait(async () => pattern.test(await textOf(testId)), ms)
    .catch(async () => assert.fail(`${testId}: ${JSON.stringify(await textOf(testId))} does not match ${pattern}`));
async function press(text) {
  const element = await app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`));
  await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.click();
}

/** Waits until the viewer has read its model; fails when it could not. */
async function viewerShowsModel() {
  await app.driver.wait(
    () =>
      app.driver.executeScript(
        `return !!document.querySelector('[data-testid="model-viewer-stage"] canvas')
           && !document.querySelector('[data-testid="model-viewer-loading"]')`,
      ),
    60000,
  );
  assert.equal(await textOf('model-viewer-failed'), '');
}

/** Presses `button` and answers the file dialog it opens with `target`. */
async function pickInDialog(button, target) {
  const main = xdotool('getactivewindow');
  await press(button);
  await app.driver.wait(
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
  await app.driver.sleep(400);
  xdotool('key', 'ctrl+l');
  await app.driver.sleep(200);
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '20', target);
  await app.driver.sleep(500);
  // The location entry may take the first Return to accept its completion.
  for (let attempt = 0; ; attempt++) {
    xdotool('key', 'Return');
    const closed = await app.driver
      .wait(async () => xdotool('getactivewindow') === main, 3000)
      .then(
        () => true,
        () => false,
      );
    if (closed) break;
    if (attempt === 2) assert.fail('the file dialog stayed open');
  }
}

test(
  'two overlapping 20 mm cubes joined: one closed solid between one and two cubes, in the viewer',
  {
    timeout: 180000,
    skip: noDialogs,
  },
  async () => {
    writeStl(file('a.stl'), boxTriangles(20));
    writeStl(file('b.stl'), boxTriangles(20, [10, 10, 10]));
    await openWith('/modeling/boolean', { 'halvard-pipeline': { data: { convertedModel: file('a.stl') } } });
    await press('使用管线模型');
    await waitForText('tool-model-name', /^a\.stl$/);
    await pickInDialog('选择模型 B', file('b.stl'));
    await waitForText('boolean-name-b', /^b\.stl$/, 10000);
    await press('⊕ 执行并集运算');
    await waitForText('boolean-result', /水密性\s*✓ 水密/, 150000);
    const panel = await textOf('boolean-result');
    assert.match(panel, /真实计算/);
    const output = /输出路径\s*(\S+)/.exec(panel)[1];
    const solid = stlSolid(output);
    assert.equal(solid.closed, true, 'the union has no open edge');
    assert.ok(solid.volume > 8000 && solid.volume < 16000, `volume ${solid.volume} mm³`);
    const shown = Number(/体积\s*([\d.]+) cm³/.exec(panel)[1]);
    assert.ok(Math.abs(shown * 1000 - solid.volume) < 1, `panel ${shown} cm³, file ${solid.volume} mm³`);
    await viewerShowsModel();
    assert.match(await textOf('tool-page'), /3D 模型预览（运算结果）/);
  },
);

test('a gradient PNG becomes a relief STL of the plate size asked', { timeout: 180000 }, async () => {
  // 96 × 48 pixels, dark on the left to light on the right.
  const [w, h] = [96, 48];
  const rgb = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) rgb.fill(Math.round((255 * x) / (w - 1)), (y * w + x) * 3, (y * w + x + 1) * 3);
  const image = file('ramp.png');
  writeFileSync(image, encodePng(w, h, rgb));
  await openWith('/modeling/relief', {
    'halvard-relief': {
      params: {
        inputPath: image,
        width: 50,
        height: 25,
        depth: 3,
        baseThickness: 1,
        smoothStrength: 0.2,
        detailLevel: 'low',
      },
      imageName: 'ramp',
      previewUrl: image,
      result: null,
      status: 'idle',
      error: null,
      progress: 0,
      phase: '',
    },
  });
  await waitForText('tool-model-name', /^ramp$/);
  await app.driver.wait(until.elementLocated(By.css('img[alt="源图预览"]')), 60000);
  await press('生成浮雕');
  await waitForText('relief-result', /面数\s*[1-9][\d,]*/, 150000);
  const output = file('ramp_relief.stl');
  assert.ok(existsSync(output), output);
  const size = stlExtents(output);
  assert.ok(Math.abs(size.x - 50) < 0.01 && Math.abs(size.y - 25) < 0.01, JSON.stringify(size));
  assert.ok(size.z > 1 && size.z <= 4.01, `height ${size.z}`);
  const tiles = /宽度\s*50 mm\s*高度\s*25 mm\s*凸起高度\s*([\d.]+) mm/.exec(await textOf('relief-result'));
  assert.ok(tiles && Math.abs(Number(tiles[1]) - 3) < 0.01, await textOf('relief-result'));
  await viewerShowsModel();
});

test('a cube unwrapped gives a GLB with texture coordinates', { timeout: 180000 }, async () => {
  writeStl(file('cube.stl'), cubeTriangles(20));
  await openWith('/modeling/uv-unwrap', {
    'halvard-uv-unwrap': {
      params: { inputPath: file('cube.stl'), method: 'box', texelDensity: 1024, seamTolerance: 0.01 },
      modelName: 'cube',
      result: null,
      status: 'idle',
      error: null,
      progress: 0,
      phase: '',
    },
  });
  await waitForText('tool-model-name', /^cube$/);
  await press('开始 UV 展开');
  await waitForText('uv-result', /UV 岛数量\s*6\s*UV 覆盖率\s*\d+\.\d%/, 150000);
  const glb = readFileSync(file('cube_uv.glb'));
  assert.equal(glb.subarray(0, 4).toString(), 'glTF');
  const gltf = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString());
  const primitive = gltf.meshes[0].primitives[0];
  assert.ok('TEXCOORD_0' in primitive.attributes, JSON.stringify(primitive.attributes));
  assert.equal(
    gltf.accessors[primitive.attributes.TEXCOORD_0].count,
    gltf.accessors[primitive.attributes.POSITION].count,
  );
});
