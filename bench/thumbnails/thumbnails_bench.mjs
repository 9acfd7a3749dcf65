// Library thumbnails of twelve-megapixel photos: the image library page of the app's window
// against a bare WebKitGTK page (MiniBrowser) that fetches the same files from a loopback server and
// scales them with canvas steps. Prints the time until all thumbnails show and the peak resident
// memory of each process tree (program + web processes), then the ratios app / bare with their goals.
//   node bench/thumbnails/thumbnails_bench.mjs <build dir> [--photos N | N]
// The default count keeps a run within ten minutes. Needs an X display (run.sh starts one),
// <build dir>/corvela and MiniBrowser.
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = path.join(root, 'ui');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const DEFAULT_PHOTOS = 80;
const photosArg = (() => {
  const args = process.argv.slice(3);
  const flag = args.indexOf('--photos');
  return flag >= 0 ? args[flag + 1] : args[0];
})();
const COUNT = Number(photosArg ?? DEFAULT_PHOTOS);
if (!Number.isInteger(COUNT) || COUNT < 1) {
  console.error(`photo count must be a whole number above 0, not ${photosArg}`);
  process.exit(2);
}
// The goals, app / bare: peak memory at most 1.3 times, and no slower than 0.88 times the time.
const MEMORY_GOAL = 1.3;
const TIME_GOAL = 0.88;
const WIDTH = 4000;
const HEIGHT = 3000;
const THUMBNAIL_SIDE = 512;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
process.env.CORVELA_BUILD_DIR = buildDir;

const fromUi = (m) => import(pathToFileURL(createRequire(path.join(ui, 'package.json')).resolve(m)).href);
const { Builder } = await fromUi('selenium-webdriver');
const harness = await import(pathToFileURL(path.join(ui, 'tests-window', 'harness.mjs')).href);
const { sessionItem, signInAtCloud } = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'session.mjs')).href);
const { treeRssKiB } = await import(pathToFileURL(path.join(root, 'bench', 'common', 'processTree.mjs')).href);
const { startCloud } = await import(pathToFileURL(path.join(root, 'testing', 'cloud', 'server.mjs')).href);

// ---- the photos: a few distinct 12 MP JPEGs drawn by headless Chromium, copied with a unique tail
// after the end-of-image marker so that no two files are the same bytes.
async function makePhotos(dir) {
  const playwright = await fromUi('playwright-core');
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const { CHROMIUM_ARGS } = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'chromium.mjs')).href);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
    timeout: 30_000,
  });
  const bases = [];
  try {
    const page = await browser.newPage();
    for (let seed = 1; seed <= 4; seed++) {
      const b64 = await page.evaluate(
        async ([w, h, seed]) => {
          const canvas = new OffscreenCanvas(w, h);
          const ctx = canvas.getContext('2d');
          const g = ctx.createLinearGradient(0, 0, w, h);
          g.addColorStop(0, `hsl(${seed * 80}, 60%, 40%)`);
          g.addColorStop(1, `hsl(${seed * 80 + 120}, 70%, 60%)`);
          ctx.fillStyle = g;
          ctx.fillRect(0, 0, w, h);
          // Noise, so that the JPEG is as heavy as a photo's.
          const tile = ctx.createImageData(256, 256);
          for (let i = 0; i < tile.data.length; i++) tile.data[i] = i % 4 === 3 ? 255 : (Math.random() * 90) | 0;
          ctx.globalCompositeOperation = 'overlay';
          const noise = new OffscreenCanvas(256, 256);
          noise.getContext('2d').putImageData(tile, 0, 0);
          ctx.fillStyle = ctx.createPattern(noise, 'repeat');
          ctx.fillRect(0, 0, w, h);
          const blob = await canvas.convertToBlob({
            type: 'image/jpeg',
            quality: 0.9,
          });
          const bytes = new Uint8Array(await blob.arrayBuffer());
          let s = '';
          for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return btoa(s);
        },
        [WIDTH, HEIGHT, seed],
      );
      bases.push(Buffer.from(b64, 'base64'));
    }
  } finally {
    await browser.close();
  }
  const files = [];
  for (let i = 0; i < COUNT; i++) {
    const file = path.join(dir, `photo-${String(i + 1).padStart(3, '0')}.jpg`);
    writeFileSync(file, Buffer.concat([bases[i % bases.length], Buffer.from(`photo ${i}`)]));
    files.push(file);
  }
  return files;
}

