/** Runs the local cloud double for a test file and points the shared cloud client at it. */
import { afterAll, beforeAll, beforeEach } from 'vitest';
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

/** An origin on which nothing listens: a port that was free a moment ago. */
export async function closedOrigin(): Promise<string> {
  const net = await import('node:net');
  return new Promise((resolve) => {
    const srv = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number };
      srv.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
}

/** Signs `phone` in at the double through the auth store, as the login page does; resolves with the user id. */
export async function signInAs(phone: string): Promise<string> {
  const { useAuthStore } = await import('../stores/useAuthStore');
  await useAuthStore.getState().sendCode(phone);
  await useAuthStore.getState().login({ method: 'phone', phone, code: TEST_SMS_CODE });
  return String(useAuthStore.getState().user!.userId);
}
