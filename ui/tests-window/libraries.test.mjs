// The model library in the real window: rows in the SQLite file of the profile, the cloud list of the
// double merged in, a cloud model downloaded into the dated folder and read back, the library kept
// across a restart and invisible to another user.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appForTests, cloudForTests, localStorageWritten } from './harness.mjs';
import {
  library,
  models,
  seedSampleModels,
  signInAtCloud as signIn,
  useSession,
  waitForModels,
} from './cloudSession.mjs';

const SMS_CODE = '135790';
const cloud = cloudForTests({ smsCode: SMS_CODE });
// Each user has the three sample cubes in the cloud.
const signInAtCloud = async (phone) => {
  await seedSampleModels(cloud, phone);
  return signIn(cloud, phone, SMS_CODE);
};

const call = (driver, script, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => (${script})(...Array.from(arguments).slice(0, -1))).then((v) => done({ ok: true, v }), (e) => done({ ok: false, error: String(e) }));`,
    ...args,
  );

const app = appForTests({ cloud });
const { profile } = app;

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

  // The app dates the folder by its own clock: the day before or after the download, should midnight
  // pass meanwhile.
  const ymd = (at) =>
    `${at.getFullYear()}${String(at.getMonth() + 1).padStart(2, '0')}${String(at.getDate()).padStart(2, '0')}`;
  const dayBefore = ymd(new Date());
  const download = await call(app.driver, '() => window.__modelLibrary.getState().downloadToLocal("srv-3")');
  const dayAfter = ymd(new Date());
  assert.deepEqual(download, { ok: true, v: true });
  const [downloaded] = (await models(app.driver)).models;
  assert.equal(downloaded.source, 'cloud_sync');
  const folder = (day) => path.join(profile.env.XDG_DATA_HOME, 'com.corvela.halvard', 'models', day);
  assert.match(
    downloaded.localPath,
    new RegExp(`^(${folder(dayBefore)}|${folder(dayAfter)})/示例立方体 GLB_\\d{13}\\.glb$`),
  );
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
  await localStorageWritten(app.driver, profile, ['halvard-auth']);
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
