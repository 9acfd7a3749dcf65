// Cloud format conversion and UV unwrap at the double: paid tasks over polls whose results are real
// models converted from the uploaded source, with refusals, refunds and the result switches.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { signIn, useCloud } from './harness.mjs';
import { blobMesh, meshGlb, meshObj } from './lib/mesh.mjs';
import { cubeObj } from './routes/models.mjs';

const cloud = useCloud();
const c = () => cloud.current;

const CUBE_OBJ = cubeObj();

async function uploaded(client, bytes = CUBE_OBJ, name = 'cube.obj') {
  const res = await client.upload('/api/upload/model', bytes, name);
  assert.equal(res.code, 200, res.message);
  return res.data.url;
}

/** Polls the task until it ends; resolves with the last status record. */
async function pollToEnd(client, id, limit = 20) {
  for (let i = 0; i < limit; i++) {
    const res = await client.get('/api/seedream/task-status/' + id);
    assert.equal(res.code, 200, res.message);
    if (res.data.status === 'completed' || res.data.status === 'failed') return res.data;
  }
  throw new Error('task did not end');
}

const fetchBytes = async (url) => Buffer.from(await (await fetch(url)).arrayBuffer());

/** The GLB's JSON chunk. */
const glbJson = (bytes) => JSON.parse(bytes.subarray(20, 20 + bytes.readUInt32LE(12)).toString('utf8'));

describe('cloud format conversion', () => {
  test('an uploaded OBJ cube becomes a binary STL of 12 triangles; the price is charged and the order filed', async () => {
    const client = await signIn(c());
    const before = client.user.goldBalance;
    const sourceModelUrl = await uploaded(client);
    const created = await client.post('/api/vorta/convert-format', { sourceModelUrl, targetFormat: 'STL', sourceFormat: 'OBJ' });
    assert.equal(created.code, 200, created.message);
    const done = await pollToEnd(client, created.data);
    assert.equal(done.status, 'completed');
    assert.equal(done.coinCost, 5);
    const stl = await fetchBytes(done.resultModel.cloudUrl);
    assert.equal(stl.readUInt32LE(80), 12);
    assert.equal(stl.length, 84 + 12 * 50);
    assert.equal(client.user.goldBalance, before - 5);
    assert.deepEqual([client.user.tasks[0].bizType, client.user.tasks[0].taskType], ['model-processing', 16]);
    assert.equal(client.user.tasks[0].resultUrl, done.resultModel.cloudUrl);
  });

  for (const [target, check] of [
    ['GLB', (b) => assert.equal(b.subarray(0, 4).toString(), 'glTF')],
    ['OBJ', (b) => assert.equal(b.toString().split('\n').filter((l) => l.startsWith('f ')).length, 12)],
    ['FBX', (b) => assert.equal(b.subarray(0, 18).toString(), 'Kaydara FBX Binary')],
    [
      'USDZ',
      (b) => {
        // One stored entry whose data starts on a 64-byte boundary, holding the cube's USDA.
        assert.equal(b.readUInt32LE(0), 0x04034b50);
        assert.equal(b.readUInt16LE(8), 0, 'stored, not compressed');
        const start = 30 + b.readUInt16LE(26) + b.readUInt16LE(28);
        assert.equal(start % 64, 0);
        const usda = b.subarray(start, start + b.readUInt32LE(18)).toString();
        assert.match(usda, /^#usda 1\.0/);
        assert.equal(/faceVertexCounts = \[([^\]]*)\]/.exec(usda)[1].split(',').length, 12);
      },
    ],
  ]) {
    test(`the cube as ${target}`, async () => {
      const client = await signIn(c());
      const created = await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client), targetFormat: target });
      const done = await pollToEnd(client, created.data);
      assert.equal(done.status, 'completed', done.errorMessage);
      assert.ok(done.resultModel.cloudUrl.includes('.' + target.toLowerCase() + '?'), done.resultModel.cloudUrl);
      check(await fetchBytes(done.resultModel.cloudUrl));
    });
  }

  test('a GLB source is read too', async () => {
    const client = await signIn(c());
    const glb = meshGlb(blobMesh({ faces: 200, seed: 3 }));
    const created = await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client, glb, 'm.glb'), targetFormat: 'STL' });
    const done = await pollToEnd(client, created.data);
    assert.equal(done.status, 'completed', done.errorMessage);
    assert.ok((await fetchBytes(done.resultModel.cloudUrl)).readUInt32LE(80) > 100);
  });

  for (const [name, body, message] of [
    ['an unknown target', { targetFormat: 'STEP' }, /不支持的目标格式/],
    ['an outside address', { targetFormat: 'STL', sourceModelUrl: 'http://127.0.0.1:9/m.obj' }, /无法下载模型/],
    ['a declared format that is not the file', { targetFormat: 'STL', sourceFormat: 'FBX' }, /不符/],
  ]) {
    test(`refused before anything is frozen: ${name}`, async () => {
      const client = await signIn(c());
      const before = client.user.goldBalance;
      const res = await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client), ...body });
      assert.equal(res.code, 400);
      assert.match(res.message, message);
      assert.equal(client.user.goldBalance, before);
      assert.deepEqual(client.user.tasks ?? [], []);
    });
  }

  test('an STL upload is no source of the service', async () => {
    const client = await signIn(c());
    const stlUrl = c().files.put('uploads/x/m.stl', Buffer.alloc(84), 'model/stl');
    const res = await client.post('/api/vorta/convert-format', { sourceModelUrl: stlUrl, targetFormat: 'OBJ' });
    assert.match(res.message, /仅支持 FBX \/ OBJ \/ GLB/);
  });

  test('a failing task returns the coins; a task set to never end stays processing', async () => {
    const client = await signIn(c());
    const before = client.user.goldBalance;
    await fetch(c().url + '/__control/tasks', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"outcome":"fail"}' });
    const failed = await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client), targetFormat: 'STL' });
    assert.equal((await pollToEnd(client, failed.data)).status, 'failed');
    assert.equal(client.user.goldBalance, before);
    await fetch(c().url + '/__control/tasks', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"outcome":"never"}' });
    const stuck = await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client), targetFormat: 'STL' });
    await assert.rejects(pollToEnd(client, stuck.data, 12), /did not end/);
    assert.equal(client.user.goldBalance, before - 5, 'the price stays frozen');
  });

  test('the list shape puts the source first; the local-path shape gives no link', async () => {
    const client = await signIn(c());
    const setShape = (shape) =>
      fetch(c().url + '/__control/tasks', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ cloudUrlShape: shape }) });
    await setShape('list');
    const listed = await pollToEnd(client, (await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client), targetFormat: 'STL' })).data);
    const urls = listed.resultModel.cloudUrl.split(',').map((u) => u.trim());
    assert.equal(urls.length, 2);
    assert.match(urls[0], /source\.obj\?/);
    assert.match(urls[1], /model\.stl\?/);
    await setShape('localPath');
    const bare = await pollToEnd(client, (await client.post('/api/vorta/convert-format', { sourceModelUrl: await uploaded(client), targetFormat: 'STL' })).data);
    assert.equal(bare.resultModel.cloudUrl, '');
  });
});

