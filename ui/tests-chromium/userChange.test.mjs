// Another user on the same machine: after a restart, or signing in on the page A signed out of,
// what A handed between pages, left in a tool form, paid for or uploaded is A's. The same user finds
// it again; anyone else starts empty and pays with their own upload and key.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cubeObj } from '../../testing/cloud/routes/models.mjs';
import { startHarness } from './harness.mjs';
import { assertOneChargePerTask, settledLedger, taskIds } from './ledger.mjs';
import { installScriptedHost, outLine } from './scriptedHost.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';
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

/**
 * A page on the scripted host where A is signed in (a kept session, past the first-start guide),
 * showing `route`. Resolves with {page, host, problems, close()}.
 */
async function signedInAsA(route) {
  const a = await signInAtCloud(h.cloud.url, PHONE_A);
  const context = await h.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const host = await installScriptedHost(context);
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  const items = {
    'halvard-auth': sessionItem(a),
    'halvard-settings': { state: { settings: { onboardingDone: true } }, version: 0 },
  };
  await context.addInitScript((seed) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
  }, items);
  await page.goto(`${h.origin}/#${route}`);
  await page.getByTestId('tool-page').waitFor();
  return {
    page,
    host,
    problems,
    async close() {
      await context.close();
      await host.stop();
    },
  };
}

/** A signs out with the sidebar's button; B signs in on the login page that follows. */
async function handOverTo(page, phone) {
  await page.getByTestId('sidebar').getByTitle('退出登录').click();
  await page.getByLabel('手机号').waitFor();
  await signInOnPage(page, phone);
}

