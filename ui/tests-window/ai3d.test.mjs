// One image-to-3D run in the real window: the photo is uploaded by the web view's own fetch (with
// the consent header), every JSON call goes through the host's http_request with the token, the
// model shows in the viewer, and it is in the model library after a restart.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { picturePng } from '../../testing/cloud/lib/png.mjs';
import { library, models, seedSampleModels, signInAtCloud, useSession, waitForModels } from './cloudSession.mjs';
import { FILES_PORT, appForTests, cloudForTests, invokeInPage, localStorageWritten } from './harness.mjs';

const SMS_CODE = '135790';
const PHONE = '13811112222';
const cloud = cloudForTests({ filesPort: FILES_PORT, smsCode: SMS_CODE });
let photoDir;

const app = appForTests({
  cloud,
  setup: async () => {
    photoDir = mkdtempSync(path.join(tmpdir(), 'corvela-photo-'));
  },
  teardown: async () => {
    if (photoDir) rmSync(photoDir, { recursive: true, force: true });
  },
});

const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const button = (name) => By.xpath(`//button[normalize-space()="${name}" or @aria-label="${name}"]`);

test(
  'a photo becomes a model in the viewer and the library, charged by the service',
  { timeout: 180_000 },
  async () => {
    cloud.tasks.configure({ queuedPolls: 1, processingPolls: 1 });
    await seedSampleModels(cloud, PHONE);
    const login = await signInAtCloud(cloud, PHONE, SMS_CODE);
    const { driver } = app;
    await useSession(driver, login);
    await driver.executeScript('location.hash = "#/modeling/ai-generate"');
    await driver.wait(until.elementLocated(byText('AI 3D 生成')), 60000);
    await driver.findElement(By.xpath('//button[contains(., "快速预览")]')).click();

    const photo = path.join(photoDir, 'photo.png');
    writeFileSync(photo, picturePng(320, 240, 9));
    await driver.findElement(By.css('[data-testid="ai3d-panel"] input[type="file"]')).sendKeys(photo);
    const dialog = await driver.wait(
      until.elementLocated(By.css('[role="dialog"][aria-labelledby="sensitive-consent-title"]')),
      10000,
    );
    await dialog.findElement(By.css('input[type="checkbox"]')).click();
    await dialog.findElement(button('继续上传')).click();
    await driver.wait(until.elementLocated(By.css('img[alt="输入图片"]')), 10000);
    await driver.wait(async () => (await driver.findElements(byText('开始生成'))).length === 1, 15000);

    await driver.findElement(button('开始生成')).click();
    await driver.wait(until.elementLocated(byText('已完成')), 60000);
    // The first model of a fresh profile: the viewer's code and a software-rendered first frame.
    const info = await driver.wait(until.elementLocated(By.css('[data-testid="model-info"]')), 120000);
    assert.match(await info.getText(), /面数: 49,952/);
    // On a window drawn on the CPU the view lies beside the settings panel, not under it.
    const edges = await driver.executeScript(
      `return { panelRight: document.querySelector('[data-testid="ai3d-panel"]').getBoundingClientRect().right,
                canvasLeft: document.querySelector('[data-testid="ai3d-viewer"] .model-viewer canvas').getBoundingClientRect().left,
                cpu: window.__CORVELA_CPU_PAINTING__ === true };`,
    );
    assert.equal(
      edges.cpu ? edges.canvasLeft >= edges.panelRight : edges.canvasLeft < edges.panelRight,
      true,
      JSON.stringify(edges),
    );
    await driver.wait(
      async () => (await driver.findElement(By.css('[data-testid="coin-badge"]')).getText()).includes('70'),
      10000,
    );

    const requests = cloud.state.requests;
    const upload = requests.find((r) => r.path === '/api/upload/image');
    assert.deepEqual(
      [upload.origin, upload.consent, /^Bearer /.test(upload.authorization)],
      ['corvela://localhost', 'true', true],
      'the upload: the web view fetch',
    );
    const json = requests.filter((r) => /^\/api\/(seedream|mine|tasks)\//.test(r.path));
    assert.ok(
      json.some((r) => r.path === '/api/seedream/create-3d-task') &&
        json.some((r) => r.path.startsWith('/api/seedream/task-status/')),
    );
    for (const r of json) {
      assert.equal(r.origin, null, `${r.path} went through the host`);
      assert.equal(r.authorization, 'Bearer ' + login.accessToken, r.path);
    }
    assert.ok(
      cloud.files.requests.every((r) => r.authorization === null),
      'the file host never sees the token',
    );

    await library(driver);
    const before = await waitForModels(driver, String(login.userId), 4);
    const generated = before.find((m) => m.source === 'ai_generate');
    assert.match(generated.remoteUrl, /\/results\/\d+\/model\.glb\?sign=/);
    // The unawaited row write and the stored sign-in on disk before the app goes away.
    await driver.wait(async () => {
      const rows = await invokeInPage(driver, 'plugin:sql|select', {
        db: 'sqlite:halvard.db',
        query: "SELECT remote_url FROM models WHERE source = 'ai_generate'",
        values: [],
      });
      return rows.ok && rows.value.some((r) => r.remote_url === generated.remoteUrl);
    }, 30000);
    await localStorageWritten(driver, app.profile, ['halvard-auth']);
    await app.quit();

    await app.start();
    await library(driver === app.driver ? driver : app.driver);
    const afterRestart = await waitForModels(app.driver, String(login.userId), 4);
    assert.ok(
      afterRestart.some((m) => m.source === 'ai_generate' && m.remoteUrl === generated.remoteUrl),
      JSON.stringify(afterRestart),
    );
    assert.deepEqual((await models(app.driver)).user, String(login.userId));
  },
);
