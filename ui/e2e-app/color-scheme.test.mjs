// The desktop's light or dark choice reaches the page's prefers-color-scheme: from the desktop
// portal on the session bus (a stand-in on the test's own bus), followed while the app runs, and
// from GTK's own prefer-dark setting where no portal answers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { appForTests, buildDir, makeProfile } from './harness.mjs';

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
  const env = {};

  before(async () => {
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    env.DBUS_SESSION_BUS_ADDRESS = await lineReader(bus)();
    portal = spawn(path.join(buildDir, 'testing', 'desktop_portal', 'desktop_portal'), ['1'], {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    portal.nextLine = lineReader(portal);
    assert.equal(await portal.nextLine(), 'ready');
  });
  const app = appForTests({ env });
  after(() => {
    portal?.kill();
    bus?.kill();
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
  const runtime = mkdtempSync(path.join(os.tmpdir(), 'corvela-runtime-'));
  mkdirSync(path.join(profile.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  writeFileSync(
    path.join(profile.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'),
    '[Settings]\ngtk-application-prefer-dark-theme=1\n',
  );
  const app = appForTests({ profile, env: { DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: runtime } });
  after(() => rmSync(runtime, { recursive: true, force: true }));

  test('the page prefers dark', async () => {
    await waitForScheme(app.driver, true, 'settings.ini prefers dark');
  });
});
