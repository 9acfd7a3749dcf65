// The model viewer in the app's own window (WebKitGTK): a GLB, a glTF, an STL and an OBJ cube,
// handed over as object or data: addresses made in the page, are measured and drawn where they
// stand. The window stays on its own scheme, so the viewer's fixture page comes in as one script.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { buildViewerScript } from '../tests-chromium/viewerPage.mjs';
import {
  cubeGlb,
  cubeGltf,
  cubeObj,
  cubeStl,
  sphereStl,
  stlVolume,
  texturedCubeGlb,
} from '../tests-chromium/viewerFixtures.mjs';
import { appForTests, waitForHost } from './harness.mjs';

let home;
let firstFrame = true;
// The viewer's script builds while the app starts; the first case waits for it.
const viewerBuilt = buildViewerScript();
viewerBuilt.catch(() => {}); // a failed build fails the cases that await it
const app = appForTests({
  ready: async (driver) => {
    home = await driver.getCurrentUrl();
  },
});

/**
 * Opens a fresh page with the viewer showing `bytes` as an address of `kind` ("blob" or "data")
 * made in the page (with `kind` "path", `bytes` is a local file's path, read by the viewer itself), and waits for its metrics and the frame after them (or an error).
 * Gives the viewer's probe, the page's uncaught failures and how many workers the page made.
 */
async function showInApp(bytes, kind, hint) {
  const viewer = await viewerBuilt;
  const { driver } = app;
  await driver.get(home);
  await waitForHost(driver);
  await driver.executeScript(
    `const [payload, kind, hint, css] = arguments;
     window.__failures = [];
     window.__workersMade = 0;
     window.Worker = class extends window.Worker {
       constructor(...args) {
         super(...args);
         window.__workersMade++;
       }
     };
     addEventListener('error', (e) => window.__failures.push('error: ' + e.message));
     addEventListener('unhandledrejection', (e) => window.__failures.push('rejection: ' + String(e.reason)));
     const model = kind === 'path' ? payload : kind === 'data'
       ? 'data:application/octet-stream;base64,' + payload
       : URL.createObjectURL(new Blob([Uint8Array.from(atob(payload), (c) => c.charCodeAt(0))]));
     window.__viewerQuery = '?extended=1&hint=' + hint + '&model=' + encodeURIComponent(model);
     const style = document.createElement('style');
     style.textContent = css;
     document.head.appendChild(style);`,
    kind === 'path' ? bytes : bytes.toString('base64'),
    kind,
    hint,
    viewer.css,
  );
  await driver.executeScript(viewer.script);
  await driver.wait(
    () =>
      driver.executeScript(
        'return !!window.__viewer && (window.__viewer.frameAt !== undefined || window.__viewer.errors.length > 0)',
      ),
    // The app's first frame compiles the viewer's shaders in software: with Mesa's shader cache still
    // empty, as on a fresh machine, it comes about twice as late as with a warm cache, and a busy
    // machine stretches that further. Later frames reuse the compiled shaders.
    firstFrame ? 180_000 : 60_000,
    'the viewer reported neither metrics nor an error',
  );
  firstFrame = false;
  return driver.executeScript(`return { probe: window.__viewer, failures: window.__failures, workers: window.__workersMade,
    canvas: [...document.querySelectorAll('canvas')].map((c) => [c.clientWidth, c.clientHeight]),
    view: [innerWidth, innerHeight] }`);
}

/**
 * Share of pixels of each region (fractions of the window) that differ clearly from the stage's
 * background, read from a screenshot of the window, so that what counts is what was composited
 * on screen. The screenshot is decoded in the page, whose policy lets it draw data: images.
 */
async function modelPixelShares(regions) {
  const png = await app.driver.takeScreenshot();
  return app.driver.executeAsyncScript(
    `const [png, regions, done] = arguments;
     const img = new Image();
     img.onerror = () => done({ error: 'the screenshot did not decode' });
     img.onload = () => {
       const canvas = document.createElement('canvas');
       canvas.width = img.naturalWidth;
       canvas.height = img.naturalHeight;
       const ctx = canvas.getContext('2d');
       ctx.drawImage(img, 0, 0);
       // The stage's clear colour, and the page's own background in case the stage does not cover it.
       const backgrounds = [[0x11, 0x18, 0x27], [0x03, 0x07, 0x12]];
       done(regions.map((r) => {
         const x = Math.round(r.x * img.naturalWidth), y = Math.round(r.y * img.naturalHeight);
         const w = Math.round(r.w * img.naturalWidth), h = Math.round(r.h * img.naturalHeight);
         const { data } = ctx.getImageData(x, y, w, h);
         let differ = 0;
         for (let i = 0; i < data.length; i += 4) {
           if (backgrounds.every((bg) => Math.abs(data[i] - bg[0]) + Math.abs(data[i + 1] - bg[1]) + Math.abs(data[i + 2] - bg[2]) > 24)) differ++;
         }
         return differ / (w * h);
       }));
     };
     img.src = 'data:image/png;base64,' + png;`,
    png,
    regions,
  );
}