test(
  "A slices, dry-runs, runs a boolean and converts, then signs out; B sees none of A's files on those pages",
  { skip: bridgeMissing, timeout: 120_000 },
  async () => {
    const t = await signedInAsA('/printing/slice');
    const { page, host } = t;
    try {
      // Everything of A's lies in one folder, named so that no page of B's may show it.
      const model = await host.putFile('a-work/a-part.stl', CUBE_STL);
      const other = await host.putFile('a-work/a-other.stl', CUBE_STL);
      const gcode = await host.putFile('a-work/a-part.gcode', ';LAYER:0\nG1 X1 E1\n');
      const joined = await host.putFile('a-work/a-part_union.stl', CUBE_STL);
      await host.scenario({
        slice_estimate: [
          outLine({ type: 'complete', estimated_material: 12.5, estimated_time: 74, estimated_cost: 2 }),
        ],
        gcode_slice: [
          outLine({ type: 'complete', output_path: gcode, file_size: 20, layer_count: 1, engine: 'prusa-slicer' }),
        ],
        bambu_send: [
          outLine({ type: 'complete', stage: 'dry_run', message: '校验通过', validation: { file_size: 20 } }),
        ],
        boolean: [outLine({ type: 'complete', output_path: joined, face_count: 12 })],
        start_model_convert: [
          outLine({ type: 'log', message: `读取 ${model}` }),
          outLine({ type: 'complete', stl_path: joined, glb_path: gcode.replace('.gcode', '.glb'), elapsed: 1 }),
        ],
      });

      host.answerOpen(model);
      await page.getByRole('button', { name: '选择文件' }).click();
      await page.getByRole('switch', { name: '真实切片' }).check();
      await page.getByRole('button', { name: '真实切片' }).click();
      await page.getByTestId('slice-result').waitFor();

      await open(page, '/printing/bambu');
      await page.getByTestId('tool-model-name').getByText('a-part.gcode', { exact: true }).waitFor();
      await page.getByRole('button', { name: '① dry-run 校验' }).click();
      await page.getByTestId('send-result').waitFor();

      await open(page, '/modeling/boolean');
      host.answerOpen(model);
      await page.getByRole('button', { name: '选择模型 A', exact: true }).first().click();
      host.answerOpen(other);
      await page.getByRole('button', { name: '选择模型 B', exact: true }).first().click();
      await page.getByTestId('boolean-name-b').getByText('a-other.stl', { exact: true }).waitFor();
      await page.getByRole('button', { name: '⊕ 执行并集运算' }).click();
      await page.getByTestId('boolean-result').waitFor();

      await open(page, '/modeling/convert');
      host.answerOpen(model);
      await page.getByRole('button', { name: '选择文件' }).click();
      await page.getByRole('button', { name: '开始转换' }).click();
      await page.getByTestId('convert-result').waitFor();
      await page
        .getByTestId('convert-log')
        .getByText(/a-part\.stl/)
        .waitFor();

      await handOverTo(page, PHONE_B);
      for (const route of ['/printing/slice', '/printing/bambu', '/modeling/boolean', '/modeling/convert']) {
        await open(page, route);
        await page.getByTestId('tool-page').waitFor();
        const shown = await page.locator('body').innerText();
        assert.doesNotMatch(shown, /a-work|a-part|a-other/, `${route} shows A's files`);
        assert.ok(!shown.includes(host.root), `${route} shows A's folder`);
      }
      await page.getByTestId('tool-model-name').getByText('未选择模型', { exact: true }).waitFor();
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  "A's cloud conversion loses its answer; after A signs out, B converts a file at the same path with B's own upload and key",
  { skip: bridgeMissing, timeout: 180_000 },
  async () => {
    // The double's tasks, uploads and requests are counted whole below: none of the tests before.
    await h.cloud.control('POST', 'reset');
    await h.cloud.control('POST', 'tasks', { queuedPolls: 0, processingPolls: 1 });
    const t = await signedInAsA('/modeling/cloud-convert');
    const { page, host } = t;
    try {
      const input = await host.putFile('models/cube.obj', cubeObj());
      const choose = async () => {
        host.answerOpen(input);
        await page.getByRole('button', { name: '选择文件' }).click();
        await page.getByTestId('tool-model-name').getByText('cube', { exact: true }).waitFor();
        await page.getByTestId('cloud-price').getByText(/金币$/).waitFor();
      };
      await choose();
      await h.cloud.control('POST', 'faults', { path: '/api/vorta/convert-format', cutAfterWork: true, times: 1 });
      await page.getByRole('button', { name: '开始云端转换（→ STL）' }).click();
      await page.getByTestId('tool-error').waitFor({ timeout: 30_000 });

      await handOverTo(page, PHONE_B);
      await open(page, '/modeling/cloud-convert');
      await choose();
      await page.getByRole('button', { name: '开始云端转换（→ STL）' }).click();
      await page.getByTestId('cloud-result-url').waitFor({ timeout: 60_000 });

      const [ofA, ofB] = await Promise.all(
        [PHONE_A, PHONE_B].map((phone) => h.cloud.control('GET', `uploads?phone=${phone}`)),
      );
      assert.deepEqual(
        [ofA, ofB].map((list) => list.map((u) => u.name)),
        [['cube.obj'], ['cube.obj']],
      );
      const creations = (await h.cloud.control('GET', 'requests')).filter(
        (r) => r.path === '/api/vorta/convert-format',
      );
      assert.equal(creations.length, 2);
      assert.ok(creations[0].idempotencyKey && creations[1].idempotencyKey);
      assert.notEqual(creations[1].idempotencyKey, creations[0].idempotencyKey);
      assert.notEqual(creations[1].body.sourceModelUrl, creations[0].body.sourceModelUrl);
      const [taskOfA, taskOfB] = await taskIds(h.cloud);
      assertOneChargePerTask(await settledLedger(h.cloud, PHONE_A), { [taskOfA]: ['FREEZE', 'CONSUME'] });
      assertOneChargePerTask(await settledLedger(h.cloud, PHONE_B), { [taskOfB]: ['FREEZE', 'CONSUME'] });
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);
