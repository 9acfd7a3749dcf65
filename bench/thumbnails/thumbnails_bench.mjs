// Library thumbnails of twelve-megapixel photos, as a user meets them: the app's image library page
// opens, and the grid is scrolled a screen at a time to its end, each time until every card in view
// shows its thumbnail. Against it, a bare WebKitGTK page (MiniBrowser) with the same rows in a grid of
// the same geometry, which fetches the photos from a loopback server and scales them with a canvas
// when their cards come into view. Prints, for each, the time until the thumbnails of the first view
// show, the time of the scroll to the end and the peak resident memory of the process tree (program
// + web processes) through both; then the ratios app / bare with their goals, and the machine's
// cores and load.
//   node bench/thumbnails/thumbnails_bench.mjs <build dir> [--photos N | N]
// Needs an X display (run.sh starts one), <build dir>/corvela, MiniBrowser and headless Chromium
// (it draws the photos).
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "..",
  "..",
);
const ui = path.join(root, "ui");
const buildDir = path.resolve(process.argv[2] ?? path.join(root, "build"));
// Enough rows for several screens of the grid; a run takes a few minutes.
const DEFAULT_PHOTOS = 160;
const photosArg = (() => {
  const args = process.argv.slice(3);
  const flag = args.indexOf("--photos");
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
// How long one view may take to show its thumbnails before the run is given up.
const VIEW_LIMIT_MS = 120_000;
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
process.env.CORVELA_BUILD_DIR = buildDir;

const fromUi = (m) =>
  import(
    pathToFileURL(createRequire(path.join(ui, "package.json")).resolve(m)).href
  );
const { Builder } = await fromUi("selenium-webdriver");
const harness = await import(
  pathToFileURL(path.join(ui, "tests-window", "harness.mjs")).href
);
const { sessionItem, signInAtCloud } = await import(
  pathToFileURL(path.join(ui, "tests-chromium", "session.mjs")).href
);
const { treeRssKiB, waitUntilQuiet } = await import(
  pathToFileURL(path.join(root, "bench", "common", "processTree.mjs")).href
);
const { startCloud } = await import(
  pathToFileURL(path.join(root, "testing", "cloud", "server.mjs")).href
);

// ---- the photos: a few distinct 12 MP JPEGs drawn by headless Chromium, copied with a unique tail
// after the end-of-image marker so that no two files are the same bytes.
async function makePhotos(dir) {
  const playwright = await fromUi("playwright-core");
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const { CHROMIUM_ARGS } = await import(
    pathToFileURL(path.join(ui, "tests-chromium", "chromium.mjs")).href
  );
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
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
          const ctx = canvas.getContext("2d");
          const g = ctx.createLinearGradient(0, 0, w, h);
          g.addColorStop(0, `hsl(${seed * 80}, 60%, 40%)`);
          g.addColorStop(1, `hsl(${seed * 80 + 120}, 70%, 60%)`);
          ctx.fillStyle = g;
          ctx.fillRect(0, 0, w, h);
          // Noise, so that the JPEG is as heavy as a photo's.
          const tile = ctx.createImageData(256, 256);
          for (let i = 0; i < tile.data.length; i++)
            tile.data[i] = i % 4 === 3 ? 255 : (Math.random() * 90) | 0;
          ctx.globalCompositeOperation = "overlay";
          const noise = new OffscreenCanvas(256, 256);
          noise.getContext("2d").putImageData(tile, 0, 0);
          ctx.fillStyle = ctx.createPattern(noise, "repeat");
          ctx.fillRect(0, 0, w, h);
          const blob = await canvas.convertToBlob({
            type: "image/jpeg",
            quality: 0.9,
          });
          const bytes = new Uint8Array(await blob.arrayBuffer());
          let s = "";
          for (let i = 0; i < bytes.length; i += 0x8000)
            s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return btoa(s);
        },
        [WIDTH, HEIGHT, seed],
      );
      bases.push(Buffer.from(b64, "base64"));
    }
  } finally {
    await browser.close();
  }
  const files = [];
  for (let i = 0; i < COUNT; i++) {
    const file = path.join(dir, `photo-${String(i + 1).padStart(3, "0")}.jpg`);
    writeFileSync(
      file,
      Buffer.concat([bases[i % bases.length], Buffer.from(`photo ${i}`)]),
    );
    files.push(file);
  }
  return files;
}

