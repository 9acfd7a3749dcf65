/**
 * The one cloud client. Inside the desktop shell requests travel through the host command
 * `http_request`; in a plain browser through fetch. Failures become `ApiError`s with string codes.
 */
import { hasHost, invoke } from '../../platform/core';
import { ApiError, errorDetail } from '../errors';
import { createLogger } from '../logger';

export const BASE_URL: string = __BASE_URL__;

const log = createLogger('API');
log.info('BASE_URL = ' + BASE_URL);

export interface ApiEnvelope<T = unknown> {
  code: number;
  message?: string;
  msg?: string;
  data: T;
}

/**
 * What the client needs of the signed-in session. The auth store installs it when it loads, so the
 * client never imports a store; until then every call goes out without a token.
 */
export interface CloudSession {
  /** The bearer token of the signed-in user, or null. */
  token(): string | null;
  /** The signed-in user's id as text, or null: what a user agreed to is kept per user. */
  userId(): string | null;
  /** Resolves once a token refresh under way (if any) has ended. */
  refreshSettled(): Promise<void>;
  /** A call sent with `failedToken` was answered 401. */
  signedOut(failedToken: string | null): void;
}

const NO_SESSION: CloudSession = {
  token: () => null,
  userId: () => null,
  refreshSettled: async () => {},
  signedOut: () => {},
};

let session: CloudSession = NO_SESSION;

export function installCloudSession(installed: CloudSession): void {
  session = installed;
}

/** The session the client sends its calls with (the installed one, or none). */
export function cloudSession(): CloudSession {
  return session;
}

export type Query = Record<string, string | number | boolean | null | undefined>;

interface HostHttpResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

/** The service's own text in an error body, or "" when the body is not a JSON envelope. */
export function serverMessage(text: string): string {
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === 'object') {
      if (typeof parsed.message === 'string' && parsed.message) return parsed.message;
      if (typeof parsed.msg === 'string' && parsed.msg) return parsed.msg;
    }
  } catch {
    // Not JSON.
  }
  return '';
}

export function statusToApiError(status: number, text: string): ApiError {
  const m = serverMessage(text);
  const error = (code: string, message: string) => new ApiError(code, message, status);
  switch (status) {
    case 401:
      return error('UNAUTHORIZED', '登录已过期，请重新登录');
    case 403:
      return error('FORBIDDEN', m || '无权访问该资源');
    case 404:
      return error('NOT_FOUND', m || '请求的资源不存在');
    case 429:
      return error('RATE_LIMIT', '请求过于频繁，请稍后重试');
    case 500:
    case 502:
    case 503:
      return error('SERVER_ERROR', m || `服务器错误 (${status})`);
    default:
      return m ? error(String(status), m) : error('HTTP_ERROR', `HTTP ${status}`);
  }
}

/** The failure of an answer whose envelope `code` is not 200. */
function envelopeError(
  envelope: { code?: unknown; message?: string; msg?: string } | null,
  status: number,
  fallback: string,
) {
  return new ApiError(String(envelope?.code), envelope?.message || envelope?.msg || fallback, status);
}

export function hostHttpRequest(
  method: string,
  url: string,
  headers: Record<string, string>,
  body: string | undefined,
): Promise<HostHttpResponse> {
  return invoke<HostHttpResponse>('http_request', { method, url, headers, body: body ?? null });
}

interface RequestOptions {
  /** The token refresh itself must not wait for the refresh in flight. */
  skipRefreshWait?: boolean;
  /** Headers added to the JSON request (an idempotency key). */
  headers?: Record<string, string>;
}

export class ApiClient {
  constructor(readonly baseUrl: string) {}