const CENTRE = { x: 0.4, y: 0.3, w: 0.2, h: 0.3 };
const CORNER = { x: 0, y: 0, w: 0.1, h: 0.1 };
const BOX = { width: 10, height: 10, depth: 10 };

const cases = [
  ['a GLB cube from an object address', cubeGlb(10), 'blob', 'glb', 24],
  ['a glTF cube with an embedded buffer from an object address', cubeGltf(10).gltf, 'blob', 'gltf', 24],
  ['a glTF cube with an embedded buffer from a data: address', cubeGltf(10).gltf, 'data', 'gltf', 24],
  ['an STL cube from an object address', cubeStl(10), 'blob', 'stl', 36],
  ['an OBJ cube from a data: address', cubeObj(10), 'data', 'obj', 36],
];

// A glTF document naming its buffer by a relative address, as exporters write it, opened by path.
function splitGltfOnDisk() {
  const dir = path.join(app.profile.dir, 'split model');
  mkdirSync(dir, { recursive: true });
  const { gltf, bin } = cubeGltf(10, 'cube-buffer.bin');
  writeFileSync(path.join(dir, 'cube.gltf'), gltf);
  writeFileSync(path.join(dir, 'cube-buffer.bin'), bin);
  return path.join(dir, 'cube.gltf');
}
cases.push([
  'a glTF cube whose buffer sits in a file beside it, from a local path',
  splitGltfOnDisk,
  'path',
  'gltf',
  24,
]);

for (const [what, bytes, kind, hint, vertexCount] of cases) {
  test(`the app window draws and measures ${what}`, { timeout: 120_000 }, async () => {
    const { probe, failures, canvas, view } = await showInApp(
      typeof bytes === 'function' ? bytes() : bytes,
      kind,
      hint,
    );
    assert.deepEqual(probe.errors, []);
    assert.deepEqual(probe.metrics, { faceCount: 12, vertexCount, boundingBox: BOX, volume: 1000, watertight: true });
    assert.equal(probe.loads, 1);
    assert.deepEqual(canvas, [view], 'one stage, filling the window');
    const [centre, corner] = await modelPixelShares([CENTRE, CORNER]);
    assert.ok(centre > 0.5, `the model covers the middle of the stage (${centre})`);
    assert.ok(corner < 0.01, `the corner shows the bare stage (${corner})`);
    assert.deepEqual(failures, []);
  });
}

test('the app window measures a large model from a local path in a worker', { timeout: 90_000 }, async () => {
  // Large enough for the volume pass to leave the page's thread.
  const sphere = sphereStl(60_000);
  const file = path.join(app.profile.dir, 'sphere.stl');
  writeFileSync(file, sphere);
  const { probe, failures, workers } = await showInApp(file, 'path', 'stl');
  assert.deepEqual(probe.errors, []);
  assert.equal(probe.metrics.faceCount, sphere.readUInt32LE(80));
  assert.equal(probe.metrics.watertight, true);
  const expected = stlVolume(sphere);
  assert.ok(Math.abs(probe.metrics.volume - expected) < expected * 1e-6, `volume ${probe.metrics.volume}`);
  assert.equal(workers, 2, 'the file was read in one worker and measured in another');
  assert.deepEqual(failures, []);
});

test('the app window shows the picture on the faces of a GLB', { timeout: 90_000 }, async () => {
  const { probe, failures } = await showInApp(texturedCubeGlb([230, 20, 20]), 'blob', 'glb');
  assert.deepEqual(probe.errors, []);
  assert.deepEqual(probe.metrics.boundingBox, BOX);
  const png = await app.driver.takeScreenshot();
  const [r, g, b] = await app.driver.executeAsyncScript(
    `const [png, done] = arguments;
     const img = new Image();
     img.onload = () => {
       const canvas = document.createElement('canvas');
       canvas.width = img.naturalWidth;
       canvas.height = img.naturalHeight;
       const ctx = canvas.getContext('2d');
       ctx.drawImage(img, 0, 0);
       const { data } = ctx.getImageData(img.naturalWidth * 0.45, img.naturalHeight * 0.4, img.naturalWidth * 0.1, img.naturalHeight * 0.1);
       const sum = [0, 0, 0];
       for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
       done(sum.map((v) => Math.round(v / (data.length / 4))));
     };
     img.src = 'data:image/png;base64,' + png;`,
    png,
  );
  assert.ok(r > 2 * g && r > 2 * b && r > 60, `the middle of the stage is ${[r, g, b]}, not red`);
  assert.deepEqual(failures, []);
});
