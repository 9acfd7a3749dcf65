// The cloud model list: empty for a new user, seeded by tests through the control route.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { signIn, useCloud } from './harness.mjs';
import { readGlb } from './meshCheck.mjs';

const cloud = useCloud();

const seed = (body) =>
  fetch(cloud.current.url + '/__control/models', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());

describe('cloud models', () => {
  test('a new user has none', async () => {
    const client = await signIn(cloud.current);
    const { data } = await client.get('/api/models/list');
    assert.deepEqual([data.list, data.total], [[], 0]);
  });

  test('seeded without records: the three sample cubes, each a file the file host serves', async () => {
    const client = await signIn(cloud.current);
    const seeded = await seed({ phone: '13600001234' });
    assert.equal(seeded.data.length, 3);
    const { data } = await client.get('/api/models/list');
    assert.deepEqual(
      data.list.map((m) => m.name),
      ['示例立方体 GLB', '示例立方体 STL', '示例立方体 OBJ'],
    );
    const files = await Promise.all(data.list.map(async (m) => Buffer.from(await (await fetch(m.fileUrl)).arrayBuffer())));
    assert.deepEqual(
      files.map((b) => b.length),
      data.list.map((m) => m.fileSizeBytes),
    );
    // The GLB holds the 20 mm cube in metres, as glTF measures.
    const glb = readGlb(files[0]);
    assert.deepEqual(glb.json.accessors[0].max, [0.02, 0.02, 0.02]);
  });

  test('seeded with records: those, and for that user only', async () => {
    const record = { id: 7, name: '我的零件', fileUrl: 'http://127.0.0.1:1/part.stl', format: 'stl', createdAt: '2026-12-01 09:00:00' };
    await seed({ phone: '13600001234', models: [record] });
    const seededUser = await signIn(cloud.current, '13600001234');
    const other = await signIn(cloud.current, '13600005678');
    assert.deepEqual((await seededUser.get('/api/models/list')).data.list, [record]);
    assert.deepEqual((await other.get('/api/models/list')).data.list, []);
  });
});
