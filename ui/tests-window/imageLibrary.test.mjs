// The image library and the cache in the real window, as a user meets them: photos imported through
// the GTK file chooser get thumbnails at the card's size, a Chinese search finds part of a name, a tag
// survives a reload, a deletion answered "Cancel" in the native confirmation keeps the image and
// "OK" removes it; clearing the cache empties the updater's downloads and leftovers and leaves the
// library's files alone. Dialogs are answered with key presses through xdotool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { appForTests, cloudForTests, makeProfile } from './harness.mjs';
import { signInAtCloud, useSession } from './cloudSession.mjs';
import {
  answerFileChooser,
  hasTool,
  mainWindowOf,
  startWindowManager,
  waitForDialog,
  waitForMainWindow,
  xdotool,
} from './desktop.mjs';

const canDriveWindows = ['openbox', 'xdotool', 'xclip', 'convert'].every(hasTool);
const SMS_CODE = '135790';
const cloud = cloudForTests({ smsCode: SMS_CODE });

describe(
  'image library in the real window',
  { skip: !canDriveWindows && 'needs openbox, xdotool, xclip and convert' },
  () => {
    const profile = makeProfile();
    const photos = path.join(profile.dir, 'photos');
    const cat = path.join(photos, '猫咪照片.jpg');
    const dog = path.join(photos, 'dog.jpg');
    const cacheDir = path.join(profile.env.XDG_CACHE_HOME, 'com.corvela.halvard');
    let wm;
    let mainWindowId;

    const app = appForTests({
      profile,
      cloud,
      setup: async () => {
        mkdirSync(photos, { recursive: true });
        execFileSync('convert', ['-size', '1600x1200', 'gradient:orange-purple', cat]);
        execFileSync('convert', ['-size', '1200x1600', 'gradient:teal-navy', dog]);
        wm = await startWindowManager();
      },
      ready: async (driver) => {
        mainWindowId = await mainWindowOf(driver);
      },
      teardown: () => wm?.kill(),
    });

    const dialogShown = () => waitForDialog(app.driver, mainWindowId);
    const backToMain = () => waitForMainWindow(app.driver, mainWindowId, 10000);

    // Clicks the button once it is there; a page that re-renders meanwhile is looked up again.
    const click = (text, within = "//*[@id='root']") =>
      app.driver.wait(
        async () => {
          try {
            await app.driver.findElement(By.xpath(`${within}//button[normalize-space()='${text}']`)).click();
            return true;
          } catch {
            return false;
          }
        },
        10000,
        `no button ${text}`,
      );
    // What the page shows is read in one script: cards and toasts come and go while it is read, and an
    // element found in one command may be gone by the next.
    const cardCount = () =>
      app.driver.executeScript(`return document.querySelectorAll('[data-testid=image-card]').length;`);
    const countLine = async () =>
      (await app.driver.findElement(By.xpath("//p[starts-with(normalize-space(), '共 ')]")).getText()).trim();
    // The toast list is there only while a toast shows.
    const toasts = () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=toasts]')].map((t) => t.innerText).join('\\n');`,
      );
    const thumbnails = () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=image-card] img')].map((i) => ({
         name: i.alt, blob: i.src.startsWith('blob:'), width: i.naturalWidth, height: i.naturalHeight }));`,
      );

    // Types into a field the way React sees it; WebDriver's key events carry no Chinese characters.
    const fill = (placeholder, text) =>
      app.driver.executeScript(
        `const [placeholder, text] = arguments;
       const input = document.querySelector('input[placeholder="' + placeholder + '"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
        placeholder,
        text,
      );

    // A card's picture takes the place of its stand-in when it arrives; a press on the stand-in and a
    // release on the picture make no click. So the first card is clicked once every card shows its
    // picture, as the user sees them, and its details panel is awaited.
    async function openFirstCard() {
      await app.driver.wait(
        async () => {
          const shown = await thumbnails();
          return shown.length > 0 && shown.length === (await cardCount()) && shown.every((t) => t.blob && t.width > 0);
        },
        10000,
        'the cards show no pictures',
      );
      await app.driver.findElement(By.css('[data-testid=image-card]')).click();
      return app.driver.wait(until.elementLocated(By.css('aside h2')), 5000, 'no details panel');
    }

    async function importThroughChooser(file) {
      await click('+ 导入');
      await dialogShown();
      await answerFileChooser(app.driver, file);
      await backToMain();
    }

    test('imported photos show thumbnails at the card size and are found by part of a Chinese name', async () => {
      await useSession(app.driver, await signInAtCloud(cloud, '13811117001', SMS_CODE));
      await app.driver.executeScript('location.hash = "#/assets/images"');
      await importThroughChooser(cat);
      await app.driver.wait(async () => (await toasts()).includes('已导入 1 张图片'), 10000, 'no import toast');
      await importThroughChooser(dog);
      await app.driver.wait(async () => (await cardCount()) === 2, 10000, 'not two cards');
      await app.driver.wait(
        async () => {
          const shown = await thumbnails();
          return shown.length === 2 && shown.every((t) => t.blob && t.width > 0);
        },
        10000,
        'not two thumbnails',
      );
      // The card's width in device pixels, rounded up to 64, is the longer side of each.
      const side = await app.driver.executeScript(
        `const card = document.querySelector('[data-testid=image-card]');
         return Math.ceil(Math.ceil(card.getBoundingClientRect().width * devicePixelRatio) / 64) * 64;`,
      );
      const byName = Object.fromEntries((await thumbnails()).map((t) => [t.name, [t.width, t.height]]));
      assert.deepEqual(byName, { 猫咪照片: [side, (side * 3) / 4], dog: [(side * 3) / 4, side] });

      // The search is asked of the database once typing pauses.
      const countBecomes = (text) => app.driver.wait(async () => (await countLine()) === text, 10000, `not "${text}"`);
      await fill('搜索图片…', '咪照');
      await countBecomes('共 1 张图片');
      await fill('搜索图片…', '');
      await countBecomes('共 2 张图片');
    });

    test('a tag added in the details panel is still there after a reload', async () => {
      await openFirstCard();
      await click('+ 添加', '//aside');
      await app.driver.wait(until.elementLocated(By.css('input[placeholder="输入标签名"]')), 5000);
      await fill('输入标签名', '宠物');
      await click('添加');
      await app.driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='#宠物']")), 5000);

      await app.driver.navigate().refresh();
      await app.driver.wait(async () => (await cardCount()) === 2, 60000);
      const tagged = await app.driver.findElements(By.xpath("//button[normalize-space()='#宠物']"));
      assert.equal(tagged.length, 1, 'the tag bar lists the tag after the reload');
    });

    test('a deletion cancelled in the confirmation keeps the image; confirmed, it goes and the file stays', async () => {
      const name = await (await openFirstCard()).getText();
      await click('删除', '//aside');
      await dialogShown();
      xdotool('key', 'Escape');
      await backToMain();
      await app.driver.sleep(300);
      assert.equal(await cardCount(), 2);
      assert.equal((await toasts()).includes('已删除'), false);

      await click('删除', '//aside');
      await dialogShown();
      xdotool('key', 'Return');
      await backToMain();
      await app.driver.wait(async () => (await cardCount()) === 1, 5000);
      await app.driver.wait(async () => (await toasts()).includes('已删除'), 5000);
      assert.ok(existsSync(name === 'dog' ? dog : cat), 'the photo itself is not deleted');
    });

    test('clearing the cache empties the updater downloads and leftovers, and keeps the library files', async () => {
      mkdirSync(path.join(cacheDir, 'updates'), { recursive: true });
      writeFileSync(path.join(cacheDir, 'updates', 'corvela-0.2.0.tar.gz'), Buffer.alloc(300 * 1024, 1));
      writeFileSync(path.join(cacheDir, 'model.glb.part'), Buffer.alloc(1024, 2));
      await app.driver.executeScript('location.hash = "#/profile/settings"');
      await click('清除');
      await dialogShown();
      xdotool('key', 'Return');
      await backToMain();
      await app.driver.wait(async () => (await toasts()).includes('缓存已清除'), 10000);
      assert.equal(existsSync(path.join(cacheDir, 'updates', 'corvela-0.2.0.tar.gz')), false);
      assert.equal(existsSync(path.join(cacheDir, 'model.glb.part')), false);
      assert.ok(existsSync(cat) && existsSync(dog), 'the photos stay');
      assert.ok(
        existsSync(path.join(profile.env.XDG_CONFIG_HOME, 'com.corvela.halvard', 'halvard.db')),
        'the database stays',
      );
      await app.driver.executeScript('location.hash = "#/assets/images"');
      await app.driver.wait(async () => (await cardCount()) === 1, 10000);
    });
  },
);
