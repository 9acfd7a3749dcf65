// The account, recharge, creation-order and cloud pre-processing pages in headless Chromium on the
// scripted host against the cloud double: a recharge paid and one closed, hundreds of orders with
// their counters, filters, drawer and the three ways of syncing, the refresh while a task runs,
// records, nickname and deactivation, one user never seeing another's data, and a cloud upscale.
import assert from 'node:assert/strict';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { QRCodeSVG } from 'qrcode.react';
import { after, before, describe, test } from 'node:test';
import { picturePng } from '../../testing/cloud/lib/png.mjs';
import { startHarness } from './harness.mjs';
import { installScriptedHost } from './scriptedHost.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const control = (method, path, body) => h.cloud.control(method, path, body);
const requests = async (path) => (await control('GET', 'requests')).filter((r) => r.path.startsWith(path));
const toastShown = (page, text) => page.getByTestId('toasts').getByText(text, { exact: true }).first().waitFor();

/**
 * A page on the scripted host, signed in as `phone`, showing `route`. With `clock` the page runs on
 * Playwright's clock: it flows as usual, and `runFor` moves it on past an interval at once.
 */
async function openPage(phone, route, storage = {}, { coins = 0, clock = false } = {}) {
  const context = await h.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const host = await installScriptedHost(context);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  page.setDefaultTimeout(30_000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  const login = await signInAtCloud(h.cloud.url, phone);
  const auth = sessionItem(login);
  // The balance a sign-in would have read into the cached user.
  auth.state.user.goldCoins = coins;
  await context.addInitScript(
    (items) => {
      if (sessionStorage.getItem('corvela-seeded')) return;
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, JSON.stringify(v));
      sessionStorage.setItem('corvela-seeded', '1');
    },
    { 'halvard-auth': auth, ...storage },
  );
  await page.goto(`${h.origin}/#${route}`);
  await page.getByTestId('sidebar').waitFor();
  return {
    page,
    host,
    login,
    problems,
    async close() {
      await context.close();
      await host.stop();
    },
  };
}

const balanceText = (page) => page.getByTestId('account-balance').innerText();

// The recharge dialog reads the order's status every 3 s; the order page refreshes every 8 s while a
// task generates.
const STATUS_POLL_MS = 3_000;
const ORDERS_REFRESH_MS = 8_000;
const STATUS = '/api/trade/recharge/status/';
const LISTS = '/api/tasks/list';

/**
 * Moves the page's clock on `intervalMs` at a time until the double has had `count` requests to
 * `path` (the page may still be answering the last one when the clock moves: its own time flows too).
 */
async function runUntilRequested(p, path, count, intervalMs) {
  const deadline = Date.now() + 30_000;
  while ((await requests(path)).length < count) {
    assert.ok(Date.now() < deadline, `fewer than ${count} requests to ${path}`);
    await p.page.clock.runFor(intervalMs);
    await p.host.settled(p.page);
  }
}

/** The requests to `path` once the page's clock has passed `intervalMs` twice and the page is at rest. */
async function requestsAfter(p, path, intervalMs) {
  await p.page.clock.runFor(2 * intervalMs);
  await p.host.settled(p.page);
  return (await requests(path)).length;
}

async function createRecharge(page) {
  await page.getByTestId('recharge-package').nth(1).getByRole('button', { name: '充值' }).click();
  const notice = page.getByRole('dialog', { name: '充值前重要提示' });
  assert.equal(await notice.getByRole('button', { name: '确认充值' }).isDisabled(), true);
  await notice.getByRole('checkbox').check();
  await notice.getByRole('button', { name: '确认充值' }).click();
  return page.getByRole('dialog', { name: '微信扫码支付' });
}

