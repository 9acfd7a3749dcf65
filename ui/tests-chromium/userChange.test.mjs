// Another user on the same machine: after a restart, what the previous user handed between pages and
// left in a tool form is that user's. The same user finds it again; anyone else starts empty.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { installScriptedHost } from './scriptedHost.mjs';
import { signInAtCloud } from './session.mjs';
import { bridgeMissing, CUBE_STL, stored } from './toolPages.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const PHONE_A = '13700000101';
const PHONE_B = '13700000102';

/** Signs in on the login page, as a user at the machine does. */
async function signInOnPage(page, phone) {
  await page.getByLabel('手机号').fill(phone);
  await page.getByRole('button', { name: '获取验证码' }).click();
  await page.getByText('验证码已发送').last().waitFor();
  const { code } = await h.cloud.control('GET', `sms?phone=${phone}`);
  await page.getByLabel('验证码').fill(code);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByTestId('sidebar').waitFor();
}

async function open(page, route) {
  await page.evaluate((p) => (location.hash = '#' + p), route);
  await page.waitForFunction((p) => location.hash === '#' + p, route);
}

for (const row of [
  { who: 'A', phone: PHONE_A, kept: true },
  { who: 'B', phone: PHONE_B, kept: false },
]) {
  test(
    `restarted with A's photo and model, then ${row.who} signs in: 图片处理 and the repair page ${row.kept ? 'keep them' : 'are empty'}`,
    { skip: bridgeMissing, timeout: 60_000 },
    async () => {
      const a = await signInAtCloud(h.cloud.url, PHONE_A);
      const context = await h.browser.newContext({ viewport: { width: 1280, height: 800 } });
      const host = await installScriptedHost(context);
      try {
        const page = await context.newPage();
        page.setDefaultTimeout(30_000);
        const problems = [];
        page.on('pageerror', (e) => problems.push('page error: ' + e.message));
        const model = await host.putFile('models/a-model.stl', CUBE_STL);
        const photo = `${h.cloud.url}/nowhere/a-photo.png`;
        const owner = String(a.userId);
        // What A left behind, signed out since: the state a restart finds.
        const items = {
          'halvard-settings': { state: { settings: { onboardingDone: true } }, version: 0 },
          'halvard-pipeline': {
            state: {
              data: { sourceImage: photo, processedImage: null, multiViewImages: [], generatedModel: model },
              completed: { M1: true, M2: true, M3: false, M4: false, M5: false, M6: false },
              currentModule: null,
              lastActivity: null,
              ownerId: owner,
            },
            version: 0,
          },
          'halvard-model-repair': {
            state: {
              params: { inputPath: model, repairs: ['normalize', 'unify_normals', 'watertight'] },
              modelName: 'a-model',
              targetFacesTouched: false,
              simplifyTouched: false,
              ownerId: owner,
            },
            version: 1,
          },
        };
        await context.addInitScript((seed) => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
        }, items);
        await page.goto(`${h.origin}/#/login`);
        await signInOnPage(page, row.phone);

        await open(page, '/concept/image-preprocess');
        const input = page.getByTestId('input-name');
        await input.getByText(row.kept ? 'a-photo.png' : '未选择图片', { exact: true }).waitFor();

        await open(page, '/modeling/repair');
        const name = page.getByTestId('tool-model-name');
        await name.getByText(row.kept ? 'a-model' : '未选择模型', { exact: true }).waitFor();

        const pipeline = (await stored(page, 'halvard-pipeline')).state;
        assert.equal(pipeline.data.generatedModel ?? null, row.kept ? model : null);
        assert.equal(pipeline.data.sourceImage ?? null, row.kept ? photo : null);
        assert.notEqual(pipeline.ownerId, null);
        assert.equal(pipeline.ownerId === owner, row.kept);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        await host.stop();
      }
    },
  );
}
