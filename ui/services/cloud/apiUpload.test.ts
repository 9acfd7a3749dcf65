// @vitest-environment node
// Node's own fetch, FormData and Blob: jsdom's FormData cannot be sent by Node's fetch.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { closedOrigin, withCloudDouble } from '../../test-support/cloud';
import { useAuthStore } from '../../stores/useAuthStore';
import { ApiError } from '../errors';
import { ApiClient, apiClient } from './api';

const cloud = withCloudDouble();

beforeAll(() => {
  // Sign-out moves the window to the login page; a bare stand-in of the window is enough here.
  Object.assign(globalThis, { window: { location: { hash: '#/' } } });
});

beforeEach(() => {
  useAuthStore.setState({
    token: 'tok-current',
    refreshToken: 'r',
    isLoggedIn: true,
    expiresAt: null,
    user: { userId: 7, nickname: 'n', avatar: '', phone: '' },
  });
});

async function failureOf(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(ApiError);
    return e as ApiError;
  }
  throw new Error('the call did not fail');
}

describe('apiClient.upload', () => {
  const UPLOAD = '/api/upload/image';
  const file = () => new Blob(['png'], { type: 'image/png' });

  it.each([
    ['success', { status: 200, body: { code: 200, data: { url: 'https://x/a.png' } } }, null, null],
    ['HTTP 403 with text', { status: 403, body: { message: '禁止上传' } }, 'FORBIDDEN', '禁止上传'],
    ['HTTP 500 without text', { status: 500, body: '' }, 'SERVER_ERROR', '服务器错误 (500)'],
    ['envelope code without text', { status: 200, body: { code: 413 } }, '413', '上传失败'],
  ])('%s', async (_case, fault, code, message) => {
    await cloud.current.fault({ path: UPLOAD, ...fault });
    const call = apiClient.upload(UPLOAD, file(), 'file', { sensitive_data_consent: 'true' });
    if (code === null) {
      await expect(call).resolves.toMatchObject({ data: { url: 'https://x/a.png' } });
      const [req] = await cloud.current.requests();
      expect(req.authorization).toBe('Bearer tok-current');
      expect(req.contentType).toMatch(/^multipart\/form-data; boundary=/);
    } else {
      const e = await failureOf(call);
      expect([e.code, e.message]).toEqual([code, message]);
    }
  });

  it('a 401 signs out; a 2xx body that is not JSON fails with the parse error itself', async () => {
    await cloud.current.fault({ path: UPLOAD, status: 200, body: 'nope', times: 1 });
    await expect(apiClient.upload(UPLOAD, file())).rejects.toBeInstanceOf(SyntaxError);
    await cloud.current.fault({ path: UPLOAD, status: 401, body: '' });
    const e = await failureOf(apiClient.upload(UPLOAD, file()));
    expect(e.code).toBe('UNAUTHORIZED');
    expect(useAuthStore.getState().token).toBeNull();
  });

  it('a transport failure has no detail', async () => {
    const e = await failureOf(new ApiClient(await closedOrigin()).upload(UPLOAD, file()));
    expect([e.code, e.message]).toEqual(['NETWORK_ERROR', '网络请求失败，请检查网络连接']);
  });
});
