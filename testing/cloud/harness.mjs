// What the double's own tests share: one double per test file, reset before each test, and a
// signed-in client for its API and control endpoints.
import { after, before, beforeEach } from 'node:test';
import { startCloud } from './server.mjs';

export const SMS_CODE = '135790';

/** Starts a double for the calling file; `cloud.current` is it during the tests. */
export function useCloud() {
  const cloud = {};
  before(async () => {
    cloud.current = await startCloud({ port: 0, quiet: true, smsCode: SMS_CODE });
  });
  after(() => cloud.current.close());
  beforeEach(() => cloud.current.reset());
  return cloud;
}

/** Signs `phone` in and returns a client whose calls carry its bearer token. */
export async function signIn(cloud, phone = '13600001234') {
  const send = (path, init = {}) => fetch(cloud.url + path, init);
  const json = (body) => ({ 'Content-Type': 'application/json', body: JSON.stringify(body ?? {}) });
  const postJson = (path, body, headers = {}) => {
    const { body: text, ...type } = json(body);
    return send(path, { method: 'POST', headers: { ...type, ...headers }, body: text });
  };
  await postJson('/api/user/auth/sendSmsCode', { phone });
  const login = (await (await postJson('/api/user/auth/phoneLogin', { phone, code: SMS_CODE })).json()).data;
  const auth = { Authorization: 'Bearer ' + login.accessToken };
  const envelope = async (res) => ({ status: res.status, ...(await res.json()) });
  return {
    login,
    user: cloud.state.usersByPhone.get(phone),
    post: (path, body, headers = {}) => postJson(path, body, { ...auth, ...headers }).then(envelope),
    /** The raw answer of a POST (a dropped connection rejects). */
    send: (path, body, headers = {}) => postJson(path, body, { ...auth, ...headers }),
    get: (path) => send(path, { headers: auth }).then(envelope),
    /** Multipart upload of one part "file". */
    upload: (path, bytes, name, headers = {}) => {
      const form = new FormData();
      form.append('file', new Blob([bytes]), name);
      return send(path, { method: 'POST', headers: { ...auth, ...headers }, body: form }).then(envelope);
    },
  };
}
