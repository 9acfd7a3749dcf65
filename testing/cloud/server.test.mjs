// The double's own contract: envelope, bearer tokens, CORS, the sign-in round trip and the fault switches.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startCloud } from './server.mjs';

let cloud;
before(async () => {
  cloud = await startCloud({ port: 0, quiet: true, smsCode: '135790' });
});
after(() => cloud.close());
beforeEach(() => cloud.reset());

const post = (path, body, headers = {}) =>
  fetch(cloud.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body ?? {}) });

async function signIn(phone = '13600001234') {
  await post('/api/user/auth/sendSmsCode', { phone });
  return (await (await post('/api/user/auth/phoneLogin', { phone, code: '135790' })).json()).data;
}

describe('CORS', () => {
  for (const [origin, allowed] of [
    ['corvela://localhost', true],
    ['http://localhost:1420', true],
    ['http://evil.example', false],
  ]) {
    test(`preflight from ${origin}: ${allowed ? 'allowed' : 'not allowed'}`, async () => {
      const res = await fetch(cloud.url + '/api/mine/goldBalance', {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
      });
      assert.equal(res.status, 204);
      assert.equal(res.headers.get('access-control-allow-origin'), allowed ? origin : null);
      if (allowed) assert.match(res.headers.get('access-control-allow-headers'), /Authorization/);
    });
  }
});

describe('sign-in', () => {
  test('code, login, bearer call, refresh; the old refresh token is used up', async () => {
    const login = await signIn();
    assert.match(login.accessToken, /^at-/);
    assert.ok(login.expireIn > Date.now());
    const bal = await (await post('/api/mine/goldBalance', {}, { Authorization: 'Bearer ' + login.accessToken })).json();
    assert.deepEqual(bal, { code: 200, message: 'success', data: { goldBalance: 100, frozenGold: 0, nickname: '创客1234' } });
    const refreshed = await (await post('/api/user/auth/refreshToken', { refreshToken: login.refreshToken, userId: String(login.userId) })).json();
    assert.equal(refreshed.code, 200);
    const again = await (await post('/api/user/auth/refreshToken', { refreshToken: login.refreshToken, userId: String(login.userId) })).json();
    assert.equal(again.code, 401);
  });

  for (const [name, code, message] of [
    ['a wrong code', '000000', '验证码不正确'],
    ['no code sent', null, '请先获取验证码'],
  ]) {
    test(name, async () => {
      if (code) await post('/api/user/auth/sendSmsCode', { phone: '13600001234' });
      const res = await (await post('/api/user/auth/phoneLogin', { phone: '13600001234', code: code ?? '135790' })).json();
      assert.deepEqual([res.code, res.message], [400, message]);
    });
  }

  test('a lapsed or unknown token is answered 401', async () => {
    cloud.state.accessTtlMs = -1;
    const login = await signIn();
    assert.equal((await post('/api/mine/goldBalance', {}, { Authorization: 'Bearer ' + login.accessToken })).status, 401);
    assert.equal((await post('/api/mine/goldBalance', {}, { Authorization: 'Bearer nonsense' })).status, 401);
    assert.equal((await post('/api/mine/goldBalance', {})).status, 401);
  });
});

describe('fault switches', () => {
  test('status and body, counted down by times, method-specific', async () => {
    cloud.faults.add({ path: '/api/x', method: 'post', status: 418, body: 'teapot', times: 1 });
    const first = await post('/api/x');
    assert.deepEqual([first.status, await first.text()], [418, 'teapot']);
    assert.equal((await post('/api/x')).status, 404); // used up: the normal answer
  });

  test('a stall holds the answer until the client gives up', async () => {
    cloud.faults.add({ path: '/api/user/auth/sendSmsCode', stall: true });
    await assert.rejects(
      fetch(cloud.url + '/api/user/auth/sendSmsCode', { method: 'POST', signal: AbortSignal.timeout(200) }),
      { name: 'TimeoutError' },
    );
  });

  test('a delayed answer arrives after the delay', async () => {
    cloud.faults.add({ path: '/api/user/auth/sendSmsCode', stall: 120 });
    const t0 = Date.now();
    const res = await post('/api/user/auth/sendSmsCode', { phone: '13600001234' });
    assert.equal((await res.json()).code, 200);
    assert.ok(Date.now() - t0 >= 110);
  });

  test('a held answer waits for its release, then answers normally', async () => {
    await post('/__control/faults', { path: '/api/user/auth/sendSmsCode', hold: true, times: 1 });
    let answered = false;
    const pending = post('/api/user/auth/sendSmsCode', { phone: '13600001235' }).then((res) => {
      answered = true;
      return res;
    });
    const heldCount = async () =>
      (await (await fetch(cloud.url + '/__control/faults/held?path=/api/user/auth/sendSmsCode')).json()).data.held;
    while ((await heldCount()) === 0) await new Promise((r) => setTimeout(r, 10));
    assert.equal(answered, false);
    const release = await post('/__control/faults/release', { path: '/api/user/auth/sendSmsCode' });
    assert.equal((await release.json()).data.released, 1);
    assert.equal((await (await pending).json()).code, 200);
  });

  test('faults are set and cleared through the control endpoints', async () => {
    await post('/__control/faults', [{ path: '/api/a', status: 500 }, { path: '/api/b', status: 403 }]);
    assert.equal((await post('/api/b')).status, 403);
    await fetch(cloud.url + '/__control/faults', { method: 'DELETE' });
    assert.equal((await post('/api/b')).status, 404);
  });
});