// ---- memory of a process tree, sampled while a run goes on
function pidOf(binary) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) return Number(entry);
    } catch {}
  }
  throw new Error(`no running ${binary}`);
}

/** Runs `work` while sampling the tree of `pid` every 100 ms; resolves with {ms, peakMiB}. */
async function measured(pid, work) {
  let peak = treeRssKiB(pid);
  const sampler = setInterval(() => (peak = Math.max(peak, treeRssKiB(pid))), 100);
  const t0 = performance.now();
  try {
    await work();
    return {
      ms: performance.now() - t0,
      peakMiB: Math.max(peak, treeRssKiB(pid)) / 1024,
    };
  } finally {
    clearInterval(sampler);
  }
}

const thumbnailsShown = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('img[src^="blob:"]')].filter((i) => i.complete && i.naturalWidth > 0 && Math.max(i.naturalWidth, i.naturalHeight) <= ${THUMBNAIL_SIDE}).length`,
  );

// ---- the app: 300 library rows without thumbnails, then the image library page reads them all
async function appFigures(files) {
  const cloud = await startCloud({
    port: harness.CLOUD_PORT,
    quiet: true,
    smsCode: '135790',
  });
  const profile = harness.makeProfile();
  const app = await harness.startApp({ profile });
  try {
    const { driver } = app;
    await harness.waitForHost(driver);
    const login = await signInAtCloud(cloud.url, '13811119301', '135790');
    await driver.executeScript(
      'localStorage.setItem("halvard-auth", arguments[0]); location.reload();',
      JSON.stringify(sessionItem(login)),
    );
    await driver.sleep(200);
    await harness.waitForHost(driver);
    await driver.executeScript('location.hash = "#/"');
    const inserted = await driver.executeAsyncScript(
      `const [files, userId, done] = arguments;
       const invoke = window.__CORVELA_INTERNALS__.invoke;
       (async () => {
         const db = await invoke('plugin:sql|load', { db: 'sqlite:halvard.db' });
         // The libraries create the schema when they first load for the signed-in user.
         for (let i = 0; i < 100; i++) {
           const t = await invoke('plugin:sql|select', { db, query: "SELECT name FROM sqlite_master WHERE name = 'images'", values: [] });
           if (t.length) break;
           await new Promise((r) => setTimeout(r, 100));
         }
         await invoke('plugin:sql|execute', { db, query: 'BEGIN', values: [] });
         for (const [i, file] of files.entries())
           await invoke('plugin:sql|execute', {
             db,
             query: 'INSERT INTO images (id, user_id, path, name, format, source) VALUES ($1, $2, $3, $4, $5, $6)',
             values: ['bench-' + i, userId, file, file.split('/').pop(), 'jpg', 'local'],
           });
         await invoke('plugin:sql|execute', { db, query: 'COMMIT', values: [] });
         return files.length;
       })().then((n) => done({ n }), (e) => done({ error: String(e) }));`,
      files,
      String(login.userId),
    );
    if (inserted.error) throw new Error(inserted.error);
    const pid = pidOf(path.join(buildDir, 'corvela'));
    return await measured(pid, async () => {
      await driver.executeScript('location.hash = "#/assets/images"');
      await driver.wait(async () => (await thumbnailsShown(driver)) >= files.length, 600_000);
    });
  } finally {
    await app.quit();
    profile.remove();
    await cloud.close();
  }
}

// ---- the bare page: the same files from a loopback server, read and scaled at once
const BARE_PAGE = `<!doctype html><meta charset="utf-8"><body style="background:#111">
<div id="grid" style="display:grid;grid-template-columns:repeat(auto-fill,minmax(140px,1fr));gap:8px"></div>
<script>
const SIDE = ${THUMBNAIL_SIDE};
function load(url) {
  return new Promise((resolve) => { const img = new Image(); img.onload = () => resolve(img); img.onerror = () => resolve(null); img.src = url; });
}
async function thumbnail(name) {
  const blob = await (await fetch('/photos/' + name)).blob();
  const original = URL.createObjectURL(blob);
  const img = await load(original);
  const scale = Math.min(1, SIDE / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(img.naturalWidth * scale);
  canvas.height = Math.round(img.naturalHeight * scale);
  canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
  const small = await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.85));
  URL.revokeObjectURL(original);
  const shown = document.createElement('img');
  shown.style.cssText = 'width:100%;aspect-ratio:1;object-fit:cover';
  shown.src = URL.createObjectURL(small);
  document.getElementById('grid').appendChild(shown);
}
window.startThumbnails = (names) => Promise.all(names.map(thumbnail));
</script>`;

async function bareFigures(files) {
  const server = http.createServer((req, res) => {
    if (req.url === '/') {
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end(BARE_PAGE);
    }
    const name = decodeURIComponent(req.url.replace(/^\/photos\//, ''));
    const file = files.find((f) => path.basename(f) === name);
    if (!file) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'content-type': 'image/jpeg' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = await harness.freePort();
  const { spawn } = await import('node:child_process');
  const driverProcess = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], {
    stdio: 'ignore',
  });
  let driver;
  try {
    for (let i = 0; i < 150; i++) {
      try {
        await fetch(`http://127.0.0.1:${port}/status`);
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': {
          binary: MINIBROWSER,
          args: ['--automation'],
        },
      })
      .build();
    await driver.manage().setTimeouts({ script: 600_000, pageLoad: 30_000 });
    await driver.get(`http://127.0.0.1:${server.address().port}/`);
    const pid = pidOf(MINIBROWSER);
    return await measured(pid, async () => {
      await driver.executeAsyncScript(
        'const [names, done] = arguments; window.startThumbnails(names).then(() => done(), (e) => done(String(e)));',
        files.map((f) => path.basename(f)),
      );
      await driver.wait(async () => (await thumbnailsShown(driver)) >= files.length, 600_000);
    });
  } finally {
    await driver?.quit().catch(() => {});
    driverProcess.kill('SIGTERM');
    server.close();
  }
}

