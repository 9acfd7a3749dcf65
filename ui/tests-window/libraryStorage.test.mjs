// The image library when its database cannot take a write, in the real window: the configuration
// folder (where halvard.db lives) on a tiny tmpfs of the app's own mount namespace, first full, then
// bind-mounted read-only (root ignores file modes, not a read-only mount). An import then fails with
// its reason and is never announced, and a restart shows the same library. A database cut short is
// kept aside under a ".damaged-" name and a fresh one serves what still reads of it; a path that does
// not exist imports nothing; an image whose file is gone says so on its card. A call with half of a
// surrogate pair is stored, and a sound library is never set aside. Pages of the running app's
// database overwritten: the next import fails and writes stop; the restart keeps every row that
// still reads and says how many were lost. halvard.db is read back with the sqlite3 program, past
// the app.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, truncateSync, writeSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { appForTests, cloudForTests, invokeInPage, makeProfile, startApp, waitForHost } from './harness.mjs';
import { signInAtCloud, useSession } from './cloudSession.mjs';
import {
  answerFileChooser,
  hasTool,
  mainWindowOf,
  startWindowManager,
  waitForDialog,
  waitForMainWindow,
} from './desktop.mjs';

const SMS_CODE = '135790';
const APP_FOLDER = 'com.corvela.halvard';
const canDriveWindows = ['openbox', 'xdotool', 'xclip', 'convert', 'sqlite3'].every(hasTool);
const canMount = spawnSync('unshare', ['-m', '--propagation', 'private', 'true']).status === 0;
const cloud = cloudForTests({ smsCode: SMS_CODE });

/**
 * One column of each row `query` gives, read with the sqlite3 program (run through `launcher`, such
 * as nsenter into the app's mount namespace: SQLite resolves /proc/<pid>/root as the link it is).
 */
// The app's own images table, as its library makes it.
const IMAGES_TABLE = `CREATE TABLE images (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT '__anonymous__', path TEXT NOT NULL, name TEXT NOT NULL,
  size INTEGER DEFAULT 0, format TEXT DEFAULT 'png', width INTEGER DEFAULT 0, height INTEGER DEFAULT 0,
  source TEXT DEFAULT 'local', tags TEXT DEFAULT '[]', remote_url TEXT, prompt TEXT, category_id TEXT,
  created_at TEXT DEFAULT (datetime('now','localtime')), updated_at TEXT DEFAULT (datetime('now','localtime')))`;

// The toast of a damaged library set aside at the start: the kept file, the rows kept and lost.
const setAsideToast =
  /资产数据库已损坏，已另存为 (\S+)；新库保留了仍可读取的 (\d+) 条记录，(\d+) 条无法读取；图片和模型文件未受影响/;
const WRITES_STOPPED = '资产数据库已损坏，已停止写入；重启应用后将尝试恢复';

const sqliteRows = (file, query, launcher = []) => {
  const command = [...launcher, 'sqlite3', '-readonly', file, query];
  return execFileSync(command[0], command.slice(1)).toString().split('\n').filter(Boolean);
};

