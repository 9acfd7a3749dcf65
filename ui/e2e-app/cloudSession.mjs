// A signed-in session in the real window, and the model library store of its page, for the tests
// that need a user: sign-in at the double, the stored sign-in a kept login leaves, the store's state.
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { sessionItem, signInAtCloud as signInWithCode } from '../e2e/session.mjs';
import { waitForHost } from './harness.mjs';

/** Signs `phone` in at the double directly; resolves with the login data. */
export const signInAtCloud = (cloud, phone, smsCode) => signInWithCode(cloud.url, phone, smsCode);

/** Puts a signed-in session into the page's stored sign-in state and reloads, as a kept login does. */
export async function useSession(driver, login) {
  await driver.executeScript(
    'localStorage.setItem("halvard-auth", arguments[0]); location.reload();',
    JSON.stringify(sessionItem(login)),
  );
  await driver.sleep(200);
  await waitForHost(driver);
  // The login page does not leave by itself; the gate of the home route picks up the session.
  await driver.executeScript('location.hash = "#/"');
  // A returning user: the start page's first-start wizard, when it still shows, is skipped as a user
  // would, so that the app stores its whole settings record itself.
  await driver.wait(until.elementLocated(By.css('[data-testid="page:/"]')), 20000);
  const skip = await driver.findElements(By.xpath('//button[normalize-space()="跳过引导"]'));
  if (skip.length) {
    await skip[0].click();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="onboarding"]'))).length === 0,
      10000,
    );
  }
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
    }, 20000)
    .catch(() => assert.fail(`library of ${user} with ${count} models; got ${JSON.stringify(last)}`));
  return last.models;
}
