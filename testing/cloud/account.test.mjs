// The double's account side: coin records, recharge orders paid or closed by control, deactivation,
// the order list and groups, and the paid cloud image operations with their idempotency key.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SMS_CODE, signIn, useCloud } from './harness.mjs';
import { picturePng, pngSize } from './lib/png.mjs';

const cloud = useCloud();
const c = () => cloud.current;
const control = async (method, path, body) =>
  (await (await fetch(c().url + '/__control/' + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })).json()).data;

const createOrder = (client, packageId = 2) =>
  client.post('/api/trade/recharge/create', {
    packageId,
    payMethod: 'WECHAT',
    acknowledged_digital_goods_refund_policy: true,
    acknowledgedDigitalGoodsRefundPolicy: true,
  });

describe('recharge', () => {
  test('a paid order credits coins and bonus once, with records', async () => {
    const client = await signIn(c());
    const packages = (await client.get('/api/trade/recharge/packages')).data.items;
    assert.deepEqual(packages.map((p) => p.id), [1, 2, 3, 12]);
    const { data } = await createOrder(client, 2);
    assert.match(data.payParams.codeUrl, /^weixin:\/\//);
    const status = () => client.get('/api/trade/recharge/status/' + data.orderNo);
    assert.equal((await status()).data.status, 0);
    await control('POST', 'recharge/paid', { orderNo: data.orderNo });
    await control('POST', 'recharge/paid', { orderNo: data.orderNo });
    assert.deepEqual((await status()).data, { orderNo: data.orderNo, status: 1, goldQuantity: 500, bonusGold: 50 });
    assert.equal(client.user.goldBalance, 100 + 550);
    const records = (await client.post('/api/mine/goldUsageRecord')).data;
    assert.deepEqual(records.map((r) => [r.bizType, r.amount, r.balanceSnapshot]), [[60, 50, 650], [10, 500, 600]]);
  });

  test('a closed order cannot be paid; another user cannot see it', async () => {
    const client = await signIn(c());
    const other = await signIn(c(), '13600009999');
    const { data } = await createOrder(client, 1);
    await control('POST', 'recharge/closed', { orderNo: data.orderNo });
    await control('POST', 'recharge/paid', { orderNo: data.orderNo });
    assert.equal((await client.get('/api/trade/recharge/status/' + data.orderNo)).data.status, 2);
    assert.equal(client.user.goldBalance, 100);
    assert.equal((await other.get('/api/trade/recharge/status/' + data.orderNo)).code, 404);
  });

  for (const [why, body] of [
    ['a package id as text', { packageId: '2' }],
    ['an unknown package', { packageId: 99 }],
    ['the refund notice not acknowledged twice', { acknowledgedDigitalGoodsRefundPolicy: false }],
  ]) {
    test(`refuses ${why}`, async () => {
      const client = await signIn(c());
      const res = await client.post('/api/trade/recharge/create', {
        packageId: 2,
        payMethod: 'WECHAT',
        acknowledged_digital_goods_refund_policy: true,
        acknowledgedDigitalGoodsRefundPolicy: true,
        ...body,
      });
      assert.equal(res.code, 400);
    });
  }
});

describe('deactivation', () => {
  test('needs the code sent; then every token of the user is refused', async () => {
    const client = await signIn(c());
    assert.equal((await client.post('/api/mine/deactivate', { code: SMS_CODE })).code, 400);
    await client.post('/api/mine/sendDeactivateCode');
    const { code } = await control('GET', 'deactivate-code?phone=' + client.user.phone);
    assert.equal((await client.post('/api/mine/deactivate', { code: '000000' === code ? '111111' : '000000' })).code, 400);
    assert.equal((await client.post('/api/mine/deactivate', { code })).code, 200);
    assert.equal((await client.post('/api/mine/goldBalance')).status, 401);
    const refresh = await fetch(c().url + '/api/user/auth/refreshToken', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: client.login.refreshToken, userId: String(client.login.userId) }),
    });
    assert.equal((await refresh.json()).code, 401);
    const again = await signIn(c(), client.user.phone);
    assert.notEqual(again.login.userId, client.login.userId);
  });
});

