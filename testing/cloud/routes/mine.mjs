// The signed-in user's own account: coin balance and nickname.
import { fail, ok } from '../lib/envelope.mjs';

export default function register(app) {
  app.post('/api/mine/goldBalance', { auth: true }, ({ user }) =>
    ok({ goldBalance: user.goldBalance, frozenGold: user.frozenGold, nickname: user.nickname }),
  );

  app.post('/api/mine/updateNickname', { auth: true }, ({ body, user }) => {
    const nickname = String(body?.nickname ?? '').trim();
    if (!nickname || nickname.length > 20) return fail(400, '昵称长度应为1到20个字符');
    user.nickname = nickname;
    return ok(null);
  });
}
