// A paid request whose answer does not say what became of it, against the cloud double: the answers
// that may come after the work was done (a time-out, a cut, 408, 409, 429, any 5xx, an unreadable
// body) keep the key, and the retry gets the first task; a refusal (400, 402 in the envelope, 404,
// 422) ends it, and the retry is a new request. Either way one task is made and charged once.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, forwardHttpRequest, removeFakeHost } from '../../test-support/fakeHost';
import { recordsByTask, settledLedger, signInAs, withCloudDouble } from '../../test-support/cloud';
import { PaidKey } from './paidRequest';
import { textToImageLite, type TextToImageBody } from './seedream';

const cloud = withCloudDouble();
const PHONE = '13800138000';
const PATH = '/api/vorta/text-to-image-lite';
const BODY: TextToImageBody = { prompt: '一只猫', resolution: '1024:1024', rspImgType: 'base64', logoAdd: 0 };

/** The host's HTTP command, its first call given up after 150 ms as the host gives up after 30 s. */
function hostGivingUpOnce() {
  let first = true;
  installFakeHost((cmd, args) => {
    if (cmd !== 'http_request') return null;
    const forwarded = forwardHttpRequest(args);
    if (!first) return forwarded;
    first = false;
    forwarded.catch(() => {});
    return new Promise((_, reject) => setTimeout(() => reject('请求失败: operation timed out'), 150));
  });
}

beforeEach(async () => {
  await cloud.current.seedUser({ phone: PHONE, goldBalance: 1_000 });
  await signInAs(PHONE);
});
afterEach(removeFakeHost);

describe('a lost or refused answer, then the same request again', () => {
  const json = (status: number, message: string) => ({ statusAfterWork: status, body: { code: status, message } });
  it.each([
    ['a time-out of the host', { stall: 400 }, true],
    ['a cut after the work', { cutAfterWork: true }, true],
    ['408 with a JSON message', json(408, '请求超时'), true],
    ['409 with a JSON message', json(409, '请求处理中'), true],
    ['429', json(429, '请求过于频繁'), true],
    ['502 without JSON', { statusAfterWork: 502, body: 'Bad Gateway' }, true],
    ['504 with a JSON message', json(504, '网关超时'), true],
    ['500 in the envelope', { statusAfterWork: 200, body: { code: 500, message: '服务繁忙' } }, true],
    ['a body that is no JSON', { statusAfterWork: 200, body: '<html>ok</html>' }, true],
    ['400 with a JSON message', { status: 400, body: { code: 400, message: '参数错误' } }, false],
    ['402 in the envelope', { status: 200, body: { code: 402, message: '金币余额不足' } }, false],
    ['404', { status: 404, body: { code: 404, message: '接口不存在' } }, false],
    ['422', { status: 422, body: { code: 422, message: 'Idempotency-Key 已用于其他请求' } }, false],
  ])('%s', async (name, fault, kept) => {
    if (name === 'a time-out of the host') hostGivingUpOnce();
    await cloud.current.fault({ path: PATH, times: 1, ...fault });
    const paid = new PaidKey();
    const send = () => paid.send(BODY, (key) => textToImageLite(BODY, key));
    await expect(send()).rejects.toThrow();
    await expect(send()).resolves.toMatchObject({ code: 200 });
    const keys = (await cloud.current.requests()).filter((r) => r.path === PATH).map((r) => r.idempotencyKey);
    expect(keys).toHaveLength(2);
    expect(keys[1] === keys[0]).toBe(kept);
    const ledger = await settledLedger(cloud.current, PHONE);
    expect(ledger.frozenGold).toBe(0);
    expect(Object.values(recordsByTask(ledger))).toEqual([['FREEZE', 'CONSUME']]);
  });
});
