// Shared set-up of the page tests: the cloud double, a build of the UI bound to it, a static server
// that serves the build under the app's content-security policy, and headless Chromium.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnCloud } from '../../testing/cloud/spawn.mjs';
import { launchChromium } from './chromium.mjs';

const UI = path.resolve(fileURLToPath(new URL('..', import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.md': 'text/markdown; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The app's policy without 'unsafe-eval': the bundle must not need it. The double's file host is
// allowed as the app's build allows it.
const csp = (cloudUrl, filesUrl) =>
  [
    "default-src 'self'",
    `img-src 'self' data: blob: ${filesUrl}`,
    "style-src 'self' 'unsafe-inline'",
    "script-src 'self' 'wasm-unsafe-eval'",
    `connect-src 'self' blob: data: ${cloudUrl} ${filesUrl}`,
    "worker-src 'self' blob:",
  ].join('; ');

function run(cmd, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { cwd: UI, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (code) =>
      code === 0 ? resolve(out) : reject(new Error(`${cmd} ${args.join(' ')} failed:\n${out}`)),
    );
  });
}

// The bundle is built for a placeholder cloud origin; the static server writes each test file's own
// double in its place, so that one build serves every file of a run, side by side.
const PLACEHOLDER_ORIGIN = 'http://127.0.0.1:9';
const PLACEHOLDER_URL = /http:\/\/127\.0\.0\.1:9(?![0-9])/g;

/** Builds the app's bundle into `outDir` for the page tests. */
export async function buildApp(outDir) {
  await run(
    process.execPath,
    [
      path.join(UI, 'node_modules/vite/bin/vite.js'),
      'build',
      '--outDir',
      outDir,
      '--emptyOutDir',
      '--logLevel',
      'warn',
      '--bypass-lock',
    ],
    { CORVELA_BASE_URL: PLACEHOLDER_ORIGIN },
  );
}

// Scripts with the file's own double in place of the placeholder, made once per file: every page of a
// test file loads the same bundle, and a busy machine should not rewrite megabytes per navigation.
const boundScripts = new Map();
function boundScript(file, cloudUrl) {
  const key = `${cloudUrl} ${file}`;
  if (!boundScripts.has(key))
    boundScripts.set(
      key,
      readFile(file, 'utf8').then((text) => Buffer.from(text.replace(PLACEHOLDER_URL, cloudUrl))),
    );
  return boundScripts.get(key);
}

function serveStatic(rootRef, cspRef) {
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(rootRef.dir, path.normalize(urlPath));
    if (!file.startsWith(rootRef.dir)) return res.writeHead(403).end();
    try {
      if ((await stat(file)).isDirectory()) file = path.join(file, 'index.html');
    } catch {
      file = path.join(rootRef.dir, 'index.html');
    }
    try {
      const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
      const body = type === 'text/javascript' ? await boundScript(file, cspRef.cloudUrl) : await readFile(file);
      const headers = { 'Content-Type': type };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = cspRef.value;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** Everything a page test needs; call stop() in after(). */
export async function startHarness() {
  const rootRef = { dir: '' };
  const cspRef = { value: '' };
  const server = await serveStatic(rootRef, cspRef);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const cloud = await spawnCloud({ corsOrigins: [origin] });
  cspRef.value = csp(cloud.url, cloud.filesUrl);
  cspRef.cloudUrl = cloud.url;

  // One build serves a whole run when the runner made it beforehand (CORVELA_E2E_DIST).
  const shared = process.env.CORVELA_E2E_DIST;
  const outDir = shared || (await mkdtemp(path.join(tmpdir(), 'corvela-ui-e2e-')));
  if (!shared) await buildApp(outDir);
  rootRef.dir = outDir;

  const browser = await launchChromium();

  return {
    origin,
    cloud,
    browser,
    /** The built program's folder. */
    outDir,
    /** A page in a fresh context; `contextOptions` adds to it (a `timezoneId`, say). */
    async newPage(contextOptions = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
      const page = await context.newPage();
      page.setDefaultTimeout(20_000);
      const problems = [];
      page.on('pageerror', (e) => problems.push('page error: ' + e.message));
      page.on('console', (m) => {
        if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text()))
          problems.push('csp: ' + m.text());
      });
      return { page, context, problems };
    },
    async stop() {
      await browser.close().catch(() => {});
      await cloud.stop();
      await new Promise((r) => server.close(r));
      if (!shared) await rm(outDir, { recursive: true, force: true });
    },
  };
}