/** The image library page of a running app, driven as a user does. */
function libraryPage(app, mainWindow) {
  const driver = () => app.driver;
  const click = (text) =>
    driver().wait(
      async () => {
        try {
          await driver()
            .findElement(By.xpath(`//*[@id='root']//button[normalize-space()='${text}']`))
            .click();
          return true;
        } catch {
          return false;
        }
      },
      10000,
      `no button ${text}`,
    );
  const toasts = async () =>
    (await Promise.all((await driver().findElements(By.css('[data-testid=toasts]'))).map((t) => t.getText()))).join(
      '\n',
    );
  const page = {
    cards: () =>
      driver().executeScript(
        "return [...document.querySelectorAll('[data-testid=image-card]')].map((c) => c.textContent);",
      ),
    toasts,
    async closeToasts() {
      await driver().executeScript(
        'document.querySelectorAll(\'[data-testid=toasts] button[aria-label="关闭提示"]\').forEach((b) => b.click())',
      );
    },
    waitForToast: (text) =>
      driver()
        .wait(async () => (await toasts()).includes(text), 15000)
        .catch(async () => assert.fail(`no toast "${text}"; shown: ${JSON.stringify(await toasts())}`)),
    /** Waits for a toast that `pattern` matches; resolves with all the toasts' text. */
    waitForToastLike: async (pattern) => {
      await driver()
        .wait(async () => pattern.test(await toasts()), 30000)
        .catch(async () => assert.fail(`no toast like ${pattern}; shown: ${JSON.stringify(await toasts())}`));
      return toasts();
    },
    /** The count the page shows ("共 N 张图片"). */
    shownCount: async () =>
      Number(
        /共 (\d+) 张图片/.exec(await driver().executeScript("return document.getElementById('root').innerText"))?.[1],
      ),
    /** Opens the page and waits until its list has loaded (cards, the empty notice or a failure). */
    async open() {
      // By way of the start page, so that the library page mounts afresh and loads its list.
      await driver().executeScript('location.hash = "#/"');
      await driver().wait(
        async () => (await driver().findElements(By.xpath('//h2[normalize-space()="工作流管线"]'))).length > 0,
        60000,
        'the start page did not show',
      );
      await driver().executeScript('location.hash = "#/assets/images"');
      await driver().wait(
        async () =>
          driver().executeScript(
            `const root = document.getElementById('root');
             return !!root && !root.innerText.includes('加载中…') && /共 \\d+ 张图片/.test(root.innerText);`,
          ),
        60000,
        'the image library did not load',
      );
    },
    /** Imports `file` through "+ 导入" and the GTK file chooser; resolves once the page answered. */
    async importFile(file, answer) {
      await click('+ 导入');
      await waitForDialog(driver(), mainWindow());
      await answerFileChooser(driver(), file);
      await waitForMainWindow(driver(), mainWindow());
      await page.waitForToast(answer);
    },
  };
  return page;
}

describe(
  'an image library whose database cannot take a write',
  { skip: (!canDriveWindows || !canMount) && 'needs openbox, xdotool, xclip, convert, sqlite3 and mount namespaces' },
  () => {
    const profile = makeProfile();
    const configFolder = path.join(profile.env.XDG_CONFIG_HOME, APP_FOLDER);
    const photo = path.join(profile.dir, 'photos', 'cat.jpg');
    let holder;
    let wm;
    let mainWindow;
    // The folder as the app's mount namespace sees it.
    const inNamespace = (...parts) => path.join(`/proc/${holder.pid}/root`, configFolder, ...parts);
    const inHolder = (script) =>
      execFileSync('nsenter', ['-t', String(holder.pid), '-m', '--', 'sh', '-c', script, configFolder]);

    const app = appForTests({
      profile,
      cloud,
      setup: async () => {
        mkdirSync(path.dirname(photo), { recursive: true });
        execFileSync('convert', ['-size', '64x48', 'gradient:orange-purple', photo]);
        mkdirSync(configFolder, { recursive: true });
        // A process that keeps the namespace (and its tmpfs) alive across the app's restarts.
        holder = spawn(
          'unshare',
          [
            '-m',
            '--propagation',
            'private',
            'sh',
            '-c',
            'mount -t tmpfs -o size=512k tmpfs "$0" && echo mounted && exec sleep 100000',
            configFolder,
          ],
          { stdio: ['ignore', 'pipe', 'inherit'] },
        );
        await new Promise((resolve, reject) => {
          holder.stdout.once('data', resolve);
          holder.once('exit', (code) => reject(new Error(`the mount namespace did not start (${code})`)));
        });
        wm = await startWindowManager();
      },
      // The driver, and the app it starts, enter the namespace.
      launch: async (appProfile, env) => {
        const running = await startApp({
          profile: appProfile,
          env,
          launcher: ['nsenter', '-t', String(holder.pid), '-m', '--'],
        });
        await waitForHost(running.driver);
        return running;
      },
      ready: async (driver) => {
        mainWindow = await mainWindowOf(driver);
      },
      teardown: async () => {
        wm?.kill();
        holder?.kill();
      },
    });
    const library = libraryPage(app, () => mainWindow);
    const storedImages = () =>
      sqliteRows(path.join(configFolder, 'halvard.db'), 'SELECT path FROM images', [
        'nsenter',
        '-t',
        String(holder.pid),
        '-m',
        '--',
      ]);

    test('on a full disk the import fails with its reason, is not announced, and a restart agrees', async () => {
      await useSession(app.driver, await signInAtCloud(cloud, '13811117101', SMS_CODE));
      await library.open();
      assert.deepEqual(storedImages(), []);

      const filler = openSync(inNamespace('filler'), 'w');
      try {
        const block = Buffer.alloc(4096, 1);
        for (;;) writeSync(filler, block);
      } catch (e) {
        assert.equal(e.code, 'ENOSPC');
      } finally {
        closeSync(filler);
      }

      await library.importFile(photo, '导入失败：磁盘空间不足');
      assert.equal((await library.toasts()).includes('已导入'), false);
      assert.deepEqual(await library.cards(), []);

      await app.quit();
      await app.start();
      await library.open();
      assert.deepEqual(await library.cards(), []);
      assert.deepEqual(storedImages(), []);
    });

    test('on a read-only mount the import fails with its reason, is not announced, and a restart agrees', async () => {
      await app.quit();
      rmSync(inNamespace('filler'));
      // A mount that files are open for writing on cannot turn read-only: the app is not running.
      inHolder('mount --bind "$0" "$0" && mount -o remount,bind,ro "$0"');
      await app.start();
      await library.open();
      await library.importFile(photo, '导入失败：数据库文件只读');
      assert.equal((await library.toasts()).includes('已导入'), false);
      assert.deepEqual(await library.cards(), []);

      await app.quit();
      await app.start();
      await library.open();
      assert.deepEqual(await library.cards(), []);
      assert.deepEqual(storedImages(), []);
    });
  },
);

