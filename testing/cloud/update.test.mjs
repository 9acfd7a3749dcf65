// The double's update endpoint: each switch position and the package it serves.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { gunzipSync } from 'node:zlib';

process.env.CLOUD_UPDATE_KEY_DIR = mkdtempSync(path.join(tmpdir(), 'update-key-'));
const { startCloud } = await import('./server.mjs');

let cloud;
before(async () => {
  cloud = await startCloud({ port: 0, quiet: true });
});
after(() => cloud.close());

const offer = (mode) =>
  fetch(cloud.url + '/__control/update', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ mode }) });
const check = () => fetch(cloud.url + '/desktop/update/linux/x86_64/0.1.0');

test('offers nothing by default', async () => {
  assert.equal((await check()).status, 204);
});

test('a reset withdraws the offer, as a new double has none', async () => {
  await offer('signed');
  await fetch(cloud.url + '/__control/reset', { method: 'POST' });
  assert.equal((await check()).status, 204);
});

for (const [mode, signed, length, intact] of [
  ['signed', true, true, true],
  ['tampered', true, true, false],
  ['unsigned', false, true, true],
  ['other-key', true, true, true],
  ['no-length', true, false, true],
]) {
  test(`${mode}: signature ${signed}, length header ${length}`, async () => {
    await offer(mode);
    const answer = await (await check()).json();
    assert.equal(answer.version, '0.2.0');
    assert.equal(answer.signature !== '', signed);
    const res = await fetch(answer.url);
    assert.equal(res.headers.has('content-length'), length);
    const bytes = Buffer.from(await res.arrayBuffer());
    let readable = true;
    try {
      assert.match(gunzipSync(bytes).toString('latin1'), /corvela-0\.2\.0\/VERSION/);
    } catch {
      readable = false;
    }
    assert.equal(readable, intact);
  });
}

test('refuses an unknown switch position', async () => {
  assert.equal((await (await offer('sometimes')).json()).code, 400);
  await offer('none');
});
