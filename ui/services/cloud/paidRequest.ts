/**
 * Paid requests: every request that makes the service take coins carries an "Idempotency-Key". The
 * key is made when the user asks and kept until a definite answer, so that a retry after an answer
 * lost on the way back (a cut connection, the host's 30 s limit) gets the first task instead of
 * paying for a second one. A changed request gets a new key.
 */
import { ApiError } from '../errors';
import { randomBase36 } from '../assetIds';
import { apiClient, cloudSession, type ApiEnvelope } from './api';

/** What a 200 answer without usable `data` tells the user: the service may have taken the coins. */
export const BAD_ANSWER = '返回数据格式异常，请稍后在创作订单中核实结果';
export const BAD_ANSWER_CODE = 'BAD_ANSWER';

/** A key with the request it was made for (the request as JSON text) and the user who sent it. */
export interface HeldKey {
  request: string;
  key: string;
  /** The signed-in user's id when the key was made; null when nobody was signed in. */
  user: string | null;
}

export function newIdempotencyKey(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${randomBase36(12)}`;
}

/**
 * The key of `request`: the held one when it was made for the same request by the user signed in
 * now (another user's identical form is another request, paid by them), else a new one.
 */
export function keyFor(held: HeldKey | null | undefined, request: unknown): HeldKey {
  const text = JSON.stringify(request);
  const user = cloudSession().userId();
  return held && held.request === text && held.user === user ? held : { request: text, key: newIdempotencyKey(), user };
}

/** HTTP refusals that do not say the request was turned away: a retry may meet work already done. */
const UNSETTLED_HTTP = new Set([408, 409, 429]);

/**
 * Whether the service surely answered: a success, a refusal with a 4xx code in the envelope (402 for
 * too few coins), an HTTP 4xx refusal other than 408, 409 and 429, or an answer it sent without
 * usable data. Everything else may have come after the work was done and keeps the key for the
 * retry: a time-out, a cut connection, 408, 409, 429, any 5xx (HTTP or in the envelope), an
 * unreadable body.
 */
export function isDefiniteAnswer(error?: unknown): boolean {
  if (error === undefined) return true;
  if (!(error instanceof ApiError)) return false;
  if (error.code === BAD_ANSWER_CODE) return true;
  return isRefusal(error);
}

/**
 * Whether the service refused the request, so that nothing was done or charged: a 4xx code in the
 * envelope of a 2xx answer, or an HTTP 4xx other than 408, 409 and 429.
 */
export function isRefusal(error: unknown): boolean {
  if (!(error instanceof ApiError) || error.status === undefined) return false;
  const http = error.status;
  if (http >= 200 && http < 300) {
    const code = Number(error.code);
    return /^\d+$/.test(error.code) && code >= 400 && code < 500;
  }
  return http >= 400 && http < 500 && !UNSETTLED_HTTP.has(http);
}

/** The key still held after an answer: none after a definite one. */
export function keyAfter(held: HeldKey, error?: unknown): HeldKey | null {
  return isDefiniteAnswer(error) ? null : held;
}

/** Where a key is held between tries: in the `PaidKey` itself, or with a caller that keeps it (a one-click run). */
export interface KeySlot {
  get(): HeldKey | null;
  set(held: HeldKey | null): void;
}

function memorySlot(): KeySlot {
  let held: HeldKey | null = null;
  return { get: () => held, set: (h) => void (held = h) };
}

/** One paid request's key, held between tries. */
export class PaidKey {
  constructor(private readonly slot: KeySlot = memorySlot()) {}

  /** Whether a key waits for the retry of a request whose answer was lost. */
  get holding(): boolean {
    return this.slot.get() !== null;
  }

  /** Sends `request` through `send` with its key; the answer decides whether the key is kept. */
  async send<T>(request: unknown, send: (key: string) => Promise<T>): Promise<T> {
    const held = keyFor(this.slot.get(), request);
    this.slot.set(held);
    try {
      const answer = await send(held.key);
      if (this.slot.get() === held) this.slot.set(null);
      return answer;
    } catch (e) {
      if (this.slot.get() === held) this.slot.set(keyAfter(held, e));
      throw e;
    }
  }
}

/**
 * A paid request about a local file: the file's upload is kept with the key, so that the retry of
 * the same request sends the same address (and so the same request) instead of a new upload. An
 * upload lies under its user's address: another user's try uploads the file anew.
 */
export class PaidUploadRequest<Upload> {
  private upload: { source: string; user: string | null; value: Upload } | null = null;
  constructor(private readonly key = new PaidKey()) {}

  /** The upload of `source`: the one of the same user's try before while its request waits for a retry. */
  async uploaded(source: string, upload: (source: string) => Promise<Upload>): Promise<Upload> {
    const user = cloudSession().userId();
    if (this.upload?.source === source && this.upload.user === user) return this.upload.value;
    const value = await upload(source);
    this.upload = { source, user, value };
    return value;
  }

  async send<T>(request: unknown, send: (key: string) => Promise<T>): Promise<T> {
    try {
      return await this.key.send(request, send);
    } finally {
      if (!this.key.holding) this.upload = null;
    }
  }
}

/** The envelope when its `data` is there; a 200 without it is an answer the app cannot use. */
export function requireData<T>(envelope: ApiEnvelope<T>): ApiEnvelope<NonNullable<T>> {
  if (envelope?.data === null || envelope?.data === undefined) throw new ApiError(BAD_ANSWER_CODE, BAD_ANSWER);
  return envelope as ApiEnvelope<NonNullable<T>>;
}

/** A paid creation: POSTed with its key, and only an answer with `data` counts. */
export async function postPaid<T>(
  path: string,
  body: unknown,
  idempotencyKey?: string,
): Promise<ApiEnvelope<NonNullable<T>>> {
  const headers = idempotencyKey ? { 'Idempotency-Key': idempotencyKey } : undefined;
  return requireData(await apiClient.post<T>(path, body, { headers }));
}

/** A task id as one path segment; "", "." and ".." would walk the path and are refused. */
export function taskPathSegment(id: string | number | null | undefined): string {
  const text = String(id ?? '').trim();
  if (text === '' || text === '.' || text === '..') throw new ApiError('INVALID_TASK_ID', '无效的任务编号');
  return encodeURIComponent(text);
}

/** Task ids compared as text: a status record's 123 is the created "123". */
export const sameTaskId = (a: string | number | null | undefined, b: string | number | null | undefined) =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
