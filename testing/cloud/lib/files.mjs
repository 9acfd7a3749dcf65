// The double's file host: a server of its own beside the API, as a storage bucket is, serving sample
// models, uploads and generated results under signed-looking links. It reads no tokens; it records
// what it was asked (with any Authorization header) so tests can check that no token reached it.
import http from 'node:http';
import { randomBytes } from 'node:crypto';

/**
 * Starts the host. Options: port (0 = any free port), host. Resolves with
 * {url, put(key, bytes, type), link(key), has(url), read(url), requests, reset(), close()}.
 * Files put with `permanent` survive reset() (the sample models).
 */
export async function startFileHost({ port = 0, host = '127.0.0.1' } = {}) {
  const files = new Map(); // key -> {bytes, type, permanent}
  const requests = [];

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://files.local');
    const key = decodeURIComponent(url.pathname.replace(/^\//, ''));
    requests.push({ method: req.method, path: url.pathname, search: url.search, authorization: req.headers.authorization ?? null });
    if (requests.length > 500) requests.shift();
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...cors, 'Access-Control-Allow-Methods': 'GET, HEAD', 'Access-Control-Allow-Headers': '*' });
      return res.end();
    }
    const file = files.get(key);
    if ((req.method !== 'GET' && req.method !== 'HEAD') || !file) {
      res.writeHead(404, { ...cors, 'Content-Type': 'text/plain' });
      return res.end('not found');
    }
    res.writeHead(200, { ...cors, 'Content-Type': file.type, 'Content-Length': file.bytes.length, 'Cache-Control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : file.bytes);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  server.unref();
  const origin = `http://${host}:${server.address().port}`;

  const keyOf = (address) => {
    try {
      const u = new URL(address);
      return u.origin === origin ? decodeURIComponent(u.pathname.replace(/^\//, '')) : null;
    } catch {
      return null;
    }
  };

  return {
    url: origin,
    requests,
    /** Stores the bytes under `key` and returns a signed link to them. */
    put(key, bytes, type, { permanent = false } = {}) {
      files.set(key, { bytes, type, permanent });
      return this.link(key);
    },
    /** A link with an expiry and a signature in its query, as object storage hands out. */
    link(key) {
      const expires = Math.floor(Date.now() / 1000) + 3600;
      const path = key.split('/').map(encodeURIComponent).join('/');
      return `${origin}/${path}?sign=${randomBytes(6).toString('hex')}&expires=${expires}`;
    },
    /** The stored file an address of this host names, or null. */
    read(address) {
      const key = keyOf(address);
      return key === null ? null : (files.get(key) ?? null);
    },
    reset() {
      for (const [key, file] of files) if (!file.permanent) files.delete(key);
      requests.length = 0;
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
