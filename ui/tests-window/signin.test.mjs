// Sign-in in the real window: every cloud call goes through the host's http_request to the local
// cloud double at the origin the app was built for.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { appForTests, cloudForTests } from './harness.mjs';

const PHONE = '13800138000';
const SMS_CODE = '246810';
const cloud = cloudForTests({ smsCode: SMS_CODE });

const app = appForTests({ cloud });

const byLabel = (label) => By.css(`[aria-label="${label}"], input[placeholder="${label}"]`);

test('a user signs in with the SMS code and lands in the frame with its title bar', async () => {
  const { driver } = app;
  await driver.wait(until.elementLocated(byLabel('手机号')), 60000);
  await driver.findElement(byLabel('手机号')).sendKeys(PHONE);
  await driver.findElement(By.xpath('//button[normalize-space()="获取验证码"]')).click();
  await driver.wait(async () => {
    const r = await fetch(`${cloud.url}/__control/sms?phone=${PHONE}`);
    return r.ok && (await r.json()).data?.code === SMS_CODE;
  }, 10000);
  await driver.findElement(byLabel('验证码')).sendKeys(SMS_CODE);
  await driver.findElement(By.css('input[type="checkbox"]')).click();
  await driver.findElement(By.xpath('//button[normalize-space()="登录"]')).click();

  let titleBar;
  try {
    titleBar = await driver.wait(until.elementLocated(By.css('[data-testid="title-bar"]')), 60000);
  } catch (e) {
    const { writeFileSync } = await import('node:fs');
    writeFileSync('/tmp/signin-fail.png', Buffer.from(await driver.takeScreenshot(), 'base64'));
    throw e;
  }
  await driver.wait(until.elementLocated(By.css('[data-testid="sidebar"]')), 10000);
  for (const name of ['最小化', '最大化', '关闭']) {
    const buttons = await titleBar.findElements(By.css(`button[aria-label="${name}"]`));
    assert.equal(buttons.length, 1, `window button ${name}`);
  }
  assert.equal(await driver.executeScript('return location.hash'), '#/');

  // The calls really went through the host: the double saw the bearer token on the account call.
  const requests = (await (await fetch(`${cloud.url}/__control/requests`)).json()).data;
  assert.ok(
    requests.some((r) => r.path.startsWith('/api/user/auth')),
    'the sign-in reached the cloud double',
  );
  const signedCalls = requests.filter((r) => r.path.startsWith('/api/mine') || r.path.startsWith('/api/tasks'));
  assert.ok(signedCalls.length > 0, 'account or order calls followed the sign-in');
  for (const r of signedCalls) assert.match(r.authorization ?? '', /^Bearer \S+/, r.path);
});
