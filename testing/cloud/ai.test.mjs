// The double's paid AI work: prices, the coin ledger with its 402 refusal, 3D tasks and image jobs
// that advance over polls into real files, cancel while queued, and the orders they are filed as.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { signIn, useCloud } from './harness.mjs';
import { blobMesh, meshStl } from './lib/mesh.mjs';
import { pngSize, picturePng } from './lib/png.mjs';
import { isClosed, readGlb } from './meshCheck.mjs';

const cloud = useCloud();
const c = () => cloud.current;
const control = (path, body) =>
  fetch(c().url + '/__control/' + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const fileBytes = async (url) => {
  const res = await fetch(url);
  assert.equal(res.status, 200, url);
  return Buffer.from(await res.arrayBuffer());
};

/** Uploads a small PNG and returns its link on the file host. */
async function uploadedImage(client) {
  const res = await client.upload('/api/upload/image', picturePng(64, 64, 1), 'ref.png');
  assert.equal(res.code, 200, res.message);
  return res.data.url;
}

const orders = async (client) => (await client.post('/api/tasks/list')).data;
const balance = (client) => ({ gold: client.user.goldBalance, frozen: client.user.frozenGold });
const recordKinds = (client) => client.user.coinRecords?.map((r) => [r.bizType, r.amount]) ?? [];

describe('prices', () => {
  test('by model type; set, failed and removed by control', async () => {
    const client = await signIn(c());
    const cost = async (type, count = 1) => client.get(`/api/seedream/cost?modelType=${type}&count=${count}`);
    for (const [type, expected] of [
      ['hunyuan-3d-pro', 30],
      ['hunyuan-image-lite', 4],
      ['hunyuan-image-3', 6],
      ['texture', 10],
    ]) {
      assert.equal((await cost(type)).data, expected, type);
    }
    assert.equal((await cost('hunyuan-image-lite', 3)).data, 12);
    await control('prices', { prices: { 'hunyuan-image-lite': 9 }, fail: ['hunyuan-3d-pro'] });
    assert.equal((await cost('hunyuan-image-lite')).data, 9);
    assert.equal((await cost('hunyuan-3d-pro')).status, 500);
    const unknown = await cost('no-such-model');
    assert.deepEqual([unknown.status, unknown.code], [200, 400]);
  });
});

describe('3D tasks', () => {
  const imageTask = async (client, extra = {}) =>
    client.post('/api/seedream/create-3d-task', {
      mode: 'image_to_3d',
      outputFormat: 'glb',
      enablePBR: true,
      faceCount: 3000,
      generateType: 'Normal',
      model: '3.1',
      sourceImage: await uploadedImage(client),
      ...extra,
    });
  const status = async (client, id) => (await client.get('/api/seedream/task-status/' + encodeURIComponent(id))).data;

  test('queued, processing with rising progress, completed with a closed GLB; the frozen price is charged', async () => {
    const client = await signIn(c());
    const created = await imageTask(client);
    assert.equal(created.code, 200, created.message);
    assert.equal(created.data.coinCost, 30);
    assert.deepEqual(balance(client), { gold: 70, frozen: 30 });
    assert.equal((await orders(client))[0].status, 0);

    const seen = [];
    let last;
    do {
      last = await status(client, created.data.taskId);
      seen.push([last.status, last.progress]);
    } while (last.status !== 'completed' && seen.length < 10);
    assert.deepEqual(seen.map(([s]) => s), ['queued', 'processing', 'processing', 'processing', 'completed']);
    const progress = seen.slice(1, 4).map(([, p]) => p);
    assert.ok(progress.every((p, i) => i === 0 || p > progress[i - 1]), `progress rises: ${progress}`);
    assert.equal(last.progress, 100);

    const glb = readGlb(await fileBytes(last.resultModel.cloudUrl));
    const primitive = glb.json.meshes[0].primitives[0];
    assert.ok(isClosed(glb.read(primitive.attributes.POSITION), glb.read(primitive.indices)));
    assert.ok('TEXCOORD_0' in primitive.attributes, 'PBR asked: textured');
    assert.match(last.resultModel.cloudUrl, /\.glb\?sign=\w+&expires=\d+$/);

    assert.deepEqual(balance(client), { gold: 70, frozen: 0 });
    assert.deepEqual(recordKinds(client), [['CONSUME', 0], ['FREEZE', -30]]);
    const [order] = await orders(client);
    assert.deepEqual([order.status, order.costGold, order.taskType, order.resultUrl], [2, 30, 8, last.resultModel.cloudUrl]);
  });

  test('a failing task returns its coins; a cancel works only while queued', async () => {
    const client = await signIn(c());
    await control('tasks', { outcome: 'fail', failMessage: '模型生成失败', queuedPolls: 1, processingPolls: 1 });
    const failing = (await imageTask(client)).data.taskId;
    let s;
    for (let i = 0; i < 3; i++) s = await status(client, failing);
    assert.deepEqual([s.status, s.errorMessage], ['failed', '模型生成失败']);
    assert.deepEqual(balance(client), { gold: 100, frozen: 0 });

    const queued = (await imageTask(client)).data.taskId;
    const started = (await imageTask(client)).data.taskId;
    await status(client, started); // queued
    await status(client, started); // processing
    const refused = await client.post('/api/tasks/cancel/' + started);
    assert.deepEqual([refused.code, refused.message], [400, '任务已开始处理，无法取消']);
    assert.equal((await client.post('/api/tasks/cancel/' + queued)).code, 200);
    assert.equal((await status(client, queued)).status, 'failed');
    assert.deepEqual(balance(client), { gold: 70, frozen: 30 });
    const statuses = (await orders(client)).map((o) => o.status);
    assert.deepEqual(statuses, [1, 4, 3]);
    assert.deepEqual(
      recordKinds(client).filter(([kind]) => kind === 'REFUND'),
      [['REFUND', 30], ['REFUND', 30]],
    );
  });

  test('a balance below the price is refused with 402 and creates nothing', async () => {
    const client = await signIn(c());
    client.user.goldBalance = 20;
    const res = await imageTask(client);
    assert.equal(res.code, 402);
    assert.match(res.message, /^金币余额不足/);
    assert.deepEqual(await orders(client), []);
    assert.deepEqual(balance(client), { gold: 20, frozen: 0 });
    assert.deepEqual(recordKinds(client), []);
  });

  test('the request is checked as a service checks it', async () => {
    const client = await signIn(c());
    const image = await uploadedImage(client);
    for (const [name, body, message] of [
      ['an unknown mode', { mode: 'photo_to_3d' }, /不支持的生成模式/],
      ['a face count out of range', { mode: 'image_to_3d', sourceImage: image, faceCount: 2000 }, /面数超出范围/],
      ['an image the service cannot read', { mode: 'image_to_3d', sourceImage: 'http://127.0.0.1:9/x.png' }, /AI 服务无法下载图片/],
      ['a local object address', { mode: 'image_to_3d', sourceImage: 'blob:corvela://localhost/1' }, /AI 服务无法下载图片/],
      ['an empty text prompt', { mode: 'text_to_3d', prompt: '  ' }, /请输入文本描述/],
      ['a text prompt over 200 characters', { mode: 'text_to_3d', prompt: '猫'.repeat(201) }, /不能超过 200/],
      ['several views without the front', { mode: 'multi_view_to_3d', multiView: { backImage: image } }, /请上传正图/],
    ]) {
      const res = await client.post('/api/seedream/create-3d-task', body);
      assert.equal(res.code, 400, name);
      assert.match(res.message, message, name);
    }
    assert.deepEqual(await orders(client), []);
    const ok = await client.post('/api/seedream/create-3d-task', { mode: 'text_to_3d', prompt: '猫'.repeat(200) });
    assert.equal(ok.code, 200, 'exactly 200 characters are taken');
    const dataUrl = 'data:image/png;base64,' + picturePng(8, 8, 1).toString('base64');
    assert.equal((await client.post('/api/seedream/create-3d-task', { mode: 'image_to_3d', sourceImage: dataUrl })).code, 200, 'a data URL image');
  });

  test('result address shapes: one URL, a list with OBJ first, only a service-side path', async () => {
    const client = await signIn(c());
    const finish = async (shape, extra) => {
      await control('tasks', { cloudUrlShape: shape, queuedPolls: 0, processingPolls: 0 });
      const id = (await imageTask(client, extra)).data.taskId;
      return (await status(client, id)).resultModel;
    };
    const single = await finish('single', { outputFormat: 'stl' });
    assert.match(single.cloudUrl, /^http:\/\/127\.0\.0\.1:\d+\/results\/\d+\/model\.stl\?/);
    assert.equal((await fileBytes(single.cloudUrl)).readUInt32LE(80), 3000 - (3000 % 2) + 24);

    const list = await finish('list', {});
    const urls = list.cloudUrl.split(',').map((s) => s.trim());
    assert.ok(list.cloudUrl.includes(' , '), 'spaces around the commas');
    assert.deepEqual(urls.map((u) => new URL(u).pathname.split('.').pop()), ['obj', 'glb', 'stl']);
    assert.ok(urls.every((u) => new URL(u).searchParams.has('sign')));
    assert.match((await fileBytes(urls[0])).toString('utf8', 0, 40), /^# corvela cloud double/);

    const local = await finish('localPath', {});
    assert.deepEqual([local.cloudUrl, local.localPath.startsWith('/data/')], ['', true]);
  });

  test('an id is one path segment; another user never sees the task', async () => {
    const client = await signIn(c());
    const other = await signIn(c(), '13600005678');
    const id = (await imageTask(client)).data.taskId;
    assert.equal((await other.get('/api/seedream/task-status/' + id)).code, 404);
    assert.equal((await other.post('/api/tasks/cancel/' + id)).code, 404);
    const res = await client.get('/api/seedream/task-status/' + encodeURIComponent('a/../b'));
    assert.deepEqual([res.code, res.message], [404, '任务不存在']);
  });
});

describe('3D task switches', () => {
  const create = async (client) =>
    (await client.post('/api/seedream/create-3d-task', { mode: 'image_to_3d', faceCount: 3000, sourceImage: await uploadedImage(client) })).data.taskId;
  const status = async (client, id) => (await client.get('/api/seedream/task-status/' + id)).data;
  const readsUntilEnd = async (client, id, limit = 12) => {
    const seen = [];
    let last;
    do {
      last = await status(client, id);
      seen.push(last.status);
    } while ((last.status === 'queued' || last.status === 'processing') && seen.length < limit);
    return { seen, last };
  };
  const seedFile = (name, bytes) => {
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'cloud-seed-')), name);
    writeFileSync(file, bytes);
    return file;
  };

  test('done after the read the queued and processing counts say', async () => {
    const client = await signIn(c());
    for (const [queuedPolls, processingPolls, expected] of [
      [0, 0, ['completed']],
      [2, 1, ['queued', 'queued', 'processing', 'completed']],
      [0, 2, ['processing', 'processing', 'completed']],
    ]) {
      await control('tasks', { queuedPolls, processingPolls });
      const { seen } = await readsUntilEnd(client, await create(client));
      assert.deepEqual(seen, expected, `${queuedPolls} queued, ${processingPolls} processing`);
    }
  });

  test('never done: processing below 100 % for as long as it is read, the price frozen', async () => {
    const client = await signIn(c());
    await control('tasks', { outcome: 'never', queuedPolls: 0, processingPolls: 1 });
    const { seen, last } = await readsUntilEnd(client, await create(client), 20);
    assert.deepEqual(new Set(seen), new Set(['processing']));
    assert.ok(last.progress <= 95, String(last.progress));
    assert.deepEqual(balance(client), { gold: 70, frozen: 30 });
  });

  test('result links: without a file ending, or one the file host answers with 404; both are charged', async () => {
    const client = await signIn(c());
    await control('tasks', { cloudUrlShape: 'noExtension', queuedPolls: 0, processingPolls: 0 });
    const bare = (await status(client, await create(client))).resultModel.cloudUrl;
    assert.equal(path.posix.extname(new URL(bare).pathname), '');
    assert.ok(readGlb(await fileBytes(bare)).json.meshes.length, 'a GLB behind it');

    await control('tasks', { cloudUrlShape: 'notFound' });
    const done = await status(client, await create(client));
    assert.equal(done.status, 'completed');
    assert.match(done.resultModel.cloudUrl, /\/model\.glb\?sign=/);
    assert.equal((await fetch(done.resultModel.cloudUrl)).status, 404);
    assert.deepEqual(balance(client), { gold: 40, frozen: 0 });
  });

  test('a seeded model file is the result, in every link shape; an unreadable one fails the task', async () => {
    const client = await signIn(c());
    client.user.goldBalance = 1000;
    const stl = meshStl(blobMesh({ faces: 120, seed: 9 }), 'seeded');
    const file = seedFile('Holed Cube.STL', stl);
    for (const [shape, ending] of [
      ['single', /\/model\.stl\?/],
      ['list', /\/model\.stl\?/],
      ['noExtension', /\/model\?/],
    ]) {
      await control('tasks', { resultFile: file, cloudUrlShape: shape, queuedPolls: 0, processingPolls: 0 });
      const { cloudUrl, localPath } = (await status(client, await create(client))).resultModel;
      assert.match(cloudUrl, ending, shape);
      assert.ok(!cloudUrl.includes(','), `${shape}: one link`);
      assert.ok((await fileBytes(cloudUrl)).equals(stl), shape);
      assert.match(localPath, /model\.stl$/);
    }

    await control('tasks', { resultFile: file + '.gone', cloudUrlShape: 'single' });
    const before = balance(client);
    const failed = await status(client, await create(client));
    assert.equal(failed.status, 'failed');
    assert.match(failed.errorMessage, /^结果生成失败/);
    assert.deepEqual(balance(client), before, 'its coins returned');
  });

  test('slow reads show whether a client overlaps them; the task ends once however it is read', async () => {
    const client = await signIn(c());
    await control('tasks', { readDelayMs: 150, queuedPolls: 0, processingPolls: 1 });
    const one = await create(client);
    await status(client, one);
    await status(client, one);
    const two = await create(client);
    // The three reads wait at the door until all three are there: sent at once, one of them can still
    // reach a busy double after another has ended its slow read.
    const path = '/api/seedream/task-status/' + two;
    c().faults.add({ path, hold: true, times: 3 });
    const reading = Promise.all([status(client, two), status(client, two), status(client, two)]);
    while (c().faults.heldCount(path) < 3) await new Promise((r) => setTimeout(r, 10));
    c().faults.release(path);
    const ends = await reading;
    assert.deepEqual(ends.map((s) => s.status).sort(), ['completed', 'completed', 'processing']);
    const listed = (await (await fetch(c().url + '/__control/tasks')).json()).data;
    assert.deepEqual(
      listed.map(({ taskId, reads, mostReadsAtOnce, state }) => [taskId, reads, mostReadsAtOnce, state]),
      [
        [two, 3, 3, 'completed'],
        [one, 2, 1, 'completed'],
      ],
    );
    assert.deepEqual(recordKinds(client).filter(([kind]) => kind === 'CONSUME'), [['CONSUME', 0], ['CONSUME', 0]]);
  });
});

