// Builds the viewer's fixture page (viewer-page/) with the app's Vite settings and serves it, with
// model files from memory, under the app's content-security policy. Used by the page tests and
// by bench/viewer.
import http from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const UI = path.resolve(fileURLToPath(new URL('..', import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

// The app's policy for its own pages (without the cloud origins, which these pages never reach).
export const APP_CSP = [
  "default-src 'self'",
  "img-src 'self' data: blob:",
  "style-src 'self' 'unsafe-inline'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "connect-src 'self' blob: data:",
  "worker-src 'self' blob:",
].join('; ');

export async function buildViewerPage() {
  const outDir = await mkdtemp(path.join(tmpdir(), 'corvela-viewer-page-'));
  await build({
    configFile: path.join(UI, 'vite.config.ts'),
    root: path.join(UI, 'tests-chromium', 'viewer-page'),
    base: './',
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  });
  return outDir;
}

/**
 * Serves the built page at / and `models` (name -> bytes) at /models/<name>, on a loopback port.
 * Returns {origin, close(), setCsp(text)}.
 */
export async function serveViewerPage(dir, models = new Map()) {
  let csp = APP_CSP;
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (urlPath === '/favicon.ico') return res.writeHead(204).end();
    if (urlPath.startsWith('/models/')) {
      const body = models.get(urlPath.slice('/models/'.length));
      if (!body) return res.writeHead(404).end();
      // The app's window reads them from its own scheme: a cross-origin fetch.
      return res
        .writeHead(200, {
          'Content-Type': 'application/octet-stream',
          'Content-Length': body.length,
          'Access-Control-Allow-Origin': '*',
        })
        .end(body);
    }
    let file = path.join(dir, path.normalize(urlPath));
    if (!file.startsWith(dir)) return res.writeHead(403).end();
    try {
      if ((await stat(file)).isDirectory()) file = path.join(file, 'index.html');
      const body = await readFile(file);
      const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
      const headers = { 'Content-Type': type };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = csp;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    setCsp(text) {
      csp = text;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function removeViewerPage(dir) {
  await rm(dir, { recursive: true, force: true });
}

export { CHROMIUM_ARGS } from './chromium.mjs';

/** Waits in the page until the viewer reported metrics (and the frame after) or an error. */
export async function waitForViewer(page, timeout) {
  await page.waitForFunction(
    () => window.__viewer && (window.__viewer.frameAt !== undefined || window.__viewer.errors.length > 0),
    null,
    { timeout },
  );
  return page.evaluate(() => window.__viewer);
}

/**
 * The fixture page as one classic script and its style sheet, for pages that cannot be pointed
 * at the fixture's own address (the app's window stays on its own scheme): {script, css}.
 */
export async function buildViewerScript() {
  const out = await build({
    configFile: path.join(UI, 'vite.config.ts'),
    root: path.join(UI, 'tests-chromium', 'viewer-page'),
    logLevel: 'error',
    // A classic script has no import.meta; addresses resolve against the page instead.
    define: { 'process.env.NODE_ENV': '"production"', 'import.meta.url': 'location.href' },
    build: {
      write: false,
      minify: true,
      cssCodeSplit: false,
      chunkSizeWarningLimit: 8192,
      lib: {
        entry: path.join(UI, 'tests-chromium', 'viewer-page', 'main.tsx'),
        formats: ['iife'],
        name: '__viewerPage',
      },
      rolldownOptions: { output: { codeSplitting: false } },
    },
  });
  const output = (Array.isArray(out) ? out[0] : out).output;
  const script = output
    .filter((o) => o.type === 'chunk')
    .map((o) => o.code)
    .join('\n');
  const css = output
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => String(o.source))
    .join('\n');
  return { script, css };
}
