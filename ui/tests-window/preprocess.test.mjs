// Image pre-processing in the real window with the real bridge: a local crop of a generated PNG
// writes a file of the cropped size, and undo returns the pipeline to the original.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { picturePng, pngSize } from '../../testing/cloud/lib/png.mjs';
import { openSignedIn, signedInAppForTests } from './cloudSession.mjs';
import { cloudForTests } from './harness.mjs';
import { pageReads } from './pageReads.mjs';

const { app, session } = signedInAppForTests(cloudForTests(), '13822220011');
const { profile } = app;
const { button, waitForText, pipelineData } = pageReads(app);

const byTestId = (id) => By.css(`[data-testid="${id}"]`);

/** Types into a number field as the user would; React hears the native input event. */
async function typeInto(label, value) {
  await app.driver.executeScript(
    `const field = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0]).control;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    label,
    String(value),
  );
}

test('a local crop has the cropped size; undo returns to the original', { timeout: 120000 }, async () => {
  const { driver } = app;
  const dir = path.join(profile.dir, 'photos');
  const input = path.join(dir, 'photo.png');
  mkdirSync(dir, { recursive: true });
  writeFileSync(input, picturePng(120, 80, 5));

  await openSignedIn(
    driver,
    session.login,
    '/concept/image-preprocess',
    { 'halvard-pipeline': { data: { sourceImage: input } } },
    { toolPage: false },
  );
  await waitForText('input-name', /photo\.png/, 40000);

  await driver.findElement(byTestId('op-crop')).click();
  await driver.wait(until.elementLocated(byTestId('crop-selector')), 60000);
  await typeInto('X', 10);
  await typeInto('Y', 20);
  await typeInto('宽', 50);
  await typeInto('高', 30);
  await waitForText('crop-label', /^10, 20 · 50×30$/);

  await (await button('🚀 本地处理')).click();
  await waitForText('current-phase', /^处理完成$/);
  await waitForText('history-steps', /^已完成 1 步：1\.裁剪$/);
  const output = (await pipelineData()).processedImage;
  assert.equal(path.dirname(output), dir);
  assert.deepEqual(pngSize(readFileSync(output)), { width: 50, height: 30 });
  assert.ok(readdirSync(dir).includes(path.basename(output)));
  // Chained: the next step would start from the cropped result, shown as the base.
  await waitForText('preview-title', /基准图预览（第 1 步结果）|处理结果/);

  await (await button('↩ 撤销上一步')).click();
  await driver.wait(async () => (await pipelineData()).processedImage === input, 10000);
  await waitForText('preview-title', /^原图预览$/);
  assert.deepEqual(pngSize(readFileSync(input)), { width: 120, height: 80 });
});
