// The one-click page in headless Chromium on the scripted host and the cloud double: a photo goes
// through every step, and each way a step can go wrong shows what really happened; leaving the page
// mid-run, or a sign-out by a 401 and the user's sign-in, neither doubles a step nor pays or records
// twice.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { picturePng } from '../../testing/cloud/lib/png.mjs';
import { startHarness } from './harness.mjs';
import { assertOneChargePerTask, settledLedger, taskIds } from './ledger.mjs';
import { installScriptedHost, outLine } from './scriptedHost.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';
import { bridgeMissing, CUBE_STL, modelRows, toastShown } from './toolPages.mjs';

let h;
// The double's result for every task: a small cube, so that the runs do not wait on a large mesh.
let cubeDir;
let cubeFile;
before(async () => {
  if (bridgeMissing) return;
  h = await startHarness();
  cubeDir = mkdtempSync(path.join(tmpdir(), 'corvela-oneclick-'));
  cubeFile = path.join(cubeDir, 'cube.stl');
  writeFileSync(cubeFile, CUBE_STL);
});
after(async () => {
  await h?.stop();
  if (cubeDir) rmSync(cubeDir, { recursive: true, force: true });
});

const complete = (fields) => outLine({ type: 'complete', ...fields });
const copy = (from, to) => ({ copy: { from, to } });
const failWith = (message) => [{ err: message }, { exit: 1 }];

/** The bridge actions of a run that goes right: each writes its product from its input. */
const WORKING = {
  image_process: [
    outLine({ type: 'progress', percent: 50, phase: '增强中' }),
    copy('{{input}}', '{{output}}'),
    complete({ output_path: '{{output}}', engine: 'opencv' }),
  ],
  repair: [copy('{{input}}', '{{output}}'), complete({ output_path: '{{output}}', watertight: true, engine: 'cgal' })],
  convert: [copy('{{input}}', '{{output}}'), complete({ stl_path: '{{output}}', engine: 'assimp' })],
  gcode_slice: [
    copy('{{input}}', '{{input}}.gcode'),
    complete({ output_path: '{{input}}.gcode', engine: 'prusa', layer_count: 12, file_size: 100 }),
  ],
  slice_estimate: [complete({ estimated_material: 3, estimated_time: 600, estimated_cost: 1 })],
};

const ESTIMATE_ONLY = '本次仅完成耗时/耗材估算，未生成可打印 G-code';
const ADVICE = ESTIMATE_ONLY + '；请安装 OrcaSlicer / PrusaSlicer / Bambu Studio 后到「切片参数」页重试';

let phoneSeq = 0;

/** A signed-in page at /one-click on its own scripted host; the user has agreed to uploads unless `askConsent`. */
async function openOneClick({ coins = 100, askConsent = false, clock = false, tasks = {} } = {}) {
  await h.cloud.control('POST', 'tasks', { resultFile: cubeFile, queuedPolls: 0, processingPolls: 0, ...tasks });
  const phone = '1370000' + String(++phoneSeq).padStart(4, '0');
  await h.cloud.control('POST', 'users', { phone, goldBalance: coins });
  const login = await signInAtCloud(h.cloud.url, phone);
  const context = await h.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const host = await installScriptedHost(context);
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  if (clock) await page.clock.install();
  const items = {
    'halvard-auth': JSON.stringify(sessionItem(login)),
    'halvard-settings': JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 0 }),
    ...(askConsent ? {} : { ['sensitive_consent_granted:' + login.userId]: 'true' }),
  };
  await context.addInitScript((seed) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  }, items);
  await page.goto(`${h.origin}/#/one-click`);
  await page.getByRole('heading', { name: '上传你的照片' }).waitFor();
  return {
    page,
    host,
    phone,
    problems,
    async close() {
      await context.close();
      await host.stop();
    },
  };
}

const choosePhoto = (page) =>
  page
    .locator('input[type="file"]')
    .setInputFiles({ name: 'me.PNG', mimeType: 'image/png', buffer: picturePng(96, 128, 5) });
const press = (page, name) => page.getByRole('button', { name, exact: true }).click();
const detail = (page, step) => page.locator(`[data-detail="${step}"]`);
const statusText = (page) => page.getByTestId('step-status').textContent();
const waitPause = (page, button) => page.getByRole('button', { name: button, exact: true }).waitFor();
const waitError = (page, step) => detail(page, step).getByText(/^❌ /).waitFor({ timeout: 40_000 });
/** Resolves once the host's sandbox holds a file whose name starts with `prefix` (half a minute at most). */
async function hostFile(host, prefix) {
  for (let i = 0; i < 300; i++) {
    if (readdirSync(host.root, { recursive: true }).some((f) => path.basename(String(f)).startsWith(prefix))) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`no ${prefix} file came`);
}
const creations = async () =>
  (await h.cloud.control('GET', 'requests')).filter((r) => r.path === '/api/seedream/create-3d-task').length;

