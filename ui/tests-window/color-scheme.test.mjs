// The desktop's light or dark choice reaches the page's prefers-color-scheme: from the desktop
// portal on the session bus (a stand-in on the test's own bus), followed while the app runs, and
// from GTK's own prefer-dark setting where no portal answers. The page's selection lists are its
// own, in either theme, not the toolkit's boxes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { contrastProblemsInPage } from '../tests-chromium/contrast.mjs';
import { ROUTES } from '../tests-chromium/routes.mjs';
import { settingsState } from '../tests-chromium/session.mjs';
import { openSignedIn, signedInAppForTests } from './cloudSession.mjs';
import { appForTests, buildDir, cloudForTests, makeProfile } from './harness.mjs';

const cloud = cloudForTests();

const prefersDark = (driver) => driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches');

async function waitForScheme(driver, dark, what) {
  await driver.wait(async () => (await prefersDark(driver)) === dark, 10000, `${what}: not ${dark ? 'dark' : 'light'}`);
}

// Lines of a child's standard output, one promise per awaited line.
function lineReader(child) {
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line);
    else lines.push(line);
  });
  return () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)));
}

describe('with a desktop portal on the session bus', () => {
  let bus;
  let portal;
  const app = appForTests({
    setup: async () => {
      bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      const env = { DBUS_SESSION_BUS_ADDRESS: await lineReader(bus)() };
      portal = spawn(path.join(buildDir, 'testing', 'desktop_portal', 'desktop_portal'), ['1'], {
        env: { ...process.env, ...env },
        stdio: ['pipe', 'pipe', 'inherit'],
      });
      portal.nextLine = lineReader(portal);
      assert.equal(await portal.nextLine(), 'ready');
      return env;
    },
    env: (made) => made,
    teardown: () => {
      portal?.kill();
      bus?.kill();
    },
  });

  test("the page starts with the portal's choice and follows each change", async () => {
    await waitForScheme(app.driver, true, 'at start the portal prefers dark');
    for (const [value, dark, what] of [
      ['2', false, 'the portal now prefers light'],
      ['1', true, 'the portal prefers dark again'],
    ]) {
      portal.stdin.write(value + '\n');
      assert.equal(await portal.nextLine(), `changed ${value}`);
      await waitForScheme(app.driver, dark, what);
    }
  });
});

describe("without a portal GTK's own prefer-dark setting holds", () => {
  const profile = makeProfile();
  mkdirSync(path.join(profile.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  writeFileSync(
    path.join(profile.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'),
    '[Settings]\ngtk-application-prefer-dark-theme=1\n',
  );
  const app = appForTests({
    profile,
    setup: () => ({ runtime: mkdtempSync(path.join(os.tmpdir(), 'corvela-runtime-')) }),
    env: ({ runtime }) => ({ DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: runtime }),
    teardown: (made) => made && rmSync(made.runtime, { recursive: true, force: true }),
  });

  test('the page prefers dark', async () => {
    await waitForScheme(app.driver, true, 'settings.ini prefers dark');
  });
});

describe('selection lists', () => {
  const { app, session } = signedInAppForTests(cloud, '13600136000');

  for (const [theme, normal] of [
    ['dark', 3],
    ['light', 4.5],
  ]) {
    test(`every selection list is drawn by the page and reads in the ${theme} theme`, async () => {
      const { driver } = app;
      await openSignedIn(
        driver,
        session.login,
        '/',
        { 'halvard-settings': settingsState(theme, 'pro') },
        { toolPage: false },
      );
      let seen = 0;
      const failures = [];
      for (const route of ROUTES) {
        await driver.executeScript('location.hash = arguments[0]', '#' + route).catch((e) => {
          throw new Error(`${route}: ${e.name} ${e.message}\n${app.log().slice(-2000)}`);
        });
        await driver.wait(until.elementLocated(By.css(`[data-testid="page:${route}"]`)), 60000);
        const found = await driver.executeScript(
          `const selects = [...document.querySelectorAll('select')];
           return {
             count: selects.length,
             native: selects.filter((s) => getComputedStyle(s).appearance !== 'none').map((s) => s.outerHTML.slice(0, 80)),
             low: (${contrastProblemsInPage})(arguments[0]),
           };`,
          { normal, large: 3, controls: 'select' },
        );
        seen += found.count;
        for (const line of [...found.native.map((n) => 'drawn by the toolkit: ' + n), ...found.low])
          failures.push(`${route} ${line}`);
      }
      assert.ok(seen >= 5, `only ${seen} selection lists met`);
      assert.deepEqual(failures, []);
    });
  }
});
