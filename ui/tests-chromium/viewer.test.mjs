// The model viewer in headless Chromium: a GLB, a glTF, an STL and an OBJ cube are drawn where
// they stand and measured, under the app's content-security policy.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from './chromium.mjs';
import {
  binaryStl,
  cubeGlb,
  cubeGltf,
  cubeObj,
  cubeStl,
  cubeTriangles,
  dracoCubeGlb,
  sphereStl,
  stlVolume,
  texturedCubeGlb,
} from './viewerFixtures.mjs';
import { APP_CSP, buildViewerPage, removeViewerPage, serveViewerPage, waitForViewer } from './viewerPage.mjs';

/** Waits until the viewer has drawn and come to rest: two frames without a draw. */
const settled = (page) => page.evaluate(() => window.__viewer.settled());

let dir;
let server;
let browser;
const draco = await dracoCubeGlb(10);
const embeddedGltf = cubeGltf(10);
const splitGltf = cubeGltf(10, 'cube-buffer.bin');

// What DRACO decoding needs on top of the app's policy: its decoder runs in a worker made from an
// object address, and compiles WebAssembly.
const NO_DECODER_CSP = APP_CSP.replace(" 'wasm-unsafe-eval'", '').replace("; worker-src 'self' blob:", '');
// A policy that refuses workers made from object addresses.
const NO_BLOB_WORKER_CSP = APP_CSP.replace("; worker-src 'self' blob:", '');

// Large enough for the volume pass to leave the page's thread.
const sphere = sphereStl(60_000);

before(async () => {
  dir = await buildViewerPage();
  server = await serveViewerPage(
    dir,
    new Map([
      ['draco.glb', draco ?? Buffer.alloc(0)],
      ['cube.glb', cubeGlb(10)],
      ['red.glb', texturedCubeGlb([230, 20, 20])],
      ['cube.gltf', embeddedGltf.gltf],
      ['split/cube.gltf', splitGltf.gltf],
      ['split/cube-buffer.bin', splitGltf.bin],
      ['cube.stl', cubeStl(10)],
      ['cube.obj', cubeObj(10)],
      // A bar 40 long along x, 4 × 4 across: its pose shows at a glance.
      ['bar.stl', binaryStl(cubeTriangles(4).map((t) => t.map(([x, y, z]) => [x * 10, y, z])))],
      ['broken.glb', Buffer.from('this is not a model file at all')],
      ['sphere.stl', sphere],
    ]),
  );
  browser = await launchChromium();
});

after(async () => {
  await browser?.close().catch(() => {});
  await server?.close();
  if (dir) await removeViewerPage(dir);
});

async function openViewer(query, { countWorkers = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 640, height: 480 } });
  if (countWorkers)
    await context.addInitScript(() => {
      window.__workersMade = 0;
      window.Worker = class extends window.Worker {
        constructor(...args) {
          super(...args);
          window.__workersMade++;
        }
      };
    });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  await page.goto(`${server.origin}/?${query}`);
  return { page, context, problems };
}

/** The mean colour of the middle of the stage, from a screenshot. */
async function centreColour(page) {
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(async (png) => {
    const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + png)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const { data } = ctx.getImageData(
      bitmap.width * 0.45,
      bitmap.height * 0.4,
      bitmap.width * 0.1,
      bitmap.height * 0.1,
    );
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
    return sum.map((v) => Math.round(v / (data.length / 4)));
  }, png);
}

// Share of pixels in a region of the screenshot that differ clearly from the stage's background.
async function modelPixelShare(page, region) {
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(
    async ({ png, region }) => {
      const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + png)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const x = Math.round(region.x * bitmap.width);
      const y = Math.round(region.y * bitmap.height);
      const w = Math.round(region.w * bitmap.width);
      const h = Math.round(region.h * bitmap.height);
      const { data } = ctx.getImageData(x, y, w, h);
      // The stage's clear colour, and the page's own background in case the stage does not cover it.
      const backgrounds = [
        [0x11, 0x18, 0x27],
        [0x03, 0x07, 0x12],
      ];
      let differ = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (
          backgrounds.every(
            (bg) => Math.abs(data[i] - bg[0]) + Math.abs(data[i + 1] - bg[1]) + Math.abs(data[i + 2] - bg[2]) > 24,
          )
        )
          differ++;
      }
      return differ / (w * h);
    },
    { png, region },
  );
}

