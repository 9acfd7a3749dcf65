import { makeProfile, startApp, waitForHost } from './harness.mjs';
const profile = makeProfile();
const app = await startApp({ profile });
try {
  await waitForHost(app.driver);
  const r = await app.driver.executeAsyncScript(`const done = arguments[0];
    const host = window.__CORVELA_INTERNALS__;
    (async () => {
      await host.invoke('plugin:fs|write_text_file', { path: '/tmp/w/probe/t.txt', data: 'hello', options: {} });
      const v = await host.invoke('plugin:fs|read_file', { path: '/tmp/w/probe/t.txt', options: {} });
      return { t: typeof v, tag: Object.prototype.toString.call(v), ctor: v && v.constructor && v.constructor.name, json: JSON.stringify(v), len: v && v.byteLength, keys: v && Object.keys(v).slice(0,5) };
    })().then(done, e => done({ error: String(e) }));`);
  console.log(r);
} finally { await app.quit(); profile.remove(); }
