// Time to first frame and to metrics for a one-million-triangle binary STL in the model viewer:
// in headless Chromium and in the app's own window (WebKitGTK), each from a fresh page. "First
// frame" runs without extended metrics and ends at the second animation frame after the viewer
// reported the fitted model; "metrics" runs with them and ends when volume and closure arrive.
//   node bench/viewer/viewer_bench.mjs <build dir> [runs]
// The real window needs an X display (run.sh starts one) and <build dir>/corvela.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = path.join(root, 'ui');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 3);
process.env.CORVELA_BUILD_DIR = buildDir;

const fromUi = (m) => import(pathToFileURL(createRequire(path.join(ui, 'package.json')).resolve(m)).href);
const playwright = await fromUi('playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;
const { sphereStl } = await import(pathToFileURL(path.join(ui, 'e2e', 'viewerFixtures.mjs')).href);
const page = await import(pathToFileURL(path.join(ui, 'e2e', 'viewerPage.mjs')).href);

const TRIANGLES = 1_000_000;
const stl = sphereStl(TRIANGLES);
const triangles = stl.readUInt32LE(80);

const dir = await page.buildViewerPage();
const server = await page.serveViewerPage(dir, new Map([['sphere.stl', stl]]));
const modelUrl = encodeURIComponent(server.origin + '/models/sphere.stl');
const url = (extended) => `${server.origin}/?model=${modelUrl}${extended ? '&extended=1' : ''}`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${Math.round(ms)} ms`;

function report(where, frames, metrics, longest, watertight) {
  console.log(
    `${where.padEnd(22)} first frame ${fmt(median(frames)).padStart(8)}   metrics (volume, closure) ${fmt(median(metrics)).padStart(8)}` +
      (longest !== undefined ? `   longest busy stretch while measuring ${fmt(longest)}` : '') +
      `   watertight=${watertight}   (median of ${frames.length})`,
  );
}

console.log(`model: binary STL sphere, ${triangles.toLocaleString('en')} triangles, ${(stl.length / 1e6).toFixed(1)} MB, loaded from a loopback address`);

async function chromiumFigures() {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: page.CHROMIUM_ARGS, timeout: 30_000 });
  const frames = [];
  const metrics = [];
  let longest = 0;
  let watertight;
  try {
    for (let i = 0; i < runs; i++) {
      for (const extended of [false, true]) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
        const p = await context.newPage();
        await p.goto(url(extended));
        const probe = await page.waitForViewer(p, 180_000);
        if (probe.errors.length) throw new Error(probe.errors.join('; '));
        if (extended) {
          metrics.push(probe.metricsAt - probe.startedAt);
          watertight = probe.metrics.watertight;
          longest = Math.max(longest, probe.longestTask ?? 0);
        } else {
          frames.push(probe.frameAt - probe.startedAt);
        }
        await context.close();
      }
    }
  } finally {
    await browser.close();
  }
  report('Chromium (headless)', frames, metrics, longest, watertight);
}

async function appWindowFigures() {
  if (!existsSync(path.join(buildDir, 'corvela'))) {
    console.log(`app window: skipped, no ${path.join(buildDir, 'corvela')}`);
    return;
  }
  // The app's window stays on its own scheme, so the viewer comes in as one script, and the model
  // from "http://localhost:*", which the app's policy lets the page fetch.
  const { script, css } = await page.buildViewerScript();
  const { makeProfile, startApp, waitForHost } = await import(pathToFileURL(path.join(ui, 'e2e-app', 'harness.mjs')).href);
  const profile = makeProfile();
  const app = await startApp({ profile });
  const frames = [];
  const metrics = [];
  let watertight;
  const localModel = encodeURIComponent(server.origin.replace('127.0.0.1', 'localhost') + '/models/sphere.stl');
  try {
    const home = await app.driver.getCurrentUrl();
    for (let i = 0; i < runs; i++) {
      for (const extended of [false, true]) {
        await app.driver.get(home);
        await waitForHost(app.driver);
        await app.driver.executeScript(
          `const [query, css] = arguments; window.__viewerQuery = query;
           const style = document.createElement('style'); style.textContent = css; document.head.appendChild(style);`,
          // Handed over as an object address, as pages do with files they have read.
          `?blob=1&hint=stl&model=${localModel}${extended ? '&extended=1' : ''}`,
          css,
        );
        await app.driver.executeScript(script);
        await app.driver.wait(
          () => app.driver.executeScript('return !!window.__viewer && (window.__viewer.frameAt !== undefined || window.__viewer.errors.length > 0)'),
          180_000,
        );
        const probe = await app.driver.executeScript('return window.__viewer');
        if (probe.errors.length) throw new Error(probe.errors.join('; '));
        if (extended) {
          metrics.push(probe.metricsAt - probe.startedAt);
          watertight = probe.metrics.watertight;
        } else {
          frames.push(probe.frameAt - probe.startedAt);
        }
      }
    }
  } finally {
    await app.quit();
    profile.remove();
  }
  report('app window (WebKitGTK)', frames, metrics, undefined, watertight);
  console.log('  (in the app window the viewer is injected as one script, so its volume pass runs on the page thread: the app policy refuses a worker made from such a script)');
}

try {
  await chromiumFigures();
  await appWindowFigures();
} finally {
  await server.close();
  await page.removeViewerPage(dir);
}
