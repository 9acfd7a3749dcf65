// The double's update endpoint: each switch position and the package it serves.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, mock, test } from 'node:test';
import { gunzipSync } from 'node:zlib';

const keyDir = mkdtempSync(path.join(tmpdir(), 'update-key-'));
after(() => rmSync(keyDir, { recursive: true, force: true }));
process.env.CLOUD_UPDATE_KEY_DIR = keyDir;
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

// A client downloads a while after the answer that carried the signature: whatever the clock did in
// between, the bytes served are the bytes signed.
test('a signed package downloaded a second after it was signed still verifies with minisign', async (t) => {
  mock.timers.enable({ apis: ['Date'], now: Date.parse('2026-12-16T03:59:59.600Z') });
  t.after(() => mock.timers.reset());
  await offer('signed');
  const answer = await (await check()).json();
  mock.timers.tick(1_000);
  const bytes = Buffer.from(await (await fetch(answer.url)).arrayBuffer());
  const dir = mkdtempSync(path.join(tmpdir(), 'update-package-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'corvela-0.2.0.tar.gz');
  writeFileSync(file, bytes);
  writeFileSync(file + '.minisig', answer.signature);
  assert.doesNotThrow(
    () => execFileSync('minisign', ['-V', '-q', '-p', path.join(keyDir, 'minisign.pub'), '-m', file], { stdio: 'pipe' }),
    'minisign verifies the package against the signature of the answer',
  );
});

test('refuses an unknown switch position', async () => {
  assert.equal((await (await offer('sometimes')).json()).code, 400);
  await offer('none');
});
