// Time to first frame and to metrics for a one-million-triangle binary STL in the model viewer:
// in headless Chromium and in the app's own window (WebKitGTK), each from a fresh page. "First
// frame" runs without extended metrics and ends at the second animation frame after the viewer
// reported the fitted model; "metrics" runs with them and ends when volume and closure arrive.
// Beside them Debian's f3d loads, draws and writes a PNG of the same file on disk, and the app
// window's first frame and metrics of that file (read by its path, as pages hand files over) are
// judged against it: f3d runs right before each of those runs, so that each pair meets the same
// load on a shared machine, and the median of the pairs' ratios is judged (with their range).
// Each app window run starts once the app is quiet again (the page it draws over has finished
// its own start-up and the previous model has gone).
// The app window also shows the metrics of the file fetched by the page and handed over as an
// object address, for comparison with earlier runs. Headless Chromium takes at most three runs.
//   node bench/viewer/viewer_bench.mjs <build dir> [runs, 5 by default]
// The real window needs an X display (run.sh starts one) and <build dir>/corvela.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = path.join(root, 'ui');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 5);
const CHROMIUM_RUNS = Math.min(runs, 3);
process.env.CORVELA_BUILD_DIR = buildDir;

const fromUi = (m) => import(pathToFileURL(createRequire(path.join(ui, 'package.json')).resolve(m)).href);
const playwright = await fromUi('playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;
const { sphereStl } = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'viewerFixtures.mjs')).href);
const page = await import(pathToFileURL(path.join(ui, 'tests-chromium', 'viewerPage.mjs')).href);
const { waitUntilQuiet } = await import(pathToFileURL(path.join(root, 'bench', 'common', 'processTree.mjs')).href);

const TRIANGLES = 1_000_000;
const stl = sphereStl(TRIANGLES);
const triangles = stl.readUInt32LE(80);

// Goals of the app window against f3d's whole run: the first frame no later, the metrics at most
// a fifth later.
const FRAME_GOAL = 1.0;
const METRICS_GOAL = 1.2;
const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvela-viewer-bench-'));
const stlFile = path.join(scratch, 'sphere.stl');
writeFileSync(stlFile, stl);

const dir = await page.buildViewerPage();
const server = await page.serveViewerPage(dir, new Map([['sphere.stl', stl]]));
const modelUrl = encodeURIComponent(server.origin + '/models/sphere.stl');
const url = (extended) => `${server.origin}/?model=${modelUrl}${extended ? '&extended=1' : ''}`;

