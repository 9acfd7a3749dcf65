// A heavy user's libraries and orders in the app's own window, against the cloud double: 5,000
// images in the image library (50 of them twelve-megapixel photos) and 5,000 orders with 1024 px
// pictures. The rows are stored first; then the app starts again for each page, as a user's next
// start finds them. Each figure is printed against its limit; the memory and CPU figures that
// have no limit are printed as they are. Every figure comes from one run on a machine that others may load: the
// machine's load is printed with them.
//   node bench/scale/scale_bench.mjs <build dir>
// SCALE_SECTIONS=idle,images,orders,models,waiting (a comma list; all five when unset) runs only those sections.
// Sections:
//   idle     the web processes' CPU at rest on 首页 while one order generates (the title bar's badge);
//   images   the image library: the route to its first thumbnails, a click while thumbnails arrive, the
//            memory of a scroll to the end;
//   orders   the creation orders: the route to the first rows, the frame rate and memory of a sweep;
//   models   the longest stretch without a frame while a 50 MB STL or GLB opens in the viewer;
//   waiting  the web processes' CPU while the user waits on the cloud, the service holding the task
//            queued: the AI 3D page under its progress cover, and 一键出片 at its cloud modelling step;
//            while the user waits on the bridge: 模型掏空 on a 1M-triangle sphere under its progress
//            cover, the bridge's run held; and the CPU of one change of a page beside a 3D view that
//            it leaves as it is (a character typed into 模型掏空's panel with the 1M-triangle sphere
//            shown), against the same change on the page without a model.
// Needs an X display (run.sh starts one), <build dir>/corvela and headless Chromium (it draws the
// photos).
import {
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = path.join(root, 'ui');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
process.env.CORVELA_BUILD_DIR = buildDir;

const IMAGES = 5000;
const BIG_PHOTOS = 50;
const ORDERS = 5000;
const LIMITS = {
  imageRouteMs: 1000,
  tabClickFrameMs: 100,
  imageScrollPeakMiB: 1536,
  orderRouteMs: 1000,
  orderSweepPeakMiB: 1024,
  orderSweepFps: 30,
  idleCpuPercent: 10,
  waitingCpuPercent: 35,
  // A page waiting on the bridge is a page at rest.
  bridgeWaitCpuPercent: 10,
  viewerFrameCoreSeconds: 0.05,
};

const SECTIONS = new Set((process.env.SCALE_SECTIONS || 'idle,images,orders,models,waiting').split(',').map((s) => s.trim()));

const fromUi = (m) => import(pathToFileURL(createRequire(path.join(ui, 'package.json')).resolve(m)).href);
const { By, until } = await fromUi('selenium-webdriver');
const harness = await import(pathToFileURL(path.join(ui, 'tests-window', 'harness.mjs')).href);
const { sessionItem, signInAtCloud } = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'session.mjs')).href);
const { sphereStl } = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'viewerFixtures.mjs')).href);
const viewerPage = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'viewerPage.mjs')).href);
const { descendantsOf, treeRssKiB, treeCpuSeconds, waitUntilQuiet } = await import(
  pathToFileURL(path.join(root, 'bench', 'common', 'processTree.mjs')).href
);
const { openSignedIn } = await import(pathToFileURL(path.join(ui, 'tests-window', 'cloudSession.mjs')).href);
const { startCloud } = await import(pathToFileURL(path.join(root, 'testing', 'cloud', 'server.mjs')).href);
const { picturePng } = await import(pathToFileURL(path.join(root, 'testing', 'cloud', 'lib', 'png.mjs')).href);

const APP = path.join(buildDir, 'corvela');
if (!existsSync(APP)) {
  console.error(`cannot run: needs ${APP}`);
  process.exit(1);
}

