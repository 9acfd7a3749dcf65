// One photo through the one-click flow in the real window against the cloud double: the real bridge
// enhances the photo and cuts out its subject, the double's result is a cube with a hole that the
// repair closes, the conversion writes an STL and PrusaSlicer slices it to G-code.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { picturePng } from '../../testing/cloud/lib/png.mjs';
import { library, seedSampleModels, signInAtCloud, useSession, waitForModels } from './cloudSession.mjs';
import { FILES_PORT, appForTests, cloudForTests } from './harness.mjs';
import { holedCubeTriangles, writeStl } from './meshFixtures.mjs';

const SMS_CODE = '135790';
const PHONE = '13822223333';
const cloud = cloudForTests({ filesPort: FILES_PORT, smsCode: SMS_CODE });
let workDir;

const app = appForTests({
  cloud,
  setup: async () => {
    workDir = mkdtempSync(path.join(tmpdir(), 'corvela-oneclick-'));
  },
  teardown: async () => {
    if (workDir) rmSync(workDir, { recursive: true, force: true });
  },
});

const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const button = (name) => By.xpath(`//button[normalize-space()="${name}"]`);
const clickWhenShown = async (driver, name, ms) => {
  const b = await driver.wait(until.elementLocated(button(name)), ms, `button ${name}`);
  await b.click();
};

/** Every file under `dir`, as full paths. */
function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

/** Signs in, takes a photo through the flow up to the slice, with `resultFile` as the double's model. */
async function runToSlice(driver, phone, resultFile) {
  cloud.tasks.configure({ queuedPolls: 0, processingPolls: 1, resultFile });
  const login = await signInAtCloud(cloud, phone, SMS_CODE);
  await useSession(driver, login);
  await driver.executeScript('location.hash = "#/one-click"');
  await driver.wait(until.elementLocated(byText('上传你的照片')), 60000);

  const photo = path.join(workDir, 'photo.png');
  writeFileSync(photo, picturePng(320, 240, 9));
  await driver.findElement(By.css('input[type="file"]')).sendKeys(photo);
  const dialog = await driver.wait(
    until.elementLocated(By.css('[role="dialog"][aria-labelledby="sensitive-consent-title"]')),
    60000,
  );
  await dialog.findElement(By.css('input[type="checkbox"]')).click();
  await dialog.findElement(button('继续上传')).click();

  await clickWhenShown(driver, '开始 AI 建模', 60000);
  await clickWhenShown(driver, '继续切片', 150000);
  return login;
}

test('a photo becomes printable G-code, charged once, with every product on disk', { timeout: 300_000 }, async () => {
  const holed = path.join(workDir, 'holed.stl');
  writeStl(holed, holedCubeTriangles(20, 2));
  const { driver } = app;
  await seedSampleModels(cloud, PHONE);
  const login = await runToSlice(driver, PHONE, holed);
  await driver.wait(until.elementLocated(byText('流程完成！')), 120000);
  await driver.findElement(byText('G-code 已生成，可直接下发打印'));
  const bambu = await driver.findElement(button('📡 下发到 Bambu 打印'));
  assert.equal(await bambu.isEnabled(), true);
  const details = await driver.findElement(By.css('[aria-label="流程详情"]')).getText();
  assert.doesNotMatch(details, /⚠️/, 'no step was simulated or left a warning');

  const files = filesUnder(app.profile.dir);
  const one = (re) => {
    const hits = files.filter((f) => re.test(path.basename(f)));
    assert.equal(hits.length, 1, `${re}: ${hits.join(', ')}`);
    return hits[0];
  };
  one(/^oneclick_\d+\.png$/);
  const processed = readFileSync(one(/^oneclick_\d+_processed\.png$/));
  assert.ok([4, 6].includes(processed[25]), 'the cut-out photo has an alpha channel');
  const model = one(/^oneclick_model_\d+\.stl$/);
  const repaired = one(/^oneclick_model_\d+_repaired\.glb$/);
  assert.equal(repaired, model.replace(/\.stl$/, '_repaired.glb'));
  assert.equal(readFileSync(repaired).subarray(0, 4).toString(), 'glTF');
  one(/^oneclick_model_\d+_repaired_print\.stl$/);
  const gcode = readFileSync(one(/\.gcode$/), 'utf8');
  assert.match(gcode, /PrusaSlicer/);
  assert.ok((gcode.match(/;LAYER_CHANGE/g) ?? []).length > 10, 'a G-code with layers');

  const creations = cloud.state.requests.filter((r) => r.path === '/api/seedream/create-3d-task');
  assert.equal(creations.length, 1);
  assert.equal(cloud.state.usersByPhone.get(PHONE).goldBalance, 70, 'charged once');
  await library(driver);
  // The user's three cloud models of the double, and the run's one.
  const records = await waitForModels(driver, String(login.userId), 4);
  assert.equal(records.filter((m) => m.remoteUrl?.includes('/results/')).length, 1, 'one library record');
});

