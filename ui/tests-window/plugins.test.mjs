// The shell's plug-ins in the real window: window buttons following the resize event, the page's
// confirm and the pickers answered in real GTK dialogs (key presses through xdotool), and the
// SQL, file-system, path and HTTP plug-ins end to end, the opener through the desktop's default
// handlers (a recording handler stands in for the browser and the file manager) and downloads of
// the page saved through the save dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { appForTests, invokeInPage, makeProfile } from './harness.mjs';
import { hasTool, mainWindowOf, startWindowManager, waitForDialog, xdotool } from './desktop.mjs';

// Maximising needs a window manager; a bare X server ignores the request.
const canDriveWindows = hasTool('openbox') && hasTool('xdotool');

describe('plug-ins in the real window', { skip: !canDriveWindows && 'needs openbox and xdotool' }, () => {
  const profile = makeProfile();
  let wm;
  let mainWindowId;

  // The profile's default handler for links, folders and files: it only records what it was given.
  const openLog = path.join(profile.dir, 'opened.log');
  function installRecordingHandler() {
    const recorder = path.join(profile.dir, 'record-open.sh');
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openLog}'\n`);
    chmodSync(recorder, 0o755);
    const apps = path.join(profile.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    const types = [
      'x-scheme-handler/https',
      'x-scheme-handler/mailto',
      'inode/directory',
      'text/plain',
      'application/x-shellscript',
    ];
    writeFileSync(
      path.join(apps, 'corvela-e2e-open.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
    );
    mkdirSync(profile.env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(
      path.join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      `[Default Applications]\n${types.map((t) => `${t}=corvela-e2e-open.desktop`).join('\n')}\n`,
    );
  }
  const opened = () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : []);

  const app = appForTests({
    profile,
    setup: async () => {
      installRecordingHandler();
      wm = await startWindowManager();
    },
    ready: async (driver) => {
      mainWindowId = await mainWindowOf(driver);
    },
    teardown: () => wm?.kill(),
  });

  const dialogShown = () => waitForDialog(app.driver, mainWindowId);

  // Starts a page promise and returns a function that waits for its settled value.
  async function startInPage(script) {
    await app.driver.executeScript(`window.__e2e = { done: false };
      Promise.resolve().then(() => ${script}).then(
        (value) => { window.__e2e = { done: true, value }; },
        (error) => { window.__e2e = { done: true, error: String(error) }; });`);
    return async () => {
      await app.driver.wait(
        async () => app.driver.executeScript('return window.__e2e.done'),
        10000,
        'the page call did not settle',
      );
      return app.driver.executeScript('return window.__e2e');
    };
  }

  const middleButtonTitle = async () =>
    (await app.driver.findElements(By.css('[data-testid=window-controls] button')))[1].getAttribute('aria-label');

  test('maximise and restore flip the middle button through the resize event', async () => {
    assert.equal(await middleButtonTitle(), '最大化');
    const [, middle] = await app.driver.findElements(By.css('[data-testid=window-controls] button'));
    await middle.click();
    await app.driver.wait(
      async () => (await middleButtonTitle()) === '还原',
      5000,
      'the button did not switch to 还原',
    );
    assert.deepEqual(await invokeInPage(app.driver, 'plugin:window|is_maximized'), { ok: true, value: true });
    await middle.click();
    await app.driver.wait(async () => (await middleButtonTitle()) === '最大化', 5000, 'the button did not switch back');
    // A change made elsewhere (as a snap by the system would) arrives through the event alone.
    await invokeInPage(app.driver, 'plugin:window|maximize');
    await app.driver.wait(
      async () => (await middleButtonTitle()) === '还原',
      5000,
      'the event did not reach the button',
    );
    await invokeInPage(app.driver, 'plugin:window|unmaximize');
    await app.driver.wait(async () => (await middleButtonTitle()) === '最大化', 5000);
  });

  const geometry = (id = mainWindowId) => {
    const out = xdotool('getwindowgeometry', '--shell', id);
    return Object.fromEntries(
      out
        .split('\n')
        .map((l) => l.split('='))
        .map(([k, v]) => [k, Number(v)]),
    );
  };
  /**
   * Presses the left button at `from`, moves the pointer on by `by` and lets go. With `follows`, the
   * button is let go only once the window has changed: the window manager takes the pointer when the
   * app asks it to, late on a busy machine, so the pointer is moved on again until the window follows.
   */
  async function pressAndMove(from, by, { follows = true } = {}) {
    const start = geometry();
    xdotool('mousemove', String(from.x), String(from.y));
    await app.driver.sleep(150);
    xdotool('mousedown', '1');
    await app.driver.sleep(300);
    for (let i = 1; i <= 5; i++) {
      xdotool('mousemove', String(from.x + (by.x * i) / 5), String(from.y + (by.y * i) / 5));
      await app.driver.sleep(60);
    }
    if (follows) {
      let nudge = 0;
      await app.driver.wait(
        async () => {
          const now = geometry();
          if (['X', 'Y', 'WIDTH', 'HEIGHT'].some((k) => now[k] !== start[k])) return true;
          nudge = 1 - nudge;
          xdotool('mousemove', String(from.x + by.x + nudge), String(from.y + by.y));
          return false;
        },
        30000,
        'the window did not follow the pointer',
      );
    }
    xdotool('mouseup', '1');
    await app.driver.sleep(300);
  }

  test('the undecorated window resizes from its right edge', async () => {
    const start = geometry();
    await pressAndMove({ x: start.X + start.WIDTH - 2, y: start.Y + Math.round(start.HEIGHT / 2) }, { x: 120, y: 0 });
    await app.driver.wait(async () => geometry().WIDTH >= start.WIDTH + 60, 5000, 'the window did not grow');
  });

  test('the window moves with a drag that starts on the title bar', async () => {
    const start = geometry();
    await pressAndMove({ x: start.X + Math.round(start.WIDTH / 2), y: start.Y + 18 }, { x: -80, y: 60 });
    await app.driver.wait(
      async () => {
        const now = geometry();
        return Math.abs(now.X - (start.X - 80)) <= 20 && Math.abs(now.Y - (start.Y + 60)) <= 20;
      },
      5000,
      'the window did not follow the drag',
    );
  });

  test('pressing a window button and moving the pointer does not move the window', async () => {
    const start = geometry();
    // The middle button sits 44 + 22 px left of the right edge, in the 36 px high title bar.
    await pressAndMove({ x: start.X + start.WIDTH - 66, y: start.Y + 18 }, { x: -100, y: 80 }, { follows: false });
    const now = geometry();
    assert.deepEqual([now.X, now.Y, now.WIDTH, now.HEIGHT], [start.X, start.Y, start.WIDTH, start.HEIGHT]);
    assert.equal(await middleButtonTitle(), '最大化');
  });

  test('the page alert shows a message box and returns at once', async () => {
    const settled = await startInPage('window.alert("已保存")');
    assert.deepEqual(await settled(), { done: true, value: null });
    await dialogShown();
    xdotool('key', 'Return');
    await app.driver.wait(async () => xdotool('getactivewindow') === mainWindowId, 5000, 'the message box stayed open');
  });

  test("the page Notification is the plug-in's", async () => {
    const r = await app.driver.executeAsyncScript(`const done = arguments[0];
      Notification.requestPermission().then((p) => done({ permission: Notification.permission, requested: p }));`);
    assert.deepEqual(r, { permission: 'granted', requested: 'granted' });
  });

  test('the page confirm resolves with the answer given in the dialog', async () => {
    for (const [key, answer] of [
      ['Return', true],
      ['Escape', false],
    ]) {
      const settled = await startInPage('window.confirm("确定删除这个模型吗？")');
      await dialogShown();
      xdotool('key', key);
      assert.deepEqual(await settled(), { done: true, value: answer }, `answered with ${key}`);
      await app.driver.wait(async () => xdotool('getactivewindow') === mainWindowId, 5000);
    }
  });

  test('a cancelled picker or save dialog resolves with null', async () => {
    const dialogs = [
      [
        'plugin:dialog|open',
        { options: { directory: false, multiple: false, filters: [{ name: '3D 模型', extensions: ['glb', 'stl'] }] } },
      ],
      ['plugin:dialog|open', { options: { directory: false, multiple: true } }],
      ['plugin:dialog|open', { options: { directory: true, multiple: false } }],
      [
        'plugin:dialog|save',
        { options: { defaultPath: 'model.stl', filters: [{ name: 'STL 模型', extensions: ['stl'] }] } },
      ],
    ];
    for (const [cmd, args] of dialogs) {
      const settled = await startInPage(
        `window.__CORVELA_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`,
      );
      await dialogShown();
      xdotool('key', 'Escape');
      assert.deepEqual(await settled(), { done: true, value: null }, JSON.stringify(args));
      await app.driver.wait(async () => xdotool('getactivewindow') === mainWindowId, 5000);
    }
  });

  test('the pickers are titled in Chinese; neither a cancel nor a path typed after ctrl+L makes GTK complain', async () => {
    const folder = path.join(profile.dir, 'typed');
    mkdirSync(folder, { recursive: true });
    const file = path.join(folder, 'part.stl');
    writeFileSync(file, 'solid x\nendsolid x\n');
    const saved = path.join(folder, 'saved.stl');
    const open = (directory) => ['plugin:dialog|open', { options: { directory, multiple: false } }];
    const save = ['plugin:dialog|save', { options: { defaultPath: 'model.stl' } }];
    const logFrom = app.log().length;
    // [command and arguments, title, path typed into the location field (none: cancelled), answer]
    const dialogs = [
      [['select_model_file', {}], '选择文件', null, null],
      [open(false), '选择文件', null, null],
      [open(true), '选择文件夹', null, null],
      [save, '保存文件', null, null],
      [open(false), '选择文件', file, file],
      // A folder typed there is not chosen by Return: the dialog is closed after it.
      [open(true), '选择文件夹', folder, null],
      [save, '保存文件', saved, saved],
    ];
    for (const [[cmd, args], title, typed, answer] of dialogs) {
      const what = `${cmd} ${JSON.stringify(args)} ${typed ?? 'cancelled'}`;
      const settled = await startInPage(
        `window.__CORVELA_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`,
      );
      await dialogShown();
      assert.equal(xdotool('getwindowname', xdotool('getactivewindow')), title, what);
      if (typed) {
        xdotool('key', 'ctrl+l');
        await app.driver.sleep(300); // the location field appears
        xdotool('key', 'ctrl+a'); // the save dialog's holds the suggested name
        xdotool('type', '--delay', '20', typed);
        await app.driver.sleep(300); // the field's completion settles
        xdotool('key', answer ? 'Return' : 'alt+F4');
      } else {
        xdotool('key', 'Escape');
      }
      assert.deepEqual(await settled(), { done: true, value: answer }, what);
      await app.driver.wait(async () => xdotool('getactivewindow') === mainWindowId, 5000, what);
    }
    assert.deepEqual(
      app
        .log()
        .slice(logFrom)
        .match(/.*Gtk-CRITICAL.*/g) ?? [],
      [],
    );
  });

  test('every dialog stays over the main window, centred on it', async () => {
    const dialogs = [
      // The host's own chooser runs on a pool thread that knows no window.
      ['select_model_file', {}],
      ['plugin:dialog|open', { options: { directory: false, multiple: false } }],
      ['plugin:dialog|save', { options: { defaultPath: 'model.stl' } }],
      ['plugin:dialog|message', { message: '已保存' }],
    ];
    const main = geometry();
    const centre = (g) => [g.X + g.WIDTH / 2, g.Y + g.HEIGHT / 2];
    for (const [cmd, args] of dialogs) {
      const settled = await startInPage(
        `window.__CORVELA_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`,
      );
      await dialogShown();
      const dialog = xdotool('getactivewindow');
      const transientFor = execFileSync('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR']).toString();
      const [dx, dy] = centre(geometry(dialog));
      const [mx, my] = centre(main);
      xdotool('key', 'Escape');
      await settled();
      assert.match(transientFor, new RegExp(`window id # 0x${Number(mainWindowId).toString(16)}\\b`), cmd);
      // The window manager centres the dialog's frame; its title bar moves the inside down a little.
      assert.ok(Math.abs(dx - mx) <= 20 && dy >= my && dy - my <= 60, `${cmd}: centre ${dx},${dy} against ${mx},${my}`);
      await app.driver.wait(async () => xdotool('getactivewindow') === mainWindowId, 5000);
    }
  });

  test('SQL: load creates the database in the config folder; rows come back keyed by column', async () => {
    const db = 'sqlite:e2e.db';
    const steps = [
      ['plugin:sql|load', { db }],
      ['plugin:sql|execute', { db, query: 'CREATE TABLE t (id TEXT, n INTEGER, note TEXT)', values: [] }],
      ['plugin:sql|execute', { db, query: 'INSERT INTO t VALUES ($1, $2, $3)', values: ['a', 7, null] }],
    ];
    for (const [cmd, args] of steps) assert.equal((await invokeInPage(app.driver, cmd, args)).ok, true, cmd);
    assert.deepEqual(
      await invokeInPage(app.driver, 'plugin:sql|select', { db, query: 'SELECT * FROM t WHERE n = $1', values: [7] }),
      {
        ok: true,
        value: [{ id: 'a', n: 7, note: null }],
      },
    );
    assert.ok(existsSync(path.join(profile.env.XDG_CONFIG_HOME, 'com.corvela.halvard', 'e2e.db')));
    const escape = await invokeInPage(app.driver, 'plugin:sql|load', { db: 'sqlite:../escape.db' });
    assert.equal(escape.ok, false);
  });

  test('fs: binary contents round-trip as base64, never as lists of numbers', async () => {
    const dir = path.join(profile.dir, 'out', 'nested');
    const result = await app.driver.executeAsyncScript(
      `const [dir, done] = arguments;
       const host = window.__CORVELA_INTERNALS__;
       const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
       const decode = (v) => typeof v === 'string' ? Uint8Array.fromBase64(v) : new Uint8Array(v);
       (async () => {
         await host.invoke('plugin:fs|mkdir', { path: dir, options: { recursive: true } });
         await host.invoke('plugin:fs|write_file', { path: dir + '/a.bin', data: btoa(String.fromCharCode(...bytes)), options: {} });
         const exists = await host.invoke('plugin:fs|exists', { path: dir + '/a.bin', options: {} });
         const back = await host.invoke('plugin:fs|read_file', { path: dir + '/a.bin', options: {} });
         const got = decode(back);
         return { exists, list: Array.isArray(back), same: got.length === 256 && got.every((b, i) => b === i) };
       })().then(done, (e) => done({ error: String(e) }));`,
      dir,
    );
    assert.deepEqual(result, { exists: true, list: false, same: true });
  });

  test('a frame of another origin inside the page cannot call the host', async () => {
    const { driver } = app;
    await driver.executeAsyncScript(`const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.id = 'foreign-frame';
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<p>elsewhere</p>';
      frame.onload = () => done();
      document.body.appendChild(frame);`);
    await driver.switchTo().frame(await driver.findElement(By.id('foreign-frame')));
    let answer;
    try {
      answer = await driver.executeAsyncScript(`const done = arguments[0];
        const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvela;
        if (!channel) return done({ channel: 'none' });
        channel.postMessage(JSON.stringify({ cmd: 'get_cache_usage', args: {} }))
          .then((value) => done({ answered: String(value) }), (error) => done({ refused: error.message }));`);
    } finally {
      await driver.switchTo().defaultContent();
      await driver.executeScript("document.getElementById('foreign-frame').remove()");
    }
    assert.deepEqual(answer, { refused: 'Command get_cache_usage not allowed from this frame' });
    // The page's own channel still works.
    assert.equal((await invokeInPage(driver, 'get_cache_usage')).ok, true);
  });

  test('fs: read bytes come whole from the web-process extension, none fetched from the scheme', async () => {
    const sizes = [0, 1, 5 * 1024 * 1024 + 3];
    const files = sizes.map((size) => {
      const file = path.join(profile.dir, `read-${size}.bin`);
      writeFileSync(file, Buffer.from(Array.from({ length: size }, (_, i) => (i * 31 + 7) & 255)));
      return file;
    });
    const results = await app.driver.executeAsyncScript(
      `const [files, done] = arguments;
       const host = window.__CORVELA_INTERNALS__;
       const pageFetch = window.fetch;
       let fetched = 0;
       window.fetch = (...args) => (fetched++, pageFetch(...args));
       (async () => {
         const out = [];
         for (const file of files) {
           const got = new Uint8Array(await host.invoke('plugin:fs|read_file', { path: file, options: {} }));
           out.push({ length: got.length, same: got.every((b, i) => b === ((i * 31 + 7) & 255)) });
         }
         window.fetch = pageFetch;
         return { out, fetched };
       })().then(done, (e) => done({ error: String(e) }));`,
      files,
    );
    assert.deepEqual(results, { out: sizes.map((length) => ({ length, same: true })), fetched: 0 });
  });

  test('fs: bytes no call waits for stay with the host for one fetch from the scheme, whole', async () => {
    const sizes = [0, 1, 5 * 1024 * 1024 + 3];
    const files = sizes.map((size) => {
      const file = path.join(profile.dir, `fetched-${size}.bin`);
      writeFileSync(file, Buffer.from(Array.from({ length: size }, (_, i) => (i * 17 + 3) & 255)));
      return file;
    });
    // A message sent past the page interface, under a call number it does not wait for: the
    // web-process extension is refused the bytes, so the host keeps them for the page to fetch.
    const results = await app.driver.executeAsyncScript(
      `const [files, done] = arguments;
       const channel = window.webkit.messageHandlers.corvela;
       const post = channel.postMessage;
       let key;
       channel.postMessage = function (text) { key = JSON.parse(text).key; return post.call(channel, text); };
       (async () => {
         await window.__CORVELA_INTERNALS__.invoke('plugin:path|resolve_directory', { directory: 14 });
         channel.postMessage = post;
         const out = [];
         for (const [i, file] of files.entries()) {
           const cmd = { cmd: 'plugin:fs|read_file', args: { path: file, options: {} }, key, call: 900000 + i };
           const reply = await post.call(channel, JSON.stringify(cmd));
           const url = 'corvela://localhost/__ipc/bytes/' + reply.slice(2);
           const got = new Uint8Array(await (await fetch(url)).arrayBuffer());
           const again = await fetch(url).then((r) => r.status, () => 'refused');
           out.push({ kind: reply.slice(0, 2), length: got.length, same: got.every((b, i) => b === ((i * 17 + 3) & 255)), again });
         }
         return out;
       })().then(done, (e) => done({ error: String(e) }));`,
      files,
    );
    assert.deepEqual(
      results,
      sizes.map((length) => ({ kind: 'b:', length, same: true, again: 'refused' })),
    );
  });

  test('the web-process extension gives memory back: garbage the collector had kept old is freed', async () => {
    // A page that closes a list of thousands of rows asks for this; here the garbage is an object
    // graph that lived through a good deal of allocation first, as a list's rows do.
    const result = await app.driver.executeAsyncScript(`const done = arguments[0];
      (async () => {
        const giveBack = window.__CORVELA_GIVE_BACK_MEMORY__;
        if (typeof giveBack !== 'function') return { offered: false };
        let freed = false;
        const registry = new FinalizationRegistry(() => (freed = true));
        // Made and dropped outside this function, whose suspended frame may keep what it touched.
        const holder = (() => {
          const rows = Array.from({ length: 20000 }, (_, i) => ({ i, text: 'row ' + i }));
          registry.register(rows, 'rows');
          return { rows };
        })();
        for (let round = 0; round < 20; round++) {
          const churn = Array.from({ length: 50000 }, (_, i) => ({ i }));
          await new Promise((r) => setTimeout(r, churn.length % 2));
        }
        holder.rows = null;
        giveBack();
        const deadline = Date.now() + 8000;
        while (!freed && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
        return { offered: true, freed };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.deepEqual(result, { offered: true, freed: true });
  });

  test('path: the app data folder is named after the identifier', async () => {
    assert.deepEqual(await invokeInPage(app.driver, 'plugin:path|resolve_directory', { directory: 14 }), {
      ok: true,
      value: path.join(profile.env.XDG_DATA_HOME, 'com.corvela.halvard'),
    });
  });

  test('shell: links, folders and files go to their default handler; a script is handed over, not run', async () => {
    const folder = path.join(profile.dir, 'open-me');
    mkdirSync(folder, { recursive: true });
    const script = path.join(folder, 'run-me.sh');
    const ranMarker = path.join(profile.dir, 'script-ran');
    writeFileSync(script, `#!/bin/sh\ntouch '${ranMarker}'\n`);
    chmodSync(script, 0o755);
    const note = path.join(folder, 'note.txt');
    writeFileSync(note, 'hi');
    const targets = ['https://example.com/path?q=1', 'mailto:me@example.com', folder + '/', note, script];
    for (const target of targets) {
      assert.deepEqual(
        await invokeInPage(app.driver, 'plugin:shell|open', { path: target, with: null }),
        { ok: true, value: null },
        target,
      );
    }
    await app.driver.wait(
      async () => opened().length >= targets.length,
      10000,
      'the handler was not started for every target',
    );
    const log = opened().join('\n');
    for (const expected of [
      'https://example.com/path?q=1',
      'mailto:me@example.com',
      'open-me',
      'note.txt',
      'run-me.sh',
    ])
      assert.ok(log.includes(expected), expected);
    assert.equal(existsSync(ranMarker), false);
    const named = await invokeInPage(app.driver, 'plugin:shell|open', { path: note, with: 'sh' });
    assert.equal(named.ok, false);
  });

  test('the link-click rule sends only external links with target _blank to the opener', async () => {
    const before = opened().length;
    const links = [
      ['https://example.com/blank', '_blank', true],
      ['https://example.com/same-tab', '', false],
      ['ftp://example.com/file', '_blank', false],
    ];
    const url = await app.driver.getCurrentUrl();
    for (const [href, target, intercepted] of links) {
      await app.driver.executeScript(
        `const [href, target] = arguments;
        const a = document.createElement('a'); a.href = href; if (target) a.target = target;
        const inner = document.createElement('span'); inner.textContent = 'link'; a.appendChild(inner);
        document.body.appendChild(a); inner.click(); a.remove();`,
        href,
        target,
      );
      await app.driver.sleep(intercepted ? 0 : 500);
      if (intercepted) await app.driver.wait(async () => opened().some((l) => l === href), 10000, href);
      else assert.ok(!opened().includes(href), href);
      assert.equal(await app.driver.getCurrentUrl(), url);
    }
    assert.equal(opened().length, before + 1);
  });

  test('a download started by the page is saved where the save dialog says', async () => {
    const target = path.join(profile.dir, 'saved-plan.txt');
    await app.driver.executeScript(`const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['工艺计划\\n'], { type: 'text/plain' }));
      a.download = 'plan.txt'; document.body.appendChild(a); a.click(); a.remove();`);
    await dialogShown();
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '20', target);
    xdotool('key', 'Return');
    await app.driver.wait(
      async () => existsSync(target) && readFileSync(target, 'utf8') === '工艺计划\n',
      10000,
      'the download was not written',
    );
    await app.driver.wait(async () => xdotool('getactivewindow') === mainWindowId, 5000);
  });

  test('shell: targets outside the open rule are refused', async () => {
    for (const target of [
      'file:///etc/passwd',
      'HTTPS://example.com',
      '\\\\server\\share\\a.stl',
      'https://example.com\n',
    ]) {
      const r = await invokeInPage(app.driver, 'plugin:shell|open', { path: target });
      assert.deepEqual(r, { ok: false, error: `the open rule does not admit this target: ${target}` });
    }
  });

  test('http: a fetch through the host reaches a loopback server outside the page policy', async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, {
        'content-type': 'application/octet-stream',
        'x-seen-auth': req.headers.authorization ?? '',
      });
      res.end(Buffer.alloc(3 * 1024 * 1024, 7));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/model.glb`;
      const result = await app.driver.executeAsyncScript(
        `const [url, done] = arguments;
         const host = window.__CORVELA_INTERNALS__;
         (async () => {
           const rid = await host.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [['Authorization', 'Bearer tok']], data: null } });
           const head = await host.invoke('plugin:http|fetch_send', { rid });
           let total = 0, pieces = 0;
           for (;;) {
             const piece = await host.invoke('plugin:http|fetch_read_body', { rid });
             const bytes = typeof piece === 'string' ? Uint8Array.fromBase64(piece) : new Uint8Array(piece ?? 0);
             if (bytes.length === 0) break;
             total += bytes.length; pieces++;
           }
           const auth = head.headers.find(([k]) => k.toLowerCase() === 'x-seen-auth')[1];
           return { status: head.status, total, chunked: pieces > 1, auth };
         })().then(done, (e) => done({ error: String(e) }));`,
        url,
      );
      assert.deepEqual(result, { status: 200, total: 3 * 1024 * 1024, chunked: true, auth: 'Bearer tok' });
    } finally {
      server.close();
    }
  });
});