// ---- files: a few distinct JPEGs drawn by headless Chromium; the library's rows name links to them
async function drawJpegs(sizes) {
  const playwright = await fromUi('playwright-core');
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const { CHROMIUM_ARGS } = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'chromium.mjs')).href);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, timeout: 30_000 });
  try {
    const page = await browser.newPage();
    const out = [];
    for (const [i, [w, h]] of sizes.entries()) {
      const b64 = await page.evaluate(
        async ([w, h, seed]) => {
          const canvas = new OffscreenCanvas(w, h);
          const ctx = canvas.getContext('2d');
          const g = ctx.createLinearGradient(0, 0, w, h);
          g.addColorStop(0, `hsl(${seed * 70}, 60%, 40%)`);
          g.addColorStop(1, `hsl(${seed * 70 + 120}, 70%, 60%)`);
          ctx.fillStyle = g;
          ctx.fillRect(0, 0, w, h);
          // Noise, so that the JPEG is as heavy as a photo's.
          const tile = ctx.createImageData(256, 256);
          for (let j = 0; j < tile.data.length; j++) tile.data[j] = j % 4 === 3 ? 255 : (Math.random() * 90) | 0;
          const noise = new OffscreenCanvas(256, 256);
          noise.getContext('2d').putImageData(tile, 0, 0);
          ctx.globalCompositeOperation = 'overlay';
          ctx.fillStyle = ctx.createPattern(noise, 'repeat');
          ctx.fillRect(0, 0, w, h);
          const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
          let s = '';
          for (let j = 0; j < bytes.length; j += 0x8000) s += String.fromCharCode(...bytes.subarray(j, j + 0x8000));
          return btoa(s);
        },
        [w, h, i + 1],
      );
      out.push(Buffer.from(b64, 'base64'));
    }
    return out;
  } finally {
    await browser.close();
  }
}

/** The library's files: every hundredth a 12 MP photo, the others 1600 x 1200 pictures. */
async function makeImageFiles(dir) {
  const bases = await drawJpegs([
    [4000, 3000],
    [4000, 3000],
    [1600, 1200],
    [1600, 1200],
    [1600, 1200],
    [1600, 1200],
  ]);
  const baseFiles = bases.map((bytes, i) => {
    const file = path.join(dir, `base-${i}.jpg`);
    writeFileSync(file, bytes);
    return file;
  });
  const files = [];
  for (let i = 0; i < IMAGES; i++) {
    const big = i % (IMAGES / BIG_PHOTOS) === 0;
    const file = path.join(dir, `photo-${String(i).padStart(4, '0')}.jpg`);
    symlinkSync(big ? baseFiles[(i / 100) % 2] : baseFiles[2 + (i % 4)], file);
    files.push(file);
  }
  return files;
}

/** A binary GLB of the STL's triangles (positions only), about as large as the STL. */
function glbOfStl(stl) {
  const count = stl.readUInt32LE(80);
  const positions = Buffer.alloc(count * 36);
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let t = 0; t < count; t++)
    for (let v = 0; v < 3; v++)
      for (let a = 0; a < 3; a++) {
        const x = stl.readFloatLE(84 + t * 50 + 12 + v * 12 + a * 4);
        positions.writeFloatLE(x, t * 36 + v * 12 + a * 4);
        min[a] = Math.min(min[a], x);
        max[a] = Math.max(max[a], x);
      }
  const json = {
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
    buffers: [{ byteLength: positions.length }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: positions.length, target: 34962 }],
    accessors: [{ bufferView: 0, componentType: 5126, count: count * 3, type: 'VEC3', min, max }],
  };
  let jsonBuf = Buffer.from(JSON.stringify(json));
  jsonBuf = Buffer.concat([jsonBuf, Buffer.alloc((4 - (jsonBuf.length % 4)) % 4, 0x20)]);
  const chunk = (type, data) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(data.length, 0);
    h.writeUInt32LE(type, 4);
    return Buffer.concat([h, data]);
  };
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + jsonBuf.length + 8 + positions.length, 8);
  return Buffer.concat([header, chunk(0x4e4f534a, jsonBuf), chunk(0x004e4942, positions)]);
}

// ---- the orders: every one an image order with its own address of one 1024 px picture
function orders(pictureUrl) {
  const now = Date.now();
  return Array.from({ length: ORDERS }, (_, i) => ({
    id: 500000 + i,
    orderNo: `AI2026${String(i).padStart(8, '0')}`,
    taskType: 4,
    bizType: 'text-to-image',
    // The newest order is still generating.
    status: i === 0 ? 1 : 2,
    costGold: 4,
    taskParams: JSON.stringify({ prompt: `一只橘猫手办 ${i}` }),
    resultUrl: `${pictureUrl}&order=${i}`,
    createdAt: new Date(now - (i + 1) * 60_000).toISOString(),
  }));
}

// ---- measuring
/**
 * The app started on `profile`: the process of this build's program whose environment names the
 * profile's folders. Other runs of the same build (a test run beside the bench) are not it.
 */