/** The size PrusaSlicer reads of a model file: [x, y, z] in mm. */
function slicerSize(file) {
  const info = execFileSync('prusa-slicer', ['--loglevel=1', '--info', file], { encoding: 'utf8' });
  return ['x', 'y', 'z'].map((axis) => Number(new RegExp(`size_${axis} = ([\\d.]+)`).exec(info)?.[1]));
}

/** The height of the top layer of a G-code file, from PrusaSlicer's ";Z:" layer comments. */
function topLayer(gcode) {
  return Math.max(...[...gcode.matchAll(/^;Z:([\d.]+)/gm)].map((m) => Number(m[1])));
}

test(
  "a model larger than the printer stops at the slice; scaled from the run's own buttons, it ends in G-code",
  { timeout: 400_000 },
  async () => {
    const large = path.join(workDir, 'large.stl');
    writeStl(large, holedCubeTriangles(500, 0));
    const { driver } = app;
    await runToSlice(driver, '13822224444', large);
    const reason = await driver.wait(
      until.elementLocated(By.xpath('//*[contains(text(), "超出打印机成型空间")]')),
      120000,
    );
    assert.match(
      await reason.getText(),
      /模型尺寸 500(\.0+)? × 500(\.0+)? × 500(\.0+)? mm 超出打印机成型空间（.+ mm），请用尺寸工具缩小后再切片/,
    );
    await driver.findElement(button('重试'));
    assert.equal((await driver.findElements(byText('流程完成！'))).length, 0);

    // The size tool opens on the run's STL with no targets of an earlier model, set to write a copy.
    await driver.findElement(button('打开尺寸工具')).click();
    await driver.wait(until.elementLocated(By.css('[data-testid="tool-page"]')), 40000);
    const targets = await driver.executeScript(
      `return ['宽度 (X)', '深度 (Y)', '高度 (Z)'].map((n) => [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith(n)).control.value)`,
    );
    assert.deepEqual(targets, ['', '', '']);
    const press = async (name) => {
      const b = await driver.findElement(button(name));
      await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', b);
      await b.click();
    };
    await press('25%');
    await press('开始缩放并生成新模型');
    const written = await driver.wait(until.elementLocated(By.css('[data-testid="size-written"]')), 120000);
    const copyName = /已写出：(\S+?\.stl)/.exec(await written.getText())[1];

    // Back in the run: the step names the copy, and "重试" slices it to the end.
    await driver.executeScript('location.hash = "#/one-click"');
    const note = await driver.wait(until.elementLocated(By.css('[data-testid="step-note"]')), 40000);
    assert.equal(await note.getText(), '已换用缩放后的模型：' + copyName);
    await clickWhenShown(driver, '重试', 10000);
    await driver.wait(until.elementLocated(byText('流程完成！')), 180000);
    await driver.findElement(byText('G-code 已生成，可直接下发打印'));

    const copy = filesUnder(app.profile.dir).find((f) => path.basename(f) === copyName);
    for (const side of slicerSize(copy)) assert.ok(Math.abs(side - 125) < 0.01, `the copy: ${slicerSize(copy)}`);
    const gcodes = filesUnder(app.profile.dir).filter(
      (f) => f.endsWith('.gcode') && path.basename(f).startsWith(copyName.replace(/\.stl$/, '')),
    );
    assert.equal(gcodes.length, 1, gcodes.join(', '));
    const top = topLayer(readFileSync(gcodes[0], 'utf8'));
    assert.ok(Math.abs(top - 125) < 0.5, `top layer at ${top} mm`);
  },
);