describe('recharge', () => {
  test('paid: the QR carries the code URL, the balance and records come from the service only', async () => {
    const phone = '13700000001';
    const p = await openPage(phone, '/profile/account', {}, { clock: true });
    try {
      const { page } = p;
      await page.getByText('账户信息', { exact: true }).waitFor();
      await page.waitForFunction(() =>
        document.querySelector('[data-testid=account-balance]')?.textContent?.includes('100'),
      );
      const dialog = await createRecharge(page);
      await dialog.waitFor();
      const [order] = await control('GET', 'recharge/orders?phone=' + phone);
      const expected = renderToStaticMarkup(
        createElement(QRCodeSVG, { value: order.codeUrl, size: 200, level: 'M', marginSize: 0 }),
      );
      const shown = await page.getByTestId('recharge-qr').innerHTML();
      const paths = (svg) => [...svg.matchAll(/ d="([^"]+)"/g)].map((m) => m[1]);
      assert.deepEqual(paths(shown), paths(expected));
      assert.equal((await dialog.getByText('15:00').or(dialog.getByText('14:59')).count()) > 0, true);
      await dialog.getByText('等待支付中...').waitFor();
      // Until the service says paid, nothing moves, however often the page asks.
      await runUntilRequested(p, STATUS, 3, STATUS_POLL_MS);
      assert.match(await balanceText(page), /^100/);
      await control('POST', 'recharge/paid', { orderNo: order.orderNo });
      await runUntilRequested(p, STATUS, (await requests(STATUS)).length + 1, STATUS_POLL_MS);
      await toastShown(page, '支付成功！金币已到账 (+550金币)');
      await page.waitForFunction(() =>
        document.querySelector('[data-testid=account-balance]')?.textContent?.startsWith('650'),
      );
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('tab', { name: '交易记录' }).click();
      await page.getByText('共 2 条记录').waitFor();
      const amounts = await page.getByTestId('coin-record').allInnerTexts();
      assert.match(amounts[0], /\+50/);
      assert.match(amounts[1], /\+500/);
      // The sidebar badge re-read the balance too.
      const user = await page.evaluate(() => JSON.parse(localStorage.getItem('halvard-auth')).state.user);
      assert.equal(user.goldCoins, 650);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });

  test('closed by the service: the dialog says so and stops asking', async () => {
    const phone = '13700000002';
    const p = await openPage(phone, '/profile/account', {}, { clock: true });
    try {
      const { page } = p;
      const dialog = await createRecharge(page);
      await dialog.waitFor();
      const [order] = await control('GET', 'recharge/orders?phone=' + phone);
      await control('POST', 'recharge/closed', { orderNo: order.orderNo });
      await dialog.getByText('订单已过期或已关闭').waitFor();
      await toastShown(page, '订单已关闭，请重新创建');
      await p.host.settled(page);
      const asked = (await requests(STATUS)).length;
      assert.equal(await requestsAfter(p, STATUS, STATUS_POLL_MS), asked);
      await dialog.getByRole('button', { name: '取消支付' }).click();
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await p.close();
    }
  });
});

/** Orders of every type and status, spread over the last weeks. */
function manyOrders(count) {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => {
    const taskType = (i % 26) + 1;
    const status = i % 5;
    return {
      id: 5000 + i,
      orderNo: `ORD${String(i).padStart(5, '0')}`,
      taskType,
      status,
      costGold: (i % 7) + 1,
      taskParams: JSON.stringify({ prompt: `作品 ${i}` }),
      resultUrl: '',
      createdAt: new Date(now - i * 3_600_000).toISOString(),
    };
  });
}

/**
 * Scrolls the page area from the top to the end of the list in steps of most of a screen. Resolves
 * with the order numbers of every row drawn, in list order, and the most rows in the page at once.
 */
function sweepOrders(page) {
  return page.evaluate(async () => {
    const area = document.querySelector('[data-testid=page-area]');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const seen = [];
    const known = new Set();
    let most = 0;
    area.scrollTop = 0;
    await frames();
    for (;;) {
      const rows = [...document.querySelectorAll('[data-testid=order-row]')];
      most = Math.max(most, rows.length);
      for (const row of rows) {
        if (known.has(row.dataset.orderNo)) continue;
        known.add(row.dataset.orderNo);
        seen.push(row.dataset.orderNo);
      }
      if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) break;
      area.scrollTop += Math.floor(area.clientHeight * 0.8);
      await frames();
    }
    return { seen, most };
  });
}

