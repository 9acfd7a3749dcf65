// The route switch and the login gate against the cloud double.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs, TEST_SMS_CODE, withCloudDouble } from '../test-support/cloud';
import { forwardHttpRequest, installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { registerLibrary } from '../stores/libraries';
import { useAuthStore } from '../stores/useAuthStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useToastStore } from '../services/feedback/toast';
import { App } from './App';
import { PAGE_ROUTES, REDIRECTS } from './routes';

const cloud = withCloudDouble();
const PHONE = '13700001111';

// A library store as the gate sees it: it records every switch.
const library = { currentUserId: null as string | null, switches: [] as Array<string | null> };
registerLibrary(async () => ({
  getState: () => ({
    currentUserId: library.currentUserId,
    switchUser(id: string | null) {
      library.switches.push(id);
      library.currentUserId = id;
    },
  }),
}));

function start(hash: string) {
  window.history.replaceState(null, '', '/' + hash);
  return render(<App />);
}

const path = () => window.location.hash.replace(/^#/, '');

// A page's first visit fetches its module, which the test runner transforms first: slow on a busy machine.
const FIRST_VISIT = { timeout: 30_000 };
// A login and the page it opens can each take a first visit's time.
vi.setConfig({ testTimeout: 3 * FIRST_VISIT.timeout });

/**
 * Waits until the frame shows `route`'s page. The marker is looked up afresh on each try: a page that
 * mounts again while it settles (its module arriving) replaces the element a single find would hold.
 */
const showsPage = (route: string) =>
  waitFor(() => expect(screen.getByTestId('page:' + route)).toBeInTheDocument(), FIRST_VISIT);

async function loginThroughPage() {
  await useAuthStore.getState().sendCode(PHONE);
  fireEvent.change(await screen.findByLabelText('手机号'), { target: { value: PHONE } });
  fireEvent.change(screen.getByLabelText('验证码'), { target: { value: TEST_SMS_CODE } });
  fireEvent.click(screen.getByRole('checkbox'));
  fireEvent.click(screen.getByRole('button', { name: '登录' }));
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ token: null, refreshToken: null, user: null, isLoggedIn: false, expiresAt: null });
  useSettingsStore.getState().resetSettings();
  useToastStore.setState({ toasts: [] });
  library.currentUserId = null;
  library.switches = [];
});

describe('routes behind the gate', () => {
  // A real session: built pages call the cloud when they open, and a token the double does not
  // know would sign the test out.
  it.each(PAGE_ROUTES.map((r) => [r.path, r.name, r.title]))(
    '%s renders %s inside the frame',
    async (route, _name, title) => {
      await signInAs(PHONE);
      start('#' + route);
      await showsPage(route);
      // A page not built yet shows its title; a built one its own heading, which may word it
      // differently ("打印朝向优化" for "摆放方向优化").
      const headings = screen.getAllByRole('heading', { level: 1 }).map((h) => h.textContent ?? '');
      if (screen.queryByTestId('not-built-yet')) expect(headings).toContain(title);
      else expect(headings.length).toBeGreaterThan(0);
      expect(screen.getByTestId('sidebar')).toBeInTheDocument();
    },
    2 * FIRST_VISIT.timeout,
  );

  it.each(REDIRECTS.map(([from, to]) => [from, to]))('%s goes to %s', async (from, to) => {
    await signInAs(PHONE);
    start('#' + from);
    await showsPage(to);
    expect(path()).toBe(to);
  });

  it.each([
    ['letter case and a trailing slash', '#/PROFILE/Settings/', '/profile/settings'],
    ['a hash path without the leading slash', '#profile/orders', '/profile/orders'],
    ['an empty hash', '', '/'],
  ])('%s', async (_case, hash, shown) => {
    // A real session: the order page asks the cloud at once, and a made-up token would sign out.
    await signInAs(PHONE);
    start(hash);
    await showsPage(shown);
  });

  it('a path that matches nothing becomes "/"', async () => {
    // The dashboard asks the cloud at once: a real session, as above.
    await signInAs(PHONE);
    start('#/no/such/page');
    await showsPage('/');
    expect(path()).toBe('/');
  });
});

describe('login gate', () => {
  it('a signed-out start on a private page lands on /login and returns there after login', async () => {
    start('#/profile/settings');
    await screen.findByLabelText('手机号');
    expect(path()).toBe('/login');
    await loginThroughPage();
    await showsPage('/profile/settings');
    expect(path()).toBe('/profile/settings');
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('登录成功');
    expect(localStorage.getItem('legal_consent_version')).toBe('v1.3');
  });

  it('an old path is redirected only after login, because redirects sit behind the gate', async () => {
    start('#/settings');
    await screen.findByLabelText('手机号');
    await loginThroughPage();
    await showsPage('/profile/settings');
  });

  it('an unknown path while signed out goes to "/", then to /login, and back to "/" after login', async () => {
    start('#/nowhere');
    await screen.findByLabelText('手机号');
    await loginThroughPage();
    await showsPage('/');
  });

  it('a token without isLoggedIn does not open the gate', async () => {
    useAuthStore.setState({ token: 'tok', isLoggedIn: false });
    start('#/assets/images');
    await screen.findByLabelText('手机号');
    expect(path()).toBe('/login');
  });
});

