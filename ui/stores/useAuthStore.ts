// The signed-in session: tokens, user, sign-in, refresh and sign-out; it installs the cloud client's session hook.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { installCloudSession } from '../services/cloud/api';
import * as authApi from '../services/cloud/authApi';
import { switchLibraries } from './libraries';
import { localJsonStorage } from './persist';

export interface AuthUser {
  userId: number | string;
  nickname: string;
  avatar: string;
  phone: string;
  goldCoins?: number;
}

interface AuthFields {
  token: string | null;
  refreshToken: string | null;
  user: AuthUser | null;
  isLoggedIn: boolean;
  expiresAt: string | null;
}

interface AuthState extends AuthFields {
  login(request: authApi.LoginRequest): Promise<void>;
  sendCode(phone: string): Promise<void>;
  fetchUserInfo(): Promise<void>;
  doRefreshToken(): Promise<boolean>;
  isTokenExpiringSoon(): boolean;
  logout(): void;
  refreshCoins(coins: number): void;
  setToken(token: string): void;
  setUser(user: AuthUser): void;
}

export const AUTH_KEY = 'halvard-auth';
const EXPIRY_MARGIN_MS = 300_000;

/** expireIn names a point in time (a number: epoch milliseconds; a text: a date); absent or 0 means none. */
export function expiresAtFrom(expireIn: number | string | null | undefined): string | null {
  if (expireIn === undefined || expireIn === null || expireIn === 0 || expireIn === '') return null;
  return new Date(expireIn).toISOString(); // throws RangeError for a value that names no time
}

let pendingRefresh: Promise<boolean> | null = null;

/** Resolves once a token refresh under way (if any) has ended; cloud calls wait here first. */
async function awaitPendingRefresh(): Promise<void> {
  if (pendingRefresh) await pendingRefresh;
}

const signedOut: AuthFields = { token: null, refreshToken: null, user: null, isLoggedIn: false, expiresAt: null };

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => ({
      ...signedOut,

      async login(request) {
        const { data } = await authApi.login(request);
        set({
          token: data.accessToken,
          refreshToken: data.refreshToken,
          user: {
            userId: data.userId,
            nickname: data.nickname,
            avatar: data.avatarUrl || '',
            phone: data.phone,
            goldCoins: 0,
          },
          isLoggedIn: true,
          expiresAt: expiresAtFrom(data.expireIn),
        });
        void get().fetchUserInfo();
        switchLibraries(String(data.userId));
      },

      async sendCode(phone) {
        await authApi.sendSmsCode(phone);
      },

      async fetchUserInfo() {
        // The answer belongs to the session it was asked under: after a sign-out or another
        // sign-in it is dropped, never written into the next user's balance.
        const asked = get().token;
        try {
          const { data } = await authApi.getGoldBalance();
          const user = get().user;
          if (user && get().token === asked) set({ user: { ...user, goldCoins: data?.goldBalance || 0 } });
        } catch {
          // The cached balance stays; callers never need to handle this.
        }
      },

      doRefreshToken() {
        const { refreshToken, user } = get();
        if (!refreshToken || !user) return Promise.resolve(false);
        // A refresh token is good for one use: a second refresh at once would sign the user out.
        if (pendingRefresh) return pendingRefresh;
        const run = (async () => {
          try {
            const { data } = await authApi.refreshToken(refreshToken, user.userId);
            set({ token: data.accessToken, refreshToken: data.refreshToken, expiresAt: expiresAtFrom(data.expireIn) });
            return true;
          } catch {
            get().logout();
            return false;
          }
        })();
        pendingRefresh = run;
        void run.then(() => {
          if (pendingRefresh === run) pendingRefresh = null;
        });
        return run;
      },

      isTokenExpiringSoon() {
        const { expiresAt } = get();
        if (!expiresAt) return false;
        return new Date(expiresAt).getTime() - Date.now() < EXPIRY_MARGIN_MS;
      },

      logout() {
        // The stores owned by the user follow this change (formOwner.ts).
        set({ ...signedOut });
        switchLibraries(null);
        window.location.hash = '#/login';
      },

      refreshCoins(coins) {
        const user = get().user;
        if (user) set({ user: { ...user, goldCoins: coins } });
      },

      setToken(token) {
        set({ token, isLoggedIn: true });
      },

      setUser(user) {
        set({ user, isLoggedIn: true });
      },
    }),
    {
      name: AUTH_KEY,
      version: 0,
      storage: localJsonStorage,
      partialize: ({ token, refreshToken, user, isLoggedIn, expiresAt }) => ({
        token,
        refreshToken,
        user,
        isLoggedIn,
        expiresAt,
      }),
    },
  ),
);

// The cloud client reads the session through this hook rather than importing the store.
installCloudSession({
  token: () => useAuthStore.getState().token,
  userId: () => {
    const user = useAuthStore.getState().user;
    return user ? String(user.userId) : null;
  },
  refreshSettled: awaitPendingRefresh,
  // A 401 ends the session it was sent with. When another sign-in took its place meanwhile
  // (a slow answer to the previous user's call), the current user stays signed in.
  signedOut(failedToken) {
    if (useAuthStore.getState().token === failedToken) useAuthStore.getState().logout();
  },
});