/** Rows in a screenful of the page area with a screen drawn above and below it, plus the two cut ones. */
const screenfulBound = (page) =>
  page.evaluate(() => {
    const area = document.querySelector('[data-testid=page-area]');
    const [a, b] = document.querySelectorAll('[data-testid=order-row]');
    const pitch = b.getBoundingClientRect().top - a.getBoundingClientRect().top;
    return Math.ceil((3 * area.clientHeight) / pitch) + 2;
  });

describe('creation orders', () => {
  test('hundreds of orders: all listed, counters, filters, search and the drawer', async () => {
    const phone = '13700000003';
    const orders = manyOrders(260);
    await signInAtCloud(h.cloud.url, phone);
    await control('POST', 'users', { phone, tasks: orders });
    const p = await openPage(phone, '/profile/orders');
    try {
      const { page } = p;
      await page.getByText('创作订单', { exact: true }).first().waitFor();
      await page.getByTestId('order-row').first().waitFor();
      const card = (label) => page.getByTestId('order-card-' + label).innerText();
      assert.equal(await card('全部订单'), '260');
      assert.equal(await card('成功'), String(orders.filter((o) => o.status === 2).length));
      assert.equal(await card('累计金币'), String(orders.reduce((s, o) => s + o.costGold, 0)));
      // Every order is reached by scrolling, newest first.
      const { seen } = await sweepOrders(page);
      assert.deepEqual(
        seen,
        orders.map((o) => o.orderNo),
      );
      await page.evaluate(() => (document.querySelector('[data-testid=page-area]').scrollTop = 0));

      await page.getByRole('button', { name: '图片处理', exact: true }).click();
      const imageProcessing = orders.filter((o) => [22, 23, 24].includes(o.taskType));
      await page.getByText(`筛选出 ${imageProcessing.length} 条订单`).waitFor();
      await page.getByRole('tab', { name: /^失败/ }).click();
      // The counters follow the group, not the tab.
      assert.equal(await card('成功'), String(imageProcessing.filter((o) => o.status === 2).length));
      await page.getByText('清除筛选').first().click();
      await page.getByPlaceholder('搜索订单号 / 创作描述').fill('ORD00042');
      await page.getByText('筛选出 1 条订单').waitFor();
      await page.getByTestId('order-row').click();
      const drawer = page.getByRole('dialog', { name: '订单详情' });
      await drawer.getByText('作品 42').waitFor();
      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'detached' });
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });

  test('five thousand orders: a screenful of rows in the page, small copies of the drawn rows only', async () => {
    const phone = '13700000010';
    await signInAtCloud(h.cloud.url, phone);
    const picture = picturePng(1024, 1024, 7).toString('base64');
    const { url } = await control('POST', 'files', { key: 'pictures/result.png', data: picture, type: 'image/png' });
    // Image orders, each naming the picture under an address of its own.
    const orders = manyOrders(5000).map((o) => ({
      ...o,
      taskType: 1,
      bizType: 'text-to-image',
      status: 2,
      resultUrl: `${url}&order=${o.orderNo}`,
    }));
    await control('POST', 'users', { phone, tasks: orders });
    await control('DELETE', 'file-requests');
    const p = await openPage(phone, '/profile/orders');
    try {
      const { page } = p;
      await page.getByTestId('order-row').nth(1).waitFor();
      // Every row that is ever put in the page, from here on.
      await page.evaluate(() => {
        const drawn = (window.__drawnOrders = new Set());
        const note = () => {
          for (const row of document.querySelectorAll('[data-testid=order-row]')) drawn.add(row.dataset.orderNo);
        };
        note();
        new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
      });
      const bound = await screenfulBound(page);
      const rowCount = () => page.getByTestId('order-row').count();
      assert.ok((await rowCount()) <= bound, `${await rowCount()} rows at the top, at most ${bound}`);

      await page.evaluate(() => {
        const area = document.querySelector('[data-testid=page-area]');
        area.scrollTop = area.scrollHeight;
      });
      await page.locator('[data-order-no="ORD04999"]').waitFor();
      await page.evaluate(() => {
        const area = document.querySelector('[data-testid=page-area]');
        area.scrollTop = area.scrollHeight;
      });
      assert.ok((await rowCount()) <= bound, `${await rowCount()} rows at the end, at most ${bound}`);

      // The rows at the end show their pictures, each a small copy made in the page.
      await page.waitForFunction(() => {
        const rows = [...document.querySelectorAll('[data-testid=order-row]')];
        return rows.length > 0 && rows.every((row) => row.querySelector('img')?.complete);
      });
      const sources = await page.$$eval('[data-testid=order-row] img', (imgs) =>
        imgs.map((img) => [img.getAttribute('src'), img.naturalWidth]),
      );
      for (const [src, width] of sources) {
        assert.match(src, /^blob:/);
        assert.ok(width <= 48 * 3, `a copy ${width} px wide`);
      }
      const drawn = new Set(await page.evaluate(() => [...window.__drawnOrders]));
      const asked = (await control('GET', 'file-requests')).map((r) => new URLSearchParams(r.search).get('order'));
      assert.ok(asked.length > 0);
      assert.deepEqual(
        asked.filter((orderNo) => !drawn.has(orderNo)),
        [],
        'pictures of rows never drawn were fetched',
      );
      assert.equal(new Set(asked).size, asked.length, 'a picture was fetched twice');
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });

  test('sync: the cloud copy, the server copy and a local row', async () => {
    const phone = '13700000004';
    const login = await signInAtCloud(h.cloud.url, phone);
    const glb = h.cloud.filesUrl + '/models/cube.glb';
    const model = (id, orderNo) => ({
      id,
      orderNo,
      taskType: 8,
      status: 2,
      costGold: 30,
      taskParams: JSON.stringify({ prompt: '立方体 ' + orderNo }),
      resultUrl: glb + '?o=' + orderNo,
      createdAt: new Date().toISOString(),
    });
    await control('POST', 'users', {
      phone,
      tasks: [model(1, 'CLOUD'), model(2, 'SERVER'), model(3, 'LOCAL')],
      // The cloud list holds order 1 already, its id sent as text.
      models: [
        {
          id: 9,
          name: 'x',
          fileUrl: glb,
          format: 'glb',
          tags: '[]',
          createdAt: '2026-01-01 00:00:00',
          sourceTaskId: '1',
        },
      ],
    });
    const p = await openPage(phone, '/profile/orders');
    try {
      const { page } = p;
      const drawer = page.getByRole('dialog', { name: '订单详情' });
      const openOrder = async (orderNo) => {
        await page.locator(`[data-order-no="${orderNo}"]`).click();
        await drawer.waitFor();
      };
      await openOrder('CLOUD');
      await drawer.getByText('已同步至资产库').waitFor();
      await page.keyboard.press('Escape');

      await openOrder('SERVER');
      await drawer.getByRole('button', { name: '同步到资产库' }).click();
      await toastShown(page, '已同步至资产库');
      await drawer.getByText('已同步至资产库', { exact: true }).waitFor();
      await page.keyboard.press('Escape');

      await control('POST', 'faults', { path: '/api/models/sync-from-task/3', status: 500, times: 1 });
      await openOrder('LOCAL');
      await drawer.getByRole('button', { name: '同步到资产库' }).click();
      // The drawer's box, not the toast: the previous sync's toast may still be showing.
      await drawer.getByText('已同步至资产库', { exact: true }).waitFor();
      const rows = await page.evaluate(() =>
        window.__CORVELA_INTERNALS__.invoke('plugin:sql|select', {
          db: 'sqlite:halvard.db',
          query: 'SELECT user_id, source, remote_url, name FROM models',
          values: [],
        }),
      );
      assert.deepEqual(
        rows.map((r) => [r.user_id, r.source, r.remote_url, r.name]),
        [[String(login.userId), 'sync_from_order', glb + '?o=LOCAL', '立方体 LOCAL']],
      );
      const synced = await requests('/api/models/sync-from-task/');
      assert.deepEqual(
        synced.map((r) => r.path),
        ['/api/models/sync-from-task/2', '/api/models/sync-from-task/3'],
      );
    } finally {
      await p.close();
    }
  });

  test('the list refreshes every 8 s while a cloud task generates', async () => {
    const phone = '13700000005';
    const login = await signInAtCloud(h.cloud.url, phone);
    await control('POST', 'tasks', { queuedPolls: 0, processingPolls: 1 });
    const api = (method, path, body) =>
      fetch(h.cloud.url + path, {
        method,
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + login.accessToken },
        body: body ? JSON.stringify(body) : undefined,
      }).then((r) => r.json());
    const created = await api('POST', '/api/seedream/create-3d-task', {
      mode: 'text_to_3d',
      prompt: '一只小猫',
      outputFormat: 'glb',
      enablePBR: true,
      generateType: 'Normal',
      model: '3.1',
    });
    assert.equal(created.code, 200, created.message);
    await api('GET', '/api/seedream/task-status/' + created.data.taskId); // now generating
    const p = await openPage(phone, '/profile/orders', {}, { clock: true });
    try {
      const { page } = p;
      await page.getByTestId('order-row').getByText('生成中').waitFor();
      await api('GET', '/api/seedream/task-status/' + created.data.taskId); // done
      await p.host.settled(page);
      await runUntilRequested(p, LISTS, (await requests(LISTS)).length + 1, ORDERS_REFRESH_MS);
      await page.getByTestId('order-row').getByText('成功').waitFor();
      await p.host.settled(page);
      const lists = (await requests(LISTS)).length;
      assert.equal(await requestsAfter(p, LISTS, ORDERS_REFRESH_MS), lists, 'no refresh once nothing generates');
    } finally {
      await control('POST', 'tasks', { queuedPolls: 1, processingPolls: 3 });
      await p.close();
    }
  });
});