  getHeaders(): Record<string, string> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    const token = session.token();
    if (token) headers.Authorization = 'Bearer ' + token;
    return headers;
  }

  buildUrl(path: string, query?: Query): string {
    const url = new URL(path, this.baseUrl);
    if (query) {
      for (const [key, value] of Object.entries(query)) {
        if (value !== null && value !== undefined) url.searchParams.append(key, String(value));
      }
    }
    return url.toString();
  }

  async request<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    query?: Query,
    options: RequestOptions = {},
  ): Promise<ApiEnvelope<T>> {
    // A start-up refresh may be under way: sending the lapsing token now would end in a 401.
    if (!options.skipRefreshWait) await session.refreshSettled();

    const url = this.buildUrl(path, query);
    // The token and the user's data go to the API origin only: a path that resolves elsewhere
    // ("//host/x", an absolute address) is refused before anything is sent.
    if (new URL(url).origin !== new URL(this.baseUrl).origin) {
      throw new ApiError('INVALID_PATH', '请求地址不属于应用服务: ' + path);
    }
    const payload = method === 'POST' || method === 'PUT' ? (body ?? {}) : body;
    const json = payload === undefined || payload === null ? undefined : JSON.stringify(payload);
    const headers = { ...this.getHeaders(), ...options.headers };
    const sentToken = session.token();

    log.debug(method + ' ' + url);
    let status: number;
    let text: string;
    try {
      if (hasHost()) {
        const res = await hostHttpRequest(method, url, headers, json);
        status = res.status;
        text = res.body;
      } else {
        const res = await fetch(url, { method, headers, body: json });
        status = res.status;
        text = await res.text();
      }
      log.debug('← ' + status + ' ' + url);
    } catch (e) {
      const detail = errorDetail(e);
      log.error('网络请求失败 ' + url + ': ' + (detail || '(无错误详情)'));
      throw detail
        ? new ApiError('NETWORK_ERROR', '网络请求失败: ' + detail)
        : new ApiError('NETWORK_ERROR', '网络连接异常，请检查网络后重试');
    }

    if (status === 401) {
      session.signedOut(sentToken);
      throw statusToApiError(401, text);
    }
    if (status < 200 || status >= 300) throw statusToApiError(status, text);

    let envelope: ApiEnvelope<T>;
    try {
      envelope = JSON.parse(text);
    } catch {
      throw new ApiError('PARSE_ERROR', '响应数据格式错误', status);
    }
    if (envelope?.code !== 200) throw envelopeError(envelope, status, '接口调用失败');
    return envelope;
  }

  get<T = unknown>(path: string, query?: Query) {
    return this.request<T>('GET', path, undefined, query);
  }

  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions) {
    return this.request<T>('POST', path, body, undefined, options);
  }

  put<T = unknown>(path: string, body?: unknown) {
    return this.request<T>('PUT', path, body);
  }

  delete<T = unknown>(path: string) {
    return this.request<T>('DELETE', path);
  }

  /** Multipart upload through the web view's own fetch, also inside the shell. */
  async upload<T = unknown>(
    path: string,
    file: Blob,
    field = 'file',
    extraHeaders: Record<string, string> = {},
  ): Promise<ApiEnvelope<T>> {
    await session.refreshSettled();
    const form = new FormData();
    form.append(field, file);
    const token = session.token();
    const headers: Record<string, string> = { ...(token ? { Authorization: 'Bearer ' + token } : {}), ...extraHeaders };

    let res: Response;
    try {
      res = await fetch(this.baseUrl + path, { method: 'POST', headers, body: form });
    } catch {
      throw new ApiError('NETWORK_ERROR', '网络请求失败，请检查网络连接');
    }
    if (res.status === 401) {
      session.signedOut(token);
      throw new ApiError('UNAUTHORIZED', '登录已过期，请重新登录', 401);
    }
    if (res.status < 200 || res.status >= 300) {
      const text = await res.text().catch(() => '');
      throw statusToApiError(res.status, text);
    }
    const envelope = (await res.json()) as ApiEnvelope<T>;
    if (envelope?.code !== 200) throw envelopeError(envelope, res.status, '上传失败');
    return envelope;
  }
}

export const apiClient = new ApiClient(BASE_URL);