// ---- memory of a process tree, sampled while a run goes on
function pidOf(binary) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) return Number(entry);
    } catch {
      // the process ended while we looked
    }
  }
  throw new Error(`no running ${binary}`);
}

/** Runs `work` while sampling the tree of `pid` every 100 ms; resolves with {result, peakMiB}. */
async function peakDuring(pid, work) {
  let peak = treeRssKiB(pid);
  const sampler = setInterval(
    () => (peak = Math.max(peak, treeRssKiB(pid))),
    100,
  );
  try {
    const result = await work();
    return { result, peakMiB: Math.max(peak, treeRssKiB(pid)) / 1024 };
  } finally {
    clearInterval(sampler);
  }
}

// ---- one view: an action (open the page, start the bare page, scroll a screen), then, in page
// time, until every card whose box meets the visible part of the scroller shows a decoded picture.
const VIEW = `
  const [action, scrollerSelector, cardSelector, limitMs, done] = arguments;
  const t0 = performance.now();
  const scroller = () => document.querySelector(scrollerSelector);
  const shown = (card) => { const img = card.querySelector('img[src^="blob:"]'); return !!img && img.complete && img.naturalWidth > 0; };
  if (action.hash) location.hash = action.hash;
  if (action.start) window.startThumbnails();
  if (action.scroll) { const s = scroller(); s.scrollTop += s.clientHeight; }
  const check = () => {
    const s = scroller();
    const view = s ? s.getBoundingClientRect() : null;
    const cards = view ? [...document.querySelectorAll(cardSelector)].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > view.top && r.top < view.bottom;
    }) : [];
    const ready = cards.filter(shown).length;
    if (cards.length > 0 && ready === cards.length)
      return done({ ms: performance.now() - t0, cards: cards.length, atEnd: s.scrollTop + s.clientHeight >= s.scrollHeight - 1 });
    if (performance.now() - t0 > limitMs)
      return done({ error: ready + ' of ' + cards.length + ' cards in view show their thumbnail after ' + limitMs / 1000 + ' s' });
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

/**
 * The first view after `first` (an action), then a screen further each time until the end; resolves
 * with the time of the first view, the time of the scroll and the number of views.
 */
async function firstViewAndScroll(
  driver,
  first,
  scrollerSelector,
  cardSelector,
) {
  const view = async (action, what) => {
    const r = await driver.executeAsyncScript(
      VIEW,
      action,
      scrollerSelector,
      cardSelector,
      VIEW_LIMIT_MS,
    );
    if (r.error) throw new Error(`${what}: ${r.error}`);
    return r;
  };
  const opened = await view(first, "first view");
  let scrollMs = 0;
  let views = 1;
  for (let at = opened; !at.atEnd; views++) {
    at = await view({ scroll: true }, `view ${views + 1}`);
    scrollMs += at.ms;
  }
  return { firstMs: opened.ms, firstCards: opened.cards, scrollMs, views };
}

// ---- the app: the rows in its library, then the image library page opened after a fresh start
async function appFigures(files) {
  const cloud = await startCloud({
    port: harness.CLOUD_PORT,
    quiet: true,
    smsCode: "135790",
  });
  const profile = harness.makeProfile();
  let app;
  try {
    app = await harness.startApp({ profile });
    await harness.waitForHost(app.driver);
    const login = await signInAtCloud(cloud.url, "13811119301", "135790");
    await app.driver.executeScript(
      'localStorage.setItem("halvard-auth", arguments[0]); location.reload();',
      JSON.stringify(sessionItem(login)),
    );
    await new Promise((r) => setTimeout(r, 200));
    await harness.waitForHost(app.driver);
    const inserted = await app.driver.executeAsyncScript(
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
         // The first photo newest, so that the grid shows them in the order of the files.
         const start = Date.UTC(2026, 0, 1);
         await invoke('plugin:sql|execute', { db, query: 'BEGIN', values: [] });
         for (const [i, file] of files.entries())
           await invoke('plugin:sql|execute', {
             db,
             query: 'INSERT INTO images (id, user_id, path, name, format, source, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)',
             values: ['bench-' + i, userId, file, file.split('/').pop(), 'jpg', 'local',
               new Date(start + (files.length - i) * 60000).toISOString().replace('T', ' ').slice(0, 19)],
           });
         await invoke('plugin:sql|execute', { db, query: 'COMMIT', values: [] });
         return files.length;
       })().then((n) => done({ n }), (e) => done({ error: String(e) }));`,
      files,
      String(login.userId),
    );
    if (inserted.error) throw new Error(inserted.error);
    await app.quit();

    // A user's next start finds the rows.
    app = await harness.startApp({ profile });
    await app.driver
      .manage()
      .setTimeouts({ script: VIEW_LIMIT_MS + 30_000, pageLoad: 60_000 });
    await harness.waitForHost(app.driver);
    const pid = pidOf(path.join(buildDir, "corvela"));
    await waitUntilQuiet(pid, { timeoutMs: 30_000 });
    const run = await peakDuring(pid, () =>
      firstViewAndScroll(
        app.driver,
        { hash: "#/assets/images" },
        "[data-testid=page-area]",
        "[data-testid=image-card]",
      ),
    );
    // The grid as the app laid it out, for the bare page to lay out alike.
    await app.driver.executeScript(
      'document.querySelector("[data-testid=page-area]").scrollTop = 0',
    );
    const geometry = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const area = document.querySelector('[data-testid=page-area]');
        const grid = document.querySelector('[data-testid=image-grid]');
        const cards = [...grid.querySelectorAll('[data-testid=image-card]')].map((c) => c.getBoundingClientRect());
        const first = cards[0];
        const row = cards.filter((r) => Math.abs(r.top - first.top) < 1);
        const below = cards.find((r) => r.top > first.bottom);
        const picture = grid.querySelector('[data-testid=image-card] img[src^="blob:"]');
        const a = area.getBoundingClientRect();
        const style = getComputedStyle(area);
        done({
          width: area.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
          height: area.clientHeight,
          top: first.top - a.top + area.scrollTop,
          left: first.left - a.left - parseFloat(style.paddingLeft),
          columns: row.length,
          cardWidth: first.width,
          cardHeight: first.height,
          gap: row.length > 1 ? row[1].left - row[0].right : 0,
          rowGap: below ? below.top - first.bottom : 0,
          side: Math.max(picture.naturalWidth, picture.naturalHeight),
        });
      }));`);
    return { ...run.result, peakMiB: run.peakMiB, geometry };
  } finally {
    await app?.quit();
    profile.remove();
    await cloud.close();
  }
}

// ---- the bare page: the same rows in a grid laid out as the app's, each card's photo fetched from
// a loopback server and scaled with a canvas when the card comes within a quarter screen of the view.
const BARE_PAGE = `<!doctype html><meta charset="utf-8">
<body style="margin:0;background:#111;font:12px sans-serif;color:#ccc">
<div id="scroller" style="overflow:auto;position:relative"></div>
<script>
function load(url) {
  return new Promise((resolve) => { const img = new Image(); img.onload = () => resolve(img); img.onerror = () => resolve(null); img.src = url; });
}
async function thumbnail(cell, name, side) {
  const blob = await (await fetch('/photos/' + name)).blob();
  const original = URL.createObjectURL(blob);
  const img = await load(original);
  const scale = Math.min(1, side / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(img.naturalWidth * scale);
  canvas.height = Math.round(img.naturalHeight * scale);
  canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
  const small = await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.85));
  URL.revokeObjectURL(original);
  const shown = document.createElement('img');
  shown.style.cssText = 'width:100%;height:100%;object-fit:cover';
  shown.src = URL.createObjectURL(small);
  cell.firstChild.replaceChildren(shown);
}
// Lays out the cards as the app's grid; startThumbnails then reads the photos of those in view.
window.layOut = (names, g) => {
  const scroller = document.getElementById('scroller');
  scroller.style.width = g.width + 'px';
  scroller.style.height = g.height + 'px';
  const grid = document.createElement('div');
  grid.style.cssText = 'display:grid;margin:' + g.top + 'px 0 0 ' + g.left + 'px;grid-template-columns:repeat(' + g.columns + ',' + g.cardWidth + 'px);column-gap:' + g.gap + 'px;row-gap:' + g.rowGap + 'px';
  for (const name of names) {
    const cell = document.createElement('div');
    cell.className = 'cell';
    cell.dataset.name = name;
    cell.style.cssText = 'height:' + g.cardHeight + 'px;box-sizing:border-box;padding:8px;background:#1a1a1a';
    const picture = document.createElement('div');
    picture.style.cssText = 'aspect-ratio:1;background:#333;overflow:hidden';
    cell.append(picture, name);
    grid.appendChild(cell);
  }
  scroller.appendChild(grid);
  window.startThumbnails = () => {
    const started = new Set();
    const observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting || started.has(e.target)) continue;
        started.add(e.target);
        void thumbnail(e.target, e.target.dataset.name, g.side);
      }
    }, { root: scroller, rootMargin: '25%' });
    for (const cell of grid.children) observer.observe(cell);
  };
};
</script>`;

async function bareFigures(files, geometry) {
  const server = http.createServer((req, res) => {
    if (req.url === "/") {
      res.writeHead(200, { "content-type": "text/html" });
      return res.end(BARE_PAGE);
    }
    const name = decodeURIComponent(req.url.replace(/^\/photos\//, ""));
    const file = files.find((f) => path.basename(f) === name);
    if (!file) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "content-type": "image/jpeg" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { spawn } = await import("node:child_process");
  const driverProcess = spawn("/usr/bin/WebKitWebDriver", ["--port=0"], {
    stdio: "ignore",
  });
  let driver;
  try {
    const port = await harness.listeningPort(driverProcess, 15000);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "MiniBrowser",
        "webkitgtk:browserOptions": {
          binary: MINIBROWSER,
          args: ["--automation"],
        },
      })
      .build();
    await driver
      .manage()
      .setTimeouts({ script: VIEW_LIMIT_MS + 30_000, pageLoad: 30_000 });
    await driver
      .manage()
      .window()
      .setRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await driver.get(`http://127.0.0.1:${server.address().port}/`);
    await driver.executeScript(
      "window.layOut(arguments[0], arguments[1])",
      files.map((f) => path.basename(f)),
      geometry,
    );
    const pid = pidOf(MINIBROWSER);
    await waitUntilQuiet(pid, { timeoutMs: 30_000 });
    const run = await peakDuring(pid, () =>
      firstViewAndScroll(driver, { start: true }, "#scroller", ".cell"),
    );
    return { ...run.result, peakMiB: run.peakMiB };
  } finally {
    await driver?.quit().catch(() => {});
    driverProcess.kill("SIGTERM");
    server.close();
  }
}

