/** Runs the local cloud double for a test file and points the shared cloud client at it. */
import { afterAll, afterEach, beforeAll, beforeEach, onTestFinished, vi } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { spawnCloud } from '../../testing/cloud/spawn.mjs';
import { apiClient } from '../services/cloud/api';
import { allowServer } from './netGuard';

export const TEST_SMS_CODE = '246810';

export interface ReceivedRequest {
  method: string;
  path: string;
  search: string;
  authorization: string | null;
  contentType: string | null;
  body: unknown;
  /** The sensitive_data_consent header, when sent. */
  consent: string | null;
  /** The Idempotency-Key header, when sent. */
  idempotencyKey: string | null;
}

export interface CloudDouble {
  url: string;
  /** The double's file host (uploads and results). */
  filesUrl: string;
  /** Any control endpoint: control('POST', 'tasks', {...}) is POST /__control/tasks. */
  control<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  fault(f: Record<string, unknown>): Promise<void>;
  requests(): Promise<ReceivedRequest[]>;
  config(c: { accessTtlMs: number }): Promise<void>;
  seedUser(u: Record<string, unknown> & { phone: string }): Promise<{ userId: number }>;
}

export function withCloudDouble(): { current: CloudDouble } {
  const ref = {} as { current: CloudDouble };
  let proc: {
    url: string;
    filesUrl: string;
    control<T>(m: string, p: string, b?: unknown): Promise<T>;
    stop(): Promise<void>;
  };
  beforeAll(async () => {
    proc = await spawnCloud({ smsCode: TEST_SMS_CODE });
    allowServer(proc.url);
    allowServer(proc.filesUrl);
    ref.current = {
      url: proc.url,
      filesUrl: proc.filesUrl,
      control: <T>(m: string, p: string, b?: unknown) => proc.control<T>(m, p, b),
      fault: (f) => proc.control('POST', 'faults', f),
      requests: () => proc.control('GET', 'requests'),
      config: (c) => proc.control('POST', 'config', c),
      seedUser: (u) => proc.control('POST', 'users', u),
    };
    Object.assign(apiClient, { baseUrl: proc.url });
  });
  beforeEach(async () => {
    await proc.control('POST', 'reset');
  });
  afterAll(async () => {
    await proc?.stop();
  });
  return ref;
}

// Binds a loopback port without listening and holds it until its standard input closes. Node binds a
// TCP socket only to listen, so another program holds it.
const HOLD_PORT = `
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
sys.stdin.read()
`;

/**
 * An origin on which nothing listens, for as long as the calling test runs: its port is held by a
 * socket bound and not listening, which refuses every connection and which no server can take. A
 * port found free and closed could be taken meanwhile by a server of a file running beside.
 */
export async function closedOrigin(): Promise<string> {
  const { spawn } = await import('node:child_process');
  const holder = spawn('python3', ['-c', HOLD_PORT], { stdio: ['pipe', 'pipe', 'inherit'] });
  onTestFinished(() => {
    holder.stdin.end();
  });
  const port = await new Promise<string>((resolve, reject) => {
    holder.once('error', reject);
    holder.once('exit', (code) => reject(new Error(`the port holder ended with ${code}`)));
    let said = '';
    holder.stdout.on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) resolve(said.trim());
    });
  });
  const origin = `http://127.0.0.1:${port}`;
  allowServer(origin);
  return origin;
}

/** Signs `phone` in at the double through the auth store, as the login page does; resolves with the user id. */
export async function signInAs(phone: string): Promise<string> {
  const { useAuthStore } = await import('../stores/useAuthStore');
  await useAuthStore.getState().sendCode(phone);
  await useAuthStore.getState().login({ method: 'phone', phone, code: TEST_SMS_CODE });
  return String(useAuthStore.getState().user!.userId);
}

/**
 * Counts the app's own requests for a test file on fake timers: `quiet()` waits, in real time,
 * until no request is under way and the store has gone on to its next wait; `poll(n)` lets n of
 * the store's waits run out, each followed by its read.
 */
export function countRequests() {
  const realFetch = globalThis.fetch;
  const realSetTimeout = globalThis.setTimeout;
  let inflight = 0;
  beforeEach(() => {
    globalThis.fetch = (async (...args: Parameters<typeof fetch>) => {
      inflight++;
      try {
        const res = await realFetch(...args);
        const body = await res.arrayBuffer();
        return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
      } finally {
        inflight--;
      }
    }) as typeof fetch;
  });
  afterEach(() => {
    globalThis.fetch = realFetch;
  });
  const realTick = () => new Promise((r) => realSetTimeout(r, 3));
  const quiet = async () => {
    for (let calm = 0; calm < 3;) {
      await realTick();
      calm = inflight === 0 ? calm + 1 : 0;
    }
  };
  return {
    realFetch,
    quiet,
    async poll(intervalMs: number, times = 1) {
      for (let i = 0; i < times; i++) {
        await vi.advanceTimersByTimeAsync(intervalMs);
        await quiet();
      }
    },
  };
}

export interface Ledger {
  goldBalance: number;
  frozenGold: number;
  records: { bizType: string; amount: number; remark: string }[];
}

/** `phone`'s ledger at the double once every task has ended on the service's clock. */
export async function settledLedger(cloud: CloudDouble, phone: string): Promise<Ledger> {
  await cloud.control('POST', 'clock', { advanceMs: 3_600_000 });
  return cloud.control<Ledger>('GET', 'ledger?phone=' + phone);
}

/** The kinds of each task's coin records, oldest first, by the task they name. */
export function recordsByTask(ledger: Ledger): Record<string, string[]> {
  const byTask: Record<string, string[]> = {};
  for (const r of [...ledger.records].reverse()) {
    const id = /任务 (\d+)）/.exec(r.remark)?.[1];
    if (id) (byTask[id] ??= []).push(r.bizType);
  }
  return byTask;
}