describe(
  'an image library whose database or files are damaged or gone',
  { skip: !canDriveWindows && 'needs openbox, xdotool, xclip, convert and sqlite3' },
  () => {
    const profile = makeProfile();
    const configFolder = path.join(profile.env.XDG_CONFIG_HOME, APP_FOLDER);
    const photos = path.join(profile.dir, 'photos');
    const cat = path.join(photos, 'cat.jpg');
    const dog = path.join(photos, 'dog.jpg');
    let wm;
    let mainWindow;
    let damagedBytes;

    const app = appForTests({
      profile,
      cloud,
      setup: async () => {
        mkdirSync(photos, { recursive: true });
        execFileSync('convert', ['-size', '64x48', 'gradient:orange-purple', cat]);
        execFileSync('convert', ['-size', '48x64', 'gradient:teal-navy', dog]);
        // A library database with rows, cut short as a crash or a full disk leaves it.
        mkdirSync(configFolder, { recursive: true });
        const db = path.join(configFolder, 'halvard.db');
        execFileSync('sqlite3', [
          db,
          `${IMAGES_TABLE}; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO images (id, path, name) SELECT 'r' || i, '/old/' || printf('%.300c', 'x'), 'r' || i FROM n;`,
        ]);
        truncateSync(db, Math.floor(readFileSync(db).length / 2));
        damagedBytes = readFileSync(db);
        wm = await startWindowManager();
      },
      ready: async (driver) => {
        mainWindow = await mainWindowOf(driver);
      },
      teardown: () => wm?.kill(),
    });
    const library = libraryPage(app, () => mainWindow);
    // The user's own rows: those kept of the cut file belong to nobody who signs in.
    const storedImages = () =>
      sqliteRows(path.join(configFolder, 'halvard.db'), "SELECT path FROM images WHERE user_id <> '__anonymous__'");

    test('a database cut short is kept aside, said once with what it kept, and a fresh library works', async () => {
      await useSession(app.driver, await signInAtCloud(cloud, '13811117102', SMS_CODE));
      await library.open();
      const kept = readdirSync(configFolder).filter((name) => name.startsWith('halvard.db.damaged-'));
      assert.equal(kept.length, 1, `kept aside: ${kept}`);
      assert.match(kept[0], /^halvard\.db\.damaged-\d{8}-\d{6}$/);
      assert.ok(
        readFileSync(path.join(configFolder, kept[0])).equals(damagedBytes),
        'the damaged file is kept as it was',
      );
      const said = setAsideToast.exec(await library.waitForToastLike(setAsideToast));
      assert.equal(said[1], kept[0]);
      const keptRows = sqliteRows(
        path.join(configFolder, 'halvard.db'),
        "SELECT count(*) FROM images WHERE path LIKE '/old/%'",
      );
      assert.equal(said[2], keptRows[0], 'the rows it says it kept are in the fresh database');
      assert.ok(Number(said[2]) > 0 && Number(said[2]) < 300, `kept ${said[2]}`);
      assert.ok(Number(said[2]) + Number(said[3]) <= 300, `kept ${said[2]}, lost ${said[3]}`);
      assert.equal((await library.toasts()).split('资产数据库已损坏').length, 2, 'said once');
      assert.deepEqual(await library.cards(), []);
      await library.closeToasts();

      await library.importFile(cat, '已导入 1 张图片');
      assert.deepEqual(storedImages(), [cat]);
      assert.equal((await library.cards()).length, 1);
    });

    test('a path that does not exist imports nothing, and a card whose file is gone says so', async () => {
      await library.closeToasts();
      const ghost = path.join(photos, 'ghost.jpg');
      await library.importFile(ghost, '文件不存在，已跳过：ghost.jpg');
      assert.equal((await library.toasts()).includes('已导入'), false);
      assert.deepEqual(storedImages(), [cat]);
      assert.equal((await library.cards()).length, 1);

      await library.importFile(dog, '已导入 1 张图片');
      rmSync(cat);
      await library.open();
      await app.driver.wait(
        async () => (await library.cards()).filter((text) => text.includes('文件缺失')).length === 1,
        15000,
        'no card reads 文件缺失',
      );
      const cards = await library.cards();
      assert.ok(cards.find((text) => text.includes('cat'))?.includes('文件缺失'));
      assert.equal(cards.find((text) => text.includes('dog'))?.includes('文件缺失'), false);
    });
  },
);

