// The life of a paid request's idempotency key: kept for the retry of an answer that was lost, ended
// by a definite answer, new for a changed request; and the upload that goes with a kept key.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../errors';
import { installCloudSession } from './api';
import { BAD_ANSWER, BAD_ANSWER_CODE, isDefiniteAnswer, PaidKey, PaidUploadRequest, sameTaskId } from './paidRequest';

const lost = new ApiError('NETWORK_ERROR', '网络请求失败: 请求失败: timeout');

// Who is signed in when a request goes out.
let user: string | null = 'A';
beforeEach(() => {
  user = 'A';
  installCloudSession({ token: () => null, userId: () => user, refreshSettled: async () => {}, signedOut: () => {} });
});

describe('isDefiniteAnswer', () => {
  it.each([
    ['a success', undefined, true],
    ['a 4xx refusal by envelope code', new ApiError('402', '金币余额不足', 200), true],
    ['a 5xx in the envelope', new ApiError('500', '服务内部错误', 200), false],
    ['an envelope code of its own kind', new ApiError('4001', '参数错误', 200), false],
    ['an HTTP 400 with its own text', new ApiError('400', '参数错误', 400), true],
    ['an HTTP 422', new ApiError('422', 'Idempotency-Key 已用于其他请求', 422), true],
    ['a signed-out call', new ApiError('UNAUTHORIZED', '登录已过期，请重新登录', 401), true],
    ['an answer without data', new ApiError(BAD_ANSWER_CODE, BAD_ANSWER), true],
    ['an HTTP 408 with a JSON text', new ApiError('408', '请求超时', 408), false],
    ['an HTTP 409 with a JSON text', new ApiError('409', '请求处理中', 409), false],
    ['an HTTP 429', new ApiError('RATE_LIMIT', '请求过于频繁，请稍后重试', 429), false],
    ['a gateway 504 with a JSON text', new ApiError('504', '网关超时', 504), false],
    ['a cut connection or the host limit', lost, false],
    ['a server error', new ApiError('SERVER_ERROR', '服务器错误 (502)', 502), false],
    ['an unreadable answer', new ApiError('PARSE_ERROR', '响应数据格式错误', 200), false],
    ['a code without the status it came with', new ApiError('402', '金币余额不足'), false],
    ['anything else thrown', new Error('boom'), false],
  ])('%s: %s', (_name, error, definite) => {
    expect(isDefiniteAnswer(error)).toBe(definite);
  });
});

describe('PaidKey', () => {
  /** The keys `send` was called with over a sequence of (request, outcome, sender) tries. */
  async function keysOf(tries: [unknown, 'ok' | ApiError, (string | null)?][]) {
    const paid = new PaidKey();
    const keys: string[] = [];
    for (const [request, outcome, sender = 'A'] of tries) {
      user = sender;
      await paid
        .send(request, async (key) => {
          keys.push(key);
          if (outcome !== 'ok') throw outcome;
        })
        .catch(() => {});
    }
    return keys;
  }

  it.each([
    [
      'a lost answer: the retry sends the same key',
      [
        [{ a: 1 }, lost],
        [{ a: 1 }, lost],
        [{ a: 1 }, 'ok'],
      ],
      [0, 0, 0],
    ],
    [
      'a refusal: the next try is a new request',
      [
        [{ a: 1 }, new ApiError('402', '金币余额不足', 200)],
        [{ a: 1 }, 'ok'],
      ],
      [0, 1],
    ],
    [
      'a changed request after a lost answer gets a new key',
      [
        [{ a: 1 }, lost],
        [{ a: 2 }, 'ok'],
      ],
      [0, 1],
    ],
    [
      'after a success the same request is a new one',
      [
        [{ a: 1 }, 'ok'],
        [{ a: 1 }, 'ok'],
      ],
      [0, 1],
    ],
    [
      "another user's identical request after a lost answer is another request",
      [
        [{ a: 1 }, lost, 'A'],
        [{ a: 1 }, 'ok', 'B'],
      ],
      [0, 1],
    ],
    [
      'back to the lost request after a change: a new key',
      [
        [{ a: 1 }, lost],
        [{ a: 2 }, lost],
        [{ a: 1 }, 'ok'],
      ],
      [0, 1, 2],
    ],
  ] as const)('%s', async (_name, tries, pattern) => {
    const keys = await keysOf(tries as unknown as [unknown, 'ok' | ApiError, string | null][]);
    const distinct = [...new Set(keys)];
    expect(keys.map((k) => distinct.indexOf(k))).toEqual(pattern);
  });
});

describe('PaidUploadRequest', () => {
  it('a retry after a lost answer sends the first upload with the same key; a definite answer ends both', async () => {
    const paid = new PaidUploadRequest<string>();
    let n = 0;
    const upload = vi.fn(async (path: string) => `https://files/${path}-${++n}`);
    const keys: string[] = [];
    const attempt = async (path: string, outcome: 'ok' | ApiError) => {
      const url = await paid.uploaded(path, upload);
      await paid
        .send({ url }, async (key) => {
          keys.push(key);
          if (outcome !== 'ok') throw outcome;
        })
        .catch(() => {});
      return url;
    };
    const first = await attempt('/m/a.obj', lost);
    expect(await attempt('/m/a.obj', 'ok')).toBe(first);
    expect(keys[1]).toBe(keys[0]);
    expect(await attempt('/m/a.obj', 'ok')).not.toBe(first);
    expect(keys[2]).not.toBe(keys[0]);
    expect(upload).toHaveBeenCalledTimes(2);
  });

  it("another user's try of the same file after a lost answer uploads it anew, with a new key", async () => {
    const paid = new PaidUploadRequest<string>();
    const upload = vi.fn(async (path: string) => `https://files/uploads/${user}/${path}`);
    const keys: string[] = [];
    const attempt = async (sender: string, outcome: 'ok' | ApiError) => {
      user = sender;
      const url = await paid.uploaded('/m/a.obj', upload);
      await paid
        .send({ url }, async (key) => {
          keys.push(key);
          if (outcome !== 'ok') throw outcome;
        })
        .catch(() => {});
      return url;
    };
    expect(await attempt('A', lost)).toBe('https://files/uploads/A//m/a.obj');
    expect(await attempt('B', 'ok')).toBe('https://files/uploads/B//m/a.obj');
    expect(keys[1]).not.toBe(keys[0]);
    expect(upload).toHaveBeenCalledTimes(2);
  });
});

describe('sameTaskId', () => {
  it.each([
    [123, '123', true],
    ['123', 123, true],
    [123, 124, false],
    [undefined, undefined, false],
    [null, 'null', false],
  ])('%s and %s: %s', (a, b, same) => {
    expect(sameTaskId(a, b)).toBe(same);
  });
});