describe('cloud UV unwrap', () => {
  test('the cube comes back as a textured GLB with a UV for every corner, at the price of "uv-unwrap"', async () => {
    const client = await signIn(c());
    const before = client.user.goldBalance;
    const created = await client.post('/api/vorta/uv/create', { sourceModelUrl: await uploaded(client), sourceFormat: 'OBJ' });
    assert.equal(created.code, 200, created.message);
    const done = await pollToEnd(client, created.data);
    assert.equal(done.status, 'completed', done.errorMessage);
    const glb = await fetchBytes(done.resultModel.cloudUrl);
    const json = glbJson(glb);
    const primitive = json.meshes[0].primitives[0];
    assert.ok('TEXCOORD_0' in primitive.attributes);
    assert.equal(json.accessors[primitive.indices].count, 36);
    assert.equal(json.accessors[primitive.attributes.TEXCOORD_0].count, 36);
    assert.equal(client.user.goldBalance, before - 10);
    assert.deepEqual([client.user.tasks[0].bizType, client.user.tasks[0].taskType], ['model-processing', 12]);
  });

  test('an OBJ of another shape keeps its triangle count', async () => {
    const client = await signIn(c());
    const obj = meshObj(blobMesh({ faces: 300, seed: 2 }));
    const done = await pollToEnd(client, (await client.post('/api/vorta/uv/create', { sourceModelUrl: await uploaded(client, obj, 'b.obj') })).data);
    const json = glbJson(await fetchBytes(done.resultModel.cloudUrl));
    assert.equal(json.accessors[json.meshes[0].primitives[0].indices].count, blobMesh({ faces: 300, seed: 2 }).indices.length);
  });
});