describe('gate side work', () => {
  it('an expiring token is refreshed once per mount of the gate, not on every navigation', async () => {
    await useAuthStore.getState().sendCode(PHONE);
    await cloud.current.config({ accessTtlMs: 60_000 }); // inside the five-minute margin
    await useAuthStore.getState().login({ method: 'phone', phone: PHONE, code: TEST_SMS_CODE });
    const refreshes = async () =>
      (await cloud.current.requests()).filter((r) => r.path === '/api/user/auth/refreshToken').length;

    start('#/');
    await screen.findByTestId('page:' + '/', {}, FIRST_VISIT);
    await waitFor(async () => expect(await refreshes()).toBe(1));
    act(() => {
      window.location.hash = '#/assets/models';
    });
    await screen.findByTestId('page:' + '/assets/models', {}, FIRST_VISIT);
    act(() => {
      window.location.hash = '#/profile/account';
    });
    await screen.findByTestId('page:' + '/profile/account', {}, FIRST_VISIT);
    expect(await refreshes()).toBe(1);

    act(() => {
      window.location.hash = '#/login';
    });
    await screen.findByLabelText('手机号');
    act(() => {
      window.location.hash = '#/';
    });
    await screen.findByTestId('page:' + '/', {}, FIRST_VISIT);
    await waitFor(async () => expect(await refreshes()).toBe(2));
    expect(useAuthStore.getState().isLoggedIn).toBe(true);
  });

  it('a kept login switches the libraries to the user once; a new user switches them again', async () => {
    // A session the double knows: the start page asks the cloud for the user when it opens.
    const kept = await signInAs('13700002222');
    start('#/');
    await screen.findByTestId('page:' + '/', {}, FIRST_VISIT);
    await waitFor(() => expect(library.switches).toEqual([kept]));
    act(() => {
      window.location.hash = '#/assets/images';
    });
    await screen.findByTestId('page:' + '/assets/images', {}, FIRST_VISIT);
    expect(library.switches).toEqual([kept]);

    act(() => useAuthStore.getState().logout());
    await screen.findByLabelText('手机号');
    await waitFor(() => expect(library.switches).toEqual([kept, null]));
    await loginThroughPage();
    await screen.findByTestId('sidebar');
    await waitFor(() => expect(library.switches).toHaveLength(3));
    expect(library.switches[2]).not.toBe(kept);
  });
});

describe('inside the desktop shell', () => {
  afterEach(removeFakeHost);

  it("the title bar's first order load waits for the start-up refresh and shows the generating badge", async () => {
    await useAuthStore.getState().sendCode(PHONE);
    await cloud.current.config({ accessTtlMs: 60_000 });
    await useAuthStore.getState().login({ method: 'phone', phone: PHONE, code: TEST_SMS_CODE });
    const lapsing = useAuthStore.getState().token;
    await cloud.current.seedUser({
      phone: PHONE,
      tasks: [1, 2].map((id) => ({ id, orderNo: String(id), taskType: 3, status: 1 })),
    });
    await cloud.current.fault({ path: '/api/user/auth/refreshToken', stall: 200 });
    installFakeHost((cmd, args) => (cmd === 'http_request' ? forwardHttpRequest(args) : null));

    start('#/');
    const badge = await screen.findByTestId('generating-badge', {}, FIRST_VISIT);
    expect(badge).toHaveTextContent('2');
    const reqs = await cloud.current.requests();
    const list = reqs.find((r) => r.path === '/api/tasks/list')!;
    expect(list.authorization).not.toBe('Bearer ' + lapsing);
    expect(list.authorization).toBe('Bearer ' + useAuthStore.getState().token);
    expect(screen.getByRole('button', { name: '最小化' })).toBeInTheDocument();
  });
});

describe('theme', () => {
  function fakeSystemScheme(dark: boolean) {
    const listeners = new Set<() => void>();
    const media = {
      matches: dark,
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    };
    vi.stubGlobal(
      'matchMedia',
      vi.fn(() => media),
    );
    return {
      set(nowDark: boolean) {
        media.matches = nowDark;
        listeners.forEach((l) => l());
      },
      listeners,
    };
  }

  it('"system" follows the operating system until another theme is chosen', async () => {
    const system = fakeSystemScheme(true);
    useSettingsStore.getState().updateSettings({ theme: 'system' });
    start('#/login');
    const theme = () => document.documentElement.getAttribute('data-theme');
    expect(theme()).toBe('dark');
    act(() => system.set(false));
    expect(theme()).toBe('light');
    act(() => useSettingsStore.getState().updateSettings({ theme: 'dark' }));
    expect(theme()).toBe('dark');
    expect(system.listeners.size).toBe(0);
    act(() => system.set(false));
    expect(theme()).toBe('dark');
    act(() => useSettingsStore.getState().updateSettings({ theme: 'light' }));
    expect(theme()).toBe('light');
    vi.unstubAllGlobals();
  });
});