const hashPath = (page) => page.evaluate(() => location.hash.slice(1));

/** Signs `phone` in on the login page shown, as the user does with the code the double sent. */
async function signInOnPage(page, phone) {
  await page.getByLabel('手机号').fill(phone);
  await page.getByRole('button', { name: '获取验证码' }).click();
  await page.getByText('验证码已发送').last().waitFor();
  const { code } = await h.cloud.control('GET', `sms?phone=${phone}`);
  await page.getByLabel('验证码').fill(code);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '登录' }).click();
}

/** Moves the open page to another route, as a link in the app does. */
async function go(page, route) {
  await page.evaluate((p) => (location.hash = '#' + p), route);
  // The page left stays until the next one is drawn (its code may still be loading): the route has
  // changed only once the frame shows the new page.
  await page.locator(`[data-testid="page:${route}"]`).waitFor();
}

/** The printer page shows `file` as the file to send, with the source line `source`. */
async function sendsFile(page, file, source) {
  await page.getByTestId('tool-file-note').getByText(source, { exact: true }).waitFor();
  assert.equal(await page.getByTestId('tool-model-name').getAttribute('title'), file);
}

/** Chooses the photo and, at the coin pause, starts the cloud modelling. */
async function startModelling(page) {
  await choosePhoto(page);
  await waitPause(page, '开始 AI 建模');
  await press(page, '开始 AI 建模');
}

