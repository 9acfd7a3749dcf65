// A signed-in session for page and real-app tests: signed in at the cloud double by SMS code, and
// the stored sign-in state the app keeps under "halvard-auth".

/** Signs `phone` in at the double; without `code` the double's last sent code is used. */
export async function signInAtCloud(cloudUrl, phone, code) {
  const post = (p, body) =>
    fetch(cloudUrl + p, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  await post('/api/user/auth/sendSmsCode', { phone });
  const smsCode = code ?? (await (await fetch(`${cloudUrl}/__control/sms?phone=${phone}`)).json()).data.code;
  const { data } = await post('/api/user/auth/phoneLogin', { phone, code: smsCode });
  return data;
}

/** The stored "halvard-auth" item of a kept login. */
export function sessionItem(login) {
  return {
    state: {
      token: login.accessToken,
      refreshToken: login.refreshToken,
      user: { userId: login.userId, nickname: login.nickname, avatar: '', phone: login.phone, goldCoins: 0 },
      isLoggedIn: true,
      expiresAt: new Date(login.expireIn).toISOString(),
    },
    version: 0,
  };
}

/** The stored "halvard-settings" state of a returning user: past the first-start wizard, in `theme`. */
export function settingsState(theme, userMode = 'pro') {
  return {
    settings: {
      theme,
      language: 'zh-CN',
      outputDir: '',
      autoSync: true,
      maxCacheSize: 10,
      defaultImageMode: 'local',
      renderQuality: 'medium',
      notifications: { taskComplete: true, lowCoins: true, systemUpdate: true },
      userMode,
      onboardingDone: true,
    },
  };
}
