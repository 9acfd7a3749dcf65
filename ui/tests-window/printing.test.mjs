// Slicing and LAN printing in the real window with the real bridge: a 20 mm cube sliced by
// PrusaSlicer, its G-code checked, uploaded over FTPS and started over MQTT on a printer rig on the
// loopback; the access code kept by the host only; a changed printer certificate refused until
// trusted again.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { sessionItem, signInAtCloud } from '../tests-chromium/session.mjs';
import { startWindowManager } from './desktop.mjs';
import { playPrinter } from './fakePrinter.mjs';
import { appForTests, cloudForTests, makeProfile, repoRoot, reloadPage } from './harness.mjs';
import { cubeTriangles, writeStl } from './meshFixtures.mjs';

const SMS_CODE = '864200';
const cloud = cloudForTests({ smsCode: SMS_CODE });
const CODE = '27182818';
const SERIAL = '01S00TEST0000001';
const RIG = path.join(repoRoot, 'testing', 'printer_rig', 'rig.py');

const hasTool = (name) => {
  try {
    execFileSync('which', [name], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const missing = ['openbox', 'xdotool', 'prusa-slicer', 'mosquitto'].filter(
  (t) => !hasTool(t) && !existsSync('/usr/sbin/' + t),
);
const xdotool = (...args) => execFileSync('xdotool', args, { timeout: 5000 }).toString().trim();

/**
 * The printer rig on loopback ports: `ports` ({ftps, mqtt}) where a printer that restarts comes back,
 * or free ones of its own without; resolves with its facts and a stop().
 */
async function startRig(dir, ports, { newCert = false } = {}) {
  const args = [RIG, '--dir', dir, '--code', CODE, '--serial', SERIAL];
  if (ports) args.push('--ftps-port', String(ports.ftps), '--mqtt-port', String(ports.mqtt));
  if (newCert) args.push('--new-cert');
  const child = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    child.once('exit', (code) => reject(new Error('the printer rig ended: ' + code)));
  });
  return {
    ...JSON.parse(line),
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}

describe(
  'slicing and LAN printing in the real window',
  { skip: missing.length > 0 && 'needs ' + missing.join(', ') },
  () => {
    const profile = makeProfile();
    let login;
    let wm;
    let mainWindowId;
    // The printer, on the loopback from the start until the suite ends, and restarted on its ports as
    // a real printer is: ports found free and handed to it minutes later could be taken meanwhile.
    const rigDir = path.join(profile.dir, 'rig');
    let rig;
    let ports;
    const app = appForTests({
      profile,
      cloud,
      env: { CORVELA_LOG: 'trace' },
      setup: async () => {
        wm = await startWindowManager();
        login = await signInAtCloud(cloud.url, '13822220031', SMS_CODE);
        mkdirSync(rigDir, { recursive: true });
        rig = await startRig(rigDir);
        ports = { ftps: rig.ftps_port, mqtt: rig.mqtt_port };
      },
      ready: async (driver) => {
        await driver.wait(
          async () => (await driver.findElements(By.css('[data-testid=window-controls] button'))).length === 3,
          60000,
        );
        mainWindowId = xdotool('getactivewindow');
      },
      teardown: async () => {
        await rig?.stop();
        wm?.kill();
      },
    });
    /** Stops the printer and starts it again on the same ports. */
    async function restartRig(options) {
      const stopping = rig;
      rig = undefined;
      await stopping.stop();
      rig = await startRig(rigDir, ports, options);
    }

    const button = (text) => app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`));
    async function press(element) {
      await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
      await element.click();
    }
    const textOf = (testId) =>
      app.driver.executeScript(
        'return document.querySelector(`[data-testid="${arguments[0]}"]`)?.innerText ?? ""',
        testId,
      );
    const waitForText = (testId, pattern, ms = 60000) =>
      app.driver
        .wait(async () => pattern.test(await textOf(testId)), ms)
        .catch(async () => assert.fail(`${testId}: ${JSON.stringify(await textOf(testId))} does not match ${pattern}`));
    async function waitForDialog() {
      await app.driver.wait(
        async () => {
          try {
            return xdotool('getactivewindow') !== mainWindowId;
          } catch {
            return false;
          }
        },
        10000,
        'no dialog took the focus',
      );
      await app.driver.sleep(400);
    }
    const stored = async (key) => app.driver.executeScript('return localStorage.getItem(arguments[0])', key);

    test(
      'a 20 mm cube sliced, checked, uploaded and started; the code kept by the host alone',
      { timeout: 240000 },
      async () => {
        const { driver } = app;
        const cube = path.join(profile.dir, 'cube.stl');
        writeStl(cube, cubeTriangles(20));
        // Signed in, with the rig's ports for the printer (a real printer has fixed ones).
        await reloadPage(
          driver,
          `localStorage.setItem('halvard-auth', arguments[0]);
           localStorage.setItem('halvard-bambu', arguments[1]);`,
          JSON.stringify(sessionItem(login)),
          JSON.stringify({
            state: {
              printer: {
                name: '',
                ip: '127.0.0.1',
                serial: SERIAL,
                accessCode: '',
                tlsPins: {},
                ftpsPort: ports.ftps,
                mqttPort: ports.mqtt,
              },
            },
            version: 0,
          }),
        );
        await driver.executeScript('location.hash = "#/printing/slice"');
        await driver.wait(until.elementLocated(By.css('[data-testid="tool-page"]')), 40000);

        // The model through the real file dialog.
        await press(await button('选择文件'));
        await waitForDialog();
        xdotool('key', 'ctrl+l');
        xdotool('type', '--delay', '20', cube);
        // The location field completes as it is typed; let it settle before the path is taken.
        await driver.sleep(500);
        xdotool('key', 'Return');
        await driver.wait(
          async () => (await textOf('tool-model-name')) === 'cube',
          40000,
          'the chosen model did not arrive',
        );

        await press(
          await driver.findElement(By.xpath('//*[@role="switch"][@id=//label[normalize-space()="真实切片"]/@for]')),
        );
        await press(await button('真实切片'));
        await waitForText('slice-result', /100\s*层数/, 120000);
        assert.match(await textOf('slice-result'), /\d+ min\s*耗时/);
        const gcode = await textOf('slice-output');
        assert.ok(existsSync(gcode), gcode);

        await driver.executeScript('location.hash = "#/printing/bambu"');
        await driver.wait(
          async () => (await textOf('tool-model-name')) === path.basename(gcode),
          60000,
          'the sliced file was not prefilled',
        );
        assert.equal(await textOf('printer-configured'), '未配置');

        await press(await driver.findElement(By.css('input[aria-label="Access Code"]')));
        await driver.findElement(By.css('input[aria-label="Access Code"]')).sendKeys(CODE);
        await press(await driver.findElement(By.css('input[aria-label="名称（可选）"]')));
        await driver.wait(async () => (await textOf('printer-configured')) === '已配置', 10000);

        await press(await button('① dry-run 校验'));
        await waitForText('send-result', /dry-run[\s\S]*层标记 ✓\s*挤出指令 ✓/);

        await press(await button('② 上传到打印机'));
        await waitForText('send-result', /已上传/);
        assert.deepEqual(readFileSync(path.join(rig.root, path.basename(gcode))), readFileSync(gcode));

        const printer = await playPrinter({ port: rig.mqtt_port, serial: SERIAL, code: CODE });
        try {
          await press(await button('③ 启动打印'));
          await press(await button('确认启动'));
          await waitForText('send-result', /已启动/);
          assert.equal(printer.requests.at(-1)?.print?.command, 'gcode_file');
        } finally {
          printer.close();
        }
        const bambu = JSON.parse(await stored('halvard-bambu'));
        assert.equal(bambu.state.printer.accessCode, '');
        assert.equal(bambu.state.printer.tlsPins.ftps, rig.ftps_sha256);
        assert.ok(!JSON.stringify(bambu).includes(CODE));

        // The printer comes back with another certificate: refused until the pin is cleared.
        await restartRig({ newCert: true });
        await press(await button('② 上传到打印机'));
        await waitForText('tool-error', /证书/);
        await press(await button('重新信任证书'));
        await waitForDialog();
        xdotool('key', 'Return');
        await driver.wait(async () => (await textOf('tool-error')) === '', 10000);
        await press(await button('② 上传到打印机'));
        await waitForText('send-result', /已上传/);
        assert.equal(JSON.parse(await stored('halvard-bambu')).state.printer.tlsPins.ftps, rig.ftps_sha256);
        assert.ok(app.log().length > 0, 'the app logged at trace level');
        assert.ok(!app.log().includes(CODE), 'the access code is in the log');
      },
    );

    test('a new printer address is asked about, and "取消" sends the code nowhere', { timeout: 120000 }, async () => {
      const { driver } = app;
      // The printer of the first test, still trusted, still running; its journal counts every login.
      const journal = path.join(rigDir, 'ftp.log');
      const logins = () =>
        existsSync(journal)
          ? readFileSync(journal, 'utf8')
              .split('\n')
              .filter((l) => l.includes('"login"')).length
          : 0;
      const before = logins();
      // The same printer under another name of this machine: the code was kept for 127.0.0.1.
      const ip = await driver.findElement(By.css('input[aria-label="IP 地址"]'));
      await press(ip);
      xdotool('key', 'ctrl+a');
      xdotool('type', '--delay', '20', 'localhost');
      await driver.wait(async () => (await ip.getAttribute('value')) === 'localhost', 5000);
      await press(await button('② 上传到打印机'));
      await waitForDialog();
      xdotool('key', 'Escape');
      await waitForText('tool-error', /^打印机地址已变更，请确认后再发送访问码\s*$/, 60000);
      assert.equal(logins(), before, 'the printer saw a login');
    });
  },
);
