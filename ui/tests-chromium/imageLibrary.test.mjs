// The image library in headless Chromium on the scripted host: imported local files show whole in
// the full-screen preview, and a see-through picture keeps its transparency in its thumbnail.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { picturePng } from '../../testing/cloud/lib/png.mjs';
import { startHarness } from './harness.mjs';
import { installScriptedHost } from './scriptedHost.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

/** A PNG drawn in the page: opaque red, its top-left quarter fully see-through. */
const cutoutPngBase64 = (page, side) =>
  page.evaluate(async (n) => {
    const canvas = new OffscreenCanvas(n, n);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#d00';
    ctx.fillRect(0, 0, n, n);
    ctx.clearRect(0, 0, n / 2, n / 2);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  }, side);

/** The type of the picture behind an image element and the alpha of its top-left pixel. */
const thumbnailOf = (img) =>
  img.evaluate(async (el) => {
    const blob = await (await fetch(el.src)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return { type: blob.type, width: bitmap.width, cornerAlpha: ctx.getImageData(1, 1, 1, 1).data[3] };
  });

test('the preview shows the file at its own size; a see-through thumbnail stays PNG at card size', async () => {
  const context = await h.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const host = await installScriptedHost(context);
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    const problems = [];
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    const auth = sessionItem(await signInAtCloud(h.cloud.url, '13700000081'));
    await context.addInitScript((item) => {
      if (sessionStorage.getItem('corvela-seeded')) return;
      localStorage.setItem('halvard-auth', JSON.stringify(item));
      sessionStorage.setItem('corvela-seeded', '1');
    }, auth);
    await page.goto(`${h.origin}/#/assets/images`);
    await page.getByRole('button', { name: '+ 导入' }).waitFor();

    const photo = path.join(host.root, 'photo.png');
    const cutout = path.join(host.root, 'cutout_processed.png');
    await writeFile(photo, picturePng(1200, 800, 7));
    await writeFile(cutout, Buffer.from(await cutoutPngBase64(page, 1000), 'base64'));
    host.answerOpen([photo, cutout]);
    await page.getByRole('button', { name: '+ 导入' }).click();
    await page.getByText('已导入 2 张图片').waitFor();

    const card = (name) => page.getByTestId('image-card').filter({ has: page.getByTitle(name, { exact: true }) });
    const cutoutThumb = card('cutout_processed').getByRole('img');
    await cutoutThumb.waitFor();
    const thumb = await thumbnailOf(cutoutThumb);
    // The thumbnail covers the card's width in device pixels, rounded up to 64, and no more.
    const cardSide = await card('cutout_processed').evaluate(
      (c) => Math.ceil(Math.ceil(c.getBoundingClientRect().width * devicePixelRatio) / 64) * 64,
    );
    assert.ok(cardSide < 1000, `a card ${cardSide} px wide`);
    assert.deepEqual(thumb, { type: 'image/png', width: cardSide, cornerAlpha: 0 });
    // An opaque photo's thumbnail stays small as JPEG.
    assert.equal((await thumbnailOf(card('photo').getByRole('img'))).type, 'image/jpeg');

    await card('photo').getByRole('img').dblclick();
    const preview = page.getByAltText('预览');
    await preview.waitFor();
    await page.waitForFunction(() => document.querySelector('img[alt=预览]')?.complete);
    const natural = await preview.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(natural, [1200, 800]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await host.stop();
  }
});
