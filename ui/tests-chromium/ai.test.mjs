// The AI pages in headless Chromium against the cloud double: text to image and image to 3D end to
// end (Playwright's clock drives the polls), coins short on the three pages, the sensitive-data
// consent once per user, and failures of the network that keep what the user entered.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { deflateSync, crc32 } from 'node:zlib';
import { NAVIGATION_TIMEOUT } from './chromium.mjs';
import { drawCount, drawnSince, installDrawProbe } from './drawProbe.mjs';
import { startHarness } from './harness.mjs';
import { assertOneChargePerTask, settledLedger as ledgerAfterClock, taskIds as ledgerTaskIds } from './ledger.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const SMS = async (phone) => (await h.cloud.control('GET', `sms?phone=${phone}`)).code;

/** A small real PNG (the double checks the bytes). */
function png(width = 64, height = 48) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width * 3 + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
const photo = (name = 'photo.png') => ({ name, mimeType: 'image/png', buffer: png() });

async function login(phone) {
  const post = (path, body) =>
    fetch(h.cloud.url + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  await post('/api/user/auth/sendSmsCode', { phone });
  return (await post('/api/user/auth/phoneLogin', { phone, code: await SMS(phone) })).data;
}

/** A page signed in as `phone` (the stored sign-in a kept login leaves), in professional or simple mode. */
async function signedInPage(phone, { userMode = 'simple', clock = false, timezoneId } = {}) {
  const session = await login(phone);
  const { page, context, problems } = await h.newPage(timezoneId ? { timezoneId } : {});
  if (clock) await page.clock.install();
  await context.addInitScript(installDrawProbe);
  await context.addInitScript(
    ([auth, mode]) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('halvard-auth', auth);
      localStorage.setItem(
        'halvard-settings',
        JSON.stringify({ state: { settings: { userMode: mode, onboardingDone: true } }, version: 0 }),
      );
    },
    [
      JSON.stringify({
        state: {
          token: session.accessToken,
          refreshToken: session.refreshToken,
          user: { userId: session.userId, nickname: session.nickname, avatar: '', phone, goldCoins: 0 },
          isLoggedIn: true,
          expiresAt: new Date(session.expireIn).toISOString(),
        },
        version: 0,
      }),
      userMode,
    ],
  );
  await page.goto(h.origin + '/#/');
  await page.getByTestId('sidebar').waitFor();
  return { page, context, problems, session };
}

/** Switches the open page to another user's kept sign-in, as a sign-in on the login page leaves it. */
async function switchUser(page, phone) {
  const session = await login(phone);
  await page.evaluate(
    (auth) => {
      localStorage.setItem('halvard-auth', auth);
    },
    JSON.stringify({
      state: {
        token: session.accessToken,
        refreshToken: session.refreshToken,
        user: { userId: session.userId, nickname: '', avatar: '', phone, goldCoins: 0 },
        isLoggedIn: true,
        expiresAt: new Date(session.expireIn).toISOString(),
      },
      version: 0,
    }),
  );
  await page.reload();
  await page.getByTestId('sidebar').waitFor();
}

const open = async (page, path) => {
  await page.evaluate((p) => (location.hash = '#' + p), path);
  await page.waitForFunction((p) => location.hash === '#' + p, path);
};
const requests = async (path) => (await h.cloud.control('GET', 'requests')).filter((r) => r.path === path);
const toast = (page, text) => page.getByText(text, { exact: true }).first().waitFor();
/** The first records of a library store of the running page (the module instance the app uses). */
const firstRecords = (page, storeName, listKey) =>
  page.evaluate(
    async ([name, key]) => {
      const main = document.querySelector('script[type="module"][src]').src;
      const chunk = new RegExp(name + '-[\\w-]+\\.js').exec(await (await fetch(main)).text())[0];
      // Export names of a shared chunk are shortened: the store is the export whose state holds the list.
      const mod = await import(new URL(chunk, main).href);
      const found = Object.values(mod).find((v) => Array.isArray(v?.getState?.()?.[key]));
      return JSON.parse(JSON.stringify(found.getState()[key].slice(0, 3)));
    },
    [storeName, listKey],
  );
/** Dropped connections; the browser retries a request that got no answer, so every try fails (cleared after). */
const cutNext = (path) => h.cloud.control('POST', 'faults', { path, cut: true, times: 10 });

