// Sign-in, token expiry and refresh against the cloud double.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_SMS_CODE, withCloudDouble } from '../test-support/cloud';
import { useAuthStore, expiresAtFrom } from './useAuthStore';
import { useTaskStore } from './useTaskStore';

const cloud = withCloudDouble();
const PHONE = '13912345678';
const auth = () => useAuthStore.getState();

async function signIn(phone = PHONE) {
  await auth().sendCode(phone);
  await auth().login({ method: 'phone', phone, code: TEST_SMS_CODE });
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ token: null, refreshToken: null, user: null, isLoggedIn: false, expiresAt: null });
  useTaskStore.getState().reset();
  window.location.hash = '#/';
});

describe('expiry rule', () => {
  it.each([
    ['absent', undefined, null],
    ['0', 0, null],
    ['empty text', '', null],
    ['epoch milliseconds', 1_700_000_000_000, '2023-11-14T22:13:20.000Z'],
    ['a small number is a time in 1970', 7200, '1970-01-01T00:00:07.200Z'],
    ['a date text', '2030-01-02T03:04:05Z', '2030-01-02T03:04:05.000Z'],
  ])('%s', (_case, expireIn, expiresAt) => {
    expect(expiresAtFrom(expireIn as number | string | undefined)).toBe(expiresAt);
  });

  it('a value that names no time throws', () => {
    expect(() => expiresAtFrom('not a date')).toThrow(RangeError);
  });
});

describe('isTokenExpiringSoon', () => {
  it.each([
    [null, false],
    [299_999, true],
    [300_000, false],
    [-1000, true],
  ])('expiry %s ms ahead: %s', (ahead, soon) => {
    vi.useFakeTimers({ now: new Date('2026-05-01T00:00:00Z'), toFake: ['Date'] });
    useAuthStore.setState({ expiresAt: ahead === null ? null : new Date(Date.now() + ahead).toISOString() });
    expect(auth().isTokenExpiringSoon()).toBe(soon);
    vi.useRealTimers();
  });
});

describe('login', () => {
  it('stores the login, then the balance arrives', async () => {
    await cloud.current.seedUser({ phone: PHONE, goldBalance: 321, avatarUrl: '' });
    await signIn();
    const s = auth();
    expect(s.isLoggedIn).toBe(true);
    expect(s.token).toMatch(/^at-/);
    expect(s.refreshToken).toMatch(/^rt-/);
    expect(s.user).toMatchObject({ nickname: '创客5678', avatar: '', phone: PHONE });
    expect(new Date(s.expiresAt!).getTime()).toBeGreaterThan(Date.now());
    await vi.waitFor(() => expect(auth().user?.goldCoins).toBe(321));
    const saved = JSON.parse(localStorage.getItem('halvard-auth')!);
    expect(saved.version).toBe(0);
    expect(Object.keys(saved.state).sort()).toEqual(['expiresAt', 'isLoggedIn', 'refreshToken', 'token', 'user']);
  });

  it('a wrong code rejects with the service text and stores nothing', async () => {
    await auth().sendCode(PHONE);
    await expect(auth().login({ method: 'phone', phone: PHONE, code: '000000' })).rejects.toMatchObject({
      message: '验证码不正确',
    });
    expect(auth().token).toBeNull();
  });

  it('an expiry that names no time rejects and stores nothing', async () => {
    await cloud.current.fault({
      path: '/api/user/auth/phoneLogin',
      status: 200,
      body: {
        code: 200,
        data: { accessToken: 'a', refreshToken: 'r', userId: 1, nickname: '', phone: PHONE, expireIn: 'soon' },
      },
    });
    await expect(auth().login({ method: 'phone', phone: PHONE, code: '1234' })).rejects.toBeInstanceOf(RangeError);
    expect(auth().token).toBeNull();
  });

  it.each([
    ['wechat', '微信登录暂未开放，请使用手机号登录'],
    ['email', '不支持的登录方式: email'],
  ])('method %s rejects before any request', async (method, message) => {
    await expect(auth().login({ method })).rejects.toThrow(message);
    expect(await cloud.current.requests()).toEqual([]);
  });

  it('a balance answer without goldBalance sets 0; a failing one changes nothing', async () => {
    await signIn();
    await vi.waitFor(() => expect(auth().user?.goldCoins).toBe(100));
    await cloud.current.fault({ path: '/api/mine/goldBalance', status: 200, body: { code: 200, data: {} }, times: 1 });
    await auth().fetchUserInfo();
    expect(auth().user?.goldCoins).toBe(0);
    await cloud.current.fault({ path: '/api/mine/goldBalance', status: 500, body: '' });
    await expect(auth().fetchUserInfo()).resolves.toBeUndefined();
    expect(auth().user?.goldCoins).toBe(0);
  });
});

