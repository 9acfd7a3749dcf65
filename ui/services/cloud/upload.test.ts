// Sensitive uploads at the cloud double: the consent is asked once per user through the queue of the
// consent store, declining sends nothing, and the consent header goes only with sensitive uploads.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { pngFile, useNodeMultipart } from '../../test-support/nodeMultipart';
import { signInAs, withCloudDouble } from '../../test-support/cloud';
import { useAuthStore } from '../../stores/useAuthStore';
import { useSensitiveConsentStore } from '../../stores/useSensitiveConsentStore';
import { consentKeys, uploadImage, uploadModel } from './upload';

const cloud = withCloudDouble();
const consent = () => useSensitiveConsentStore.getState();
let userId: string;

beforeAll(() => useNodeMultipart());

beforeEach(async () => {
  localStorage.clear();
  window.location.hash = '#/';
  consent().declineAll();
  userId = await signInAs('13800138000');
});

const uploadsAtDouble = async (phone = '13800138000') =>
  (await cloud.current.control('GET', `uploads?phone=${phone}`)) as { sensitiveConsent: boolean }[];
/** Waits until the dialog shows a request (the upload asks asynchronously). */
const shown = async () => {
  await expect.poll(() => consent().request).not.toBeNull();
  return consent().request!;
};

describe('sensitive uploads', () => {
  it('agreeing once stores the consent for this user; the next upload sends at once with the header', async () => {
    const first = uploadImage(pngFile(), { sensitive: true });
    await shown();
    consent().settle(true);
    const { data } = await first;
    expect(data.url.startsWith(cloud.current.filesUrl + '/uploads/')).toBe(true);
    expect(localStorage.getItem(consentKeys(userId).granted)).toBe('true');
    expect(Date.parse(localStorage.getItem(consentKeys(userId).time)!)).toBeGreaterThan(0);

    await uploadImage(pngFile(), { sensitive: true });
    expect(consent().request).toBeNull();
    expect((await uploadsAtDouble()).map((u) => u.sensitiveConsent)).toEqual([true, true]);
  });

  it('declining sends nothing, stores nothing and asks again next time', async () => {
    const call = uploadImage(pngFile(), { sensitive: true });
    await shown();
    consent().settle(false);
    await expect(call).rejects.toMatchObject({
      code: 'SENSITIVE_CONSENT_DENIED',
      message: '您未同意敏感个人信息处理规则，已取消上传',
    });
    expect(await uploadsAtDouble()).toEqual([]);
    expect(localStorage.getItem(consentKeys(userId).granted)).toBeNull();
    const again = uploadImage(pngFile(), { sensitive: true });
    await shown();
    consent().settle(false);
    await expect(again).rejects.toMatchObject({ code: 'SENSITIVE_CONSENT_DENIED' });
  });

  it('another user of the machine is asked again', async () => {
    localStorage.setItem(consentKeys(userId).granted, 'true');
    await signInAs('13900139000');
    const call = uploadImage(pngFile(), { sensitive: true });
    await shown();
    consent().settle(true);
    await call;
    expect(await uploadsAtDouble('13900139000')).toHaveLength(1);
  });

  it('requests made before the first answer queue up and are each asked, in order', async () => {
    const a = uploadImage(pngFile('a.png'), { sensitive: true });
    const b = uploadImage(pngFile('b.png'), { sensitive: true });
    const firstShown = await shown();
    await expect.poll(() => consent().request).toBe(firstShown);
    consent().settle(true);
    const second = await shown();
    expect(second).not.toBe(firstShown);
    consent().settle(false);
    const [ra, rb] = await Promise.allSettled([a, b]);
    expect(ra).toMatchObject({ status: 'fulfilled', value: { code: 200 } });
    expect(rb).toMatchObject({ status: 'rejected', reason: { code: 'SENSITIVE_CONSENT_DENIED' } });
    expect(consent().request).toBeNull();
  });

  it('a sign-out answers the shown and the queued requests with no', async () => {
    const a = uploadImage(pngFile(), { sensitive: true });
    const b = uploadImage(pngFile(), { sensitive: true });
    await shown();
    useAuthStore.getState().logout();
    const answers = await Promise.allSettled([a, b]);
    expect(answers).toMatchObject([
      { status: 'rejected', reason: { code: 'SENSITIVE_CONSENT_DENIED' } },
      { status: 'rejected', reason: { code: 'SENSITIVE_CONSENT_DENIED' } },
    ]);
    expect(consent().request).toBeNull();
  });
});

describe('plain uploads', () => {
  it('an image without people opens no dialog and sends no consent header', async () => {
    await uploadImage(pngFile());
    expect(consent().request).toBeNull();
    const [req] = (await cloud.current.requests()).filter((r) => r.path === '/api/upload/image');
    expect(req.consent).toBeNull();
    expect((await uploadsAtDouble()).map((u) => u.sensitiveConsent)).toEqual([false]);
  });

  it('a model upload answers the link on the file host', async () => {
    const obj = new File(['o m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n'], 'part.obj');
    const { data } = await uploadModel(obj);
    expect(data.url).toMatch(/\/part\.obj\?sign=/);
  });

  it.each([
    ['a network failure', { cut: true }, 'NETWORK_ERROR', '网络请求失败，请检查网络连接'],
    ['a 5xx', { status: 503, body: '' }, 'SERVER_ERROR', '服务器错误 (503)'],
  ])('%s keeps its client wording', async (_name, fault, code, message) => {
    await cloud.current.fault({ path: '/api/upload/image', times: 1, ...fault });
    await expect(uploadImage(pngFile())).rejects.toMatchObject({ code, message });
  });
});