function appPid(profile) {
  const own = `XDG_CONFIG_HOME=${profile.env.XDG_CONFIG_HOME}`;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== APP) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(own)) return Number(entry);
    } catch {
      // the process ended while we looked
    }
  }
  throw new Error('the app is not running');
}

/** Runs `work` while sampling the resident memory of the tree of `pid` every 100 ms; gives the peak in MiB. */
async function peakDuring(pid, work) {
  let peak = treeRssKiB(pid);
  const sampler = setInterval(() => (peak = Math.max(peak, treeRssKiB(pid))), 100);
  try {
    const result = await work();
    return { result, peakMiB: Math.max(peak, treeRssKiB(pid)) / 1024 };
  } finally {
    clearInterval(sampler);
  }
}

const mib = (pid) => treeRssKiB(pid) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/**
 * The web processes' CPU over three 10 s stretches, 5 s after what is measured has shown, printed as
 * their median against `limit` with each stretch and the machine's load.
 */
async function webCpuFigure(pid, what, limit) {
  await sleep(5_000);
  const shares = [];
  for (let i = 0; i < 3; i++) {
    const cpu0 = treeCpuSeconds(pid, { descendantsOnly: true });
    await sleep(10_000);
    shares.push(((treeCpuSeconds(pid, { descendantsOnly: true }) - cpu0) / 10) * 100);
  }
  figure(what, median(shares), '% of a core', limit);
  console.log(`  (the three: ${shares.map((s) => s.toFixed(1)).join(', ')} % of a core; load ${os.loadavg()[0].toFixed(1)})`);
}

/**
 * The processes of the bridge's run: the program of the action's family (the bridge becomes it) and
 * whatever that started.
 */
function bridgeRun(pid) {
  const family = descendantsOf(pid).filter((p) => {
    try {
      return path.basename(readlinkSync(`/proc/${p}/exe`)).startsWith('glb_optimizer_bridge-');
    } catch {
      return false; // it ended while we looked
    }
  });
  return family.flatMap((p) => [p, ...descendantsOf(p)]);
}

/** Holds the bridge's run where it is, once it runs; gives its processes, to be ended once measured. */
async function holdBridge(pid) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const run = bridgeRun(pid);
    if (run.length > 0) {
      for (const p of run) process.kill(p, 'SIGSTOP');
      return run;
    }
    if (Date.now() > deadline) throw new Error('the bridge did not start');
    await sleep(100);
  }
}

/**
 * The web processes' CPU for one change of the page that leaves any 3D view on it as it is: a
 * character typed into the hollowing panel's 孔数 field, six times 1.5 s apart, less as long a
 * stretch just before without them; per change, the median of three such rounds against `limit`.
 */
async function changeCpuFigure(driver, pid, what, limit) {
  const CHANGES = 6;
  const stretchMs = (CHANGES + 1) * 1500;
  const cpu = () => treeCpuSeconds(pid, { descendantsOnly: true });
  await waitUntilQuiet(pid, { timeoutMs: 60_000 });
  const perChange = [];
  for (let round = 0; round < 3; round++) {
    const q0 = cpu();
    await sleep(stretchMs);
    const quiet = cpu() - q0;
    // As typing does: the field's value set as the browser sets it, then its input event.
    await driver.executeScript(
      `const [changes] = arguments;
       const field = [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith('孔数')).control;
       const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       let n = 0;
       const type = () => {
         setValue.call(field, String(5 + (n % 2)));
         field.dispatchEvent(new Event('input', { bubbles: true }));
         if (++n < changes) setTimeout(type, 1500);
       };
       setTimeout(type, 200);`,
      CHANGES,
    );
    const c0 = cpu();
    await sleep(stretchMs);
    perChange.push((cpu() - c0 - quiet) / CHANGES);
  }
  figure(what, median(perChange), 'core-s', limit);
  console.log(
    `  (the three rounds: ${perChange.map((s) => s.toFixed(3)).join(', ')} core-s a change; load ${os.loadavg()[0].toFixed(1)})`,
  );
}

const lines = [];
function figure(what, value, unit, limit, atMost = true) {
  const shown = `${Number.isInteger(value) ? value : value.toFixed(unit === 'core-s' ? 3 : 1)} ${unit}`;
  const verdict =
    limit === undefined ? '' : `   (limit ${atMost ? '≤' : '≥'} ${limit} ${unit}: ${(atMost ? value <= limit : value >= limit) ? 'met' : 'MISSED'})`;
  const line = `  ${what.padEnd(60)} ${shown.padStart(12)}${verdict}`;
  lines.push(line);
  console.log(line);
}

