// Local double of the Corvela cloud service: the envelope, bearer tokens, CORS for the app's origins,
// the endpoints the app calls, and control endpoints (/__control/...) that tests use to inject faults.
//
// Run: node testing/cloud/server.mjs   (CLOUD_PORT, default 8787; CLOUD_FILES_PORT, the file host's port,
// default 8788; CLOUD_SMS_CODE fixes the SMS code; CLOUD_CORS_ORIGINS adds page origins, comma-separated). Endpoints live in routes/*.mjs: each file
// exports `default function register(app)` and calls app.get/app.post(path, [options,] handler).

import http from 'node:http';
import { readdir } from 'node:fs/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { createState } from './lib/state.mjs';
import { createFaults } from './lib/faults.mjs';
import { httpError, ok } from './lib/envelope.mjs';
import { startFileHost } from './lib/files.mjs';
import { createLedger } from './lib/ledger.mjs';
import { createTaskRegistry } from './lib/taskRegistry.mjs';
import { createKeyClaims } from './lib/claims.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MAX_BODY_BYTES = 32 * 1024 * 1024;

/** The app's own scheme origin and the development server's origin. */
export const DEFAULT_CORS_ORIGINS = ['corvela://localhost', 'http://localhost:1420'];

function send(res, status, body, contentType, extraHeaders = {}) {
  if (Buffer.isBuffer(body)) {
    // Binary bodies (update packages); `withoutLength` sends them chunked, with no length header.
    const { withoutLength, ...headers } = extraHeaders;
    res.writeHead(status, {
      'Content-Type': contentType ?? 'application/octet-stream',
      ...(withoutLength ? {} : { 'Content-Length': body.length }),
      ...headers,
    });
    res.end(body);
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': contentType ?? (typeof body === 'string' ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8'),
    'Content-Length': Buffer.byteLength(text),
    ...extraHeaders,
  });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function compilePath(pattern) {
  const names = [];
  const re = new RegExp(
    '^' + pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/:(\w+)/g, (_, n) => (names.push(n), '([^/]+)')) + '$',
  );
  return (p) => {
    const m = re.exec(p);
    if (!m) return null;
    return Object.fromEntries(names.map((n, i) => [n, decodeURIComponent(m[i + 1])]));
  };
}

/**
 * Starts the double. Options: port (0 = any free port), filesPort (the file host's; 0 = any free
 * port), host, corsOrigins (added to the defaults), smsCode (fixed code), quiet, updateKeyDir (the
 * update key folder of the build it serves, `<build>/update-key`; CLOUD_UPDATE_KEY_DIR when not
 * given). Resolves with {url, port, filesUrl, state, faults, files, ledger, tasks, reset(), close()};
 * reset() forgets what POST /__control/reset forgets.
 */
