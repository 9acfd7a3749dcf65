// The CAD and CNC pages in the real window on the real bridge: a cylinder drafted from its template
// into a STEP solid with its GLB in the viewer, the script mode's refusal, a 20 mm cube turned into
// STEP, and a drilled plate's tool path whose preview and export are the bridge's own program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { sessionItem, signInAtCloud } from '../tests-chromium/session.mjs';
import { completed, runBridgeAction } from './bridgeActions.mjs';
import { hasTool, mainWindowOf, startWindowManager, waitForDialog, waitForMainWindow, xdotool } from './desktop.mjs';
import { appForTests, buildDir, cloudForTests, reloadPage } from './harness.mjs';
import { cubeTriangles, writeStl } from './meshFixtures.mjs';
import { pageDriving } from './pageDriving.mjs';

const SMS_CODE = '864200';
const missing = ['openbox', 'xdotool'].filter((t) => !hasTool(t));
const skip = missing.length > 0 && 'needs ' + missing.join(', ');

const cloud = cloudForTests({ smsCode: SMS_CODE });
let wm;
let mainWindowId;
const app = appForTests({
  cloud,
  setup: async () => {
    if (skip) return {};
    wm = await startWindowManager();
    return { login: await signInAtCloud(cloud.url, '13822220041', SMS_CODE) };
  },
  ready: async (driver, { login }) => {
    if (skip) return;
    mainWindowId = await mainWindowOf(driver);
    await reloadPage(driver, 'localStorage.setItem("halvard-auth", arguments[0])', JSON.stringify(sessionItem(login)));
  },
  teardown: () => wm?.kill(),
});
const { profile } = app;

const opts = { skip, timeout: 180000 };

/** Opens the page at `route` and waits for its heading. */
async function open(route, title) {
  await app.driver.executeScript('location.hash = arguments[0]', '#' + route);
  await app.driver.wait(until.elementLocated(By.xpath(`//h1[contains(normalize-space(), "${title}")]`)), 40000);
}
const { button, press, textOf, waitForText } = pageDriving(app);
const pipelineData = async () =>
  JSON.parse(await app.driver.executeScript('return localStorage.getItem("halvard-pipeline")')).state.data;

/** Types `text` into the focused dialog after selecting what its field holds, and confirms. */
async function answerDialog(keys, text) {
  await waitForDialog(app.driver, mainWindowId);
  xdotool('key', keys);
  xdotool('type', '--delay', '20', text);
  // The location field completes as it is typed; let it settle before the path is taken.
  await app.driver.sleep(500);
  xdotool('key', 'Return');
  await waitForMainWindow(app.driver, mainWindowId);
}

async function pickModel(file) {
  await press(await button('选择文件'));
  await answerDialog('ctrl+l', file);
  const name = path.basename(file).replace(/\.[^.]*$/, '');
  await app.driver.wait(async () => (await textOf('tool-model-name')) === name, 40000, 'the model did not arrive');
}

const stepFacts = (file) =>
  JSON.parse(execFileSync(path.join(buildDir, 'testing', 'step_facts', 'step_facts'), [file], { encoding: 'utf8' }));