const CENTRE = { x: 0.4, y: 0.3, w: 0.2, h: 0.3 };
const CORNER = { x: 0, y: 0, w: 0.1, h: 0.1 };

const cases = [
  ['a GLB cube from a web address', 'model=MODEL/cube.glb&extended=1', { faceCount: 12, vertexCount: 24 }],
  [
    'a glTF cube with an embedded buffer from a web address',
    'model=MODEL/cube.gltf&extended=1',
    { faceCount: 12, vertexCount: 24 },
  ],
  [
    'a glTF cube with an embedded buffer from an object address',
    'model=MODEL/cube.gltf&blob=1&hint=gltf&extended=1',
    { faceCount: 12, vertexCount: 24 },
  ],
  // The reader finds a buffer named by a relative address next to the document's own address.
  [
    'a glTF cube with its buffer in a file beside it',
    'model=MODEL/split/cube.gltf&extended=1',
    { faceCount: 12, vertexCount: 24 },
  ],
  ['an STL cube from a web address', 'model=MODEL/cube.stl&extended=1', { faceCount: 12, vertexCount: 36 }],
  [
    'an OBJ cube from an object address with a format hint',
    'model=MODEL/cube.obj&blob=1&hint=obj&extended=1',
    { faceCount: 12, vertexCount: 36 },
  ],
];

