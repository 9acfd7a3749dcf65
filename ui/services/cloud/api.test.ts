// The cloud client against the cloud double: envelopes, failures, sign-out on 401, the host's HTTP path.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { closedOrigin, withCloudDouble } from '../../test-support/cloud';
import { useAuthStore } from '../../stores/useAuthStore';
import { ApiError } from '../errors';
import { ApiClient, apiClient } from './api';

const cloud = withCloudDouble();
const PATH = '/api/mine/goldBalance';

function signedIn(token = 'tok-current') {
  useAuthStore.setState({
    token,
    refreshToken: 'r',
    isLoggedIn: true,
    expiresAt: null,
    user: { userId: 7, nickname: 'n', avatar: '', phone: '13800138000' },
  });
}

async function failureOf(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(ApiError);
    expect((e as ApiError).name).toBe('ApiError');
    return e as ApiError;
  }
  throw new Error('the call did not fail');
}

beforeEach(() => {
  window.location.hash = '#/';
  signedIn();
});

describe('apiClient: status and envelope', () => {
  it.each([
    ['401 whatever the body', { status: 401, body: { message: '别的' } }, 'UNAUTHORIZED', '登录已过期，请重新登录'],
    ['403 with msg only', { status: 403, body: { msg: '没有权限' } }, 'FORBIDDEN', '没有权限'],
    ['403 with an HTML body', { status: 403, body: '<html>forbidden</html>' }, 'FORBIDDEN', '无权访问该资源'],
    ['404 with the service text', { status: 404, body: { message: '找不到' } }, 'NOT_FOUND', '找不到'],
    ['404 without a body', { status: 404, body: '' }, 'NOT_FOUND', '请求的资源不存在'],
    [
      '429 whatever the body',
      { status: 429, body: { message: 'slow down' } },
      'RATE_LIMIT',
      '请求过于频繁，请稍后重试',
    ],
    ['500 with the service text', { status: 500, body: { message: '数据库故障' } }, 'SERVER_ERROR', '数据库故障'],
    ['502 without a usable body', { status: 502, body: 'Bad Gateway' }, 'SERVER_ERROR', '服务器错误 (502)'],
    ['503 empty', { status: 503, body: '' }, 'SERVER_ERROR', '服务器错误 (503)'],
    ['418 with a message', { status: 418, body: { message: '我是茶壶' } }, '418', '我是茶壶'],
    ['418 empty', { status: 418, body: '' }, 'HTTP_ERROR', 'HTTP 418'],
    ['a 200 body that is not JSON', { status: 200, body: '<html>ok</html>' }, 'PARSE_ERROR', '响应数据格式错误'],
    ['envelope code 500 with message', { status: 200, body: { code: 500, message: '金币不足' } }, '500', '金币不足'],
    ['envelope code with msg only', { status: 200, body: { code: 4001, msg: '参数错误' } }, '4001', '参数错误'],
    ['message wins over msg', { status: 200, body: { code: 4001, message: '甲', msg: '乙' } }, '4001', '甲'],
    ['envelope code without text', { status: 200, body: { code: 400 } }, '400', '接口调用失败'],
    ['code as the text "200"', { status: 200, body: { code: '200', data: {} } }, '200', '接口调用失败'],
    ['JSON without a code', { status: 200, body: { data: 1 } }, 'undefined', '接口调用失败'],
  ])('%s', async (_case, fault, code, message) => {
    await cloud.current.fault({ path: PATH, ...fault });
    const e = await failureOf(apiClient.post(PATH));
    expect([e.code, e.message, e.status]).toEqual([code, message, fault.status]);
  });

  it('a 2xx other than 200 with code 200 succeeds with the whole envelope', async () => {
    await cloud.current.fault({ path: PATH, status: 201, body: { code: 200, msg: 'created', data: { x: 1 } } });
    await expect(apiClient.post(PATH)).resolves.toEqual({ code: 200, msg: 'created', data: { x: 1 } });
  });

  it('a transport failure is NETWORK_ERROR with the detail', async () => {
    const closed = new ApiClient(await closedOrigin());
    const e = await failureOf(closed.get('/api/anything'));
    expect([e.code, e.status]).toEqual(['NETWORK_ERROR', undefined]);
    expect(e.message).toMatch(/^网络请求失败: .+/);
  });
});