/**
 * Sets the route and resolves, in page time, when `ready` (a function body over the document)
 * holds. The body is part of the script the driver runs: the page's policy allows no eval.
 */
const routeAndWait = (driver, hash, ready) =>
  driver.executeAsyncScript(
    `const [hash, done] = arguments;
     const check = () => { ${ready} };
     const t0 = performance.now();
     location.hash = hash;
     const step = () => (check() ? done(performance.now() - t0) : requestAnimationFrame(step));
     requestAnimationFrame(step);`,
    hash,
  );

// Every image card within the visible part of the page area shows a picture that has decoded.
const VISIBLE_THUMBNAILS = `
  const area = document.querySelector('[data-testid=page-area]');
  const view = area.getBoundingClientRect();
  const cards = [...document.querySelectorAll('[data-testid=image-card]')].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom;
  });
  return cards.length > 0 && cards.every((c) => { const i = c.querySelector('img'); return i && i.complete && i.naturalWidth > 0; });`;

/**
 * Scrolls the page area by most of a screen every frame until `end` (a function body) holds and the
 * bottom is reached; gives the frame times in ms.
 */
const sweep = (driver, end) =>
  driver.executeAsyncScript(
    `const [done] = arguments;
     const atEnd = () => { ${end} };
     const area = document.querySelector('[data-testid=page-area]');
     area.scrollTop = 0;
     const frames = [];
     let last = performance.now();
     const step = (now) => {
       frames.push(now - last);
       last = now;
       const bottom = area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
       if (bottom && atEnd()) return done(frames);
       area.scrollTop += Math.floor(area.clientHeight * 0.8);
       requestAnimationFrame(step);
     };
     requestAnimationFrame(step);`,
  );

/** Agrees to the upload of a photo when the app asks, then waits for `next` (the bridge may work on the photo first). */
async function consentIfAsked(driver, next) {
  const dialog = By.css('[role="dialog"][aria-labelledby="sensitive-consent-title"]');
  const shown = async (what) => (await driver.findElements(what)).length > 0;
  await driver.wait(async () => (await shown(dialog)) || (await shown(next)), 180_000);
  const asked = await driver.findElements(dialog);
  if (asked.length > 0) {
    await asked[0].findElement(By.css('input[type="checkbox"]')).click();
    await asked[0].findElement(By.xpath('.//button[normalize-space()="继续上传"]')).click();
  }
  await driver.wait(until.elementLocated(next), 180_000);
}

