// The model library in the real window: rows in the SQLite file of the profile, the cloud list of the
// double merged in, a cloud model downloaded into the dated folder and read back, the library kept
// across a restart and invisible to another user.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloud } from '../../testing/cloud/server.mjs';
import { appForTests, waitForHost } from './harness.mjs';

const SMS_CODE = '135790';
let cloud;

async function signInAtCloud(phone) {
  const post = (p, body) =>
    fetch(cloud.url + p, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  await post('/api/user/auth/sendSmsCode', { phone });
  const { data } = await post('/api/user/auth/phoneLogin', { phone, code: SMS_CODE });
  return data;
}

/** Puts a signed-in session into the page's stored sign-in state and reloads, as a kept login does. */
async function useSession(driver, login) {
  const state = {
    state: {
      token: login.accessToken,
      refreshToken: login.refreshToken,
      user: { userId: login.userId, nickname: login.nickname, avatar: '', phone: login.phone, goldCoins: 0 },
      isLoggedIn: true,
      expiresAt: new Date(login.expireIn).toISOString(),
    },
    version: 0,
  };
  await driver.executeScript(
    'localStorage.setItem("halvard-auth", arguments[0]); location.reload();',
    JSON.stringify(state),
  );
  await driver.sleep(200);
  await waitForHost(driver);
  // The login page does not leave by itself; the gate of the home route picks up the session.
  await driver.executeScript('location.hash = "#/"');
}

/** The model library store of the running page (the same module instance the app uses). */
async function library(driver) {
  const r = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => {
      if (!window.__modelLibrary) {
        const main = document.querySelector('script[type="module"][src]').src;
        const chunk = /useModelLibraryStore-[\\w-]+\\.js/.exec(await (await fetch(main)).text())[0];
        // Export names of a shared chunk are shortened: the store is the export whose state holds models.
        const mod = await import(new URL(chunk, main).href);
        window.__modelLibrary = Object.values(mod).find((v) => Array.isArray(v?.getState?.()?.models));
      }
      done({ ok: true });
    })().catch((e) => done({ ok: false, error: String(e) }));`);
  assert.equal(r.ok, true, r.error);
}

const models = (driver) =>
  driver.executeScript(
    'const s = window.__modelLibrary.getState(); return { user: s.currentUserId, loading: s.loading, models: s.models.map((m) => ({ id: m.id, localPath: m.localPath, source: m.source, remoteUrl: m.remoteUrl ?? null })) };',
  );

async function waitForModels(driver, user, count) {
  let last;
  await driver
    .wait(async () => {
      last = await models(driver);
      return last.user === user && !last.loading && last.models.length === count;
    }, 20000)
    .catch(() => assert.fail(`library of ${user} with ${count} models; got ${JSON.stringify(last)}`));
  return last.models;
}

const call = (driver, script, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => (${script})(...Array.from(arguments).slice(0, -1))).then((v) => done({ ok: true, v }), (e) => done({ ok: false, error: String(e) }));`,
    ...args,
  );

before(async () => {
  cloud = await startCloud({ port: 8787, quiet: true, smsCode: SMS_CODE });
});
const app = appForTests();
const { profile } = app;
after(async () => {
  await cloud?.close();
});

test('a cloud model downloads into the dated folder, survives a restart, and stays with its user', async () => {
  const first = await signInAtCloud('13811110001');
  const userA = String(first.userId);
  await useSession(app.driver, first);
  await library(app.driver);
  const cloudOnly = await waitForModels(app.driver, userA, 3);
  assert.deepEqual(
    cloudOnly.map((m) => m.id),
    ['srv-3', 'srv-2', 'srv-1'],
  );

  const download = await call(app.driver, '() => window.__modelLibrary.getState().downloadToLocal("srv-3")');
  assert.deepEqual(download, { ok: true, v: true });
  const [downloaded] = (await models(app.driver)).models;
  assert.equal(downloaded.source, 'cloud_sync');
  const now = new Date();
  const ymd = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, '0')}${String(now.getDate()).padStart(2, '0')}`;
  const folder = path.join(profile.env.XDG_DATA_HOME, 'com.corvela.halvard', 'models', ymd);
  assert.match(downloaded.localPath, new RegExp(`^${folder}/示例立方体 GLB_\\d{13}\\.glb$`));
  const onDisk = readFileSync(downloaded.localPath);
  assert.equal(onDisk.subarray(0, 4).toString('latin1'), 'glTF');

  // The page reads it back from there through the file-system plug-in.
  const readBack = await call(
    app.driver,
    '(p) => window.__CORVELA_INTERNALS__.invoke("plugin:fs|read_file", { path: p, options: {} }).then((b) => (typeof b === "string" ? Uint8Array.from(atob(b), (c) => c.charCodeAt(0)) : new Uint8Array(b))).then((u) => [u.length, new TextDecoder().decode(u.subarray(0, 4))])',
    downloaded.localPath,
  );
  assert.deepEqual(readBack, { ok: true, v: [onDisk.length, 'glTF'] });

  const added = await call(
    app.driver,
    '() => window.__modelLibrary.getState().addProcessedModel("/tmp/corvela-e2e/part.stl", "零件")',
  );
  assert.deepEqual(added, { ok: true, v: true });
  // Let the unawaited row write and the stored sign-in reach the disk before the app goes away.
  await app.driver.wait(async () => {
    const r = await call(
      app.driver,
      '() => window.__CORVELA_INTERNALS__.invoke("plugin:sql|select", { db: "sqlite:halvard.db", query: "SELECT COUNT(*) AS n FROM models", values: [] })',
    );
    return r.ok && r.v[0].n === 2;
  }, 10000);
  await app.driver.sleep(500);
  await app.quit();

  await app.start();
  await library(app.driver);
  const afterRestart = await waitForModels(app.driver, userA, 4);
  assert.deepEqual(afterRestart.map((m) => m.source).sort(), [
    'ai_generate',
    'ai_generate',
    'cloud_sync',
    'local_upload',
  ]);
  assert.ok(!afterRestart.some((m) => m.id === 'srv-3'), 'the downloaded cloud model shows once, as the local copy');
  assert.ok(afterRestart.some((m) => m.localPath === downloaded.localPath));

  const second = await signInAtCloud('13811110002');
  await useSession(app.driver, second);
  await library(app.driver);
  const others = await waitForModels(app.driver, String(second.userId), 3);
  assert.deepEqual(
    others.map((m) => [m.id, m.localPath]),
    [
      ['srv-3', ''],
      ['srv-2', ''],
      ['srv-1', ''],
    ],
  );
});
