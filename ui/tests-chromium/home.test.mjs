// The start page in headless Chromium against the cloud double: the first-start wizard's ways to the
// dashboard, and the dashboard's figures and orders as the double holds them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const minutesAgo = (m, now) => new Date(now - m * 60_000).toISOString();

/** Orders as the service files them, aged from `now`. */
const orders = (now = Date.now()) =>
  [
    { status: 1, taskType: 8, prompt: '一只橘猫手办', age: 10 },
    { status: 1, taskType: 4, prompt: '赛博朋克城市夜景', age: 30 },
    { status: 2, taskType: 4, prompt: '水彩风格的山', age: 3 * 60 },
    { status: 3, taskType: 8, prompt: '机甲', age: 2 * 24 * 60 },
    { status: 2, taskType: 6, prompt: '老照片修复', age: 5 * 24 * 60 },
  ].map((o, i) => ({
    id: 90001 + i,
    orderNo: `AI2026061000000${i + 1}`,
    taskType: o.taskType,
    bizType: o.taskType === 8 ? 'model-generation' : 'text-to-image',
    status: o.status,
    costGold: 4,
    taskParams: JSON.stringify({ prompt: o.prompt }),
    resultUrl: '',
    createdAt: minutesAgo(o.age, now),
  }));

/**
 * A page signed in as `phone` whose settings are whatever `settings` says (none: a first start).
 * The stored items are laid once, before the app's first script, so reloads keep what the app wrote.
 * With `now`, the page's clock reads that time throughout.
 */
async function signedIn(phone, settings, { now } = {}) {
  const session = await signInAtCloud(h.cloud.url, phone);
  const { page, context, problems } = await h.newPage();
  if (now !== undefined) await page.clock.setFixedTime(now);
  await context.addInitScript(
    ([auth, stored]) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('halvard-auth', auth);
      if (stored) localStorage.setItem('halvard-settings', stored);
    },
    [JSON.stringify(sessionItem(session)), settings ? JSON.stringify({ state: { settings }, version: 0 }) : null],
  );
  await page.goto(h.origin + '/#/');
  await page.getByTestId('sidebar').waitFor();
  return { page, problems };
}

const hashPath = (page) => page.evaluate(() => location.hash.slice(1));
const storedSettings = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('halvard-settings') ?? '{}').state?.settings ?? {});
const moduleRows = (page) => page.getByTestId('module-row').count();
const wizard = (page) => page.getByTestId('onboarding');

/** Waits until the double has been asked for every one of `paths` since its last reset. */
async function askedFor(paths) {
  for (let i = 0; i < 100; i++) {
    const asked = new Set((await h.cloud.control('GET', 'requests')).map((r) => r.path));
    if (paths.every((p) => asked.has(p))) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('the double was not asked for ' + paths.join(', '));
}

test('the wizard: balance and orders load behind it; each way out sets the mode and lands where it says', async (t) => {
  // Through the steps and back, then out by: the skip on step 1, the skip under the cards, each card.
  const ways = [
    { phone: '13700000001', steps: 0, click: '跳过引导', mode: 'simple', lands: '/' },
    { phone: '13700000002', steps: 2, click: '跳过，直接进入工作台', mode: 'simple', lands: '/' },
    { phone: '13700000003', steps: 2, click: '简化模式', mode: 'simple', lands: '/modeling/ai-generate' },
    { phone: '13700000004', steps: 2, click: '专业模式', mode: 'pro', lands: '/modeling/ai-generate' },
  ];
  for (const way of ways) {
    await t.test(`${way.click} → ${way.mode} at ${way.lands}`, async () => {
      await h.cloud.control('POST', 'users', { phone: way.phone, goldBalance: 240, tasks: orders() });
      await h.cloud.control('DELETE', 'requests');
      const { page, problems } = await signedIn(way.phone, null);
      try {
        await wizard(page).waitFor();
        assert.equal(await wizard(page).evaluate((el) => getComputedStyle(el).zIndex), '10000');
        // Both loads go out while the wizard is up.
        await askedFor(['/api/mine/goldBalance', '/api/tasks/list']);
        assert.ok(await wizard(page).isVisible());
        await page.getByRole('heading', { name: '欢迎使用Corvela' }).waitFor();
        if (way.steps) {
          await page.getByRole('button', { name: '下一步' }).click();
          await page.getByText('AI 极速生成').waitFor();
          await page.getByRole('button', { name: '上一步' }).click();
          await page.getByRole('heading', { name: '欢迎使用Corvela' }).waitFor();
          await page.getByRole('button', { name: '下一步' }).click();
          await page.getByRole('button', { name: '下一步' }).click();
          await page.getByRole('heading', { name: '选择使用模式' }).waitFor();
        }
        await wizard(page).getByText(way.click, { exact: true }).click();
        await wizard(page).waitFor({ state: 'detached' });
        await page.waitForFunction((p) => location.hash === '#' + p, way.lands);
        const settings = await storedSettings(page);
        assert.deepEqual([settings.onboardingDone, settings.userMode], [true, way.mode]);
        // The next visit to the start page goes straight to the dashboard, in the chosen mode.
        await page.reload();
        await page.evaluate(() => (location.hash = '#/'));
        await page.getByRole('heading', { name: '工作流管线' }).waitFor();
        assert.equal(await wizard(page).count(), 0);
        assert.equal(await moduleRows(page), way.mode === 'pro' ? 6 : 3);
        assert.equal(await page.getByTestId('quick-action').count(), way.mode === 'pro' ? 8 : 4);
        assert.deepEqual(problems, []);
      } finally {
        await page.context().close();
      }
    });
  }
});

test("the dashboard shows the double's user, balance and orders", async () => {
  const phone = '13700000010';
  // The orders' ages are read by the page's clock, held at the time they were aged from: the page may
  // come up minutes later on a busy machine.
  const now = Date.now();
  await h.cloud.control('POST', 'users', { phone, nickname: '小雨', goldBalance: 1240, tasks: orders(now) });
  const { page, problems } = await signedIn(phone, { onboardingDone: true, userMode: 'pro' }, { now });
  try {
    await page.getByRole('heading', { level: 1, name: /，小雨$/ }).waitFor();
    const figure = (label) => page.getByTestId(`figure-${label}`);
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="figure-金币余额"]')?.textContent?.includes('1,240'),
    );
    assert.equal(await figure('创作订单').textContent(), '5');
    await page.getByText('2 进行中', { exact: true }).waitFor();
    assert.equal(await figure('图片资产').textContent(), '—');
    assert.equal(await figure('模型总数').textContent(), '0');

    const orders = page.getByTestId('recent-order');
    assert.equal(await orders.count(), 4);
    const lines = await orders.allTextContents();
    assert.match(lines[0], /一只橘猫手办/);
    assert.match(lines[0], /AI20260610000001 · 10 分钟前/);
    assert.match(lines[2], /3 小时前/);
    assert.match(lines[3], /2 天前/);
    assert.ok(!lines.join().includes('老照片修复'), 'the fifth order stays off the dashboard');
    assert.equal(
      await page.getByTestId('engine-footer').textContent(),
      '浏览器预览：本地引擎不可用',
      'a browser has no local engine',
    );

    await page.getByRole('button', { name: '全部订单 →' }).click();
    await page.waitForFunction(() => location.hash === '#/profile/orders');
    await page.evaluate(() => (location.hash = '#/'));
    await figure('金币余额').click();
    await page.waitForFunction(() => location.hash === '#/profile/account');
    assert.equal(await hashPath(page), '/profile/account');
    assert.deepEqual(problems, []);
  } finally {
    await page.context().close();
  }
});