const near = (actual, expected, tolerance) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${actual} is not ${expected} ± ${tolerance}`);

test(
  'a cylinder from its template is one 30 × 30 × 40 mm solid of 28,274 mm³, its GLB in the viewer',
  opts,
  async () => {
    await open('/modeling/parametric-cad', '参数化 CAD');
    await press(await button('圆柱柱体'));
    await press(await button('生成 STEP'));
    await waitForText('cad-done', /^生成完成 · STEP \+ 派生格式$/, 90000);
    assert.match(await textOf('cad-facts'), /^30×30×40\s*包围盒 mm\s*3\s*面数\s*1\s*实体数/);
    const { stepModel, generatedModel } = await pipelineData();
    const facts = stepFacts(stepModel);
    assert.equal(facts.solids, 1);
    facts.bbox.size.forEach((v, i) => near(v, [30, 30, 40][i], 1e-3));
    near(facts.volume, Math.PI * 15 * 15 * 40, 1);
    assert.equal(path.extname(generatedModel), '.glb');
    assert.equal(readFileSync(generatedModel).subarray(0, 4).toString(), 'glTF');
    await app.driver.wait(
      async () =>
        app.driver.executeScript(
          `return !!document.querySelector('[data-testid="model-viewer-stage"] canvas') &&
           !document.querySelector('[data-testid="model-viewer-loading"]')`,
        ),
      60000,
      'the GLB did not reach the viewer',
    );
    assert.equal(await textOf('model-viewer-failed'), '');

    // A script is the bridge's to refuse here; its words show as they come.
    await press(await app.driver.findElement(By.xpath('//button[starts-with(normalize-space(), "源码")]')));
    const editor = await app.driver.findElement(By.css('textarea[aria-label="build123d 源码"]'));
    await editor.sendKeys('with BuildPart() as part:\n    Box(10, 10, 10)\nresult = part.part');
    await press(await button('重新生成'));
    await waitForText('tool-error', /^本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成$/);
  },
);

test('a 20 mm cube STL becomes a STEP solid of 8,000 mm³ by the real engine', opts, async () => {
  const input = path.join(profile.dir, 'cube.stl');
  writeStl(input, cubeTriangles(20));
  await open('/cnc/step-convert', 'STEP 转换');
  await pickModel(input);
  await press(await button('开始转换'));
  await waitForText('step-engine', /^OCCT 真实转换$/, 90000);
  const output = path.join(profile.dir, 'cube.step');
  assert.equal((await pipelineData()).stepModel, output);
  const facts = stepFacts(output);
  assert.equal(facts.solids, 1);
  near(facts.volume, 8000, 1e-3);
  assert.match(await textOf('step-facts'), /^20\.0×20\.0×20\.0\s*包围盒 mm\s*8\.00\s*体积 cm³\s*1 \/ 6/);
});

/** Moves of a program that travel in X or Y at rapid speed below `height`. */
function lowRapids(program, height) {
  const low = [];
  let mode = null;
  let z = Infinity;
  for (const raw of program.split('\n')) {
    const line = raw.replace(/;.*$/, '').trim().toUpperCase();
    const words = Object.fromEntries([...line.matchAll(/([A-Z])(-?[\d.]+)/g)].map(([, k, v]) => [k, Number(v)]));
    if ([0, 1, 2, 3].includes(words.G)) mode = words.G;
    const from = z;
    if ('Z' in words) z = words.Z;
    if (mode === 0 && ('X' in words || 'Y' in words) && Math.min(from, z) < height - 1e-9) low.push(raw);
  }
  return low;
}

test(
  'a drilled plate’s tool path: preview and export are the bridge’s program, rapids above the retract height',
  opts,
  async () => {
    // An 80 × 40 × 6 mm plate with four 8 mm holes, drafted by the bridge itself.
    const plate = completed(
      await runBridgeAction(app.driver, 'cad_generate', {
        template: 'nameplate',
        params: { width: 80, depth: 40, height: 6, fillet: 0, holeDia: 8, holeMargin: 8 },
        exports: ['stl'],
      }),
    );
    const input = path.join(profile.dir, 'plate.stl');
    copyFileSync(plate.secondary.stl, input);

    await open('/cnc/toolpath', '刀具路径生成');
    await pickModel(input);
    await press(await button('钻孔'));
    await press(await button('生成刀具路径'));
    await waitForText('toolpath-done', /^路径生成完成 \(\d+ 行\)$/, 120000);
    const output = path.join(profile.dir, 'plate.gcode');
    const program = readFileSync(output, 'utf8');
    const lines = program.replace(/\n$/, '').split('\n');
    assert.match(await textOf('engine-badge'), /真实计算/);
    assert.ok(lines.filter((l) => /^G1 .*Z-/.test(l)).length >= 4, 'no plunge into the holes');
    assert.deepEqual(lowRapids(program, 5), []);

    await press(await button('展开'));
    const shown = await app.driver.executeScript(
      'return [...document.querySelectorAll(\'[data-testid="gcode-line"]\')].map((e) => e.textContent)',
    );
    assert.deepEqual(shown, lines.slice(0, 50));

    const exportDir = path.join(profile.dir, 'export');
    mkdirSync(exportDir, { recursive: true });
    const target = path.join(exportDir, 'plate.gcode');
    await press(await button('导出 .gcode'));
    await answerDialog('ctrl+a', target);
    await app.driver.wait(async () => existsSync(target), 10000, 'the export was not written');
    assert.equal(readFileSync(target, 'utf8'), program);
    await app.driver.wait(
      async () => (await textOf('toasts')).includes('已导出 GCODE 文件'),
      10000,
      'no success toast',
    );
  },
);