function median(xs) {
  const sorted = [...xs].sort((a, b) => a - b);
  const half = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}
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
    for (let i = 0; i < CHROMIUM_RUNS; i++) {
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

const hasF3d = ['/usr/bin/f3d', '/usr/local/bin/f3d'].some((f) => existsSync(f));

let f3dRuns = 0;
/** One whole run of f3d (start, read, draw, PNG written) on the file, in ms. */
function f3dRun() {
  const png = path.join(scratch, `f3d-${++f3dRuns}.png`);
  const start = performance.now();
  execFileSync('f3d', ['--output', png, '--resolution', '1280,720', stlFile], { stdio: 'ignore', timeout: 180_000 });
  const ms = performance.now() - start;
  if (!existsSync(png)) throw new Error('f3d wrote no picture');
  return ms;
}

function reportF3d(times) {
  console.log(`${'f3d --output'.padEnd(22)} whole run  ${fmt(median(times)).padStart(8)}   (median of ${times.length})`);
}

/** A run of the app window paired with the f3d run made right before it. */
function againstF3d(times, f3dTimes) {
  return times.map((ms, i) => ms / f3dTimes[i]);
}

async function appWindowFigures() {
  if (!existsSync(path.join(buildDir, 'corvela'))) {
    console.error(`app window: cannot run, no ${path.join(buildDir, 'corvela')}`);
    process.exitCode = 1;
    return undefined;
  }
  // The app's window stays on its own scheme, so the viewer comes in as one script, and the model
  // from "http://localhost:*", which the app's policy lets the page fetch.
  const { script, css } = await page.buildViewerScript();
  const { makeProfile, startApp, waitForHost } = await import(pathToFileURL(path.join(ui, 'tests-window', 'harness.mjs')).href);
  const profile = makeProfile();
  const app = await startApp({ profile });
  const localModel = encodeURIComponent(server.origin.replace('127.0.0.1', 'localhost') + '/models/sphere.stl');
  // The file on disk, read through the host as the pages hand files over; and fetched by the page
  // and handed over as an object address.
  const byPath = `?model=${encodeURIComponent(stlFile)}`;
  const runsOf = [
    { what: 'frame', query: byPath, ends: 'frameAt', judged: true },
    { what: 'metrics', query: `${byPath}&extended=1`, ends: 'metricsAt', judged: true },
    { what: 'metricsFromObjectAddress', query: `?blob=1&hint=stl&extended=1&model=${localModel}`, ends: 'metricsAt' },
  ];
  const times = Object.fromEntries(runsOf.flatMap((r) => [[r.what, []], [`f3d:${r.what}`, []]]));
  let watertight;
  try {
    const home = await app.driver.getCurrentUrl();
    for (let i = 0; i < runs; i++) {
      for (const { what, query, ends, judged } of runsOf) {
        await app.driver.get(home);
        await waitForHost(app.driver);
        await waitUntilQuiet(process.pid);
        if (judged && hasF3d) times[`f3d:${what}`].push(f3dRun());
        await app.driver.executeScript(
          `const [query, css] = arguments; window.__viewerQuery = query;
           const style = document.createElement('style'); style.textContent = css; document.head.appendChild(style);`,
          query,
          css,
        );
        await app.driver.executeScript(script);
        await app.driver.wait(
          () => app.driver.executeScript('return !!window.__viewer && (window.__viewer.frameAt !== undefined || window.__viewer.errors.length > 0)'),
          180_000,
        );
        const probe = await app.driver.executeScript('return window.__viewer');
        if (probe.errors.length) throw new Error(probe.errors.join('; '));
        times[what].push(probe[ends] - probe.startedAt);
        if (probe.metrics.watertight !== undefined) watertight = probe.metrics.watertight;
      }
    }
  } finally {
    await app.quit();
    profile.remove();
  }
  if (hasF3d) reportF3d([...times['f3d:frame'], ...times['f3d:metrics']]);
  report('app window (WebKitGTK)', times.frame, times.metrics, undefined, watertight);
  console.log(
    `${''.padEnd(22)} metrics of the file fetched by the page, as an object address ${fmt(median(times.metricsFromObjectAddress)).padStart(8)}`,
  );
  if (!hasF3d) return null;
  return {
    frame: againstF3d(times.frame, times['f3d:frame']),
    metrics: againstF3d(times.metrics, times['f3d:metrics']),
  };
}

function judge(what, ratios, goal) {
  const ratio = median(ratios);
  console.log(
    `  ${what.padEnd(40)} time x${ratio.toFixed(2)} (goal x${goal.toFixed(2)}: ${ratio <= goal ? 'met' : 'missed'}; ` +
      `runs x${Math.min(...ratios).toFixed(2)} to x${Math.max(...ratios).toFixed(2)})`,
  );
}

try {
  await chromiumFigures();
  if (!hasF3d) console.log('f3d: skipped, not installed');
  const app = await appWindowFigures();
  if (app === undefined && hasF3d) reportF3d(Array.from({ length: runs }, () => f3dRun()));
  if (app) {
    judge('first frame, app window against f3d', app.frame, FRAME_GOAL);
    judge('metrics, app window against f3d', app.metrics, METRICS_GOAL);
  }
} finally {
  await server.close();
  await page.removeViewerPage(dir);
  rmSync(scratch, { recursive: true, force: true });
}
