// Sign in against the cloud double, move through the menu and every route, switch the theme, sign out.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { sessionItem, settingsState, signInAtCloud } from './session.mjs';
import { ROUTES } from './routes.mjs';

const PHONE = '13800138000';
let h;

before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

// The frame marks the page it shows with its route, built or not.
const pageShown = (page, path) => page.locator(`[data-testid="page:${path}"]`).waitFor();
const hashPath = (page) => page.evaluate(() => location.hash.slice(1));

/** A first visit to the start page greets with the wizard; skipping it leaves the simple mode. */
async function skipWizard(page) {
  await page.getByRole('button', { name: '跳过引导' }).click();
  await page.getByTestId('onboarding').waitFor({ state: 'detached' });
}

async function signIn(page) {
  await page.getByLabel('手机号').fill(PHONE);
  const sent = page.waitForResponse(
    (r) => r.url().endsWith('/api/user/auth/sendSmsCode') && r.request().method() === 'POST',
  );
  await page.getByRole('button', { name: '获取验证码' }).click();
  await sent;
  await page.getByText('验证码已发送').last().waitFor();
  const { code } = await h.cloud.control('GET', `sms?phone=${PHONE}`);
  await page.getByLabel('验证码').fill(code);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '登录' }).click();
}

test('sign in, menu, every route, theme and sign out', { timeout: 240_000 }, async (t) => {
  const { page, context, problems } = await h.newPage();
  try {
    await t.test('a private path while signed out goes to the login page and back after sign-in', async () => {
      await page.goto(h.origin + '/#/profile/settings');
      await page.getByLabel('手机号').waitFor();
      assert.equal(await hashPath(page), '/login');
      const historyLength = await page.evaluate(() => history.length);
      await page.getByRole('button', { name: '《用户服务协议》' }).click();
      const dialog = page.getByRole('dialog', { name: 'Corvela用户服务协议' });
      await dialog.getByRole('heading', { level: 1, name: 'Corvela用户服务协议' }).waitFor();
      await dialog.getByText('一、服务内容', { exact: true }).first().waitFor();
      await dialog.getByRole('button', { name: '关闭' }).last().click();
      await dialog.waitFor({ state: 'detached' });
      await signIn(page);
      await page.getByText('登录成功').waitFor();
      await pageShown(page, '/profile/settings');
      // The redirect and the return both replaced their history entry: back does not lead to /login.
      assert.equal(await page.evaluate(() => history.length), historyLength);
      assert.equal(await page.locator('[data-testid="title-bar"]').count(), 0, 'no title bar outside the shell');
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByText('创客8000').waitFor();
    });

    await t.test('the menu leads to its pages', async () => {
      const sidebar = page.getByTestId('sidebar');
      const go = async (group, entry, path) => {
        if (group) {
          const header = sidebar.locator(`[data-group="${group}"]`);
          if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
        }
        await sidebar.getByRole('link', { name: entry, exact: false }).first().click();
        await pageShown(page, path);
        assert.equal(await hashPath(page), path);
      };
      await go('concept', '文生图', '/concept/text-to-image');
      await go('modeling', 'AI 3D生成', '/modeling/ai-generate');
      await go('assets', '模型库', '/assets/models');
      await go('extensions', '一键出片', '/one-click');
      await go(null, '工作台', '/');
      await skipWizard(page);
      await sidebar.getByTitle('切换到专业模式').click();
      await go('printing', '组件拆分', '/printing/split');
      await sidebar.getByTitle('切换到简化模式').click();
      await sidebar.locator('[data-group="more"]').click();
      await go(null, 'STEP转换', '/cnc/step-convert');
    });

    await t.test('every route opens inside the frame', async () => {
      for (const route of ROUTES) {
        await page.evaluate((r) => (location.hash = '#' + r), route);
        await pageShown(page, route);
        assert.equal(await page.getByTestId('sidebar').count(), 1, route);
      }
      await page.evaluate(() => (location.hash = '#/models'));
      await page.waitForFunction(() => location.hash === '#/assets/models');
    });

    await t.test('theme: light from the settings, system follows the OS, kept across a reload', async () => {
      const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
      const bodyBg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const sidebarBg = () =>
        page.evaluate(() => getComputedStyle(document.querySelector('[data-testid="sidebar"]')).backgroundColor);
      assert.equal(await theme(), 'dark');
      const darkSidebar = await sidebarBg();

      const setTheme = (value) =>
        page.evaluate((v) => {
          const item = JSON.parse(localStorage.getItem('halvard-settings') ?? '{"state":{"settings":{}},"version":0}');
          item.state.settings.theme = v;
          localStorage.setItem('halvard-settings', JSON.stringify(item));
        }, value);

      await setTheme('light');
      await page.reload();
      await page.getByTestId('sidebar').waitFor();
      assert.equal(await theme(), 'light');
      assert.equal(await bodyBg(), 'rgb(249, 250, 251)');
      assert.equal(await sidebarBg(), 'rgb(255, 255, 255)');
      assert.notEqual(darkSidebar, 'rgb(255, 255, 255)');

      await page.emulateMedia({ colorScheme: 'dark' });
      await setTheme('system');
      await page.reload();
      await page.getByTestId('sidebar').waitFor();
      assert.equal(await theme(), 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      // The mode switch persisted too.
      assert.equal(await page.getByTestId('sidebar').getByTitle('切换到专业模式').count(), 1);
    });

    await t.test('sign out clears the session and closes the gate', async () => {
      await page.getByTestId('sidebar').getByTitle('退出登录').click();
      await page.getByLabel('手机号').waitFor();
      assert.equal(await hashPath(page), '/login');
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('halvard-auth')));
      assert.deepEqual(saved.state, {
        token: null,
        refreshToken: null,
        user: null,
        isLoggedIn: false,
        expiresAt: null,
      });
      await page.evaluate(() => (location.hash = '#/assets/images'));
      await page.waitForFunction(() => location.hash === '#/login');
      assert.equal(await page.getByLabel('手机号').inputValue(), PHONE, 'the last phone is kept');
    });

    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed login offers a retry; a 401 from the cloud signs the user out', { timeout: 120_000 }, async () => {
  const { page, context, problems } = await h.newPage();
  try {
    await page.goto(h.origin + '/#/login');
    await h.cloud.control('POST', 'faults', { path: '/api/user/auth/phoneLogin', status: 503, body: '', times: 1 });
    await signIn(page);
    await page.getByText('服务器错误 (503)').waitFor();
    await page.getByText('网络连接异常，验证码仍有效，可直接重试').waitFor();
    await page.getByRole('button', { name: '重试登录' }).click();
    await pageShown(page, '/');
    await skipWizard(page);

    // The balance read right after a sign-in is answered 401: the session ends at once.
    await page.getByTestId('sidebar').getByTitle('退出登录').click();
    await h.cloud.control('POST', 'faults', { path: '/api/mine/goldBalance', status: 401, body: '', times: 1 });
    await signIn(page);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('halvard-auth')).state.token === null);
    await page.getByLabel('手机号').waitFor();
    assert.equal(await hashPath(page), '/login');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a pasted number keeps every digit: separators go before the length is cut', { timeout: 60_000 }, async () => {
  const { page, context, problems } = await h.newPage();
  try {
    await page.goto(h.origin + '/#/login');
    const cases = [
      ['手机号', '138 0000 1111', '13800001111'],
      ['验证码', '12 34 56', '123456'],
    ];
    for (const [label, pasted, kept] of cases) {
      const field = page.getByLabel(label);
      await field.fill('');
      await field.focus();
      await page.keyboard.insertText(pasted);
      assert.equal(await field.inputValue(), kept, `${label} ← "${pasted}"`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// A page whose module fails to load brings up the error screen; reloading at the same address would
// fail the same way, so the reload starts over at the start page.
test('a page module failing to load, then 重新加载应用: the start page', { timeout: 120_000 }, async () => {
  const session = await signInAtCloud(h.cloud.url, '13800138047');
  const { page, context } = await h.newPage();
  try {
    await context.addInitScript(
      ([auth, settings]) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('halvard-auth', auth);
        localStorage.setItem('halvard-settings', settings);
      },
      [JSON.stringify(sessionItem(session)), JSON.stringify({ state: settingsState('dark'), version: 0 })],
    );
    // The settings page's module never arrives, before and after the reload.
    await context.route(/\/assets\/SettingsPage-[^/]*\.js$/, (route) => route.abort());
    await page.goto(h.origin + '/#/profile/settings');
    await page.getByRole('heading', { name: '应用出现异常' }).waitFor();
    await page.getByRole('button', { name: '重新加载应用' }).click();
    await pageShown(page, '/');
    assert.equal(await hashPath(page), '/');
    assert.equal(await page.getByRole('heading', { name: '应用出现异常' }).count(), 0);
  } finally {
    await context.close();
  }
});