async function agreeToConsent(page) {
  const dialog = page.getByRole('dialog', { name: '处理敏感个人信息特别提示' });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('button', { name: '继续上传' }).isDisabled(), true);
  await dialog.getByRole('checkbox').check();
  await dialog.getByRole('button', { name: '继续上传' }).click();
  await dialog.waitFor({ state: 'detached' });
}

describe('AI pages', () => {
  beforeEach(() => h.cloud.control('POST', 'reset'));

  test('text to image end to end, then handed to AI 3D', { timeout: 180_000 }, async () => {
    const { page, context, problems } = await signedInPage('13800000001');
    try {
      await open(page, '/concept/text-to-image');
      await page.getByRole('heading', { name: '文生图' }).waitFor();
      await page.getByText('4 金币/张').waitFor();
      await page.getByLabel('描述词 (Prompt)').fill('一只戴帽子的猫');
      await page.getByRole('radio', { name: '16:9', exact: true }).click();
      await page.getByText('当前: 1280×720').waitFor();
      await page.getByRole('button', { name: '✨ 生成图片' }).click();
      const dialog = page.getByRole('dialog', { name: '确认生成' });
      await dialog.getByText('本次文生图预计消耗 4 金币，当前余额 100 金币。生成失败时金币将自动退回。').waitFor();
      await dialog.getByRole('button', { name: '确认生成' }).click();
      await toast(page, '生成成功');

      const card = page.getByTestId('image-preview').first();
      await page.waitForFunction(() => document.querySelector('[data-testid="image-preview"] img')?.naturalWidth > 0);
      assert.deepEqual(
        await card.locator('img').evaluate((img) => [img.naturalWidth, img.naturalHeight, img.src.slice(0, 22)]),
        [1280, 720, 'data:image/png;base64,'],
      );
      assert.equal(await card.getAttribute('aria-pressed'), 'true');
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="coin-badge"]')?.textContent.includes('96'),
      );
      const [sent] = await requests('/api/vorta/text-to-image-lite');
      assert.deepEqual(sent.body, {
        prompt: '一只戴帽子的猫',
        resolution: '1280:720',
        rspImgType: 'base64',
        logoAdd: 0,
      });
      const images = await firstRecords(page, 'useImageLibraryStore', 'images');
      assert.deepEqual(
        [images.length, images[0].tags, images[0].remoteUrl.slice(0, 22)],
        [1, ['AI生成', '文生图'], 'data:image/png;base64,'],
      );
      assert.match(images[0].name, /^文生图_\d+$/);

      await page.getByRole('button', { name: '提交 3D 生成 →' }).click();
      await page.waitForFunction(() => location.hash === '#/modeling/ai-generate');
      const input = page.getByRole('img', { name: '输入图片' });
      await input.waitFor();
      assert.match(await input.getAttribute('src'), /^data:image\/png;base64,/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('image to 3D end to end: consent, upload, polls, viewer, badge, library', { timeout: 240_000 }, async () => {
    await h.cloud.control('POST', 'tasks', { queuedPolls: 1, processingPolls: 2 });
    const { page, context, problems } = await signedInPage('13800000002', { clock: true });
    try {
      await open(page, '/modeling/ai-generate');
      await page.getByRole('button', { name: /快速预览/ }).click();
      await page.locator('[data-testid="ai3d-panel"] input[type="file"]').setInputFiles(photo());
      await agreeToConsent(page);
      await page.waitForFunction(() => document.querySelector('img[alt="输入图片"]'));
      await page.waitForFunction(() => !document.body.textContent.includes('图片上传中…'));
      const [upload] = await requests('/api/upload/image');
      assert.equal(upload.consent, 'true');
      assert.match(upload.authorization, /^Bearer /);

      await page.getByRole('button', { name: '开始生成' }).click();
      await page
        .getByTestId('task-status')
        .getByText(/生成中/)
        .waitFor();
      // The page says so as it sends the creation; the double has it once it is in its log.
      await until(async () => (await requests(CREATE_3D)).length === 1);
      const [created] = await requests(CREATE_3D);
      assert.deepEqual(
        [
          created.body.mode,
          created.body.faceCount,
          created.body.enablePBR,
          created.body.sourceImage.startsWith(h.cloud.filesUrl),
        ],
        ['image_to_3d', 50_000, false, true],
      );
      for (let i = 0; i < 6 && !(await page.getByText('已完成', { exact: true }).count()); i++)
        await page.clock.runFor(5_000);
      await page.getByText('已完成', { exact: true }).waitFor();
      const polls = (await h.cloud.control('GET', 'requests')).filter((r) =>
        r.path.startsWith('/api/seedream/task-status/'),
      );
      assert.equal(polls.length, 4, 'queued, processing twice, completed');

      const info = page.getByTestId('model-info');
      await info.waitFor({ timeout: 60_000 });
      assert.match(await info.textContent(), /面数: 49,952/);
      // The double's model is a glTF in metres, about 4 cm across.
      assert.match(await info.textContent(), /尺寸: [1-9]\d\.\d × [1-9]\d\.\d × [1-9]\d\.\d mm/);
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="coin-badge"]')?.textContent.includes('70'),
      );
      await page.getByText('下一步操作').waitFor();

      const [model] = await firstRecords(page, 'useModelLibraryStore', 'models');
      assert.match(model.remoteUrl, /\/results\/\d+\/model\.glb\?sign=/);
      assert.deepEqual([model.format, model.source], ['glb', 'ai_generate']);
      const fileRequests = await h.cloud.control('GET', 'file-requests');
      assert.ok(
        fileRequests.some((r) => r.path.endsWith('/model.glb')),
        'the viewer read the model from the file host',
      );
      assert.ok(
        fileRequests.every((r) => r.authorization === null),
        'the file host never sees the token',
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('coins short: each page stops with its text and keeps what was entered', { timeout: 180_000 }, async () => {
    const phone = '13800000003';
    await login(phone);
    await h.cloud.control('POST', 'users', { phone, goldBalance: 3 });
    const { page, context } = await signedInPage(phone, { userMode: 'pro' });
    try {
      await open(page, '/concept/text-to-image');
      await page.getByLabel('描述词 (Prompt)').fill('一座灯塔');
      await page.getByText('4 金币/张').waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="coin-badge"]')?.textContent.includes('3'));
      await page.getByRole('button', { name: '✨ 生成图片' }).click();
      await page.getByRole('dialog', { name: '确认生成' }).getByRole('button', { name: '确认生成' }).click();
      await toast(page, '金币不足：本次预计消耗 4 金币，当前余额 3 金币');
      assert.equal(await page.getByLabel('描述词 (Prompt)').inputValue(), '一座灯塔');
      assert.deepEqual(await requests('/api/vorta/text-to-image-lite'), []);

      await open(page, '/modeling/ai-generate');
      await page.getByText('30 金币', { exact: true }).waitFor();
      await page.locator('[data-testid="ai3d-panel"] input[type="file"]').setInputFiles(photo());
      await agreeToConsent(page);
      await page.getByRole('button', { name: '开始生成' }).waitFor();
      await page.waitForFunction(() => !document.body.textContent.includes('图片上传中…'));
      await page.getByRole('button', { name: '开始生成' }).click();
      await toast(page, '金币余额不足，请充值后继续');
      assert.deepEqual(await requests('/api/seedream/create-3d-task'), []);
      await page.getByRole('img', { name: '输入图片' }).waitFor();

      await open(page, '/concept/image-to-image');
      await page.getByTestId('reference-input').setInputFiles(photo('ref.png'));
      await toast(page, '参考图上传成功');
      await page.getByLabel('描述词 (Prompt)').fill('水彩风格');
      await page.getByRole('button', { name: '✨ 生成图片' }).click();
      await toast(page, '金币不够用了，请先充值后再操作');
      assert.match(
        await page.getByTestId('page-error').textContent(),
        /^金币余额不足，本次需要 6 金币，当前余额 3 金币/,
      );
      assert.equal(await page.getByLabel('描述词 (Prompt)').inputValue(), '水彩风格');
      assert.equal(await page.getByTestId('reference').count(), 1);
    } finally {
      await context.close();
    }
  });

  test('the consent is asked once per user; a declined upload sends nothing', { timeout: 180_000 }, async () => {
    const { page, context } = await signedInPage('13800000004');
    try {
      await open(page, '/concept/image-to-image');
      const input = page.getByTestId('reference-input');
      await input.setInputFiles(photo('a.png'));
      const dialog = page.getByRole('dialog', { name: '处理敏感个人信息特别提示' });
      await dialog.getByRole('button', { name: '取消' }).click();
      await toast(page, '您未同意敏感个人信息处理规则，已取消上传');
      assert.deepEqual(await requests('/api/upload/image'), []);
      assert.equal(await page.getByTestId('reference').count(), 0);

      await input.setInputFiles(photo('b.png'));
      await agreeToConsent(page);
      await toast(page, '参考图上传成功');
      await input.setInputFiles(photo('c.png'));
      await page.waitForFunction(
        () =>
          document.querySelectorAll('[data-testid="reference"]').length === 2 &&
          !document.body.textContent.includes('上传中…'),
      );
      assert.equal(await dialog.count(), 0, 'asked once for this user');
      assert.deepEqual(
        (await requests('/api/upload/image')).map((r) => r.consent),
        ['true', 'true'],
      );

      await switchUser(page, '13800000005');
      await open(page, '/concept/image-to-image');
      await page.getByTestId('image-to-image-page').waitFor();
      assert.equal(await page.getByTestId('reference').count(), 0, 'another user starts with an empty form');
      await page.getByTestId('reference-input').setInputFiles(photo('d.png'));
      await agreeToConsent(page);
      await toast(page, '参考图上传成功');
    } finally {
      await context.close();
    }
  });

  test('a 5xx and a cut connection keep prompts, references and results', { timeout: 180_000 }, async () => {
    const { page, context } = await signedInPage('13800000006', { userMode: 'pro' });
    try {
      await open(page, '/concept/text-to-image');
      await page.getByLabel('描述词 (Prompt)').fill('雨夜街道');
      await h.cloud.control('POST', 'faults', {
        path: '/api/vorta/text-to-image-lite',
        status: 502,
        body: '',
        times: 1,
      });
      await page.getByRole('button', { name: '✨ 生成图片' }).click();
      await page.getByRole('dialog', { name: '确认生成' }).getByRole('button', { name: '确认生成' }).click();
      await page.getByTestId('page-error').getByText('服务器错误 (502)').waitFor();
      assert.equal(await page.getByLabel('描述词 (Prompt)').inputValue(), '雨夜街道');
      await page.getByRole('button', { name: '✨ 生成图片' }).click();
      await page.getByRole('dialog', { name: '确认生成' }).getByRole('button', { name: '确认生成' }).click();
      await toast(page, '生成成功');

      await open(page, '/concept/image-to-image');
      await page.getByTestId('reference-input').setInputFiles(photo('ref.png'));
      await agreeToConsent(page);
      await toast(page, '参考图上传成功');
      await page.getByLabel('描述词 (Prompt)').fill('油画');
      await cutNext('/api/vorta/submit-image');
      await page.getByRole('button', { name: '✨ 生成图片' }).click();
      await toast(page, '网络连接失败，请检查网络后重试');
      await h.cloud.control('DELETE', 'faults');
      assert.match(await page.getByTestId('page-error').textContent(), /^网络请求失败/);
      assert.equal(await page.getByLabel('描述词 (Prompt)').inputValue(), '油画');
      assert.equal(await page.getByTestId('reference').count(), 1);

      await open(page, '/modeling/ai-generate');
      await cutNext('/api/upload/image');
      await page.locator('[data-testid="ai3d-panel"] input[type="file"]').setInputFiles(photo());
      await toast(page, '图片上传失败: 网络请求失败，请检查网络连接');
      await h.cloud.control('DELETE', 'faults');
      await page.getByText('上传一张图片').waitFor();
      await open(page, '/concept/text-to-image');
      await page.getByTestId('text-to-image-page').waitFor();
      assert.equal(await page.getByTestId('image-preview').count(), 1, 'the earlier result is still there');
    } finally {
      await context.close();
    }
  });
});

/** The AI 3D page with a photo uploaded. */
async function ai3dWithPhoto(phone, options) {
  const session = await signedInPage(phone, { clock: true, timezoneId: 'Asia/Shanghai', ...options });
  const { page } = session;
  await open(page, '/modeling/ai-generate');
  await page.getByRole('button', { name: /快速预览/ }).click();
  await page.locator('[data-testid="ai3d-panel"] input[type="file"]').setInputFiles(photo());
  await agreeToConsent(page);
  await page.waitForFunction(() => !document.body.textContent.includes('图片上传中…'));
  return session;
}

/** Waits for a toast while the page's clock is held (its entrance never settles). */

/** Moves the page's clock in poll steps until the task shows "已完成". */
async function pollToDone(page) {
  for (let i = 0; i < 8 && !(await page.getByText('已完成', { exact: true }).count()); i++)
    await page.clock.runFor(5_000);
  await page.getByText('已完成', { exact: true }).waitFor();
}

/** From now on the page keeps the text of every toast it shows, for `toastSeen`. */
const recordToasts = (page) =>
  page.evaluate(() => {
    const seen = (window.__toastsSeen = []);
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll('[data-testid="toasts"] > *')) seen.push(toast.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
/** Resolves once the page has shown a toast holding `text` since `recordToasts`. */
const toastSeen = (page, text) =>
  page.waitForFunction((t) => window.__toastsSeen.some((shown) => shown.includes(t)), text);

const taskIds = () => ledgerTaskIds(h.cloud);

const CREATE_3D = '/api/seedream/create-3d-task';

/** The AI 3D page after one finished task, with the next task's creation held at the service until
 * the test releases it. */
async function secondTaskBeingCreated(phone) {
  const session = await ai3dWithPhoto(phone);
  const { page } = session;
  await page.getByRole('button', { name: '开始生成' }).click({ noWaitAfter: true });
  await pollToDone(page);
  const [before] = await taskIds();
  await h.cloud.control('POST', 'faults', { path: CREATE_3D, hold: true, times: 1 });
  const drawn = await drawCount(page);
  await page.getByRole('button', { name: '开始生成' }).click({ noWaitAfter: true });
  await until(async () => (await h.cloud.control('GET', `faults/held?path=${CREATE_3D}`)).held === 1);
  // The new task puts the empty stage in place of the model: a new 3D view.
  await drawnSince(page, drawn, NAVIGATION_TIMEOUT);
  return { ...session, before };
}
/** Lets the held creation answer. */
const releaseCreation = () => h.cloud.control('POST', 'faults/release', { path: CREATE_3D });
/** Waits, up to half a minute, until `check()` holds. */
async function until(check) {
  for (let i = 0; i < 300; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('the wait ran out');
}
const settledLedger = (phone) => ledgerAfterClock(h.cloud, phone);
/** A fault that does the work and then drops the answer, on every try the browser makes. */
const loseAnswers = (path) => h.cloud.control('POST', 'faults', { path, cutAfterWork: true, times: 10 });

describe('paid work: once per intent, always followed (Asia/Shanghai)', () => {
  beforeEach(async () => {
    await h.cloud.control('POST', 'reset');
    await h.cloud.control('POST', 'tasks', { queuedPolls: 0, processingPolls: 1 });
  });

  test('AI 3D: the answer lost after the charge; the retry follows the one task', { timeout: 240_000 }, async () => {
    const phone = '13800000101';
    const { page, context } = await ai3dWithPhoto(phone);
    try {
      await loseAnswers('/api/seedream/create-3d-task');
      await page.getByRole('button', { name: '开始生成' }).click({ noWaitAfter: true });
      await page.getByTestId('page-error').getByText(/网络/).waitFor();
      await h.cloud.control('DELETE', 'faults');
      assert.equal((await taskIds()).length, 1, 'the service made the task and took the coins');
      await page.getByRole('button', { name: '开始生成' }).click({ noWaitAfter: true });
      await pollToDone(page);
      const keys = (await requests('/api/seedream/create-3d-task')).map((r) => r.idempotencyKey);
      assert.ok(keys.length >= 2 && keys.every((k) => k && k === keys[0]), 'one key for the intent');
      const [task] = await taskIds();
      assertOneChargePerTask(await settledLedger(phone), { [task]: ['FREEZE', 'CONSUME'] });
      const models = await firstRecords(page, 'useModelLibraryStore', 'models');
      assert.equal(models.length, 1);
    } finally {
      await context.close();
    }
  });

  test(
    'text to image: the answer lost after the charge; the retry pays nothing more',
    { timeout: 180_000 },
    async () => {
      const phone = '13800000102';
      const { page, context } = await signedInPage(phone, { userMode: 'pro', timezoneId: 'Asia/Shanghai' });
      try {
        await open(page, '/concept/text-to-image');
        await page.getByLabel('描述词 (Prompt)').fill('雨夜街道');
        await loseAnswers('/api/vorta/text-to-image-lite');
        const generate = async () => {
          await page.getByRole('button', { name: '✨ 生成图片' }).click();
          await page.getByRole('dialog', { name: '确认生成' }).getByRole('button', { name: '确认生成' }).click();
        };
        await generate();
        await page
          .getByTestId('page-error')
          .getByText(/^网络请求失败/)
          .waitFor();
        await h.cloud.control('DELETE', 'faults');
        await generate();
        await toast(page, '生成成功');
        const [task, ...more] = await taskIds();
        assert.deepEqual(more, []);
        assertOneChargePerTask(await settledLedger(phone), { [task]: ['FREEZE', 'CONSUME'] });
      } finally {
        await context.close();
      }
    },
  );

  test(
    'AI 3D: "取消" while the task is created cancels the new task, never the one before',
    { timeout: 240_000 },
    async () => {
      const phone = '13800000103';
      const { page, context, before } = await secondTaskBeingCreated(phone);
      try {
        // A toast leaves after 3 s, which a busy machine lets pass unseen: the page records each one.
        await recordToasts(page);
        await page.getByRole('button', { name: '取消', exact: true }).click();
        await toastSeen(page, '任务创建中，创建完成后将立即取消');
        await releaseCreation();
        await toastSeen(page, '任务已取消');
        const [, created] = await taskIds();
        const cancels = (await h.cloud.control('GET', 'requests')).filter((r) =>
          r.path.startsWith('/api/tasks/cancel/'),
        );
        assert.deepEqual(
          cancels.map((r) => r.path),
          ['/api/tasks/cancel/' + created],
        );
        assertOneChargePerTask(await settledLedger(phone), {
          [before]: ['FREEZE', 'CONSUME'],
          [created]: ['FREEZE', 'REFUND'],
        });
      } finally {
        await context.close();
      }
    },
  );

  test(
    'AI 3D: reopened while the task is created, the page follows the new task only',
    { timeout: 240_000 },
    async () => {
      const phone = '13800000104';
      const { page, context, before } = await secondTaskBeingCreated(phone);
      try {
        const drawn = await drawCount(page);
        await open(page, '/');
        await open(page, '/modeling/ai-generate');
        await drawnSince(page, drawn, NAVIGATION_TIMEOUT);
        await page
          .getByTestId('task-status')
          .getByText(/生成中/)
          .waitFor();
        await releaseCreation();
        await until(async () => (await taskIds()).length === 2);
        await h.cloud.control('DELETE', 'requests');
        await pollToDone(page);
        const [, created] = await taskIds();
        const reads = (await h.cloud.control('GET', 'requests')).filter((r) =>
          r.path.startsWith('/api/seedream/task-status/'),
        );
        assert.ok(reads.length > 0);
        assert.deepEqual([...new Set(reads.map((r) => r.path))], ['/api/seedream/task-status/' + created]);
        const models = await firstRecords(page, 'useModelLibraryStore', 'models');
        assert.equal(models.length, 2, 'each task handed over once');
        assertOneChargePerTask(await settledLedger(phone), {
          [before]: ['FREEZE', 'CONSUME'],
          [created]: ['FREEZE', 'CONSUME'],
        });
      } finally {
        await context.close();
      }
    },
  );

  test('a new order reads "刚刚" and is under "今天"', { timeout: 180_000 }, async () => {
    const phone = '13800000105';
    const { page, context, session } = await signedInPage(phone, { userMode: 'pro', timezoneId: 'Asia/Shanghai' });
    try {
      const made = await fetch(h.cloud.url + '/api/vorta/text-to-image-lite', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + session.accessToken },
        body: JSON.stringify({ prompt: '一只猫', resolution: '1024:1024' }),
      }).then((r) => r.json());
      assert.equal(made.code, 200, made.message);
      // The page reads the order's age by its clock, held at the moment the order was made: a busy
      // machine may take longer than "刚刚" lasts to show the list, and midnight may pass.
      await page.clock.setFixedTime(Date.now());
      await open(page, '/profile/orders');
      await page.getByRole('button', { name: '今天', exact: true }).click();
      // The list read at sign-in is kept a while: the order made since shows after a refresh.
      await page.getByRole('button', { name: /刷新/ }).click();
      const row = page.getByTestId('order-row').first();
      await row.getByText('刚刚', { exact: true }).waitFor();
      assert.equal(await page.getByTestId('order-row').count(), 1);
      const [task] = await taskIds();
      assertOneChargePerTask(await settledLedger(phone), { [task]: ['FREEZE', 'CONSUME'] });
    } finally {
      await context.close();
    }
  });
});
