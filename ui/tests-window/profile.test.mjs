// One app per profile, and the page's stored state kept through faults: a second start brings the
// running window up and leaves; a killed app does not block the next start; a full data disk stops
// the start at a dialog with the store untouched; a store that went missing comes back from the
// copy the host keeps.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { settingsState } from '../tests-chromium/session.mjs';
import { signInAtCloud, useSession } from './cloudSession.mjs';
import { hasTool, mainWindowOf, startWindowManager, xdotool } from './desktop.mjs';
import { appBinary, appForTests, cloudForTests, makeProfile, reloadPage } from './harness.mjs';

const require = createRequire(import.meta.url);
const { Database } = require('node-sqlite3-wasm');

const SMS_CODE = '917400';
const cloud = cloudForTests({ smsCode: SMS_CODE });

const missingTools = ['openbox', 'xdotool'].filter((t) => !hasTool(t));
const skipWindows = missingTools.length > 0 && 'needs ' + missingTools.join(', ');

const appData = (profile) => path.join(profile.env.XDG_DATA_HOME, 'com.corvela.halvard');
const storeOf = (dataDir) => path.join(dataDir, 'webview', 'localstorage', 'corvela_localhost_0.localstorage');
const copyOf = (dataDir) => path.join(dataDir, 'webview-copy', 'localstorage.sqlite3');

/** The items of a local-storage database, read with another build of SQLite (WebAssembly). */
function storedItems(file) {
  const db = new Database(file, { fileMustExist: true, readOnly: true });
  try {
    const rows = db.all('SELECT key, value FROM ItemTable');
    // WebKit keeps each value as UTF-16 text.
    return Object.fromEntries(rows.map((r) => [r.key, Buffer.from(r.value).toString('utf16le')]));
  } finally {
    db.close();
  }
}

/** Resolves with the exit status of `child`, or rejects after `ms`. */
function exitOf(child, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`still running after ${ms} ms`)), ms);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(code ?? signal);
    });
  });
}

function activeWindow() {
  try {
    return xdotool('getactivewindow');
  } catch {
    return '';
  }
}

describe('one app per profile', { skip: skipWindows }, () => {
  let wm;
  let mainWindowId;
  const app = appForTests({
    setup: async () => {
      wm = await startWindowManager();
    },
    ready: async (driver) => {
      mainWindowId = await mainWindowOf(driver);
    },
    teardown: () => wm?.kill(),
  });

  test('a second start exits 0 and the first window comes up', { timeout: 90000 }, async () => {
    xdotool('windowminimize', mainWindowId);
    await app.driver.wait(async () => activeWindow() !== mainWindowId, 10000, 'the window stayed active');

    const second = spawn(appBinary, [], { env: { ...process.env, ...app.profile.env }, stdio: 'ignore' });
    try {
      assert.equal(await exitOf(second, 30000), 0);
    } finally {
      if (second.exitCode === null && second.signalCode === null) second.kill('SIGKILL');
    }
    await app.driver.wait(async () => activeWindow() === mainWindowId, 10000, 'the first window did not come up');
    assert.equal((await app.driver.findElements(By.css('[data-testid=window-controls] button'))).length, 3);
  });

  test('after kill -9 of the running app, a start runs', { timeout: 120000 }, async () => {
    const pid = Number(xdotool('getwindowpid', mainWindowId));
    assert.ok(pid > 0);
    process.kill(pid, 'SIGKILL');
    await app.quit();
    await app.start();
    assert.equal(await app.driver.executeScript('return document.readyState'), 'complete');
    assert.notEqual(Number(xdotool('getwindowpid', mainWindowId)), pid);
  });
});

describe('the page storage copy', () => {
  let login;
  const app = appForTests({
    cloud,
    setup: async () => {
      login = await signInAtCloud(cloud, '13822220047', SMS_CODE);
    },
  });

  test('a store removed is put back from the copy: signed in, settings back', { timeout: 180000 }, async () => {
    await useSession(app.driver, login);
    await reloadPage(
      app.driver,
      'localStorage.setItem("halvard-settings", arguments[0])',
      JSON.stringify({ state: settingsState('light'), version: 0 }),
    );
    await app.quit();
    // The start after the changes copies the store they went into.
    await app.start();
    await app.quit();
    const data = appData(app.profile);
    const copied = storedItems(copyOf(data));
    assert.equal(JSON.parse(copied['halvard-auth']).state.token, login.accessToken);
    assert.equal(JSON.parse(copied['halvard-settings']).state.settings.theme, 'light');

    for (const suffix of ['', '-wal', '-shm']) rmSync(storeOf(data) + suffix, { force: true });
    await app.start();
    await app.driver.executeScript('location.hash = "#/"');
    await app.driver.wait(until.elementLocated(By.css('[data-testid="title-bar"]')), 60000);
    assert.equal(await app.driver.executeScript('return location.hash'), '#/');
    assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), 'light');
  });
});

