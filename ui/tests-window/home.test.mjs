// The start page in the real window: the first-start wizard under the title bar, then the dashboard
// with the double's balance and the engine line the host detects, ready with the bridge beside the
// program and unavailable in a copy of the program without it; the title bar's badge of a generating
// order, still where the window is drawn on the CPU.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { sessionItem } from '../tests-chromium/session.mjs';
import { signInAtCloud, useSession } from './cloudSession.mjs';
import { hasRenderNode } from './desktop.mjs';
import {
  FILES_PORT,
  appBinary,
  appForTests,
  cloudForTests,
  makeProfile,
  startApp,
  reloadPage,
  waitForHost,
} from './harness.mjs';

const SMS_CODE = '135790';
const cloud = cloudForTests({ filesPort: FILES_PORT, smsCode: SMS_CODE });
let lonelyDir;

const app = appForTests({
  cloud,
  setup: async () => {
    // The program alone in a folder: no bridge where the host looks for it.
    lonelyDir = mkdtempSync(path.join(tmpdir(), 'corvela-no-bridge-'));
    copyFileSync(appBinary, path.join(lonelyDir, 'corvela'));
  },
  teardown: async () => {
    if (lonelyDir) rmSync(lonelyDir, { recursive: true, force: true });
  },
});

const byText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const footer = By.css('[data-testid="engine-footer"]');

/** Signs `phone` in as a first start of the app would find it: a kept login, no settings yet. */
async function firstStart(driver, phone) {
  const login = await signInAtCloud(cloud, phone, SMS_CODE);
  await reloadPage(
    driver,
    'localStorage.setItem("halvard-auth", arguments[0]); localStorage.removeItem("halvard-settings")',
    JSON.stringify(sessionItem(login)),
  );
  await driver.executeScript('location.hash = "#/"');
}

/** The footer's text and the colour class of its dot once the host's detection has answered. */
async function engineLine(driver) {
  const line = await driver.wait(until.elementLocated(footer), 60000);
  await driver.wait(async () => (await line.getText()) !== '检测中…', 60000);
  const dot = await line.findElement(By.css('span'));
  return [await line.getText(), (await dot.getAttribute('class')).match(/bg-(green|red|gray)-500/)?.[1]];
}

test(
  'a first start: the wizard lies under the title bar, then the dashboard shows the balance and a ready engine',
  { timeout: 120_000 },
  async () => {
    const { driver } = app;
    cloud.state.userFor('13822220001').goldBalance = 1234;
    await firstStart(driver, '13822220001');
    const wizard = await driver.wait(until.elementLocated(By.css('[data-testid="onboarding"]')), 60000);
    // The title bar's window buttons stay above the wizard's layer and can be reached.
    const onTop = await driver.executeScript(`
    const button = document.querySelector('[aria-label="最大化"], [aria-label="还原"]');
    const r = button.getBoundingClientRect();
    return button.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`);
    assert.equal(onTop, true);
    await wizard.findElement(By.xpath('.//button[normalize-space()="跳过引导"]')).click();
    await driver.wait(until.stalenessOf(wizard), 5000);

    await driver.wait(until.elementLocated(byText('工作流管线')), 10000);
    await driver.wait(
      // The web view's own locale decides the digit grouping.
      async () => /1,?234/.test(await driver.findElement(By.css('[data-testid="figure-金币余额"]')).getText()),
      10000,
    );
    assert.deepEqual(await engineLine(driver), ['本地引擎就绪', 'green']);
  },
);

test(
  'without the bridge beside the program the footer says the engine is unavailable',
  { timeout: 120_000 },
  async () => {
    const profile = makeProfile();
    const lonely = await startApp({ profile, binary: path.join(lonelyDir, 'corvela') });
    try {
      await waitForHost(lonely.driver);
      await firstStart(lonely.driver, '13822220002');
      const skip = await lonely.driver.wait(until.elementLocated(byText('跳过引导')), 60000);
      await skip.click();
      assert.deepEqual(await engineLine(lonely.driver), ['本地引擎不可用', 'red']);
    } finally {
      await lonely.quit();
      profile.remove();
    }
  },
);

test(
  'the page learns whether it is drawn on the CPU; there the badge of a generating order stands still, on a GPU it pulses',
  { timeout: 120_000 },
  async () => {
    const { driver } = app;
    const phone = '13822220003';
    const login = await signInAtCloud(cloud, phone, SMS_CODE);
    cloud.state.userFor(phone).tasks = [
      {
        id: 900001,
        orderNo: 'AI202600900001',
        taskType: 4,
        bizType: 'text-to-image',
        status: 1,
        costGold: 4,
        taskParams: JSON.stringify({ prompt: '一只橘猫手办' }),
        createdAt: new Date().toISOString(),
      },
    ];
    await useSession(driver, login);
    const badge = await driver.wait(until.elementLocated(By.css('[data-testid="generating-badge"]')), 60000);
    const looks = [];
    for (let i = 0; i < 6; i++) {
      looks.push(
        await driver.executeScript(
          `const badge = arguments[0];
           const style = getComputedStyle(badge);
           return { cpu: window.__CORVELA_CPU_PAINTING__ ?? null, animation: style.animationName,
                    running: badge.getAnimations().length, opacity: style.opacity, transform: style.transform };`,
          badge,
        ),
      );
      await new Promise((r) => setTimeout(r, 300));
    }
    if (hasRenderNode()) {
      assert.equal(looks[0].cpu, null);
      assert.equal(looks[0].animation, 'order-pulse');
      assert.ok(looks[0].running > 0);
    } else {
      // No frame for it to draw: one look throughout, and no animation running.
      assert.deepEqual(
        looks,
        Array(6).fill({ cpu: true, animation: 'none', running: 0, opacity: '1', transform: 'none' }),
      );
    }
  },
);
