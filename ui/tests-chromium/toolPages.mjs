// What the tool-page tests share: a signed-in page on the scripted host, model fixtures in its
// sandbox, and reads of the app's stored state.
import { existsSync } from 'node:fs';
import assert from 'node:assert/strict';
import { copyFile } from 'node:fs/promises';
import { after, before } from 'node:test';
import { startHarness } from './harness.mjs';
import { cubeStl } from '../../testing/cloud/routes/models.mjs';
import { installScriptedHost, testBridgePath } from './scriptedHost.mjs';
import { sessionItem, signInAtCloud } from './session.mjs';

export { outLine } from './scriptedHost.mjs';
export const CUBE_STL = cubeStl();
export const bridgeMissing = existsSync(testBridgePath)
  ? false
  : `the scripted bridge is not built (${testBridgePath}); run make build`;

/** The test options of a tool-page file: skipped without the scripted bridge, runs up to 90 s. */
export const toolTestOptions = { skip: bridgeMissing, timeout: 90_000 };

/**
 * The harness of a test file: started before its first test and stopped after its last. The object
 * is filled in when it has started, so tests read it, never the set-up code.
 */
export function toolHarness() {
  const h = {};
  before(async () => {
    Object.assign(h, await startHarness());
  });
  after(async () => {
    await h.stop?.();
  });
  return h;
}

const PHONE = '13900139000';

/**
 * A fresh context on the scripted host with a signed-in session, showing `route`. `storage` puts
 * local-storage items (objects are stored as JSON) before the app starts; `shown` is what to wait
 * for (the tool page by default). Resolves with {page, context, host, problems, close()}.
 */
export async function openToolPage(
  h,
  route,
  { storage = {}, shown = (page) => page.getByTestId('tool-page').waitFor() } = {},
) {
  const context = await h.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const host = await installScriptedHost(context);
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text())) problems.push('csp: ' + m.text());
  });
  const session = sessionItem(await signInAtCloud(h.cloud.url, PHONE));
  // Seeded once per tab, before the app's scripts run; reloads keep what the app stored since.
  await context.addInitScript(
    (items) => {
      if (sessionStorage.getItem('corvela-seeded')) return;
      for (const [k, v] of Object.entries(items))
        localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
      sessionStorage.setItem('corvela-seeded', '1');
    },
    { 'halvard-auth': session, ...storage },
  );
  await page.goto(`${h.origin}/#${route}`);
  await shown(page);
  return {
    page,
    context,
    host,
    problems,
    async close() {
      await context.close();
      await host.stop();
    },
  };
}

/**
 * Runs `body` with the page `openToolPage` gives for `route`; the page must end without errors, and
 * is closed however the body ends.
 */
export async function withToolPage(h, route, body) {
  const t = await openToolPage(h, route);
  try {
    await body(t);
    assert.deepEqual(t.problems, []);
  } finally {
    await t.close();
  }
}

/**
 * `route` with the 20 mm cube picked as `models/<file>` through the file dialog; a copy of it already
 * lies where the tool will write its output (the input's ".stl" replaced by `outputEnd`). Resolves
 * with what `openToolPage` gives and {input, output}.
 */
export async function openWithPickedCube(h, route, file, outputEnd) {
  const t = await openToolPage(h, route);
  const input = await t.host.putFile(`models/${file}`, CUBE_STL);
  const output = input.replace(/\.stl$/, outputEnd);
  await copyFile(input, output);
  t.host.answerOpen(input);
  await t.page.getByRole('button', { name: '选择文件' }).click();
  await t.page
    .getByTestId('tool-model-name')
    .getByText(file.replace(/\.stl$/, ''), { exact: true })
    .waitFor();
  return { ...t, input, output };
}

/** A stored zustand item of the page ({state, version}), or null. */
export const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

/** The rows of the in-memory asset database's model table, through the page's own SQL plug-in. */
export const modelRows = (page) =>
  page.evaluate(() =>
    window.__CORVELA_INTERNALS__.invoke('plugin:sql|select', {
      db: 'sqlite:halvard.db',
      query: 'SELECT path, name, tags FROM models',
      values: [],
    }),
  );

/** Waits for a toast with exactly this text. */
export const toastShown = (page, text) => page.getByTestId('toasts').getByText(text, { exact: true }).first().waitFor();

/** A download the page offers when `click` runs: its file name and its text. */
export async function catchDownload(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  const chunks = [];
  for await (const c of await download.createReadStream()) chunks.push(c);
  return { name: download.suggestedFilename(), text: Buffer.concat(chunks).toString('utf8') };
}