const canMount = process.getuid?.() === 0 && hasTool('unshare');
describe('a full data disk', { skip: skipWindows || (!canMount && 'needs root and unshare') }, () => {
  test('the start stops at a dialog and leaves the store byte for byte', { timeout: 90000 }, async (t) => {
    const wm = await startWindowManager();
    t.after(() => wm.kill());
    const profile = makeProfile();
    let stopGroup = () => {};
    try {
      const data = appData(profile);
      mkdirSync(path.dirname(storeOf(data)), { recursive: true });
      const db = new Database(storeOf(data));
      db.exec('CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)');
      db.run('INSERT INTO ItemTable VALUES (?, ?)', ['halvard-settings', Buffer.from('{"version":0}', 'utf16le')]);
      db.close();
      const seed = path.join(profile.dir, 'seed');
      const out = path.join(profile.dir, 'after');
      cpSync(profile.env.XDG_DATA_HOME, seed, { recursive: true });

      // In a mount namespace of its own, the data folder is a tiny tmpfs filled to the last block.
      const script = [
        'set -e',
        'mount -t tmpfs -o size=2m tmpfs "$XDG_DATA_HOME"',
        'cp -a "$SEED/." "$XDG_DATA_HOME/"',
        'dd if=/dev/zero of="$XDG_DATA_HOME/filler" bs=64k 2>/dev/null || true',
        'set +e',
        '"$APP"; echo "exit status $?" >&2',
        'cp -a "$XDG_DATA_HOME/com.corvela.halvard" "$OUT"',
      ].join('\n');
      const child = spawn('unshare', ['-m', 'sh', '-c', script], {
        env: { ...process.env, ...profile.env, SEED: seed, OUT: out, APP: appBinary },
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true, // its own process group, so that a failed test ends the app in it too
      });
      stopGroup = () => {
        if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, 'SIGKILL');
      };
      let stderr = '';
      child.stderr.on('data', (d) => (stderr += d));
      const ended = exitOf(child, 60000);

      const message = '数据目录所在磁盘空间不足（剩余 0 MB），请释放空间后再启动 Corvela';
      const deadline = Date.now() + 30000;
      // The app says why as it shows the dialog. The windows of the apps of earlier tests may still be
      // closing, so the dialog is looked for among this app's own windows (the shell's child).
      while (!stderr.includes(message) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.ok(stderr.includes(message), `no message; the app wrote:\n${stderr}`);
      const app = execFileSync('pgrep', ['-P', String(child.pid)], { encoding: 'utf8' })
        .trim()
        .split('\n')[0];
      let dialog = '';
      while (!dialog && Date.now() < deadline) {
        try {
          dialog = xdotool('search', '--all', '--onlyvisible', '--pid', app, '--name', '^Corvela$').split('\n')[0];
        } catch {
          await new Promise((r) => setTimeout(r, 200));
        }
      }
      assert.ok(dialog, `no dialog; the app wrote:\n${stderr}`);
      xdotool('windowactivate', '--sync', dialog);
      xdotool('key', 'Return');
      assert.equal(await ended, 0, stderr);
      assert.match(stderr, /exit status 101/);

      const before = path.join(seed, 'com.corvela.halvard', 'webview', 'localstorage');
      const after_ = path.join(out, 'webview', 'localstorage');
      assert.deepEqual(readdirSync(after_).sort(), readdirSync(before).sort());
      for (const name of readdirSync(before)) {
        assert.ok(readFileSync(path.join(after_, name)).equals(readFileSync(path.join(before, name))), name);
      }
      assert.equal(existsSync(path.join(out, 'webview-copy')), false, 'no copy made on a full disk');
      assert.deepEqual(Object.keys(storedItems(path.join(after_, 'corvela_localhost_0.localstorage'))), [
        'halvard-settings',
      ]);
    } finally {
      stopGroup();
      profile.remove();
    }
  });
});