if (!existsSync(path.join(buildDir, 'corvela')) || !existsSync(MINIBROWSER)) {
  console.log(`skipped: needs ${path.join(buildDir, 'corvela')} and ${MINIBROWSER}`);
  process.exit(0);
}
const dir = mkdtempSync(path.join(os.tmpdir(), 'corvela-photos-'));
try {
  const files = await makePhotos(dir);
  const megabytes = files.reduce((n, f) => n + readFileSync(f).length, 0) / 1e6;
  console.log(
    `photos: ${files.length} JPEGs of ${WIDTH}x${HEIGHT} (${(WIDTH * HEIGHT) / 1e6} MP), ${megabytes.toFixed(0)} MB; thumbnails of ${THUMBNAIL_SIDE} px`,
  );
  const bare = await bareFigures(files);
  const app = await appFigures(files);
  const line = (where, f) =>
    console.log(
      `${where.padEnd(34)} all thumbnails shown ${(f.ms / 1000).toFixed(1).padStart(6)} s   peak memory ${f.peakMiB.toFixed(0).padStart(6)} MiB`,
    );
  line('bare page (MiniBrowser, WebKitGTK)', bare);
  line('app: image library page', app);
  const against = (label, ratio, goal) =>
    console.log(
      `  ${label.padEnd(40)} x${ratio.toFixed(2)} (goal x${goal.toFixed(2)}: ${ratio <= goal ? 'met' : 'missed'})`,
    );
  against('peak memory, app against the bare page', app.peakMiB / bare.peakMiB, MEMORY_GOAL);
  against('time, app against the bare page', app.ms / bare.ms, TIME_GOAL);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