describe(
  'a sound image library meets odd text and damage while in use',
  { skip: !canDriveWindows && 'needs openbox, xdotool, xclip, convert and sqlite3' },
  () => {
    const profile = makeProfile();
    const configFolder = path.join(profile.env.XDG_CONFIG_HOME, APP_FOLDER);
    const db = path.join(configFolder, 'halvard.db');
    const photo = path.join(profile.dir, 'photos', 'cat.jpg');
    const ROWS = 300;
    let wm;
    let mainWindow;
    let userId;

    const app = appForTests({
      profile,
      cloud,
      setup: async () => {
        mkdirSync(path.dirname(photo), { recursive: true });
        execFileSync('convert', ['-size', '64x48', 'gradient:orange-purple', photo]);
        wm = await startWindowManager();
      },
      ready: async (driver) => {
        mainWindow = await mainWindowOf(driver);
      },
      teardown: () => wm?.kill(),
    });
    const library = libraryPage(app, () => mainWindow);
    const keptAside = () => readdirSync(configFolder).filter((name) => name.includes('.damaged-'));
    // The ids of the images rows 1..last that SQLite still reads from `file`, each looked up alone.
    const readableIds = (file, last) => {
      const lookups = Array.from({ length: last }, (_, i) => `SELECT id FROM images WHERE rowid = ${i + 1};`);
      const r = spawnSync('sqlite3', ['-readonly', file], { input: lookups.join('\n') });
      return new Set(r.stdout.toString().split('\n').filter(Boolean));
    };

    test('a call with half of a surrogate pair is stored as U+FFFD, and a sound library is not set aside', async () => {
      const login = await signInAtCloud(cloud, '13811117103', SMS_CODE);
      userId = String(login.userId);
      await useSession(app.driver, login);
      await library.open();
      // A library of the user's images, written past the app.
      execFileSync('sqlite3', [
        db,
        `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS}) ` +
          `INSERT INTO images (id, user_id, path, name, source) SELECT 'img-' || i, '${userId}', '${photo}', 'cat ' || i, 'local' FROM n;`,
      ]);
      await library.open();
      assert.equal(await library.shownCount(), ROWS);

      // Names from outside can hold half of a pair; the page sends them as it has them.
      const lone = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const host = window.__CORVELA_INTERNALS__;
         const high = String.fromCharCode(0xd83d), low = String.fromCharCode(0xde00);
         Promise.all([
           host.invoke('plugin:sql|execute', { db: 'sqlite:halvard.db', query: 'UPDATE images SET name = $1 WHERE id = $2', values: ['a' + high + 'b', 'img-1'] }),
           host.invoke('plugin:sql|execute', { db: 'sqlite:halvard.db', query: 'UPDATE images SET name = $1 WHERE id = $2', values: [low + 'c', 'img-2'] }),
           host.invoke('get_app_info', { note: high }),
           host.invoke('plugin:path|basename', { path: '/x/' + low + '.png' }),
         ]).then((v) => done({ ok: true, v: v.slice(2) }), (e) => done({ ok: false, error: String(e) + ' ' + (e && e.code) }));`,
      );
      assert.deepEqual(lone.ok && lone.v[1], '\ufffd.png', JSON.stringify(lone));
      assert.deepEqual(sqliteRows(db, "SELECT hex(name) FROM images WHERE id IN ('img-1', 'img-2') ORDER BY id"), [
        '61EFBFBD62',
        'EFBFBD63',
      ]);

      const setAside = await invokeInPage(app.driver, 'plugin:sql|set_aside', { db: 'sqlite:halvard.db' });
      assert.deepEqual(setAside, { ok: false, error: '数据库完好，未移走' });
      assert.deepEqual(keptAside(), []);
      assert.deepEqual(sqliteRows(db, 'SELECT count(*) FROM images'), [String(ROWS)]);
      await library.open();
      assert.equal(await library.shownCount(), ROWS);
      assert.equal((await library.toasts()).includes('资产数据库已损坏'), false);
    });

    test('pages overwritten while the app runs: the import fails and writes stop; the restart keeps what still reads', async () => {
      await library.closeToasts();
      // Two leaves of the table: the last one, where the next row goes, and one in its middle.
      const leaves = sqliteRows(
        db,
        "SELECT pageno FROM dbstat WHERE name = 'images' AND pagetype = 'leaf' ORDER BY path",
      );
      assert.ok(leaves.length >= 6, `leaves: ${leaves}`);
      const file = openSync(db, 'r+');
      for (const page of [leaves[2], leaves[leaves.length - 1]].map(Number)) {
        const bytes = randomBytes(4096);
        bytes[0] = 0x7f; // no page type
        writeSync(file, bytes, 0, bytes.length, (page - 1) * 4096);
      }
      closeSync(file);
      const readable = readableIds(db, ROWS);
      assert.ok(readable.size > ROWS / 2 && readable.size < ROWS, `readable: ${readable.size}`);

      await library.importFile(photo, '导入失败：数据库文件已损坏');
      const said = await library.toasts();
      assert.equal(said.includes('已导入'), false, said);
      assert.equal(said.split(WRITES_STOPPED).length, 2, `said once: ${said}`);

      await app.quit();
      await app.start();
      await library.open();
      const shown = setAsideToast.exec(await library.waitForToastLike(setAsideToast));
      assert.deepEqual(keptAside(), [shown[1]]);
      // The rows that still read, each looked up in the kept file, are the fresh database's.
      assert.deepEqual(readableIds(path.join(configFolder, shown[1]), ROWS), readable);
      const fresh = new Set(sqliteRows(db, 'SELECT id FROM images'));
      assert.deepEqual(fresh, readable);
      const others = sqliteRows(db, 'SELECT (SELECT count(*) FROM models) + (SELECT count(*) FROM hidden_models)');
      assert.equal(Number(shown[2]), readable.size + Number(others[0]), 'kept');
      assert.equal(Number(shown[3]), ROWS - readable.size, 'lost');
      await app.driver.wait(async () => (await library.shownCount()) === readable.size, 15000);
      assert.equal((await library.toasts()).includes(WRITES_STOPPED), false);

      // The fresh library takes writes again.
      await library.closeToasts();
      await library.importFile(photo, '已导入 1 张图片');
      assert.equal(sqliteRows(db, 'SELECT count(*) FROM images')[0], String(readable.size + 1));
    });
  },
);