async function main() {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvela-scale-bench-'));
  const cloud = await startCloud({ port: harness.CLOUD_PORT, filesPort: harness.FILES_PORT, quiet: true, smsCode: '135790' });
  const profile = harness.makeProfile();
  let app;
  try {
    console.log(`machine: ${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' / ')} (1, 5, 15 min) at the start`);
    const files = await makeImageFiles(scratch);
    const picture = picturePng(1024, 1024, 3);
    const pictureUrl = cloud.files.put('bench/order-picture.png', picture, 'image/png', { permanent: true });
    const phone = '13811119402';
    const login = await signInAtCloud(cloud.url, phone, '135790');
    cloud.state.usersByPhone.get(phone).tasks = orders(pictureUrl);

    // ---- seed: sign in, store the rows, then start the app again
    app = await harness.startApp({ profile });
    await harness.waitForHost(app.driver);
    await app.driver.executeScript(
      'localStorage.setItem("halvard-auth", arguments[0]); location.reload();',
      JSON.stringify(sessionItem(login)),
    );
    await sleep(200);
    await harness.waitForHost(app.driver);
    const seeded = await app.driver.executeAsyncScript(
      `const [files, userId, done] = arguments;
       const invoke = window.__CORVELA_INTERNALS__.invoke;
       (async () => {
         const db = await invoke('plugin:sql|load', { db: 'sqlite:halvard.db' });
         // The libraries create the schema when they first load for the signed-in user.
         location.hash = '#/assets/images';
         for (let i = 0; i < 600; i++) {
           const t = await invoke('plugin:sql|select', { db, query: "SELECT name FROM sqlite_master WHERE name = 'images'", values: [] });
           if (t.length) break;
           await new Promise((r) => setTimeout(r, 100));
         }
         // Oldest first, a minute apart; a quarter are results of the server.
         const start = Date.UTC(2026, 0, 1);
         for (let from = 0; from < files.length; from += 500) {
           const values = [];
           const rows = [];
           for (let i = from; i < Math.min(files.length, from + 500); i++) {
             const n = values.length;
             rows.push('(' + [1, 2, 3, 4, 5, 6, 7].map((k) => '$' + (n + k)).join(', ') + ')');
             const at = new Date(start + (files.length - i) * 60000).toISOString().replace('T', ' ').slice(0, 19);
             values.push('bench-' + i, userId, files[i], files[i].split('/').pop(), 'jpg', i % 4 === 0 ? 'server_generate' : 'local', at);
           }
           await invoke('plugin:sql|execute', {
             db,
             query: 'INSERT INTO images (id, user_id, path, name, format, source, created_at) VALUES ' + rows.join(', '),
             values,
           });
         }
         const n = await invoke('plugin:sql|select', { db, query: 'SELECT COUNT(*) AS n FROM images', values: [] });
         return n[0].n;
       })().then((n) => done({ n }), (e) => done({ error: String(e) }));`,
      files,
      String(login.userId),
    );
    if (seeded.error) throw new Error(seeded.error);
    await app.quit();
    console.log(
      `seeded: ${seeded.n} image rows (${BIG_PHOTOS} of 4000x3000, the rest 1600x1200), ${ORDERS} orders with 1024 px pictures; app started again`,
    );

    // Each page's limits hold for that page alone: every section starts the app afresh, so that
    // what one page was given back or not does not count against the next.
    const startSection = async (title) => {
      app = await harness.startApp({ profile });
      // A sweep of thousands of rows on a loaded machine takes minutes.
      await app.driver.manage().setTimeouts({ script: 600_000, pageLoad: 60_000 });
      await harness.waitForHost(app.driver);
      const pid = appPid(profile);
      await waitUntilQuiet(pid, { timeoutMs: 30_000 });
      console.log(`${title} (app started again; at rest on 首页: ${mib(pid).toFixed(0)} MiB):`);
      return { driver: app.driver, pid };
    };
    const endSection = async () => {
      await app.quit();
      app = undefined;
    };

    let driver, pid;

    // ---- at rest on 首页 while the newest order generates: the title bar's badge shows it
    if (SECTIONS.has('idle')) {
      ({ driver, pid } = await startSection('at rest on 首页, one order generating'));
      await driver.wait(() => driver.executeScript('return !!document.querySelector("[data-testid=generating-badge]")'), 60_000);
      await webCpuFigure(pid, 'web processes’ CPU, median of three 10 s stretches', LIMITS.idleCpuPercent);
      await endSection();
    }

    // ---- image library
    if (SECTIONS.has('images')) {
      ({ driver, pid } = await startSection(`image library (${IMAGES} images)`));
      const routeMs = await routeAndWait(driver, '#/assets/images', VISIBLE_THUMBNAILS);
      figure('route → the visible cards’ thumbnails shown', routeMs, 'ms', LIMITS.imageRouteMs);

      const scroll = await peakDuring(pid, () =>
        sweep(
          driver,
          `return [...document.querySelectorAll('[data-testid=image-card]')].some((c) => c.textContent.includes('photo-${IMAGES - 1}.jpg'));`,
        ),
      );
      // The last cards' thumbnails are still arriving: a real click on a tab now.
      await driver.executeScript(
        `window.__tabClick = null;
         addEventListener('click', (e) => {
           const at = e.timeStamp;
           requestAnimationFrame(() => (window.__tabClick = performance.now() - at));
         }, { capture: true, once: true });`,
      );
      await driver.findElement(By.xpath("//button[contains(., '本地资产')]")).click();
      await driver.wait(() => driver.executeScript('return window.__tabClick'), 10_000);
      const clickMs = await driver.executeScript('return window.__tabClick');
      figure('a real click on a tab while thumbnails arrive → next frame', clickMs, 'ms', LIMITS.tabClickFrameMs);
      figure('peak memory of the app’s processes, scrolling to the end', scroll.peakMiB, 'MiB', LIMITS.imageScrollPeakMiB);
      await driver.executeScript('location.hash = "#/"');
      await sleep(10_000);
      figure('memory 10 s after going back to 首页', mib(pid), 'MiB');
      await endSection();
    }

    // ---- orders
    if (SECTIONS.has('orders')) {
      ({ driver, pid } = await startSection(`creation orders (${ORDERS}, one generating)`));
      const firstRowsMs = await routeAndWait(
        driver,
        '#/profile/orders',
        `return document.querySelectorAll('[data-testid=order-row]').length > 0;`,
      );
      figure('route → first rows', firstRowsMs, 'ms', LIMITS.orderRouteMs);
      const orderSweep = await peakDuring(pid, () =>
        sweep(driver, `return !!document.querySelector('[data-order-no="AI2026${String(ORDERS - 1).padStart(8, '0')}"]');`),
      );
      const fps = 1000 / median(orderSweep.result.slice(1));
      figure('peak memory of the app’s processes, sweeping the list', orderSweep.peakMiB, 'MiB', LIMITS.orderSweepPeakMiB);
      figure(`median frame rate of the sweep (${orderSweep.result.length} frames)`, fps, 'fps', LIMITS.orderSweepFps, false);
      await driver.executeScript('location.hash = "#/"');
      await sleep(10_000);
      figure('memory 10 s after going back to 首页', mib(pid), 'MiB');
      const cpu0 = treeCpuSeconds(pid, { descendantsOnly: true });
      await sleep(10_000);
      const cpu = treeCpuSeconds(pid, { descendantsOnly: true }) - cpu0;
      figure('web processes’ CPU over 10 s on 首页, one order generating', (cpu / 10) * 100, '% of a core');
    }

    // ---- model preview: the longest stretch without a frame while a 50 MB model opens
    if (SECTIONS.has('models')) {
      if (app) console.log('model preview:');
      else ({ driver, pid } = await startSection('model preview'));
      // About 50 MB each: 50 bytes a triangle in the STL, 36 in the GLB.
      const models = [
        ['STL', 'sphere.stl', sphereStl(1_000_000)],
        ['GLB', 'sphere.glb', glbOfStl(sphereStl(1_400_000))],
      ];
      const { script, css } = await viewerPage.buildViewerScript();
      const home = await driver.getCurrentUrl();
      for (const [kind, name, bytes] of models) {
        const file = path.join(scratch, name);
        writeFileSync(file, bytes);
        await driver.get(home);
        await harness.waitForHost(driver);
        await waitUntilQuiet(pid);
        await driver.executeScript(
          `const [query, css] = arguments; window.__viewerQuery = query;
           const style = document.createElement('style'); style.textContent = css; document.head.appendChild(style);
           window.__longestGap = 0;
           let last = performance.now();
           const watch = (now) => {
             window.__longestGap = Math.max(window.__longestGap, now - last);
             last = now;
             if (!(window.__viewer && window.__viewer.frameAt !== undefined)) requestAnimationFrame(watch);
           };
           requestAnimationFrame(watch);`,
          `?model=${encodeURIComponent(file)}`,
          css,
        );
        await driver.executeScript(script);
        await driver.wait(
          () => driver.executeScript('return !!window.__viewer && (window.__viewer.frameAt !== undefined || window.__viewer.errors.length > 0)'),
          180_000,
        );
        const probe = await driver.executeScript('return { errors: window.__viewer.errors, gap: window.__longestGap }');
        if (probe.errors.length) throw new Error(probe.errors.join('; '));
        figure(`longest stretch without a frame, a ${(bytes.length / 1e6).toFixed(0)} MB ${kind} opening`, probe.gap, 'ms');
      }
      console.log(`machine: load ${os.loadavg().map((l) => l.toFixed(1)).join(' / ')} (1, 5, 15 min) at the end`);
    }

    // ---- waiting on the cloud: every new task stays queued at 0 %, as a busy service keeps it, so
    // that the user waits for minutes on what the page shows meanwhile
    if (SECTIONS.has('waiting')) {
      if (app) await endSection();
      cloud.tasks.configure({ queuedPolls: Number.MAX_SAFE_INTEGER, queuedMs: 3_600_000 });
      const photo = path.join(scratch, 'subject.png');
      writeFileSync(photo, picturePng(320, 240, 9));

      ({ driver, pid } = await startSection('waiting on the cloud: AI 3D, the task held at 生成中'));
      await driver.executeScript('location.hash = "#/modeling/ai-generate"');
      const input = await driver.wait(until.elementLocated(By.css('[data-testid="ai3d-panel"] input[type="file"]')), 60_000);
      await input.sendKeys(photo);
      await consentIfAsked(driver, By.css('img[alt="输入图片"]'));
      const start = await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="开始生成"]')), 30_000);
      await driver.wait(until.elementIsEnabled(start), 30_000);
      await start.click();
      await driver.wait(until.elementLocated(By.css('[data-testid="loading-overlay"]')), 30_000);
      await webCpuFigure(pid, 'web processes’ CPU on AI 3D, 生成中 under the cover', LIMITS.waitingCpuPercent);
      await endSection();

      ({ driver, pid } = await startSection('waiting on the cloud: 一键出片, the task of its modelling step held'));
      await driver.executeScript('location.hash = "#/one-click"');
      await driver.wait(until.elementLocated(By.xpath('//*[normalize-space(text())="上传你的照片"]')), 60_000);
      await driver.findElement(By.css('input[type="file"]')).sendKeys(photo);
      // The photo is enhanced and cut out by the bridge before the run pauses ahead of the paid step.
      const model = By.xpath('//button[normalize-space()="开始 AI 建模"]');
      await consentIfAsked(driver, model);
      await driver.findElement(model).click();
      await driver.wait(
        until.elementLocated(By.xpath('//*[@data-testid="step-status"][contains(., "AI 建模中")]')),
        60_000,
      );
      await webCpuFigure(pid, 'web processes’ CPU on 一键出片, its cloud step running', LIMITS.waitingCpuPercent);
      await endSection();

      // ---- waiting on the bridge: a hollowing of a 1M-triangle sphere, its run held under the cover
      const sphere = path.join(scratch, 'sphere.stl');
      writeFileSync(sphere, sphereStl(1_000_000));
      const modelShown = async () => {
        await driver.wait(until.elementLocated(By.css('[data-testid="tool-viewer-area"] .model-viewer canvas')), 60_000);
        await driver.wait(
          () => driver.executeScript('return !document.querySelector("[data-testid=model-viewer-loading]")'),
          180_000,
        );
      };
      const drainHoles = async () => {
        await driver.findElement(By.xpath('//button[@role="radio"][.//span[normalize-space()="排液孔"]]')).click();
        await driver.wait(until.elementLocated(By.xpath('//label[starts-with(normalize-space(), "孔数")]')), 10_000);
      };

      ({ driver, pid } = await startSection('waiting on the bridge: 模型掏空 on a 1M-triangle sphere, the run held'));
      await openSignedIn(driver, login, '/modeling/hollow', { 'halvard-pipeline': { data: { convertedModel: sphere } } });
      await modelShown();
      await driver.findElement(By.xpath('//button[starts-with(normalize-space(), "开始掏空")]')).click();
      await driver.wait(until.elementLocated(By.css('[data-testid="tool-progress"]')), 30_000);
      const held = await holdBridge(pid);
      try {
        await webCpuFigure(pid, 'web processes’ CPU on 模型掏空, the bridge’s run under the cover', LIMITS.bridgeWaitCpuPercent);
      } finally {
        for (const p of held) process.kill(p, 'SIGKILL');
      }
      await endSection();

      // ---- one change of a page beside a 3D view that it leaves as it is, and without the view
      ({ driver, pid } = await startSection('a change beside a 3D view: 模型掏空 with the 1M-triangle sphere shown'));
      await openSignedIn(driver, login, '/modeling/hollow', { 'halvard-pipeline': { data: { convertedModel: sphere } } });
      await modelShown();
      await drainHoles();
      await changeCpuFigure(driver, pid, 'web processes’ CPU of a character typed, the view shown', LIMITS.viewerFrameCoreSeconds);
      await driver.executeScript('localStorage.removeItem("halvard-pipeline"); localStorage.removeItem("halvard-hollow")');
      await openSignedIn(driver, login, '/modeling/hollow');
      await drainHoles();
      await changeCpuFigure(driver, pid, 'the same on the page without a model (no view)');
      console.log(`machine: load ${os.loadavg().map((l) => l.toFixed(1)).join(' / ')} (1, 5, 15 min) at the end`);
      await endSection();
    }
  } finally {
    await app?.quit();
    profile.remove();
    await cloud.close();
    rmSync(scratch, { recursive: true, force: true });
  }
  if (lines.some((l) => l.includes('MISSED'))) process.exitCode = 1;
}

await main();