describe('account', () => {
  test('records, nickname, deactivation to the login page; the next user sees only their own', async () => {
    const phoneA = '13700000006';
    const phoneB = '13700000007';
    await signInAtCloud(h.cloud.url, phoneB);
    await control('POST', 'users', {
      phone: phoneB,
      tasks: [{ id: 77, orderNo: 'B-ONLY', taskType: 1, status: 2, createdAt: new Date().toISOString() }],
    });
    const p = await openPage(phoneA, '/profile/orders');
    try {
      const { page, login } = p;
      await control('POST', 'users', {
        phone: phoneA,
        tasks: [{ id: 66, orderNo: 'A-ONLY', taskType: 1, status: 2, createdAt: new Date().toISOString() }],
      });
      await page.getByRole('button', { name: '刷新' }).click();
      await page.locator('[data-order-no="A-ONLY"]').waitFor();

      await page.evaluate(() => (location.hash = '#/profile/account'));
      await page.getByTestId('masked-phone').getByText('137****0006').waitFor();
      await page.getByRole('button', { name: login.nickname }).click();
      const field = page.getByLabel('昵称');
      await field.fill('   ');
      await page.getByRole('button', { name: '保存' }).click();
      assert.equal(await field.isVisible(), true, 'a blank nickname sends nothing and keeps the editor');
      await field.fill('新的昵称');
      await field.press('Enter');
      await toastShown(page, '个人信息已保存');
      await page.getByRole('button', { name: '新的昵称' }).waitFor();
      assert.equal((await requests('/api/mine/updateNickname')).length, 1);

      await page.getByRole('tab', { name: '交易记录' }).click();
      await page.getByText('暂无交易记录').waitFor();

      await page.getByRole('button', { name: '注销账号' }).click();
      const dialog = page.getByRole('dialog', { name: '注销账号提示' });
      await dialog.getByRole('button', { name: '获取验证码' }).click();
      await toastShown(page, '验证码已发送至账号绑定手机号');
      await dialog.getByText(/s 后重发$/).waitFor();
      const { code } = await control('GET', 'deactivate-code?phone=' + phoneA);
      await dialog.getByRole('checkbox').check();
      await dialog.getByLabel('短信验证码').fill(code.slice(0, 5));
      assert.equal(await dialog.getByRole('button', { name: '确认注销' }).isDisabled(), true);
      await dialog.getByLabel('短信验证码').fill('a' + code + '9');
      assert.equal(await dialog.getByLabel('短信验证码').inputValue(), code);
      await dialog.getByRole('button', { name: '确认注销' }).click();
      await toastShown(page, '账号已注销，感谢您使用Corvela');
      await page.waitForFunction(() => location.hash === '#/login');

      // B signs in on the same window: nothing of A's is shown.
      await page.getByPlaceholder('手机号').fill(phoneB);
      await page.getByRole('button', { name: '获取验证码' }).click();
      await page.waitForFunction(async () => true);
      const { code: sms } = await control('GET', 'sms?phone=' + phoneB);
      await page.getByPlaceholder('验证码').fill(sms);
      await page.getByRole('checkbox').check();
      await page.getByRole('button', { name: '登录', exact: true }).click();
      await page.getByTestId('sidebar').waitFor();
      await page.evaluate(() => (location.hash = '#/profile/orders'));
      await page.locator('[data-order-no="B-ONLY"]').waitFor();
      assert.equal(await page.locator('[data-order-no="A-ONLY"]').count(), 0);
      await page.evaluate(() => (location.hash = '#/profile/account'));
      await page.getByTestId('masked-phone').getByText('137****0007').waitFor();
    } finally {
      await p.close();
    }
  });
});

