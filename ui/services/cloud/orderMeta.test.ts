// Order vocabulary: labels, the model rule, group and time filters, text helpers and counters.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  computeTaskStats,
  formatRelativeTime,
  getFirstResultUrl,
  getPreviewUrl,
  getStatusMeta,
  getTaskPrompt,
  getTaskTypeMeta,
  isModelTask,
  isModelUrl,
  matchesBizType,
  matchesSearch,
  matchesTimeRange,
  parseTaskParams,
  statusProgress,
  statusSteps,
  summarizeTaskParams,
  toImageSrc,
} from './orderMeta';
import type { CloudTask } from './tasks';

const order = (fields: Partial<CloudTask>): CloudTask => ({ id: 1, orderNo: 'NO1', taskType: 1, status: 2, ...fields });

describe('status and type labels', () => {
  it.each([
    [0, '已创建', 15],
    [1, '生成中', 60],
    [2, '成功', 100],
    [3, '失败', 100],
    [4, '已取消', 100],
  ])('status %i is %s at %i %%', (status, label, progress) => {
    expect(getStatusMeta(status).label).toBe(label);
    expect(statusProgress(status)).toBe(progress);
  });

  it('an unknown status shows as created with no progress', () => {
    expect(getStatusMeta(9).label).toBe('已创建');
    expect(statusProgress(9)).toBe(0);
  });

  it.each([
    ['the local label', { taskType: 8 }, '混元3D专业版', '🧊'],
    ['the server label over the local one', { taskType: 8, bizTypeName: '3D模型生成' }, '3D模型生成', '🧊'],
    [
      'server label, unknown type: the group icon',
      { taskType: 99, bizType: 'model-processing', bizTypeName: 'X' },
      'X',
      '🔧',
    ],
    ['server label, unknown type, no group', { taskType: 99, bizTypeName: 'Y' }, 'Y', '🎨'],
    ['unknown type without a label', { taskType: 99 }, '未知', '🎨'],
  ])('%s', (_case, fields, label, icon) => {
    expect(getTaskTypeMeta(order(fields))).toMatchObject({ label, icon });
  });
});

describe('model or image', () => {
  it.each([
    ['', false],
    ['https://x/a.glb', true],
    ['https://x/A.STL?sig=1', true],
    ['https://x/a.png#m.glb', false],
    ['https://x/a.obj#frag', true],
    ['https://x/a.png', false],
  ])('isModelUrl(%s) is %s', (url, expected) => {
    expect(isModelUrl(url)).toBe(expected);
  });

  it.each([
    ['a model type', { taskType: 9 }, true],
    ['an image type', { taskType: 2 }, false],
    [
      'an image type whose first result is a model',
      { taskType: 2, resultUrl: 'https://x/m.STL?x=1,https://x/b.png' },
      true,
    ],
    ['only the first result counts', { taskType: 2, resultUrl: 'https://x/b.png, https://x/m.glb' }, false],
  ])('%s', (_case, fields, expected) => {
    expect(isModelTask(order(fields))).toBe(expected);
  });

  it.each([
    ['type 9 without group', { taskType: 9 }, ['model-generation', 'model-processing']],
    ['type 9 with its group', { taskType: 9, bizType: 'model-processing' }, ['model-generation', 'model-processing']],
    ['type 2 without group', { taskType: 2 }, ['image-text-to-image']],
    ['the record group decides', { taskType: 2, bizType: 'text-to-image' }, ['text-to-image']],
    ['type 13 is in no group', { taskType: 13 }, []],
  ])('%s', (_case, fields, groups) => {
    const all = [
      'text-to-image',
      'image-text-to-image',
      'model-generation',
      'image-processing',
      'model-processing',
      'x',
    ];
    expect(all.filter((code) => matchesBizType(order(fields), code))).toEqual(groups);
  });
});

