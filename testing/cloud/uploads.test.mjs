// Uploads as the service takes them: multipart parts checked by their first bytes and size, kept on
// the file host (which never sees a token), counted per user with the consent header noted.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { signIn, useCloud } from './harness.mjs';
import { picturePng } from './lib/png.mjs';
import { blobMesh, meshGlb, meshObj, meshStl } from './lib/mesh.mjs';

const cloud = useCloud();
const c = () => cloud.current;

const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1]);
const webp = Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4), Buffer.from('WEBPVP8 '), Buffer.alloc(8)]);
const mesh = blobMesh({ faces: 200, seed: 1 });

describe('image uploads', () => {
  test('a PNG is kept and served unchanged by the file host, without a token reaching it', async () => {
    const client = await signIn(c());
    const png = picturePng(32, 16, 5);
    const res = await client.upload('/api/upload/image', png, '照片.png', { sensitive_data_consent: 'true' });
    assert.equal(res.code, 200, res.message);
    assert.ok(res.data.url.startsWith(c().filesUrl + '/uploads/'), res.data.url);
    const served = await fetch(res.data.url);
    assert.equal(served.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), png);
    assert.ok(c().files.requests.length > 0);
    assert.ok(c().files.requests.every((r) => r.authorization === null));
  });

  test('each upload is counted on its user with whether it carried the consent header', async () => {
    const client = await signIn(c());
    const other = await signIn(c(), '13600005678');
    await client.upload('/api/upload/image', jpeg, 'a.jpg', { sensitive_data_consent: 'true' });
    await client.upload('/api/upload/image', webp, 'b.webp');
    await other.upload('/api/upload/image', jpeg, 'c.jpg');
    const listed = await (await fetch(`${c().url}/__control/uploads?phone=13600001234`)).json();
    assert.deepEqual(
      listed.data.map((u) => [u.name, u.type, u.sensitiveConsent]),
      [
        ['a.jpg', 'image/jpeg', true],
        ['b.webp', 'image/webp', false],
      ],
    );
    assert.equal(other.user.uploads.length, 1);
  });

  for (const [name, bytes, fileName, code, message] of [
    ['a text file named .png', Buffer.from('not an image at all'), 'x.png', 415, /文件格式不支持/],
    ['a model sent as an image', meshGlb(mesh), 'm.png', 415, /文件格式不支持/],
    ['an image over 8 MB', Buffer.concat([jpeg, Buffer.alloc(8 * 1024 * 1024)]), 'big.jpg', 413, /文件过大/],
    ['an empty file', Buffer.alloc(0), 'empty.png', 400, /为空/],
  ]) {
    test(`refused: ${name}`, async () => {
      const client = await signIn(c());
      const res = await client.upload('/api/upload/image', bytes, fileName);
      assert.equal(res.code, code);
      assert.match(res.message, message);
      assert.equal(client.user.uploads, undefined, 'nothing is kept');
    });
  }

  test('a form without the part "file", and a signed-out upload', async () => {
    const client = await signIn(c());
    const form = new FormData();
    form.append('image', new Blob([jpeg]), 'a.jpg');
    const res = await fetch(c().url + '/api/upload/image', { method: 'POST', headers: { Authorization: 'Bearer ' + client.login.accessToken }, body: form });
    assert.match((await res.json()).message, /表单字段 file/);
    const anonymous = await fetch(c().url + '/api/upload/image', { method: 'POST', body: new FormData() });
    assert.equal(anonymous.status, 401);
  });
});

describe('model uploads', () => {
  for (const [format, bytes] of [
    ['glb', meshGlb(mesh)],
    ['stl', meshStl(mesh)],
    ['obj', meshObj(mesh)],
  ]) {
    test(`a ${format.toUpperCase()} model is taken by its content`, async () => {
      const client = await signIn(c());
      const res = await client.upload('/api/upload/model', bytes, 'part');
      assert.equal(res.code, 200, res.message);
      assert.ok(res.data.url.includes(`/part.${format}?`), res.data.url);
    });
  }

  test('an image is no model', async () => {
    const client = await signIn(c());
    assert.equal((await client.upload('/api/upload/model', picturePng(8, 8, 1), 'x.stl')).code, 415);
  });
});
