// Paid work at the double as the service does it: a request's "Idempotency-Key" pays once however
// often it arrives (at once, or again after an answer lost on the way back), tasks move on on the
// service's clock whether polled or not, a task's coin records sum to what the balance lost, every
// order is filed under a group the service lists, and times are the service's local time (UTC+8).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { signIn, useCloud } from './harness.mjs';
import { KEY_REUSED } from './lib/claims.mjs';
import { createLedger } from './lib/ledger.mjs';
import { picturePng } from './lib/png.mjs';
import { createTaskRegistry } from './lib/taskRegistry.mjs';
import { cubeObj } from './routes/models.mjs';
import { BIZ_TYPES } from './routes/tasks.mjs';

const cloud = useCloud();
const c = () => cloud.current;
const control = async (path, body) =>
  (await (await fetch(c().url + '/__control/' + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json()).data;
const FBX = Buffer.concat([Buffer.from('Kaydara FBX Binary  \0'), Buffer.alloc(64)]);

async function uploaded(client, path, bytes, name) {
  const res = await client.upload(path, bytes, name);
  assert.equal(res.code, 200, res.message);
  return res.data.url;
}

/** One paid request of each route, as {path, body}. */
async function paidRequests(client) {
  const image = await uploaded(client, '/api/upload/image', picturePng(64, 64, 1), 'ref.png');
  const obj = await uploaded(client, '/api/upload/model', cubeObj(), 'cube.obj');
  const fbx = await uploaded(client, '/api/upload/model', FBX, 'part.fbx');
  return [
    ['/api/seedream/create-3d-task', { mode: 'image_to_3d', outputFormat: 'glb', faceCount: 3000, sourceImage: image }],
    ['/api/vorta/text-to-image-lite', { prompt: '一只猫', resolution: '1024:1024' }],
    ['/api/vorta/submit-image', { prompt: '一只猫', resolution: '1024:1024', images: [image] }],
    ['/api/seedream/cloud-image-process', { imageUrl: image, operation: 'upscale' }],
    ['/api/vorta/convert-format', { sourceModelUrl: obj, targetFormat: 'stl' }],
    ['/api/vorta/uv/create', { sourceModelUrl: obj }],
    ['/api/vorta/part/create', { sourceModelUrl: fbx, sourceFormat: 'FBX' }],
  ];
}

/** The coin records of one task (their remarks name it). */
const recordsOf = (client, taskId) => (client.user.coinRecords ?? []).filter((r) => r.remark.includes(`任务 ${taskId}）`));
const sum = (records) => records.reduce((total, r) => total + r.amount, 0);

describe('Idempotency-Key on every paid route', () => {
  test('the same key twice at once: one order, one charge, the same answer', async () => {
    const client = await signIn(c());
    for (const [path, body] of await paidRequests(client)) {
      const ordersBefore = client.user.tasks.length;
      const key = { 'Idempotency-Key': 'twice-' + path };
      const [a, b] = await Promise.all([client.post(path, body, key), client.post(path, body, key)]);
      assert.equal(a.code, 200, `${path}: ${a.message}`);
      assert.deepEqual(b, a, path);
      assert.equal(client.user.tasks.length, ordersBefore + 1, path);
    }
    // A key is the user's: another user's same key is a request of its own.
    const other = await signIn(c(), '13600005678');
    const [path, body] = (await paidRequests(other))[1];
    assert.equal((await other.post(path, body, { 'Idempotency-Key': 'twice-' + path })).code, 200);
    assert.equal(other.user.tasks.length, 1);
  });

  test('cutAfterWork: the task is made and paid, the answer lost; the retry with the key gets it, no second charge', async () => {
    const client = await signIn(c());
    client.user.goldBalance = 1000;
    for (const [path, body] of await paidRequests(client)) {
      await control('faults', { path, cutAfterWork: true, times: 1 });
      const ordersBefore = client.user.tasks.length;
      const goldBefore = client.user.goldBalance;
      const key = { 'Idempotency-Key': 'lost-' + path };
      await assert.rejects(client.send(path, body, key), path);
      assert.equal(client.user.tasks.length, ordersBefore + 1, `${path}: the work was done`);
      const retry = await client.post(path, body, key);
      assert.equal(retry.code, 200, `${path}: ${retry.message}`);
      assert.equal(client.user.tasks.length, ordersBefore + 1, `${path}: one order`);
      const [order] = client.user.tasks;
      assert.equal(goldBefore - client.user.goldBalance, order.costGold, `${path}: one price`);
      // Without a key every request is new.
      await client.post(path, body);
      assert.equal(client.user.tasks.length, ordersBefore + 2, path);
    }
  });
});

describe('a key is bound to its request', () => {
  test('the same key with another body (key order aside) or another route: 422, nothing made or charged', async () => {
    const client = await signIn(c());
    const [[createPath, body], [imagePath, imageBody]] = await paidRequests(client);
    const key = { 'Idempotency-Key': 'bound' };
    const first = await client.post(createPath, body, key);
    assert.equal(first.code, 200, first.message);
    const reordered = Object.fromEntries(Object.entries(body).reverse());
    assert.deepEqual(await client.post(createPath, reordered, key), first, 'key order does not make another body');
    const ordersBefore = client.user.tasks.length;
    const goldBefore = client.user.goldBalance;
    for (const [path, other] of [
      [createPath, { ...body, faceCount: 4000 }],
      [imagePath, imageBody],
    ]) {
      const refused = await client.post(path, other, key);
      assert.deepEqual([refused.status, refused.code, refused.message], [422, 422, KEY_REUSED], path);
    }
    assert.equal(client.user.tasks.length, ordersBefore);
    assert.equal(client.user.goldBalance, goldBefore);
  });

  test('statusAfterWork: the work is done and charged, then that answer; the retry with the key gets the task', async () => {
    const client = await signIn(c());
    const [path, body] = (await paidRequests(client))[0];
    await control('faults', { path, statusAfterWork: 504, body: { code: 504, message: '网关超时' }, times: 1 });
    const key = { 'Idempotency-Key': 'gateway' };
    const lost = await client.post(path, body, key);
    assert.deepEqual([lost.status, lost.message], [504, '网关超时']);
    assert.equal(client.user.tasks.length, 1, 'the work was done');
    const retry = await client.post(path, body, key);
    assert.equal(retry.code, 200, retry.message);
    assert.equal(retry.data.taskId, client.user.tasks[0].id);
    assert.equal(client.user.tasks.length, 1);
  });
});

describe('a cancel racing the end of a task', () => {
  // The registry on its own, with a result whose making the test holds open: the cancel arrives
  // while the end is being made.
  test('refused and charged with its result, never cancelled and refunded with one', async () => {
    const ledger = createLedger();
    const now = { t: 0 };
    const tasks = createTaskRegistry({ ledger, clock: { now: () => now.t, advance: (ms) => (now.t += ms), reset() {} } });
    try {
      const user = { userId: 1, phone: '1', goldBalance: 100 };
      let release;
      const made = new Promise((resolve) => (release = resolve));
      const { task } = tasks.create(user, {
        kind: '3d',
        modelType: 'hunyuan-3d-pro',
        label: '图生3D',
        taskType: 8,
        bizType: 'model-generation',
        bizTypeName: '3D模型生成',
        params: {},
        produce: async () => {
          await made;
          return { urls: ['http://files/r/model.glb'] };
        },
      });
      // Straight from queued to its end on the clock: the state still says "queued" meanwhile.
      const ending = tasks.advanceClock(task.plan.queuedMs + task.plan.processingMs);
      await new Promise((r) => setImmediate(r));
      const refusal = tasks.cancel(task);
      release();
      await ending;
      const kinds = user.coinRecords.map((r) => r.bizType).reverse();
      if (refusal === null) {
        assert.equal(task.state, 'cancelled');
        assert.equal(task.result, null);
        assert.deepEqual(kinds, ['FREEZE', 'REFUND']);
      } else {
        assert.equal(refusal, '任务已开始处理，无法取消');
        assert.deepEqual([task.state, task.result.urls.length], ['completed', 1]);
        assert.deepEqual(kinds, ['FREEZE', 'CONSUME']);
      }
      assert.deepEqual([user.goldBalance, user.frozenGold], refusal === null ? [100, 0] : [70, 0]);
    } finally {
      tasks.stop();
    }
  });
});

describe("the service's clock", () => {
  const create = async (client) => {
    const image = await uploaded(client, '/api/upload/image', picturePng(64, 64, 1), 'ref.png');
    const res = await client.post('/api/seedream/create-3d-task', { mode: 'image_to_3d', faceCount: 3000, sourceImage: image });
    assert.equal(res.code, 200, res.message);
    return res.data.taskId;
  };

  // The double's clock also runs on its own: the times are hours, so that only the test moves the
  // tasks on, however slowly a busy machine runs it.
  const HOUR = 3_600_000;

  test('an unpolled task settles: processing after queuedMs, charged once after processingMs; its records sum to -price', async () => {
    const client = await signIn(c());
    await control('tasks', { queuedMs: HOUR, processingMs: 4 * HOUR });
    const id = await create(client);
    assert.equal(client.user.tasks[0].status, 0);
    await control('clock', { advanceMs: 2 * HOUR });
    assert.equal(client.user.tasks[0].status, 1);
    assert.equal(client.user.frozenGold, 30);
    await control('clock', { advanceMs: 4 * HOUR });
    assert.equal(client.user.tasks[0].status, 2);
    assert.deepEqual([client.user.goldBalance, client.user.frozenGold], [70, 0]);
    const records = recordsOf(client, id);
    assert.deepEqual(records.map((r) => [r.bizType, r.amount]), [['CONSUME', 0], ['FREEZE', -30]]);
    assert.equal(sum(records), -30);
    // The status read of a settled task reports it as it ended.
    assert.equal((await client.get('/api/seedream/task-status/' + id)).data.status, 'completed');
  });

  test('a task that never ends fails at the service-side limit and returns its coins; so do failed and cancelled ones', async () => {
    const client = await signIn(c());
    await control('tasks', { outcome: 'never', queuedMs: 0, limitMs: 2 * HOUR });
    const never = await create(client);
    await control('clock', { advanceMs: HOUR });
    assert.equal((await client.get('/api/seedream/task-status/' + never)).data.status, 'processing');
    await control('clock', { advanceMs: HOUR });
    const ended = (await client.get('/api/seedream/task-status/' + never)).data;
    assert.equal(ended.status, 'failed');
    await control('tasks', { outcome: 'fail', queuedMs: HOUR, processingMs: HOUR });
    const failed = await create(client);
    const cancelled = await create(client);
    assert.equal((await client.post('/api/tasks/cancel/' + cancelled)).code, 200);
    await control('clock', { advanceMs: 3 * HOUR });
    for (const id of [never, failed, cancelled]) {
      const records = recordsOf(client, id);
      assert.deepEqual(records.map((r) => r.bizType), ['REFUND', 'FREEZE'], String(id));
      assert.equal(sum(records), 0, String(id));
    }
    assert.deepEqual([client.user.goldBalance, client.user.frozenGold], [100, 0]);
  });
});

describe('orders and times', () => {
  test('every order is filed under a group biz-types lists, conversion and UV as model processing (16, 12)', async () => {
    const client = await signIn(c());
    for (const [path, body] of await paidRequests(client)) assert.equal((await client.post(path, body)).code, 200, path);
    const listed = new Set((await client.get('/api/tasks/biz-types')).data.map((g) => g.bizTypeCode));
    const orders = (await client.post('/api/tasks/list')).data;
    assert.equal(orders.length, 7);
    for (const order of orders) assert.ok(listed.has(order.bizType), `${order.bizTypeName}: ${order.bizType}`);
    assert.ok(BIZ_TYPES.every((g) => listed.has(g.bizTypeCode)));
    const byName = Object.fromEntries(orders.map((o) => [o.bizTypeName, [o.bizType, o.taskType]]));
    assert.deepEqual(byName['格式转换'], ['model-processing', 16]);
    assert.deepEqual(byName['UV展开'], ['model-processing', 12]);
  });

  test("orders and coin records carry the service's local time, UTC+8, without a zone", async () => {
    const client = await signIn(c());
    const [path, body] = (await paidRequests(client))[1];
    assert.equal((await client.post(path, body)).code, 200);
    const [order] = (await client.post('/api/tasks/list')).data;
    const [record] = client.user.coinRecords;
    for (const text of [order.createdAt, record.createdAt]) {
      assert.match(text, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
      const at = Date.parse(text.replace(' ', 'T') + '+08:00');
      assert.ok(Math.abs(Date.now() - at) < 60_000, text);
    }
  });
});
