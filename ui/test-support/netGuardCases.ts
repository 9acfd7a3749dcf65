/**
 * The connection guard's cases, run by one file in each test environment (jsdom and node): only the
 * servers the file started answer, through `fetch` and `node:http` alike.
 */
import { spawn } from 'node:child_process';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { withCloudDouble } from './cloud';

/** A server in another process on a free loopback port: something listens there, not the file's own. */
async function foreignServer(): Promise<{ port: number; stop(): void }> {
  const child = spawn(
    process.execPath,
    [
      '-e',
      `const s = require('node:http').createServer((q, r) => r.end('foreign'));
       s.listen(0, '127.0.0.1', () => console.log(s.address().port));`,
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const port = await new Promise<number>((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(Number(String(d).trim())));
    child.once('exit', (code) => reject(new Error(`the foreign server ended: ${code}`)));
  });
  return { port, stop: () => child.kill() };
}

/** GET `url` through `node:http`: the answer's status and body, or the error. */
function httpGet(url: string): Promise<{ status?: number; body?: string; error?: NodeJS.ErrnoException }> {
  return new Promise((resolve) => {
    http
      .get(url, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', (error) => resolve({ error }));
  });
}

async function viaFetch(url: string): Promise<{ status?: number; body?: string; error?: NodeJS.ErrnoException }> {
  try {
    const res = await fetch(url);
    return { status: res.status, body: await res.text() };
  } catch (e) {
    return { error: (e as { cause: NodeJS.ErrnoException }).cause };
  }
}

export function connectionGuardCases() {
  const cloud = withCloudDouble();
  let foreign: { port: number; stop(): void };
  let own: http.Server;
  beforeAll(async () => {
    foreign = await foreignServer();
    own = http.createServer((_req, res) => res.end('own'));
    await new Promise<void>((resolve) => own.listen(0, '127.0.0.1', resolve));
  });
  afterAll(() => {
    foreign?.stop();
    own?.close();
  });

  describe.each([
    ['fetch', viaFetch],
    ['node:http', httpGet],
  ])('through %s', (_via, get) => {
    it.each([
      ['a port another process listens on', () => `127.0.0.1:${foreign.port}`],
      ["the build's cloud origin", () => new URL(__BASE_URL__).host],
    ])('%s is refused, naming the address', async (_case, address) => {
      const { error } = await get(`http://${address()}/api/ping`);
      expect(error).toMatchObject({ code: 'ECONNREFUSED' });
      expect(error!.message).toContain(address());
      expect(error!.message).toContain('the test setup refuses it');
    });

    it("the file's own server answers", async () => {
      expect(await get(`http://127.0.0.1:${(own.address() as AddressInfo).port}/`)).toEqual({
        status: 200,
        body: 'own',
      });
    });

    it("the file's own cloud double answers", async () => {
      const answer = await get(`${cloud.current.url}/__control/requests`);
      expect(answer.status).toBe(200);
    });
  });
}