describe('apiClient: requests', () => {
  it('GET leaves out null and undefined query members and sends numbers as text, with the JSON content type and no body', async () => {
    await cloud.current.fault({ path: '/api/models/list', status: 200, body: { code: 200, data: { list: [] } } });
    await apiClient.get('/api/models/list', {
      page: 1,
      pageSize: 200,
      name: undefined,
      tag: null,
      flag: false,
      empty: '',
    });
    const [req] = await cloud.current.requests();
    expect(req.search).toBe('?page=1&pageSize=200&flag=false&empty=');
    expect(req.contentType).toBe('application/json');
    expect(req.body).toBeNull();
    expect(req.authorization).toBe('Bearer tok-current');
  });

  it('POST without a body sends {} and no bearer while signed out', async () => {
    useAuthStore.setState({ token: null, isLoggedIn: false });
    await apiClient.post('/api/user/auth/sendSmsCode', undefined).catch(() => {});
    const [req] = await cloud.current.requests();
    expect(req.body).toEqual({});
    expect(req.authorization).toBeNull();
  });

  it.each([
    ['a scheme-relative path', '//127.0.0.1:9/steal'],
    ['an absolute address', 'http://127.0.0.1:9/steal'],
  ])('%s is refused before anything is sent, token included', async (_name, path) => {
    await expect(apiClient.get(path)).rejects.toMatchObject({ code: 'INVALID_PATH' });
    expect(await cloud.current.requests()).toEqual([]);
  });

  it('buildUrl keeps a query written in the path and appends after it', () => {
    const c = new ApiClient('https://api.example.com');
    expect(c.buildUrl('/a/b?x=1', { y: 'z w' })).toBe('https://api.example.com/a/b?x=1&y=z+w');
  });
});

describe('apiClient: 401 sign-out', () => {
  it('signs out before the caller sees the error, and moves to the login page', async () => {
    await cloud.current.fault({ path: PATH, status: 401, body: '' });
    const seen: unknown[] = [];
    await apiClient.post(PATH).catch((e) => seen.push(useAuthStore.getState().token, e.message));
    expect(seen).toEqual([null, '登录已过期，请重新登录']);
    expect(useAuthStore.getState()).toMatchObject({ token: null, refreshToken: null, user: null, isLoggedIn: false });
    expect(window.location.hash).toBe('#/login');
  });

  it('a 401 to a request sent with another token than the one now held keeps the current user', async () => {
    await cloud.current.fault({ path: PATH, stall: 150 });
    await cloud.current.fault({ path: PATH, status: 401, body: '' });
    signedIn('tok-old');
    const call = apiClient.post(PATH);
    await new Promise((r) => setTimeout(r, 30));
    signedIn('tok-new'); // another sign-in while the old call is on its way
    const e = await failureOf(call);
    expect(e.code).toBe('UNAUTHORIZED');
    expect(useAuthStore.getState().token).toBe('tok-new');
  });
});

describe('apiClient inside the desktop shell', () => {
  afterEach(removeFakeHost);

  it('sends through http_request with method, url, headers and the JSON text', async () => {
    const host = installFakeHost(() => ({ status: 200, headers: {}, body: '{"code":200,"data":5}' }));
    await expect(apiClient.post('/api/x', { a: 1 })).resolves.toEqual({ code: 200, data: 5 });
    expect(host.invoke).toHaveBeenCalledWith('http_request', {
      method: 'POST',
      url: cloud.current.url + '/api/x',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok-current' },
      body: '{"a":1}',
    });
    await apiClient.get('/api/y');
    expect(host.invoke.mock.calls[1][1]).toMatchObject({ method: 'GET', body: null });
  });

  it('a rejected host command is NETWORK_ERROR with the host text', async () => {
    installFakeHost(() => Promise.reject('请求失败: operation timed out'));
    const e = await failureOf(apiClient.get('/api/y'));
    expect([e.code, e.message]).toEqual(['NETWORK_ERROR', '网络请求失败: 请求失败: operation timed out']);
  });

  it('a rejection without any text is the generic network message', async () => {
    installFakeHost(() => Promise.reject(undefined));
    const e = await failureOf(apiClient.get('/api/y'));
    expect([e.code, e.message]).toEqual(['NETWORK_ERROR', '网络连接异常，请检查网络后重试']);
  });
});