describe('text helpers', () => {
  it.each([
    ['{"prompt":"猫"}', '猫', { prompt: '猫' }],
    ['{"description":"描述"}', '描述', { description: '描述' }],
    ['{"prompt":"","description":"d"}', 'd', { prompt: '', description: 'd' }],
    ['{"x":1}', '—', { x: 1 }],
    ['not json', '—', {}],
    ['null', '—', {}],
    ['', '—', {}],
  ])('%s', (text, prompt, params) => {
    expect(getTaskPrompt(text)).toBe(prompt);
    expect(summarizeTaskParams(text)).toBe(prompt);
    expect(parseTaskParams(text)).toEqual(params);
  });

  it.each([
    [
      'model order: its reference image',
      { taskType: 8, referenceImageUrl: 'https://x/r.png', resultUrl: 'https://x/m.glb' },
      'https://x/r.png',
      'https://x/m.glb',
    ],
    [
      'model order with a model as reference',
      { taskType: 8, referenceImageUrl: 'https://x/r.obj' },
      undefined,
      undefined,
    ],
    [
      'image order: the whole result text',
      { taskType: 1, resultUrl: ' https://x/a.png , https://x/b.png' },
      ' https://x/a.png , https://x/b.png',
      'https://x/a.png',
    ],
    ['image order as base64', { taskType: 1, resultUrl: 'iVBORw0KGgo=' }, 'iVBORw0KGgo=', 'iVBORw0KGgo='],
  ])('%s', (_case, fields, preview, first) => {
    expect(getPreviewUrl(order(fields))).toBe(preview);
    expect(getFirstResultUrl(order(fields))).toBe(first);
  });

  it.each([
    ['', undefined],
    ['https://x/a.png', 'https://x/a.png'],
    ['data:image/jpeg;base64,AAA', 'data:image/jpeg;base64,AAA'],
    ['iVBOR,w0K', 'data:image/png;base64,iVBOR,w0K'],
  ])('toImageSrc(%s)', (text, src) => {
    expect(toImageSrc(text)).toBe(src);
  });

  it.each([
    ['NO-ABC', 'whatever', 'abc', true],
    ['NO1', '一只猫', ' 猫 ', true],
    ['NO1', '一只猫', '狗', false],
    ['NO1', '', '   ', true],
  ])('search %s / %s for "%s"', (orderNo, description, query, expected) => {
    expect(matchesSearch({ orderNo }, description, query)).toBe(expected);
  });

  it('timeline steps follow the status', () => {
    const states = (s: number) => statusSteps(s).map((step) => `${step.key}:${step.state}`);
    expect(states(0)).toEqual(['created:done', 'generating:current', 'done:pending']);
    expect(states(2)).toEqual(['created:done', 'generating:done', 'success:success']);
    expect(states(3)).toEqual(['created:done', 'generating:done', 'failed:failed']);
    expect(states(4)).toEqual(['created:done', 'generating:done', 'cancelled:cancelled']);
    expect(states(8)).toEqual(['created:done', 'generating:pending', 'done:pending']);
  });
});

describe('times on a fake clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 5, 10, 0, 0, 30));
  });
  afterEach(() => vi.useRealTimers());

  const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

  it.each([
    [-60_000, '刚刚'],
    [59_000, '刚刚'],
    [5 * 60_000, '5 分钟前'],
    [59 * 60_000 + 59_000, '59 分钟前'],
    [61 * 60_000, '1 小时前'],
    [3 * 3600_000, '3 小时前'],
    [24 * 3600_000 - 1, '23 小时前'],
    [49 * 3600_000, '2 天前'],
    [50 * 3600_000, '2 天前'],
  ])('relative, %i ms ago', (ms, text) => {
    expect(formatRelativeTime(ago(ms))).toBe(text);
  });

  it('a time the parser rejects is shown unchanged', () => {
    expect(formatRelativeTime('garbage')).toBe('garbage');
  });

  it('today is calendar based, the week and month by distance', () => {
    const lastNight = new Date(2026, 5, 9, 23, 59).toISOString();
    expect(matchesTimeRange(lastNight, 'today')).toBe(false);
    expect(matchesTimeRange(lastNight, 'week')).toBe(true);
    expect(matchesTimeRange(ago(8 * 86_400_000), 'week')).toBe(false);
    expect(matchesTimeRange(ago(8 * 86_400_000), 'month')).toBe(true);
    expect(matchesTimeRange(ago(-86_400_000), 'month')).toBe(true);
    expect(matchesTimeRange('garbage', 'today')).toBe(false);
    expect(matchesTimeRange('garbage', 'all')).toBe(true);
    expect(matchesTimeRange('garbage', 'other')).toBe(true);
  });
});

describe('computeTaskStats', () => {
  it('counts statuses, sums positive numeric coins and counts types', () => {
    const stats = computeTaskStats([
      order({ status: 0, costGold: 5, taskType: 1 }),
      order({ status: 1, costGold: 0, taskType: 1 }),
      order({ status: 1, costGold: -3, taskType: 8 }),
      order({ status: 7, costGold: '5' as unknown as number, taskType: 8 }),
    ]);
    expect(stats).toEqual({
      total: 4,
      created: 1,
      generating: 2,
      success: 0,
      failed: 0,
      cancelled: 0,
      goldTotal: 5,
      byType: { 1: 2, 8: 2 },
    });
  });
});
