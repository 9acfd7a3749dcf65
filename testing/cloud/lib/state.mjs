import { randomBytes, randomInt } from 'node:crypto';

const SMS_CODE_LIFETIME_MS = 5 * 60_000;

/** Everything the double remembers; lives as long as the server and is cleared by /__control/reset. */
export function createState({ fixedSmsCode } = {}) {
  const state = {
    fixedSmsCode,
    accessTtlMs: 2 * 3600_000,
    nextUserId: 10001,
    usersByPhone: new Map(), // phone -> user
    usersById: new Map(), // String(userId) -> user
    smsCodes: new Map(), // phone -> {code, expiresAt}
    accessTokens: new Map(), // token -> {userId, expiresAt}
    refreshTokens: new Map(), // token -> userId
    requests: [], // what was asked, newest last, for tests to inspect
    resetHooks: [], // the other parts of the double (files, ledger, tasks) forget their state with it

    onReset(hook) {
      this.resetHooks.push(hook);
    },

    reset() {
      for (const hook of this.resetHooks) hook();
      this.accessTtlMs = 2 * 3600_000;
      this.usersByPhone.clear();
      this.usersById.clear();
      this.smsCodes.clear();
      this.accessTokens.clear();
      this.refreshTokens.clear();
      this.requests.length = 0;
    },

    issueSmsCode(phone) {
      const code = this.fixedSmsCode ?? String(randomInt(0, 1_000_000)).padStart(6, '0');
      this.smsCodes.set(phone, { code, expiresAt: Date.now() + SMS_CODE_LIFETIME_MS });
      return code;
    },

    /** 'ok', 'missing', 'expired' or 'wrong'; a code that worked once is used up. */
    checkSmsCode(phone, code) {
      const entry = this.smsCodes.get(phone);
      if (!entry) return 'missing';
      if (entry.expiresAt < Date.now()) return 'expired';
      if (entry.code !== code) return 'wrong';
      this.smsCodes.delete(phone);
      return 'ok';
    },

    userFor(phone) {
      let user = this.usersByPhone.get(phone);
      if (!user) {
        const userId = this.nextUserId++;
        user = { userId, phone, nickname: `创客${phone.slice(-4)}`, avatarUrl: '', goldBalance: 100, frozenGold: 0, tasks: [] };
        this.usersByPhone.set(phone, user);
        this.usersById.set(String(userId), user);
      }
      return user;
    },

    /** New access and refresh tokens; expireIn is the access token's expiry in epoch milliseconds. */
    issueTokens(user) {
      const accessToken = `at-${randomBytes(16).toString('hex')}`;
      const refreshToken = `rt-${randomBytes(16).toString('hex')}`;
      const expireIn = Date.now() + this.accessTtlMs;
      this.accessTokens.set(accessToken, { userId: user.userId, expiresAt: expireIn });
      this.refreshTokens.set(refreshToken, user.userId);
      return { accessToken, refreshToken, expireIn };
    },

    /** The user a bearer header names, or null when the token is unknown or lapsed. */
    userForBearer(authorization) {
      const m = /^Bearer (\S+)$/.exec(authorization ?? '');
      if (!m) return null;
      const entry = this.accessTokens.get(m[1]);
      if (!entry || entry.expiresAt <= Date.now()) return null;
      return this.usersById.get(String(entry.userId)) ?? null;
    },
  };
  return state;
}
