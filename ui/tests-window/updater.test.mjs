// Self-update in the real window, from an installed copy of the build: the double offers 0.2.0
// signed with the build's key (installed, `current` swapped, the package's program started with the
// same arguments), tampered, unsigned or signed by another key (refused with the host's reason,
// shown under "更新失败" in the dialog, nothing left), or nothing; and a build started outside the
// version layout, which is offered nothing and says why when asked.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { buildDir, cloudForTests, invokeInPage, makeProfile, repoRoot, startApp, waitForHost } from './harness.mjs';
import { signInAtCloud, useSession } from './cloudSession.mjs';

const SMS_CODE = '135790';
const cloud = cloudForTests({ smsCode: SMS_CODE, updateKeyDir: path.join(buildDir, 'update-key') });

async function offer(mode) {
  const r = await fetch(`${cloud.url}/__control/update`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ mode, version: '0.2.0' }),
  });
  assert.equal(r.status, 200);
}

/** The build laid out as installed version 0.1.0 in a fresh root, started from `current`. */
async function installedApp() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'corvela-root-'));
  execFileSync(path.join(repoRoot, 'tools', 'install-layout.sh'), [buildDir, root, '0.1.0'], { stdio: 'ignore' });
  const profile = makeProfile();
  const record = path.join(root, 'relaunch.log');
  const running = await startApp({
    profile,
    env: { CORVELA_RELAUNCH_RECORD: record },
    binary: path.join(root, 'current', 'corvela'),
  });
  await waitForHost(running.driver);
  return {
    root,
    profile,
    record,
    driver: running.driver,
    versions: () => readdirSync(path.join(root, 'versions')).sort(),
    current: () => readlinkSync(path.join(root, 'current')),
    /** Update packages left anywhere in the profile's cache. */
    leftovers: () =>
      readdirSync(profile.env.XDG_CACHE_HOME, { recursive: true }).filter((f) => String(f).includes('.tar.gz')),
    async close() {
      await running.quit();
      profile.remove();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const dialogTitled = (driver, title) =>
  driver.wait(until.elementLocated(By.xpath(`//div[@role='dialog'][@aria-label='${title}']`)), 15000);

// How long after its start the page checks for an update by itself (ui/shell/updates.tsx).
const START_CHECK_DELAY_MS = 3000;

/**
 * The update store's phase once the silent check after the page's start has ended. A timer the test
 * sets after the page's own fires after it, when that check has begun; the store then leaves "checking".
 */
async function silentCheckEnd(driver) {
  const end = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     setTimeout(async () => {
       try {
         const main = await import(document.querySelector('script[type="module"][src]').src);
         const store = Object.values(main).find((v) => typeof v?.getState?.()?.checkForUpdate === 'function');
         if (store.getState().phase !== 'checking') return done({ phase: store.getState().phase });
         const stop = store.subscribe((s) => {
           if (s.phase === 'checking') return;
           stop();
           done({ phase: s.phase });
         });
       } catch (e) {
         done({ error: String(e) });
       }
     }, arguments[0]);`,
    START_CHECK_DELAY_MS,
  );
  assert.equal(end.error, undefined, end.error);
  return end.phase;
}

const pressButton = async (driver, text) =>
  (await driver.wait(until.elementLocated(By.xpath(`//button[normalize-space()='${text}']`)), 10000)).click();

// The cases start their apps themselves, as installed copies; the test holds the file's double
// while they run.
test('self-update from the double', async (t) => {
  await cloud.hold();
  try {
    await t.test(
      'the offered version is found about 3 s after start, installed, and started in place of this one',
      async () => {
        await offer('signed');
        const app = await installedApp();
        try {
          const dialog = await dialogTitled(app.driver, '发现新版本');
          // Timed by the page's own clock from its start: the test sees the start late on a busy machine.
          const sinceStart = await app.driver.executeScript('return performance.now()');
          assert.ok(sinceStart >= START_CHECK_DELAY_MS, `the check waits for the start to settle (${sinceStart} ms)`);
          assert.match(await dialog.getText(), /v0\.1\.0 → v0\.2\.0/);
          await pressButton(app.driver, '立即更新');

          const deadline = Date.now() + 30000;
          while (!existsSync(app.record) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
          // The package's program stands in for the new version and records how it was started.
          assert.equal(readFileSync(app.record, 'utf8'), '0.2.0 --automation\n');
          assert.equal(app.current(), 'versions/0.2.0');
          assert.deepEqual(app.versions(), ['0.1.0', '0.2.0']);
          assert.equal(readFileSync(path.join(app.root, 'versions', '0.2.0', 'VERSION'), 'utf8'), '0.2.0\n');
          assert.deepEqual(app.leftovers(), []);
        } finally {
          await app.close();
        }
      },
    );

    for (const { mode, reason } of [
      { mode: 'tampered', reason: '更新包签名校验失败，已拒绝安装（签名校验失败：文件已被篡改或签名无效）' },
      { mode: 'unsigned', reason: '更新包没有签名，已拒绝安装' },
      { mode: 'other-key', reason: '更新包签名校验失败，已拒绝安装（签名不是由受信任的密钥生成）' },
    ]) {
      await t.test(`a package ${mode} is refused, and the installed version is left as it was`, async () => {
        await offer(mode);
        const app = await installedApp();
        try {
          await dialogTitled(app.driver, '发现新版本');
          // The host's own refusal names the reason, and the dialog shows it.
          assert.deepEqual(
            await invokeInPage(app.driver, 'plugin:updater|download_and_install', { version: '0.2.0' }),
            {
              ok: false,
              error: reason,
            },
          );
          assert.deepEqual(app.leftovers(), []);
          await pressButton(app.driver, '立即更新');
          const failed = await dialogTitled(app.driver, '更新失败');
          assert.equal(await failed.findElement(By.css('p')).getText(), '❌ ' + reason);
          assert.equal(app.current(), 'versions/0.1.0');
          assert.deepEqual(app.versions(), ['0.1.0']);
          assert.deepEqual(app.leftovers(), []);
          assert.equal(existsSync(app.record), false);
        } finally {
          await app.close();
        }
      });
    }

    await t.test(
      'with nothing offered no dialog opens, and the settings page says the version is the newest',
      async () => {
        await offer('none');
        const app = await installedApp();
        try {
          await useSession(app.driver, await signInAtCloud(cloud, '13811110091', SMS_CODE));
          assert.equal(await silentCheckEnd(app.driver), 'idle');
          assert.equal((await app.driver.findElements(By.css('[role=dialog]'))).length, 0);
          await app.driver.executeScript('location.hash = "#/profile/settings"');
          await pressButton(app.driver, '检查更新');
          const row = await app.driver.findElement(By.css('[data-testid=update-row]'));
          await app.driver.wait(async () => (await row.getText()) === '✅ 当前已是最新版本', 10000);
        } finally {
          await app.close();
        }
      },
    );

    await t.test('outside the version layout nothing is offered, and a check by hand says why', async () => {
      await offer('signed');
      const profile = makeProfile();
      // The build folder's own program: not an installed copy.
      const running = await startApp({ profile });
      try {
        const { driver } = running;
        await waitForHost(driver);
        await useSession(driver, await signInAtCloud(cloud, '13811110092', SMS_CODE));
        assert.equal(await silentCheckEnd(driver), 'idle');
        assert.equal((await driver.findElements(By.css('[role=dialog]'))).length, 0, 'no "发现新版本"');
        await driver.executeScript('location.hash = "#/profile/settings"');
        await pressButton(driver, '检查更新');
        const row = await driver.findElement(By.css('[data-testid=update-row]'));
        await driver.wait(async () => (await row.getText()).includes('此安装方式不支持自动更新'), 10000);
        assert.match(await row.getText(), /❌ 此安装方式不支持自动更新/);
      } finally {
        await running.quit();
        profile.remove();
      }
    });
  } finally {
    await cloud.release();
  }
});
