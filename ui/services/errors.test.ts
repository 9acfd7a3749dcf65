// The readable text of thrown values, as logs, failure fields and toasts show it.
import { describe, expect, it } from 'vitest';
import { ApiError, asError, codeOf, errorDetail, messageOf, messageOr, SidecarError } from './errors';

const circular: Record<string, unknown> = {};
circular.self = circular;

describe('errorDetail and messageOf', () => {
  it.each([
    ['an error', new Error('坏了'), '坏了', '坏了'],
    ['an error without a message', new Error(''), '', ''],
    [
      'a cloud failure',
      new ApiError('RATE_LIMIT', '请求过于频繁，请稍后重试'),
      '请求过于频繁，请稍后重试',
      '请求过于频繁，请稍后重试',
    ],
    ['a bridge failure without a message', new SidecarError('X', ''), '', ''],
    ['a text', '文本', '文本', '文本'],
    ['an empty text', '', '', ''],
    ['a record with message', { message: 'm', msg: 'x' }, 'm', 'm'],
    ['a record with msg only', { message: '', msg: 'x' }, 'x', 'x'],
    ['another record', { a: 1 }, '{"a":1}', '{"a":1}'],
    ['a record that cannot be written', circular, '', '[object Object]'],
    ['a number', 42, '', '42'],
    ['nothing', undefined, '', 'undefined'],
  ])('%s', (_case, value, detail, message) => {
    expect(errorDetail(value)).toBe(detail);
    expect(messageOf(value)).toBe(message);
  });
});

describe('messageOr and asError', () => {
  it.each([
    ['an error', new Error('坏了'), '坏了', '坏了'],
    ['an error without a message', new Error(''), '失败', ''],
    ['a host refusal as text', '下载中断', '下载中断', '下载中断'],
    ['a blank text', ' ', '失败', ' '],
    ['a record', { message: 'm' }, '失败', 'm'],
    ['a number', 42, '失败', '42'],
    ['nothing', undefined, '失败', 'undefined'],
  ])('%s', (_case, value, shown, wrapped) => {
    expect(messageOr(value, '失败')).toBe(shown);
    const error = asError(value);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(wrapped);
    if (value instanceof Error) expect(error).toBe(value);
  });
});

describe('codeOf', () => {
  it.each([
    ['a cloud failure', new ApiError('UNAUTHORIZED', '请先登录'), 'UNAUTHORIZED'],
    ['a bridge failure', new SidecarError('PRINTER_CERT_CHANGED', '证书已变更'), 'PRINTER_CERT_CHANGED'],
    ['a rejected record', { code: 'CANCELLED', message: '任务已取消' }, 'CANCELLED'],
    ['a record whose code is not a text', { code: 401 }, null],
    ['a record with an empty code', { code: '' }, null],
    ['a plain error', new Error('坏了'), null],
    ['a text', 'UNAUTHORIZED', null],
    ['nothing', null, null],
    ['undefined', undefined, null],
  ])('%s', (_case, value, code) => {
    expect(codeOf(value)).toBe(code);
  });
});
