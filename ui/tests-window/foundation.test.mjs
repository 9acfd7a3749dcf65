import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appForTests, invokeInPage, localStorageWritten } from './harness.mjs';

// One app for the file; the restart below comes last and leaves the app running for the end.
const app = appForTests();

describe('the app boots from its own scheme and answers the page', () => {
  test('the entry document comes from the embedded assets', async () => {
    const url = await app.driver.getCurrentUrl();
    assert.match(url, /^corvela:\/\/localhost\//);
    const lang = await app.driver.executeScript('return document.documentElement.lang');
    assert.equal(lang, 'zh-CN');
  });

  test('get_app_info answers with the build target', async () => {
    const r = await invokeInPage(app.driver, 'get_app_info');
    assert.deepEqual(r, { ok: true, value: { arch: 'x86_64', name: 'Corvela', platform: 'linux', version: '0.1.0' } });
  });

  test('get_system_info runs on the runtime and answers', async () => {
    const r = await invokeInPage(app.driver, 'get_system_info');
    assert.equal(r.ok, true);
    assert.equal(r.value.os, 'linux');
    assert.equal(r.value.renderer, 'WebKitGTK');
  });

  const rejections = [
    ['an unknown command', 'no_such_command', {}, 'Command no_such_command not found'],
    ['a name differing in case', 'Get_App_Info', {}, 'Command Get_App_Info not found'],
    [
      'a missing required key',
      'cancel_model_convert',
      {},
      'invalid args `taskId` for command `cancel_model_convert`: command cancel_model_convert missing required key taskId',
    ],
    [
      'a plug-in command outside the grant',
      'plugin:fs|remove',
      { path: '/tmp/x' },
      'Command plugin:fs|remove not allowed by ACL',
    ],
    [
      'a window change outside the grant',
      'plugin:window|set_size',
      {},
      'Command plugin:window|set_size not allowed by ACL',
    ],
  ];
  for (const [what, cmd, args, message] of rejections) {
    test(`${what} is rejected with its text`, async () => {
      assert.deepEqual(await invokeInPage(app.driver, cmd, args), { ok: false, error: message });
    });
  }

  test("scroll bars are the style sheet's 6 px bars, in both themes", async () => {
    for (const theme of ['dark', 'light']) {
      const gutter = await app.driver.executeScript(
        `
        const root = document.documentElement;
        const was = root.dataset.theme;
        root.dataset.theme = arguments[0];
        const box = document.createElement('div');
        box.style.cssText = 'width:200px;height:100px;overflow:scroll;position:fixed;top:0;left:0';
        box.innerHTML = '<div style="width:400px;height:400px"></div>';
        document.body.appendChild(box);
        const gutter = [box.offsetWidth - box.clientWidth, box.offsetHeight - box.clientHeight];
        box.remove();
        root.dataset.theme = was;
        return gutter;`,
        theme,
      );
      assert.deepEqual(gutter, [6, 6], theme);
    }
  });

  test('the content-security policy blocks inline scripts', async () => {
    // An inline script that is let in runs as it is added; one that is refused is reported.
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      window.__inlineRan = false;
      document.addEventListener('securitypolicyviolation', (e) => done({ ran: window.__inlineRan, refusedBy: e.effectiveDirective }), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      if (window.__inlineRan) done({ ran: true });`);
    assert.equal(outcome.ran, false);
    assert.match(outcome.refusedBy, /^script-src/);
  });
});

describe('local storage survives a restart', () => {
  test('a value written before quitting is there after the next start', async () => {
    assert.equal(await app.driver.executeScript('return localStorage.getItem("e2e-probe")'), null);
    await app.driver.executeScript('localStorage.setItem("e2e-probe", "kept-42")');
    await localStorageWritten(app.driver, app.profile, ['e2e-probe']);
    await app.quit();
    await app.start();
    assert.equal(await app.driver.executeScript('return localStorage.getItem("e2e-probe")'), 'kept-42');
  });
});