describe('images', () => {
  const generate = (client, body) =>
    client.post('/api/vorta/text-to-image-lite', { prompt: '一只猫', resolution: '720:1280', rspImgType: 'base64', logoAdd: 0, ...body });

  test('text to image: a base64 PNG of the asked size, or a link by switch; charged and filed', async () => {
    const client = await signIn(c());
    const res = await generate(client, { seed: 7 });
    assert.equal(res.code, 200, res.message);
    assert.deepEqual(pngSize(Buffer.from(res.data, 'base64')), { width: 720, height: 1280 });
    assert.deepEqual(balance(client), { gold: 96, frozen: 0 });
    await control('tasks', { imageResponse: 'url' });
    const linked = await generate(client, { resolution: '1024:768' });
    assert.deepEqual(pngSize(await fileBytes(linked.data)), { width: 1024, height: 768 });
    const list = await orders(client);
    assert.deepEqual(list.map((o) => [o.taskType, o.status, o.costGold]), [[4, 2, 4], [4, 2, 4]]);
    assert.equal(JSON.parse(list[1].taskParams).seed, 7);
  });

  test('text to image refusals: prompt limits, seed, resolution, coins, a failed model', async () => {
    const client = await signIn(c());
    for (const [body, message] of [
      [{ prompt: '' }, /请输入描述词/],
      [{ prompt: 'a'.repeat(257) }, /不能超过 256/],
      [{ negativePrompt: 'b'.repeat(257) }, /反向描述词不能超过 256/],
      [{ seed: 0 }, /正整数/],
      [{ resolution: '1024x1024' }, /不支持的分辨率/],
    ]) {
      assert.match((await generate(client, body)).message, message);
    }
    assert.equal((await generate(client, { prompt: 'a'.repeat(256) })).code, 200);
    client.user.goldBalance = 3;
    assert.equal((await generate(client)).code, 402);
    client.user.goldBalance = 50;
    await control('tasks', { outcome: 'fail' });
    const failed = await generate(client);
    assert.equal(failed.code, 500);
    assert.match(failed.message, /金币已退回/);
    assert.deepEqual(balance(client), { gold: 50, frozen: 0 });
    assert.equal((await orders(client))[0].status, 3);
  });

  test('image jobs: submitted with uploaded references, queried until done, two results by switch', async () => {
    const client = await signIn(c());
    await control('tasks', { imageCount: 2 });
    const refs = [await uploadedImage(client), await uploadedImage(client)];
    const submitted = await client.post('/api/vorta/submit-image', { prompt: '水彩', resolution: '768:768', images: refs, logoAdd: 0 });
    assert.equal(submitted.code, 200, submitted.message);
    assert.equal(typeof submitted.data, 'string');
    const codes = [];
    let last;
    do {
      last = (await client.get('/api/vorta/query?jobId=' + submitted.data)).data;
      codes.push(last.jobStatusCode);
    } while (last.jobStatusCode !== '5' && codes.length < 10);
    assert.deepEqual(codes, ['1', '2', '2', '2', '5']);
    assert.equal(last.resultImage.length, 2);
    for (const url of last.resultImage) assert.deepEqual(pngSize(await fileBytes(url)), { width: 768, height: 768 });
    const [order] = await orders(client);
    assert.deepEqual([order.taskType, order.status, order.costGold, order.referenceImageUrl], [6, 2, 6, refs[0]]);
  });

  test('image job refusals and a failed job', async () => {
    const client = await signIn(c());
    const ref = await uploadedImage(client);
    const submit = (body) => client.post('/api/vorta/submit-image', { prompt: '水彩', resolution: '1024:1024', images: [ref], logoAdd: 0, ...body });
    for (const [body, message] of [
      [{ images: [] }, /至少提供 1 张/],
      [{ images: [ref, ref, ref, ref] }, /最多 3 张/],
      [{ images: ['http://127.0.0.1:9/a.png'] }, /AI 服务无法下载图片/],
      [{ prompt: 'x'.repeat(1025) }, /不能超过 1024/],
    ]) {
      assert.match((await submit(body)).message, message);
    }
    await control('tasks', { outcome: 'fail', failMessage: '图片审核未通过', queuedPolls: 0, processingPolls: 0 });
    const id = (await submit({})).data;
    const res = (await client.get('/api/vorta/query?jobId=' + id)).data;
    assert.deepEqual([res.jobStatusCode, res.jobStatusMsg, res.resultImage], ['4', '图片审核未通过', []]);
    assert.deepEqual(balance(client), { gold: 100, frozen: 0 });
  });
});

describe('fault switches on the AI paths', () => {
  for (const [name, fault, check] of [
    ['a 502', { status: 502, body: { code: 502, message: '网关错误' } }, async (p) => assert.equal((await p).status, 502)],
    ['a cut connection', { cut: true }, (p) => assert.rejects(p, TypeError)],
    ['a stall', { stall: true }, (p) => assert.rejects(p, { name: 'TimeoutError' })],
  ]) {
    for (const path of ['/api/upload/image', '/api/seedream/create-3d-task', '/api/vorta/text-to-image-lite', '/api/vorta/submit-image']) {
      // Only a stall is waited out; the other answers come, however busy the machine.
      test(`${name} on ${path}`, async () => {
        const client = await signIn(c());
        c().faults.add({ path, times: 1, ...fault });
        await check(fetch(c().url + path, { method: 'POST', headers: { Authorization: 'Bearer ' + client.login.accessToken }, signal: AbortSignal.timeout(fault.stall ? 300 : 10_000) }));
        assert.deepEqual(await orders(client), [], 'nothing was created');
      });
    }
  }
});