export async function startCloud({
  port = 8787,
  filesPort = 0,
  host = '127.0.0.1',
  corsOrigins = [],
  smsCode,
  quiet = false,
  updateKeyDir = process.env.CLOUD_UPDATE_KEY_DIR || undefined,
} = {}) {
  const state = createState({ fixedSmsCode: smsCode });
  const faults = createFaults();
  const files = await startFileHost({ port: filesPort, host });
  const ledger = createLedger();
  const tasks = createTaskRegistry({ ledger });
  const claims = createKeyClaims();
  state.onReset(() => {
    files.reset();
    ledger.reset();
    tasks.reset();
    claims.reset();
  });
  const log = quiet ? () => {} : (...a) => console.log('[cloud]', ...a);
  const allowedOrigins = new Set([...DEFAULT_CORS_ORIGINS, ...corsOrigins]);
  const routes = [];

  const app = {
    state,
    files,
    ledger,
    tasks,
    log,
    updateKeyDir,
    route(method, pattern, options, handler) {
      if (typeof options === 'function') [options, handler] = [{}, options];
      routes.push({ method, match: compilePath(pattern), options, handler });
    },
    get(p, o, h) { this.route('GET', p, o, h); },
    post(p, o, h) { this.route('POST', p, o, h); },
    put(p, o, h) { this.route('PUT', p, o, h); },
    delete(p, o, h) { this.route('DELETE', p, o, h); },
  };

  // What every part of the double remembers, forgotten at once: on a test's control call, or when a
  // test file hands its double on from one suite to the next.
  const reset = () => {
    state.reset();
    faults.clear();
    faults.releaseAll();
  };
  registerControl(app, faults, reset);
  const routeFiles = (await readdir(path.join(HERE, 'routes'))).filter((f) => f.endsWith('.mjs')).sort();
  for (const f of routeFiles) {
    const mod = await import(pathToFileURL(path.join(HERE, 'routes', f)).href);
    mod.default(app);
  }

  const stalled = new Set();

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://cloud.local');
    const origin = req.headers.origin;
    const cors = {};
    if (origin && allowedOrigins.has(origin)) {
      cors['Access-Control-Allow-Origin'] = origin;
      cors['Vary'] = 'Origin';
    }
    for (const [k, v] of Object.entries(cors)) res.setHeader(k, v);

    if (req.method === 'OPTIONS') {
      if (cors['Access-Control-Allow-Origin']) {
        res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, DELETE, OPTIONS');
        res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, sensitive_data_consent, Idempotency-Key');
        res.setHeader('Access-Control-Max-Age', '600');
      }
      res.writeHead(204);
      res.end();
      return;
    }

    let raw;
    try {
      raw = await readBody(req);
    } catch {
      return send(res, 413, httpError(413, '请求体过大').body);
    }
    let body = null;
    const contentType = req.headers['content-type'] ?? '';
    if (raw.length && contentType.includes('application/json')) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        return send(res, 400, httpError(400, '请求体不是合法的 JSON').body);
      }
    }
    const isControl = url.pathname.startsWith('/__control/');
    if (!isControl) {
      state.requests.push({
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        search: url.search,
        authorization: req.headers.authorization ?? null,
        contentType: req.headers['content-type'] ?? null,
        consent: req.headers['sensitive_data_consent'] ?? null,
        idempotencyKey: req.headers['idempotency-key'] ?? null,
        // A page's own fetch sends its origin; the host's HTTP client sends none.
        origin: req.headers.origin ?? null,
        // A multipart body is files: the log keeps its size, not its bytes.
        body: body ?? (!raw.length ? null : contentType.startsWith('multipart/') ? `[multipart ${raw.length} bytes]` : raw.toString('utf8')),
      });
      if (state.requests.length > 500) state.requests.shift();
    }

    let delay = 0;
    let cutAfterWork = false;
    let afterWork = null;
    const fault = isControl ? null : faults.take(req.method, url.pathname);
    if (fault) {
      log(`fault on ${req.method} ${url.pathname}:`, JSON.stringify({ ...fault, left: undefined }));
      if (fault.cut) {
        req.socket.destroy();
        return;
      }
      if (fault.stall === true) {
        stalled.add(res);
        res.on('close', () => stalled.delete(res));
        return;
      }
      if (fault.hold) await faults.hold(url.pathname);
      if (fault.cutAfterWork) cutAfterWork = true;
      else if (fault.statusAfterWork !== undefined) afterWork = fault;
      else if (typeof fault.stall === 'number') delay = fault.stall;
      else if (fault.status !== undefined) return send(res, fault.status, fault.body ?? '', fault.contentType);
    }
    if (delay) await new Promise((r) => setTimeout(r, delay));

    for (const r of routes) {
      if (r.method !== req.method) continue;
      const params = r.match(url.pathname);
      if (!params) continue;
      let user = null;
      if (r.options.auth) {
        user = state.userForBearer(req.headers.authorization);
        if (!user) return send(res, 401, httpError(401, '未登录或登录已过期').body);
      }
      try {
        const work = () => r.handler({ req, url, query: Object.fromEntries(url.searchParams), params, body, raw, user, state, log });
        // A paid route claims the request's key on arrival: a repeat never pays again.
        const out = r.options.paid
          ? await claims.once(user, req.headers['idempotency-key'], `${req.method} ${url.pathname}`, body, work)
          : await work();
        if (cutAfterWork) {
          req.socket.destroy();
          return;
        }
        if (afterWork) return send(res, afterWork.statusAfterWork, afterWork.body ?? '', afterWork.contentType);
        return send(res, out.status ?? 200, out.body ?? ok().body, out.contentType, out.headers);
      } catch (e) {
        log(`handler of ${req.method} ${url.pathname} failed:`, e);
        return send(res, 500, httpError(500, '服务内部错误').body);
      }
    }
    send(res, 404, httpError(404, `接口不存在: ${req.method} ${url.pathname}`).body);
  });

  // Idle connections stay open longer than clients keep them, so a client never reuses one at the
  // moment the server closes it (a spurious "other side closed" on a busy machine).
  server.keepAliveTimeout = 65_000;
  server.headersTimeout = 66_000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;
  const url = `http://${host}:${actualPort}`;
  log(`listening on ${url} (files on ${files.url})`);

  return {
    url,
    port: actualPort,
    filesUrl: files.url,
    state,
    faults,
    files,
    ledger,
    tasks,
    reset,
    async close() {
      tasks.stop();
      faults.releaseAll();
      for (const res of stalled) res.destroy();
      server.closeAllConnections?.();
      await Promise.all([new Promise((resolve) => server.close(() => resolve())), files.close()]);
    },
  };
}