const load = () =>
  os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" / ");

if (!existsSync(path.join(buildDir, "corvela")) || !existsSync(MINIBROWSER)) {
  console.error(
    `cannot run: needs ${path.join(buildDir, "corvela")} and ${MINIBROWSER}`,
  );
  process.exit(1);
}
const dir = mkdtempSync(path.join(os.tmpdir(), "corvela-photos-"));
try {
  console.log(
    `machine: ${os.cpus().length} cores, load ${load()} (1, 5, 15 min) at the start`,
  );
  const files = await makePhotos(dir);
  const megabytes = files.reduce((n, f) => n + readFileSync(f).length, 0) / 1e6;
  console.log(
    `photos: ${files.length} JPEGs of ${WIDTH}x${HEIGHT} (${(WIDTH * HEIGHT) / 1e6} MP), ${megabytes.toFixed(0)} MB`,
  );
  // The app first: the bare page takes its grid's geometry.
  const app = await appFigures(files);
  const g = app.geometry;
  console.log(
    `grid: ${g.columns} columns of ${g.cardWidth.toFixed(0)} px cards in a view ${g.height} px high; thumbnails of ${g.side} px; ${app.views} views to the end`,
  );
  const bare = await bareFigures(files, g);
  const line = (where, f) =>
    console.log(
      `${where.padEnd(34)} first view (${String(f.firstCards).padStart(2)} thumbnails) ${(f.firstMs / 1000).toFixed(1).padStart(5)} s` +
        `   scroll to the end ${(f.scrollMs / 1000).toFixed(1).padStart(5)} s   peak memory ${f.peakMiB.toFixed(0).padStart(5)} MiB`,
    );
  line("bare page (MiniBrowser, WebKitGTK)", bare);
  line("app: image library page", app);
  const against = (label, ratio, goal) =>
    console.log(
      `  ${label.padEnd(58)} x${ratio.toFixed(2)}${goal ? ` (goal x${goal.toFixed(2)}: ${ratio <= goal ? "met" : "missed"})` : ""}`,
    );
  against(
    "peak memory, app against the bare page",
    app.peakMiB / bare.peakMiB,
    MEMORY_GOAL,
  );
  against(
    "time to the first view, app against the bare page",
    app.firstMs / bare.firstMs,
    TIME_GOAL,
  );
  against(
    "time of the scroll to the end, app against the bare page",
    app.scrollMs / bare.scrollMs,
  );
  console.log(`machine: load ${load()} (1, 5, 15 min) at the end`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