describe('cloud pre-processing', () => {
  test('a cloud upscale doubles the size and charges once', async () => {
    const phone = '13700000008';
    const login = await signInAtCloud(h.cloud.url, phone);
    const form = new FormData();
    form.append('file', new Blob([picturePng(160, 90, 3)]), 'photo.png');
    const uploaded = await (
      await fetch(h.cloud.url + '/api/upload/image', {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + login.accessToken },
        body: form,
      })
    ).json();
    const p = await openPage(
      phone,
      '/concept/image-preprocess',
      { 'halvard-pipeline': { state: { data: { sourceImage: uploaded.data.url } }, version: 0 } },
      { coins: 100 },
    );
    try {
      const { page } = p;
      await page.getByRole('button', { name: '☁️ 云端 AI 处理' }).click();
      await page.getByTestId('input-name').getByText('云端图片').waitFor();
      await page.getByTestId('op-upscale').getByText('⚡ 2 金币').waitFor();
      await page.getByTestId('op-upscale').click();
      await page.getByTestId('cost-line').getByText('费用：预计消耗 2 金币').waitFor();
      await page.getByRole('button', { name: '☁️ 云端处理' }).click();
      await toastShown(page, '云端处理完成，共消耗 2 金币');
      assert.match(await page.getByTestId('result-size').innerText(), /320×180$/);
      const calls = await requests('/api/seedream/cloud-image-process');
      assert.equal(calls.length, 1);
      const ledger = await control('GET', 'ledger?phone=' + phone);
      assert.equal(ledger.goldBalance, 98);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });

  test('a balance below the estimate is refused before any paid call', async () => {
    const phone = '13700000009';
    const p = await openPage(
      phone,
      '/concept/image-preprocess',
      { 'halvard-pipeline': { state: { data: { sourceImage: h.cloud.filesUrl + '/any.png' } }, version: 0 } },
      { coins: 1 },
    );
    try {
      const { page } = p;
      await page.getByRole('button', { name: '☁️ 云端 AI 处理' }).click();
      await page.getByTestId('op-upscale').getByText('⚡ 2 金币').waitFor();
      await page.getByTestId('op-upscale').click();
      const before = (await requests('/api/seedream/cloud-image-process')).length;
      await page.getByRole('button', { name: '☁️ 云端处理' }).click();
      await toastShown(page, '金币余额不足，请充值后继续');
      assert.equal((await requests('/api/seedream/cloud-image-process')).length, before);
    } finally {
      await p.close();
    }
  });
});