function registerControl(app, faults, reset) {
  const { state, tasks } = app;
  // Moves the service's clock on: paid tasks due by then move on (queued, processing, ended).
  app.post('/__control/clock', async ({ body }) => ok({ now: await tasks.advanceClock(body?.advanceMs ?? 0) }));
  app.post('/__control/reset', () => {
    reset();
    return ok();
  });
  app.get('/__control/faults', () => ok(faults.list()));
  app.post('/__control/faults', ({ body }) => {
    for (const f of Array.isArray(body) ? body : [body]) faults.add(f);
    return ok(faults.list());
  });
  app.delete('/__control/faults', () => {
    faults.clear();
    faults.releaseAll();
    return ok();
  });
  // The requests a `hold` fault keeps waiting: how many there are, and letting them go on.
  app.get('/__control/faults/held', ({ query }) => ok({ held: faults.heldCount(query.path) }));
  app.post('/__control/faults/release', ({ body }) => ok({ released: faults.release(body?.path) }));
  app.get('/__control/sms', ({ query }) => ok({ code: state.smsCodes.get(query.phone)?.code ?? null }));
  app.post('/__control/config', ({ body }) => {
    if (typeof body?.accessTtlMs === 'number') state.accessTtlMs = body.accessTtlMs;
    return ok({ accessTtlMs: state.accessTtlMs });
  });
  app.get('/__control/requests', () => ok(state.requests));
  app.delete('/__control/requests', () => {
    state.requests.length = 0;
    return ok();
  });
  // Puts a user in place (created on first sight) with the given fields, e.g. tasks or goldBalance.
  app.post('/__control/users', ({ body }) => {
    const user = state.userFor(String(body.phone));
    for (const [k, v] of Object.entries(body)) if (k !== 'phone' && k !== 'userId') user[k] = v;
    return ok({ userId: user.userId });
  });
}

const isMain = process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (isMain) {
  const port = Number(process.env.CLOUD_PORT ?? 8787);
  const filesPort = Number(process.env.CLOUD_FILES_PORT ?? 8788);
  const corsOrigins = (process.env.CLOUD_CORS_ORIGINS ?? '').split(',').map((s) => s.trim()).filter(Boolean);
  const cloud = await startCloud({ port, filesPort, corsOrigins, smsCode: process.env.CLOUD_SMS_CODE || undefined });
  const stop = () => cloud.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