describe('balance', () => {
  it("A's balance answer that comes after B signed in is dropped: B keeps B's balance", async () => {
    const B = '13912340002';
    await cloud.current.seedUser({ phone: PHONE, goldBalance: 500 });
    await cloud.current.seedUser({ phone: B, goldBalance: 20 });
    await signIn();
    await vi.waitFor(() => expect(auth().user?.goldCoins).toBe(500));
    await cloud.current.fault({ path: '/api/mine/goldBalance', hold: true, times: 1 });
    const late = auth().fetchUserInfo();
    await vi.waitFor(async () =>
      expect(await cloud.current.control('GET', 'faults/held?path=/api/mine/goldBalance')).toEqual({ held: 1 }),
    );
    auth().logout();
    await signIn(B);
    await vi.waitFor(() => expect(auth().user?.goldCoins).toBe(20));
    await cloud.current.control('POST', 'faults/release', { path: '/api/mine/goldBalance' });
    await late;
    expect(auth().user).toMatchObject({ phone: B, goldCoins: 20 });
  });
});

describe('token refresh', () => {
  it('without a refresh token: false, no request, still signed in', async () => {
    useAuthStore.setState({
      token: 't',
      isLoggedIn: true,
      refreshToken: null,
      user: { userId: 1, nickname: '', avatar: '', phone: PHONE },
    });
    await expect(auth().doRefreshToken()).resolves.toBe(false);
    expect(auth().isLoggedIn).toBe(true);
    expect(await cloud.current.requests()).toEqual([]);
  });

  it('replaces the tokens and sends the user id as text', async () => {
    await signIn();
    const before = auth();
    await expect(auth().doRefreshToken()).resolves.toBe(true);
    expect(auth().token).not.toBe(before.token);
    expect(auth().refreshToken).not.toBe(before.refreshToken);
    const refresh = (await cloud.current.requests()).find((r) => r.path === '/api/user/auth/refreshToken')!;
    expect(refresh.body).toEqual({ refreshToken: before.refreshToken, userId: String(before.user!.userId) });
  });

  it.each([
    ['the service refuses', { status: 200, body: { code: 401, message: '刷新令牌无效' } }],
    ['HTTP 401', { status: 401, body: '' }],
    ['a broken answer', { status: 200, body: 'nonsense' }],
    [
      'an expiry that names no time',
      { status: 200, body: { code: 200, data: { accessToken: 'a', refreshToken: 'b', expireIn: 'x' } } },
    ],
  ])('%s: signs out and returns false', async (_case, fault) => {
    await signIn();
    await cloud.current.fault({ path: '/api/user/auth/refreshToken', ...fault });
    await expect(auth().doRefreshToken()).resolves.toBe(false);
    expect(auth()).toMatchObject({ token: null, user: null, isLoggedIn: false });
    expect(window.location.hash).toBe('#/login');
  });

  it('cloud calls made during a refresh wait for it and carry the new token', async () => {
    await signIn();
    const oldToken = auth().token;
    await cloud.current.fault({ path: '/api/user/auth/refreshToken', stall: 200 });
    const refreshing = auth().doRefreshToken();
    const again = auth().doRefreshToken(); // the same refresh, not a second use of the refresh token
    await useTaskStore.getState().loadTasks({ force: true });
    expect(await refreshing).toBe(true);
    expect(await again).toBe(true);
    const reqs = await cloud.current.requests();
    const list = reqs.find((r) => r.path === '/api/tasks/list')!;
    expect(list.authorization).toBe('Bearer ' + auth().token);
    expect(list.authorization).not.toBe('Bearer ' + oldToken);
    expect(reqs.filter((r) => r.path === '/api/user/auth/refreshToken')).toHaveLength(1);
    expect(auth().isLoggedIn).toBe(true);
  });
});

describe('logout', () => {
  it('empties all five stored fields, resets the order list and opens the login page', async () => {
    await signIn();
    await cloud.current.seedUser({ phone: PHONE, tasks: [{ id: 1, orderNo: 'A', taskType: 3, status: 1 }] });
    await useTaskStore.getState().loadTasks({ force: true });
    expect(useTaskStore.getState().stats.generating).toBe(1);
    auth().logout();
    expect(JSON.parse(localStorage.getItem('halvard-auth')!)).toEqual({
      state: { token: null, refreshToken: null, user: null, isLoggedIn: false, expiresAt: null },
      version: 0,
    });
    expect(useTaskStore.getState()).toMatchObject({
      tasks: [],
      lastLoadedAt: null,
      stats: { generating: 0, total: 0 },
    });
    expect(window.location.hash).toBe('#/login');
  });

  it('an order list that arrives after sign-out is dropped', async () => {
    await signIn();
    await cloud.current.seedUser({ phone: PHONE, tasks: [{ id: 1, orderNo: 'A', taskType: 3, status: 1 }] });
    await cloud.current.fault({ path: '/api/tasks/list', stall: 150 });
    const loading = useTaskStore.getState().loadTasks({ force: true });
    await new Promise((r) => setTimeout(r, 30));
    auth().logout();
    await loading;
    expect(useTaskStore.getState().tasks).toEqual([]);
  });
});