describe('orders', () => {
  test('newest first, the whole list unless a page is asked; the groups', async () => {
    const client = await signIn(c());
    const tasks = Array.from({ length: 30 }, (_, i) => ({
      id: i + 1,
      orderNo: 'N' + (i + 1),
      taskType: 1,
      status: 2,
      createdAt: `2026-01-${String(i + 1).padStart(2, '0')} 10:00:00`,
    }));
    await control('POST', 'users', { phone: client.user.phone, tasks });
    const all = (await client.post('/api/tasks/list', {})).data;
    assert.equal(all.length, 30);
    assert.deepEqual(all.slice(0, 2).map((t) => t.id), [30, 29]);
    const page = (await client.post('/api/tasks/list', { page: 2, pageSize: 5 })).data;
    assert.deepEqual(page.map((t) => t.id), [25, 24, 23, 22, 21]);
    const groups = (await client.get('/api/tasks/biz-types')).data;
    assert.deepEqual(groups.map((g) => g.bizTypeCode), ['text-to-image', 'image-text-to-image', 'model-generation', 'image-processing', 'model-processing']);
  });
});

describe('cloud image operations', () => {
  const process = (client, body, key) =>
    fetch(c().url + '/api/seedream/cloud-image-process', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + client.login.accessToken, ...(key ? { 'Idempotency-Key': key } : {}) },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  const sizeAt = async (url) => pngSize(Buffer.from(await (await fetch(url)).arrayBuffer()));

  async function input(client) {
    const res = await client.upload('/api/upload/image', picturePng(120, 80, 7), 'in.png');
    return res.data.url;
  }

  test('sizes: upscale doubles, style transfer draws at the resolution, the others keep the size', async () => {
    const client = await signIn(c());
    await control('POST', 'users', { phone: client.user.phone, goldBalance: 100 });
    const imageUrl = await input(client);
    for (const [body, size] of [
      [{ operation: 'upscale' }, { width: 240, height: 160 }],
      [{ operation: 'style_transfer', style: 'riman', resolution: '768:1024' }, { width: 768, height: 1024 }],
      [{ operation: 'style_transfer', resolution: 'original' }, { width: 120, height: 80 }],
      [{ operation: 'ai_repair' }, { width: 120, height: 80 }],
    ]) {
      const res = await process(client, { imageUrl, ...body });
      assert.equal(res.code, 200, res.message);
      assert.deepEqual(await sizeAt(res.data.url), size, body.operation);
    }
    const orders = (await client.post('/api/tasks/list')).data;
    assert.equal(orders.length, 4);
    assert.ok(orders.every((o) => o.status === 2 && o.costGold > 0));
  });

  test('a repeated key is charged once and answered the same; costGold can be left out', async () => {
    const client = await signIn(c());
    const imageUrl = await input(client);
    const first = await process(client, { imageUrl, operation: 'upscale' }, 'k-1');
    const again = await process(client, { imageUrl, operation: 'upscale' }, 'k-1');
    assert.deepEqual(again, first);
    assert.equal(first.data.costGold, 2);
    assert.equal(client.user.goldBalance, 98);
    assert.equal((await client.post('/api/tasks/list')).data.length, 1);
    await control('POST', 'image-process', { omitCost: true });
    const bare = await process(client, { imageUrl, operation: 'upscale' }, 'k-2');
    assert.equal('costGold' in bare.data, false);
    assert.equal(client.user.goldBalance, 96);
  });

  test('a balance below the price is refused with 402 and nothing is filed', async () => {
    const client = await signIn(c());
    const imageUrl = await input(client);
    await control('POST', 'users', { phone: client.user.phone, goldBalance: 1 });
    const res = await process(client, { imageUrl, operation: 'upscale' });
    assert.equal(res.code, 402);
    assert.match(res.message, /金币余额不足/);
    assert.equal((await client.post('/api/tasks/list')).data.length, 0);
  });
});