for (const [what, query, counts] of cases) {
  test(`draws and measures ${what}`, { timeout: 120_000 }, async () => {
    const { page, context, problems } = await openViewer(
      query.replace('MODEL', encodeURIComponent(server.origin + '/models')),
    );
    try {
      const probe = await waitForViewer(page, 30_000);
      assert.deepEqual(probe.errors, []);
      const canvas = await page.locator('canvas').boundingBox();
      assert.deepEqual([canvas.width, canvas.height], [640, 480], 'the stage fills its parent');
      assert.deepEqual(probe.metrics, {
        ...counts,
        boundingBox: { width: 10, height: 10, depth: 10 },
        volume: 1000,
        watertight: true,
      });
      assert.ok((await modelPixelShare(page, CENTRE)) > 0.5, 'the model covers the middle of the stage');
      assert.ok((await modelPixelShare(page, CORNER)) < 0.01, 'the corner shows the bare stage');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
}

test('a GLB with a picture on its faces shows the picture', { timeout: 120_000 }, async () => {
  const { page, context, problems } = await openViewer(
    `model=${encodeURIComponent(server.origin + '/models/red.glb')}`,
  );
  try {
    const probe = await waitForViewer(page, 30_000);
    assert.deepEqual(probe.errors, []);
    assert.deepEqual(probe.metrics.boundingBox, { width: 10, height: 10, depth: 10 });
    const [r, g, b] = await centreColour(page);
    assert.ok(r > 2 * g && r > 2 * b && r > 60, `the middle of the stage is ${[r, g, b]}, not red`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test(
  'a DRACO-compressed GLB needs a worker from an object address and WebAssembly',
  { timeout: 60_000, skip: !draco && 'no draco3d encoder' },
  async (t) => {
    const query = `model=${encodeURIComponent(server.origin + '/models/draco.glb')}&extended=1`;
    try {
      await t.test('without them it fails with a message instead of hanging', async () => {
        server.setCsp(NO_DECODER_CSP);
        const { page, context } = await openViewer(query);
        try {
          const probe = await waitForViewer(page, 30_000);
          assert.deepEqual(probe.errors, ['DRACO 压缩模型解码失败：解码组件无法启动']);
        } finally {
          await context.close();
        }
      });
      await t.test("under the app's policy it is drawn and measured", async () => {
        server.setCsp(APP_CSP);
        const { page, context, problems } = await openViewer(query);
        try {
          const probe = await waitForViewer(page, 30_000);
          assert.deepEqual(probe.errors, []);
          assert.equal(probe.metrics.faceCount, 12);
          assert.equal(probe.metrics.watertight, true);
          assert.ok(Math.abs(probe.metrics.volume - 1000) < 1, `volume ${probe.metrics.volume}`);
          assert.ok((await modelPixelShare(page, CENTRE)) > 0.5);
          assert.deepEqual(problems, []);
        } finally {
          await context.close();
        }
      });
    } finally {
      server.setCsp(APP_CSP);
    }
  },
);

test(
  'a large model is measured in a worker, and on the page where no worker may start',
  { timeout: 180_000 },
  async (t) => {
    const query = `extended=1&model=${encodeURIComponent(server.origin + '/models/sphere.stl')}`;
    const measured = [];
    try {
      for (const [policy, csp, workers] of [
        // Two workers: the one that reads the file and the one that measures it.
        ["the app's", APP_CSP, 2],
        ['one refusing workers from object addresses', NO_BLOB_WORKER_CSP, 0],
      ]) {
        await t.test(`under ${policy} policy`, async () => {
          server.setCsp(csp);
          const { page, context } = await openViewer(query, { countWorkers: true });
          try {
            const probe = await waitForViewer(page, 60_000);
            assert.deepEqual(probe.errors, []);
            assert.equal(probe.loads, 1);
            assert.equal(probe.metrics.faceCount, sphere.readUInt32LE(80));
            assert.equal(probe.metrics.watertight, true);
            const expected = stlVolume(sphere);
            assert.ok(Math.abs(probe.metrics.volume - expected) < expected * 1e-6, `volume ${probe.metrics.volume}`);
            if (workers) assert.equal(await page.evaluate(() => window.__workersMade), workers);
            measured.push(probe.metrics);
          } finally {
            await context.close();
          }
        });
      }
      assert.deepEqual(measured[1], measured[0], 'the same figures on either thread');
    } finally {
      server.setCsp(APP_CSP);
    }
  },
);

test('"both" draws a wireframe copy over the solid model and reports once', { timeout: 120_000 }, async () => {
  const { page, context, problems } = await openViewer(
    `mode=both&model=${encodeURIComponent(server.origin + '/models/cube.glb')}`,
  );
  try {
    const probe = await waitForViewer(page, 30_000);
    await settled(page);
    assert.equal(await page.evaluate(() => window.__viewer.loads), 1);
    assert.deepEqual(probe.metrics.boundingBox, { width: 10, height: 10, depth: 10 });
    assert.ok((await modelPixelShare(page, CENTRE)) > 0.5);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test(
  'two viewers on one camera bus turn together; the receiver does not publish back',
  { timeout: 120_000 },
  async () => {
    const { page, context, problems } = await openViewer(
      `pair=1&model=${encodeURIComponent(server.origin + '/models/cube.stl')}`,
    );
    try {
      await waitForViewer(page, 30_000);
      const right = { x: 0.5, y: 0, w: 0.5, h: 1 };
      const rightBefore = (await page.screenshot({ clip: { x: 320, y: 0, width: 320, height: 480 } })).toString(
        'base64',
      );
      // Each view publishes once when its fit moves its camera; what counts is what follows the drag.
      await settled(page);
      const before = await page.evaluate(() => window.__viewer.bus.length);
      // Turn the left view by dragging across it.
      await page.mouse.move(160, 240);
      await page.mouse.down();
      await page.mouse.move(260, 200, { steps: 10 });
      await page.mouse.up();
      await settled(page);
      const heard = (await page.evaluate(() => window.__viewer.bus)).slice(before);
      assert.ok(heard.length > 0, 'the turned view published its camera');
      const senders = new Set(heard.map(([id]) => id));
      assert.equal(senders.size, 1, `only the turned view publishes, heard ${[...senders]}`);
      const last = heard.at(-1)[1];
      assert.notDeepEqual(
        last.position.map((v) => +v.toFixed(3)),
        [5, 4, 5],
      );
      const rightAfter = (await page.screenshot({ clip: { x: 320, y: 0, width: 320, height: 480 } })).toString(
        'base64',
      );
      assert.notEqual(rightAfter, rightBefore, 'the other view turned too');
      assert.ok((await modelPixelShare(page, right)) > 0.02);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  },
);

test('viewers that come and go give their WebGL contexts back', { timeout: 240_000 }, async () => {
  // Chromium keeps at most 16 contexts per page and drops the oldest beyond that, with a warning.
  const { page, context, problems } = await openViewer(
    `cycles=24&model=${encodeURIComponent(server.origin + '/models/cube.stl')}`,
  );
  const warnings = [];
  page.on('console', (m) => {
    if (/WebGL context/i.test(m.text())) warnings.push(m.text());
  });
  try {
    const probe = await waitForViewer(page, 90_000);
    assert.equal(probe.cycles, 24);
    assert.deepEqual(probe.errors, []);
    assert.deepEqual(warnings, []);
    assert.equal(await page.locator('canvas').count(), 1);
    assert.ok((await modelPixelShare(page, CENTRE)) > 0.5);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a file the reader cannot parse ends in the error guard with a message', { timeout: 120_000 }, async () => {
  const { page, context } = await openViewer(`model=${encodeURIComponent(server.origin + '/models/broken.glb')}`);
  try {
    const probe = await waitForViewer(page, 30_000);
    assert.equal(probe.errors.length, 1);
    await page.getByText('❌ 3D 模型加载失败').waitFor();
    await page.getByRole('button', { name: '重新加载' }).waitFor();
  } finally {
    await context.close();
  }
});

test('without a model the placeholder cube stands on the stage', { timeout: 120_000 }, async () => {
  const { page, context, problems } = await openViewer('grid=1');
  try {
    await page.locator('canvas').waitFor();
    await settled(page);
    assert.ok((await modelPixelShare(page, { x: 0.45, y: 0.4, w: 0.1, h: 0.1 })) > 0.5);
    assert.equal(await page.evaluate(() => window.__viewer.metrics), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The box (fractions of the page) of the pixels below the top band that differ clearly from the
// stage's background.
async function modelBounds(page) {
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(async (png) => {
    const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + png)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
    // The top band holds the stage's buttons, never the model.
    for (let y = Math.round(bitmap.height * 0.15); y < bitmap.height; y++)
      for (let x = 0; x < bitmap.width; x++) {
        const i = 4 * (y * bitmap.width + x);
        if (Math.abs(data[i] - 0x11) + Math.abs(data[i + 1] - 0x18) + Math.abs(data[i + 2] - 0x27) <= 24) continue;
        [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
      }
    const [w, h] = [bitmap.width, bitmap.height];
    return {
      left: left / w,
      top: top / h,
      right: right / w,
      bottom: bottom / h,
      x: (left + right) / 2 / w,
      y: (top + bottom) / 2 / h,
    };
  }, png);
}

async function dragBy(page, from, by, button = 'left') {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down({ button });
  await page.mouse.move(from.x + by.x, from.y + by.y, { steps: 10 });
  await page.mouse.up({ button });
  await settled(page);
}

const cubeAddress = () => encodeURIComponent(server.origin + '/models/cube.stl');
const near = (a, b, within) => Math.abs(a - b) <= within;

test('dragging moves the model alone; "重置位置" puts it back', { timeout: 120_000 }, async () => {
  const { page, context, problems } = await openViewer(`drag=1&model=${cubeAddress()}`);
  try {
    await waitForViewer(page, 30_000);
    const reset = page.getByRole('button', { name: '重置位置' });
    assert.equal(await reset.count(), 0, 'nothing to reset before a drag');
    const start = await modelBounds(page);
    await dragBy(page, { x: start.x * 640, y: start.y * 480 }, { x: 120, y: 40 });
    const moved = await modelBounds(page);
    // The point under the pointer follows it; the rest of the box, further away, a little less.
    const share = [((moved.x - start.x) * 640) / 120, ((moved.y - start.y) * 480) / 40];
    assert.ok(
      share.every((s) => s > 0.7 && s < 1.1),
      JSON.stringify({ start, moved }),
    );
    // The camera stayed: the model's drawn size is the same.
    assert.ok(near(moved.right - moved.left, start.right - start.left, 0.01));
    await reset.click();
    await settled(page);
    const back = await modelBounds(page);
    assert.ok(near(back.x, start.x, 0.005) && near(back.y, start.y, 0.005), JSON.stringify(back));
    assert.equal(await reset.count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the model turns to modelRotation and settles there exactly', { timeout: 120_000 }, async () => {
  const bar = encodeURIComponent(server.origin + '/models/bar.stl');
  const { page, context, problems } = await openViewer(`model=${bar}`);
  try {
    await waitForViewer(page, 30_000);
    const lying = await modelBounds(page);
    const drawn = await page.evaluate(() => window.__draws.count);
    await page.evaluate(() => window.__turnTo(0, 0, 90));
    // The turn is drawn, then the viewer comes to rest: it draws no further frame.
    await page.waitForFunction((n) => window.__draws.count > n, drawn);
    await settled(page);
    // Turned a quarter about z the bar stands upright: much taller and narrower on the screen.
    const standing = await modelBounds(page);
    const [w, h] = [(b) => b.right - b.left, (b) => b.bottom - b.top];
    assert.ok(h(standing) > 2 * h(lying) && w(standing) < w(lying) / 2, JSON.stringify({ lying, standing }));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a page drawn anew around the viewer has it draw no frame', { timeout: 180_000 }, async () => {
  // As the tool pages show their models, the orientation page its turned one, and the plain viewer.
  for (const query of ['drag=1&lock=1&grid=1&extended=1', 'lock=1&grid=1&rotation=0,0,90', '']) {
    const { page, context, problems } = await openViewer(`model=${cubeAddress()}${query && '&' + query}`);
    try {
      await waitForViewer(page, 30_000);
      await settled(page);
      const drawn = await page.evaluate(() => window.__draws.count);
      for (let i = 1; i <= 3; i++) {
        await page.evaluate(() => window.__renderAround());
        assert.equal(await page.getByTestId('typed').textContent(), 'a'.repeat(i));
      }
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.evaluate(() => window.__draws.count), drawn, query || 'the plain viewer');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test(
  'the orbit centre: on the model with lockCenter, low with verticalAlign "bottom"; lockCenter stops panning',
  { timeout: 180_000 },
  async () => {
    // [query, where the model's middle stands (fraction of the height), whether a right-drag pans]
    const cases = [
      ['', (y) => y < 0.45, true],
      ['&lock=1', (y) => near(y, 0.5, 0.03), false],
      ['&align=bottom', (y) => y > 0.55, true],
    ];
    for (const [query, placed, pans] of cases) {
      const { page, context, problems } = await openViewer(`model=${cubeAddress()}${query}`);
      try {
        await waitForViewer(page, 30_000);
        const start = await modelBounds(page);
        assert.ok(placed(start.y), `${query || 'default'}: middle at ${start.y}`);
        await dragBy(page, { x: 100, y: 400 }, { x: 150, y: 0 }, 'right');
        const after = await modelBounds(page);
        assert.equal(!near(after.x, start.x, 0.02), pans, `${query || 'default'}: ${start.x} → ${after.x}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  },
);

test('a lost WebGL context is waited for and the model drawn again once restored', { timeout: 120_000 }, async () => {
  const { page, context, problems } = await openViewer(`model=${cubeAddress()}`);
  const warnings = [];
  page.on('console', (m) => warnings.push(m.text()));
  try {
    await waitForViewer(page, 30_000);
    const heardLost = page.waitForEvent('console', { predicate: (m) => m.text().includes('WebGL 上下文丢失') });
    await page.evaluate(() => {
      const canvas = document.querySelector('canvas');
      const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
      window.__loseContext = gl.getExtension('WEBGL_lose_context');
      window.__loseContext.loseContext();
    });
    await heardLost;
    await settled(page);
    assert.ok((await modelPixelShare(page, CENTRE)) < 0.5, 'nothing is drawn while the context is lost');
    const drawn = await page.evaluate(() => window.__draws.count);
    await page.evaluate(() => window.__loseContext.restoreContext());
    await page.waitForFunction((n) => window.__draws.count > n, drawn);
    await settled(page);
    assert.ok((await modelPixelShare(page, CENTRE)) > 0.5, 'the model is drawn again');
    assert.ok(
      warnings.some((w) => w.includes('WebGL 上下文丢失，等待自动恢复')),
      warnings.join('\n'),
    );
    assert.equal(await page.getByTestId('model-viewer-failed').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
