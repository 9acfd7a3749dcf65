// Sign-in: SMS code by phone, phone login, token refresh. The SMS code is printed in the log
// (there is no SMS gateway behind the double).
import { fail, ok } from '../lib/envelope.mjs';

const PHONE = /^1[3-9]\d{9}$/;

export default function register(app) {
  app.post('/api/user/auth/sendSmsCode', ({ body, state, log }) => {
    const phone = String(body?.phone ?? '');
    if (!PHONE.test(phone)) return fail(400, '手机号格式不正确');
    const code = state.issueSmsCode(phone);
    log(`SMS code for ${phone}: ${code}`);
    return ok(null, '验证码已发送');
  });

  app.post('/api/user/auth/phoneLogin', ({ body, state }) => {
    const phone = String(body?.phone ?? '');
    const code = String(body?.code ?? '');
    if (!PHONE.test(phone)) return fail(400, '手机号格式不正确');
    switch (state.checkSmsCode(phone, code)) {
      case 'missing':
        return fail(400, '请先获取验证码');
      case 'expired':
        return fail(400, '验证码已过期，请重新获取');
      case 'wrong':
        return fail(400, '验证码不正确');
    }
    const user = state.userFor(phone);
    return ok({
      ...state.issueTokens(user),
      userId: user.userId,
      nickname: user.nickname,
      avatarUrl: user.avatarUrl,
      phone: user.phone,
    });
  });

  app.post('/api/user/auth/refreshToken', ({ body, state }) => {
    const userId = state.refreshTokens.get(String(body?.refreshToken ?? ''));
    if (userId === undefined || String(userId) !== body?.userId) return fail(401, '刷新令牌无效，请重新登录');
    state.refreshTokens.delete(body.refreshToken);
    return ok(state.issueTokens(state.usersById.get(String(userId))));
  });

  app.post('/api/user/auth/login', () => fail(400, '微信登录暂未开放'));
}