describe('one-click flow', { skip: bridgeMissing }, () => {
  beforeEach(() => h.cloud.control('POST', 'reset'));

  test('a photo becomes G-code: consent, the two pauses, every product on disk', { timeout: 180_000 }, async () => {
    const run = await openOneClick({ askConsent: true });
    const { page, host } = run;
    try {
      await host.scenario(WORKING);
      await choosePhoto(page);
      await toastShown(page, '照片已保存到本地，开始自动处理');
      const consent = page.getByRole('dialog', { name: '处理敏感个人信息特别提示' });
      await consent.getByRole('checkbox').check();
      await consent.getByRole('button', { name: '继续上传' }).click();
      await waitPause(page, '开始 AI 建模');
      await page.getByText('建模在云端执行，将按 AI 3D 生成规则扣除金币，通常需要几分钟。').waitFor();
      assert.equal(await creations(), 0, 'nothing is paid before the pause is ended');
      assert.equal(await statusText(page), '⏸ 等待确认后继续');

      await press(page, '开始 AI 建模');
      await waitPause(page, '继续切片');
      await page.getByText('格式转换已完成！请确认是否继续切片。').waitFor();
      await press(page, '继续切片');
      await page.getByRole('heading', { name: '流程完成！' }).waitFor();
      await page.getByText('G-code 已生成，可直接下发打印').waitFor();
      assert.equal(await page.getByRole('button', { name: '📡 下发到 Bambu 打印' }).isEnabled(), true);

      const actions = host.sidecarRuns.map((r) => r.action);
      assert.deepEqual(actions, ['image_process', 'repair', 'convert', 'gcode_slice']);
      const [pre, rep, conv, slice] = host.sidecarRuns;
      assert.match(pre.input, /\/oneclick\/\d{8}\/oneclick_\d+\.png$/);
      assert.equal(pre.output, pre.input.replace(/\.png$/, '_processed.png'));
      assert.deepEqual(pre.operations, [{ type: 'auto_enhance' }, { type: 'remove_bg' }]);
      // The double's result is an STL; its repair is asked for a GLB all the same.
      assert.match(rep.input, /\/oneclick_model_\d+\.stl$/);
      assert.equal(rep.output, rep.input.replace(/\.stl$/, '_repaired.glb'));
      assert.equal(conv.output, rep.output.replace(/\.glb$/, '_print.stl'));
      assert.equal(slice.input, conv.output);
      for (const file of [pre.input, pre.output, rep.input, rep.output, conv.output, slice.input + '.gcode'])
        assert.ok(existsSync(file), file);
      for (const step of ['upload', 'preprocess', 'generate', 'repair', 'convert', 'slice', 'done'])
        assert.match(await detail(page, step).textContent(), /✅ 完成/, step);

      assert.equal(await creations(), 1);
      const [task] = await h.cloud.control('GET', 'tasks');
      assert.ok(task.mostReadsAtOnce < 2);
      const ledger = await h.cloud.control('GET', `ledger?phone=${run.phone}`);
      assert.equal(ledger.goldBalance, 70, 'charged once');
      assert.equal((await modelRows(page)).length, 1, 'one library record');
      assert.deepEqual(run.problems, []);
    } finally {
      await run.close();
    }
  });

  // Each row: what the bridge plays for some actions, and what the run then shows.
  const ROWS = [
    {
      name: 'a skipped operation warns and the step succeeds',
      scenario: {
        image_process: [outLine({ type: 'log', message: '跳过去背景：图片已含透明背景' }), ...WORKING.image_process],
      },
      stopAt: '开始 AI 建模',
      check: async (page) => {
        await toastShown(page, '部分增强操作未生效（跳过去背景：图片已含透明背景），已使用原图效果继续');
        assert.match(await detail(page, 'preprocess').textContent(), /✅ 完成/);
      },
    },
    {
      name: 'a simulated repair says so',
      scenario: { repair: [copy('{{input}}', '{{output}}'), complete({ output_path: '{{output}}', engine: 'mock' })] },
      check: async (page) => {
        const row = await detail(page, 'repair').textContent();
        assert.match(row, /✅ 完成/);
        assert.match(row, /⚠️ 本步由模拟引擎完成，产物未经真实处理/);
        assert.equal(
          await detail(page, 'repair').locator('[title]').getAttribute('title'),
          '修复引擎不可用，本步未对模型做实际改动',
        );
      },
    },
    {
      name: 'a model still open after repair warns',
      scenario: {
        repair: [copy('{{input}}', '{{output}}'), complete({ output_path: '{{output}}', watertight: false })],
      },
      check: async (page) => {
        assert.match(await detail(page, 'repair').textContent(), /⚠️ 模型仍非水密/);
      },
    },
    {
      name: 'a bridge that names a product it did not write fails its step',
      scenario: { convert: [complete({ stl_path: '{{output}}' })] },
      stopAt: 'error:convert',
      check: async (page, host) => {
        const stl = host.sidecarRuns.find((r) => r.action === 'convert').output;
        assert.equal(await detail(page, 'convert').getByText(/^❌ /).textContent(), '❌ 未找到产物文件: ' + stl);
      },
    },
  ];

  for (const row of ROWS) {
    test(row.name, { timeout: 120_000 }, async () => {
      const run = await openOneClick();
      const { page, host } = run;
      try {
        await host.scenario({ ...WORKING, ...row.scenario });
        await choosePhoto(page);
        await waitPause(page, '开始 AI 建模');
        if (row.stopAt !== '开始 AI 建模') {
          await press(page, '开始 AI 建模');
          if (row.stopAt === 'error:convert') await waitError(page, 'convert');
          else await waitPause(page, '继续切片');
        }
        await row.check(page, host);
        assert.deepEqual(run.problems, []);
      } finally {
        await run.close();
      }
    });
  }

  test('a conversion the bridge cannot read fails only that step; retry succeeds', { timeout: 120_000 }, async () => {
    const run = await openOneClick();
    const { page, host } = run;
    try {
      await host.scenario({ ...WORKING, convert: failWith('无法读取模型文件：格式不受支持') });
      await startModelling(page);
      await waitError(page, 'convert');
      assert.match(await statusText(page), /无法读取模型文件：格式不受支持/);
      assert.match(await detail(page, 'repair').textContent(), /✅ 完成/);
      await host.scenario(WORKING);
      await press(page, '重试');
      await waitPause(page, '继续切片');
      const converts = host.sidecarRuns.filter((r) => r.action === 'convert');
      assert.equal(converts.length, 2);
      assert.equal(converts[1].input, converts[0].input, 'the retry works from the same repaired model');
      assert.equal(await creations(), 1);
    } finally {
      await run.close();
    }
  });

  const SLICES = [
    {
      name: 'a failing slicer falls back to the estimate, without advice to install one',
      script: failWith('PrusaSlicer 切片失败'),
      engineNote: '本步仅完成本地估算，未生成真实产物',
      warning: /^进程异常退出 \(code: 1\): PrusaSlicer 切片失败。本次仅完成/,
      ending: ESTIMATE_ONLY,
    },
    {
      name: 'no slicer on the machine: the estimate and the advice to install one',
      script: [
        outLine({ type: 'error', code: 'SLICER_NOT_FOUND', message: '未找到 PrusaSlicer 切片器，请安装后重试' }),
        { exit: 1 },
      ],
      engineNote: '本步仅完成本地估算，未生成真实产物',
      warning: /^未找到 PrusaSlicer 切片器，请安装后重试。本次仅完成/,
      ending: ADVICE,
    },
    {
      name: 'a simulated slice gives no G-code',
      script: [complete({ output_path: '/nowhere/x.gcode', engine: 'mock' })],
      engineNote: '本步由模拟引擎完成，产物未经真实处理',
      warning: null,
    },
  ];
  for (const row of SLICES) {
    test(row.name, { timeout: 120_000 }, async () => {
      const run = await openOneClick();
      const { page, host } = run;
      try {
        await host.scenario({ ...WORKING, gcode_slice: row.script });
        await startModelling(page);
        await waitPause(page, '继续切片');
        await press(page, '继续切片');
        await page.getByRole('heading', { name: '流程完成！' }).waitFor();
        await page.getByText('模型文件已生成，切片需安装切片器后完成').waitFor();
        const bambu = page.getByRole('button', { name: '📡 下发到 Bambu 打印' });
        assert.equal(await bambu.isDisabled(), true);
        assert.equal(await bambu.getAttribute('title'), null);
        await page.getByText('需先生成 G-code 才能下发打印').waitFor();
        const row2 = detail(page, 'slice');
        assert.match(await row2.textContent(), new RegExp('⚠️ ' + row.engineNote));
        if (row.warning) {
          const title = await row2.locator('[title]').getAttribute('title');
          assert.match(title, row.warning);
          assert.ok(title.endsWith(row.ending), title);
        }
      } finally {
        await run.close();
      }
    });
  }

  // A generation that cannot give a model: the step fails with the service's word, nothing is charged,
  // and a retry waits at the coin pause, since it would pay for a new task.
  const UNPAID = [
    { name: 'the service refuses the task for coins', open: { coins: 3 }, shown: '❌ 金币不够用了，请先充值后再操作' },
    {
      name: 'the cloud reports the task failed',
      open: { tasks: { outcome: 'fail' } },
      shown: '❌ AI 暂时无法生成模型，请换一张照片试试',
    },
  ];
  for (const row of UNPAID) {
    test(row.name, { timeout: 120_000 }, async () => {
      const run = await openOneClick(row.open);
      const { page, host } = run;
      try {
        const before = (await h.cloud.control('GET', `ledger?phone=${run.phone}`)).goldBalance;
        await host.scenario(WORKING);
        await startModelling(page);
        await waitError(page, 'generate');
        assert.equal(await statusText(page), row.shown);
        await press(page, '重试');
        await waitPause(page, '开始 AI 建模');
        assert.equal(await creations(), 1);
        assert.equal((await h.cloud.control('GET', `ledger?phone=${run.phone}`)).goldBalance, before);
      } finally {
        await run.close();
      }
    });
  }

  test(
    'the answer of the creation is lost after the charge: "重试" and "开始 AI 建模" follow the one task',
    { timeout: 120_000 },
    async () => {
      const run = await openOneClick();
      const { page, host } = run;
      try {
        await host.scenario(WORKING);
        await h.cloud.control('POST', 'faults', { path: '/api/seedream/create-3d-task', cutAfterWork: true, times: 1 });
        await startModelling(page);
        await waitError(page, 'generate');
        await press(page, '重试');
        await waitPause(page, '开始 AI 建模');
        await press(page, '开始 AI 建模');
        await waitPause(page, '继续切片');
        const keys = (await h.cloud.control('GET', 'requests'))
          .filter((r) => r.path === '/api/seedream/create-3d-task')
          .map((r) => r.idempotencyKey);
        assert.equal(keys.length, 2);
        assert.ok(keys[0] && keys[1] === keys[0], 'the retry sent the same key');
        const tasks = await taskIds(h.cloud);
        assert.equal(tasks.length, 1);
        assertOneChargePerTask(await settledLedger(h.cloud, run.phone), { [tasks[0]]: ['FREEZE', 'CONSUME'] });
      } finally {
        await run.close();
      }
    },
  );

  test(
    'a 401 while the cloud models signs the user out; their sign-in goes on with the same task to the end, paid once',
    { timeout: 180_000 },
    async () => {
      // The task stays queued until the service's clock is moved on.
      const run = await openOneClick({ tasks: { queuedPolls: 100_000, queuedMs: 3_600_000, processingMs: 1_000 } });
      const { page, host } = run;
      try {
        await host.scenario(WORKING);
        await startModelling(page);
        await page.getByText('AI 建模中').waitFor();
        const [task] = await taskIds(h.cloud);
        await h.cloud.control('POST', 'faults', {
          path: '/api/seedream/task-status/' + task,
          status: 401,
          body: '',
          times: 1,
        });
        await page.getByLabel('手机号').waitFor({ timeout: 40_000 });
        assert.equal(await hashPath(page), '/login');
        await h.cloud.control('POST', 'clock', { advanceMs: 3_700_000 });

        await signInOnPage(page, run.phone);
        await waitPause(page, '继续切片');
        await press(page, '继续切片');
        await page.getByRole('heading', { name: '流程完成！' }).waitFor();
        await page.getByText('G-code 已生成，可直接下发打印').waitFor();
        assert.equal(await creations(), 1);
        assert.deepEqual(await taskIds(h.cloud), [task]);
        assertOneChargePerTask(await settledLedger(h.cloud, run.phone), { [task]: ['FREEZE', 'CONSUME'] });
        assert.equal((await modelRows(page)).length, 1, 'one library record');
        assert.deepEqual(run.problems, []);
      } finally {
        await run.close();
      }
    },
  );

  test(
    'a task that never ends times out after 15 minutes; retry reads the same task',
    { timeout: 180_000 },
    async () => {
      const run = await openOneClick({ clock: true, tasks: { outcome: 'never' } });
      const { page, host } = run;
      try {
        await host.scenario(WORKING);
        await startModelling(page);
        await page.getByText('AI 建模中').waitFor();
        // Each 30 s of the page's clock lets about one read through: the wait is bounded by the clock.
        const failed = () => detail(page, 'generate').getByText(/^❌ /).count();
        let minutes = 0;
        for (; minutes < 20 && !(await failed()); minutes += 0.5) await page.clock.runFor(30_000);
        // The step may start a moment before the first half minute is counted: 15 is on time.
        assert.ok(minutes >= 15 && minutes <= 16, `failed after ${minutes} minutes`);
        assert.equal(
          await statusText(page),
          '❌ AI 3D 生成超时（超过 15 分钟），任务可能仍在云端排队，请到「AI 3D 生成」页查看',
        );
        const [task] = await h.cloud.control('GET', 'tasks');
        const reads = task.reads;
        await press(page, '重试');
        await page.getByText('AI 建模中').waitFor();
        await page.clock.runFor(6_000);
        assert.equal(await creations(), 1, 'the retry follows the same task');
        const [again] = await h.cloud.control('GET', 'tasks');
        assert.ok(again.reads > reads);
      } finally {
        await run.close();
      }
    },
  );

  test(
    "the printer button sends each run's own G-code; a file the user chose outlives a newer slice",
    { timeout: 300_000 },
    async () => {
      const run = await openOneClick();
      const { page, host } = run;
      /** One run from the photo to the final screen; gives the G-code it wrote. */
      const runToEnd = async () => {
        await startModelling(page);
        await waitPause(page, '继续切片');
        await press(page, '继续切片');
        await page.getByRole('heading', { name: '流程完成！' }).waitFor();
        return host.sidecarRuns.filter((r) => r.action === 'gcode_slice').at(-1).input + '.gcode';
      };
      try {
        await host.scenario(WORKING);
        const first = await runToEnd();
        await press(page, '📡 下发到 Bambu 打印');
        await sendsFile(page, first, '来源：一键出片');

        const mine = await host.putFile('models/mine.gcode', ';LAYER:0\nG1 X1 E1\n');
        host.answerOpen(mine);
        await press(page, '重新选择 gcode');
        await sendsFile(page, mine, '来源：手动选择');

        await go(page, '/one-click');
        await press(page, '重新开始');
        const second = await runToEnd();
        assert.notEqual(second, first);
        await go(page, '/printing/bambu');
        await sendsFile(page, mine, '来源：手动选择');

        await go(page, '/one-click');
        await press(page, '📡 下发到 Bambu 打印');
        await sendsFile(page, second, '来源：一键出片');
        assert.deepEqual(run.problems, []);
      } finally {
        await run.close();
      }
    },
  );

  test(
    'a generation left running on the AI 3D page: "开始 AI 建模" waits for it, then pays for its own; both handed over',
    { timeout: 180_000 },
    async () => {
      // The page's task stays queued until the service's clock is moved on.
      const run = await openOneClick({ tasks: { queuedPolls: 100_000, queuedMs: 3_600_000, processingMs: 1_000 } });
      const { page, host } = run;
      try {
        await host.scenario(WORKING);
        await go(page, '/modeling/ai-generate');
        await page
          .locator('[data-testid="ai3d-panel"] input[type="file"]')
          .setInputFiles({ name: 'cup.png', mimeType: 'image/png', buffer: picturePng(64, 64, 9) });
        await page.waitForFunction(() => !document.body.textContent.includes('图片上传中…'));
        await page.getByRole('button', { name: '开始生成' }).click();
        await page
          .getByTestId('task-status')
          .getByText(/生成中/)
          .waitFor();
        const [pageTask] = await taskIds(h.cloud);

        await go(page, '/one-click');
        await choosePhoto(page);
        await waitPause(page, '开始 AI 建模');
        // The flow's own task ends at its first read.
        await h.cloud.control('POST', 'tasks', {
          queuedPolls: 0,
          processingPolls: 0,
          queuedMs: 10_000,
          processingMs: 1_000,
        });
        await press(page, '开始 AI 建模');
        await page.getByText('等待「AI 3D 生成」页的任务完成…').waitFor();
        assert.equal(await creations(), 1, 'nothing is paid while the page task runs');

        await h.cloud.control('POST', 'clock', { advanceMs: 3_700_000 });
        await waitPause(page, '继续切片');
        const tasks = await taskIds(h.cloud);
        assert.equal(tasks.length, 2);
        assert.equal(tasks[0], pageTask);
        const remote = await page.evaluate(() =>
          window.__CORVELA_INTERNALS__.invoke('plugin:sql|select', {
            db: 'sqlite:halvard.db',
            query: 'SELECT remote_url FROM models WHERE remote_url IS NOT NULL',
            values: [],
          }),
        );
        for (const id of tasks)
          assert.ok(
            remote.some((r) => r.remote_url.includes(`/results/${id}/`)),
            `task ${id} is in the model library`,
          );
        assertOneChargePerTask(await settledLedger(h.cloud, run.phone), {
          [tasks[0]]: ['FREEZE', 'CONSUME'],
          [tasks[1]]: ['FREEZE', 'CONSUME'],
        });
        assert.deepEqual(run.problems, []);
      } finally {
        await run.close();
      }
    },
  );

  test(
    'leaving during generation and repair: each next step starts once, one task, one record',
    { timeout: 180_000 },
    async () => {
      const run = await openOneClick({ tasks: { queuedPolls: 1, processingPolls: 1, readDelayMs: 1_000 } });
      const { page, host } = run;
      const goTo = (route) => go(page, route);
      try {
        const repairing = host.gate('repair');
        await host.scenario({
          ...WORKING,
          repair: [repairing.step, ...WORKING.repair],
        });
        await startModelling(page);
        await page.getByText('AI 建模中').waitFor();
        // The AI 3D page follows the same task on its own schedule meanwhile.
        await goTo('/modeling/ai-generate');
        await page.waitForFunction(() => document.body.textContent.includes('已完成'), null, { timeout: 40_000 });
        // The repair may start only when the one-click page is shown again: the generation step has
        // written its model and what the page did next has come to rest, and no repair ran.
        await hostFile(host, 'oneclick_model_');
        await host.settled(page);
        assert.equal(host.sidecarRuns.filter((r) => r.action === 'repair').length, 0);
        await goTo('/one-click');
        await page
          .getByText('正在模型修复...')
          .or(page.getByText(/^处理中/))
          .first()
          .waitFor();
        await goTo('/assets/models');
        // The repair ends while the one-click page is away.
        await repairing.open();
        await host.settled(page);
        assert.equal(host.sidecarRuns.filter((r) => r.action === 'convert').length, 0);
        await goTo('/one-click');
        await waitPause(page, '继续切片');
        const actions = host.sidecarRuns.map((r) => r.action);
        assert.deepEqual(actions, ['image_process', 'repair', 'convert']);
        assert.equal(await creations(), 1);
        const [task] = await h.cloud.control('GET', 'tasks');
        assert.ok(task.mostReadsAtOnce < 2, 'never two reads at once');
        assert.equal((await modelRows(page)).length, 1);
        assert.deepEqual(run.problems, []);
      } finally {
        await run.close();
      }
    },
  );
});
