// A signed-in session in the real window, and the model library store of its page, for the tests
// that need a user: sign-in at the double, the stored sign-in a kept login leaves, the store's state.
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { sessionItem, signInAtCloud as signInWithCode } from '../tests-chromium/session.mjs';
import { appForTests, reloadPage } from './harness.mjs';

/**
 * Signs `phone` in at the double directly (with `smsCode`, or the code the double sent); resolves
 * with the login data.
 */
export const signInAtCloud = (cloud, phone, smsCode) => signInWithCode(cloud.url, phone, smsCode);

/** Puts the double's three sample cubes (srv-3 GLB, srv-2 STL, srv-1 OBJ) into `phone`'s cloud model list. */
export async function seedSampleModels(cloud, phone) {
  const res = await fetch(cloud.url + '/__control/models', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone }),
  });
  assert.equal(res.status, 200);
}

/**
 * The app for the tests of the calling file or suite, with `phone` signed in at the file's cloud
 * double (cloudForTests()) before it starts (`session.login`).
 */
export function signedInAppForTests(cloud, phone) {
  const session = { login: undefined };
  const app = appForTests({
    cloud,
    setup: async () => {
      session.login = await signInAtCloud(cloud, phone);
    },
  });
  return { app, session };
}

/**
 * Stores `login` as the kept sign-in and each of `states` as a store's saved state ({state, version: 0}),
 * reloads, and goes to `route`; with `toolPage` it waits for the tool page to show.
 */
export async function openSignedIn(driver, login, route, states = {}, { toolPage = true } = {}) {
  await reloadPage(
    driver,
    `for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v);
     localStorage.setItem('halvard-auth', arguments[0]);`,
    JSON.stringify(sessionItem(login)),
    Object.fromEntries(Object.entries(states).map(([k, v]) => [k, JSON.stringify({ state: v, version: 0 })])),
  );
  // The login page does not leave by itself; the gate of the route picks up the session.
  await driver.executeScript('location.hash = arguments[0]', '#' + route);
  if (toolPage) await driver.wait(until.elementLocated(By.css('[data-testid="tool-page"]')), 40000);
}

/**
 * Puts a signed-in session into the page's stored sign-in state and reloads, as a kept login does,
 * and opens the start page as a returning user: a first-start wizard is skipped there, as the user
 * did once, so the app's own settings store records it over its defaults.
 */
export async function useSession(driver, login) {
  await reloadPage(driver, 'localStorage.setItem("halvard-auth", arguments[0])', JSON.stringify(sessionItem(login)));
  // The login page does not leave by itself; the gate of the home route picks up the session.
  await driver.executeScript('location.hash = "#/"');
  const wizard = By.css('[data-testid="onboarding"]');
  const dashboard = By.xpath('//h2[normalize-space()="工作流管线"]');
  await driver.wait(
    async () => (await driver.findElements(wizard)).length + (await driver.findElements(dashboard)).length > 0,
    60000,
  );
  const shown = await driver.findElements(wizard);
  if (shown.length === 0) return;
  await shown[0].findElement(By.xpath('.//button[normalize-space()="跳过引导"]')).click();
  await driver.wait(until.stalenessOf(shown[0]), 5000);
}

/** The model library store of the running page (the same module instance the app uses). */
export async function library(driver) {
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

export const models = (driver) =>
  driver.executeScript(
    'const s = window.__modelLibrary.getState(); return { user: s.currentUserId, loading: s.loading, models: s.models.map((m) => ({ id: m.id, localPath: m.localPath, source: m.source, remoteUrl: m.remoteUrl ?? null })) };',
  );

export async function waitForModels(driver, user, count) {
  let last;
  await driver
    .wait(async () => {
      last = await models(driver);
      return last.user === user && !last.loading && last.models.length === count;
    }, 60000)
    .catch(() => assert.fail(`library of ${user} with ${count} models; got ${JSON.stringify(last)}`));
  return last.models;
}
