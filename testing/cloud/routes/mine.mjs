// The signed-in user's own account: coin balance, nickname, coin records and deactivation by SMS code.
//
// The deactivation code is printed in the log; tests read it with GET /__control/deactivate-code?phone=….
import { randomInt } from 'node:crypto';
import { fail, ok } from '../lib/envelope.mjs';

const CODE_LIFETIME_MS = 5 * 60_000;

// The service's record kinds by the ledger's movement.
const BIZ_TYPES = { RECHARGE: 10, BONUS: 60, FREEZE: 20, CONSUME: 21, ADJUST: 70, REFUND: 22 };

export default function register(app) {
  const { state, log } = app;

  app.post('/api/mine/goldBalance', { auth: true }, ({ user }) =>
    ok({ goldBalance: user.goldBalance, frozenGold: user.frozenGold, nickname: user.nickname }),
  );

  app.post('/api/mine/updateNickname', { auth: true }, ({ body, user }) => {
    const nickname = String(body?.nickname ?? '').trim();
    if (!nickname || nickname.length > 20) return fail(400, '昵称长度应为1到20个字符');
    user.nickname = nickname;
    return ok(null);
  });

  // Newest first, all at once (the service has no paging here).
  app.post('/api/mine/goldUsageRecord', { auth: true }, ({ user }) =>
    ok((user.coinRecords ?? []).map((r) => ({ ...r, bizType: BIZ_TYPES[r.bizType] ?? r.bizType }))),
  );

  app.post('/api/mine/sendDeactivateCode', { auth: true }, ({ user }) => {
    const code = state.fixedSmsCode ?? String(randomInt(0, 1_000_000)).padStart(6, '0');
    user.deactivateCode = { code, expiresAt: Date.now() + CODE_LIFETIME_MS };
    log(`deactivation code for ${user.phone}: ${code}`);
    return ok(null, '验证码已发送');
  });

  app.post('/api/mine/deactivate', { auth: true }, ({ body, user }) => {
    const entry = user.deactivateCode;
    if (!entry) return fail(400, '请先获取验证码');
    if (entry.expiresAt < Date.now()) return fail(400, '验证码已过期，请重新获取');
    if (entry.code !== String(body?.code ?? '')) return fail(400, '验证码不正确');
    // The account is gone: every token it held stops working, and the phone signs up anew.
    for (const [token, held] of state.accessTokens) if (held.userId === user.userId) state.accessTokens.delete(token);
    for (const [token, userId] of state.refreshTokens) if (userId === user.userId) state.refreshTokens.delete(token);
    state.usersByPhone.delete(user.phone);
    state.usersById.delete(String(user.userId));
    user.deactivated = true;
    return ok(null, '账号已注销');
  });

  app.get('/__control/deactivate-code', ({ query }) =>
    ok({ code: state.usersByPhone.get(query.phone)?.deactivateCode?.code ?? null }),
  );
}
