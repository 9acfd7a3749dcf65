// Text to image against the cloud double: seeds, the two answer forms, refusals that keep the form,
// the library entry, and the coins the service charges.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../../services/assetDb';
import { recordsByTask, settledLedger, signInAs, withCloudDouble } from '../../test-support/cloud';
import { openTestDatabase } from '../../test-support/sqliteForTests';
import { useToastStore } from '../../services/feedback/toast';
import { useAuthStore } from '../useAuthStore';
import { useImageLibraryStore } from '../assets/useImageLibraryStore';
import { useTextToImageStore } from './useTextToImageStore';

const cloud = withCloudDouble();
const store = () => useTextToImageStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const sent = async () => (await cloud.current.requests()).filter((r) => r.path === '/api/vorta/text-to-image-lite');

beforeEach(async () => {
  window.location.hash = '#/';
  store().reset();
  useToastStore.setState({ toasts: [] });
  useImageLibraryStore.setState({ images: [] });
  const db = openTestDatabase();
  assetDb.setDatabaseOpener(async () => db);
  await signInAs('13800138000');
});
afterEach(() => assetDb.setDatabaseOpener(null));

/** The newest library image, once its row is stored. */
const libraryImage = async () => {
  await vi.waitFor(() => expect(useImageLibraryStore.getState().images).not.toHaveLength(0));
  return useImageLibraryStore.getState().images[0];
};

describe('seeds', { timeout: 20_000 }, () => {
  it.each([
    ['0', false],
    ['-3', false],
    ['1.5', false],
    ['abc', false],
    ['1e3', 1000],
    [' 42 ', 42],
    ['', undefined],
  ])('"%s"', async (seed, expected) => {
    store().setForm({ prompt: '一只猫', seed });
    const ok = await store().generate();
    const requests = await sent();
    if (expected === false) {
      expect(ok).toBe(false);
      expect(requests).toHaveLength(0);
      expect(toasts()).toEqual([['warning', '随机种子需为正整数，或留空使用随机种子']]);
      return;
    }
    expect(ok).toBe(true);
    expect((requests[0].body as { seed?: number }).seed).toBe(expected);
    const { tags } = await libraryImage();
    expect(tags).toEqual(expected === undefined ? ['AI生成', '文生图'] : ['AI生成', '文生图', '种子_' + seed.trim()]);
  });
});

// Real images are drawn and sent: generous time on a busy machine.
describe('answers', { timeout: 20_000 }, () => {
  it.each([
    ['base64 becomes a PNG data URL', 'base64', /^data:image\/png;base64,iVBORw0KGgo/],
    ['a link is used unchanged', 'url', /^http:\/\/127\.0\.0\.1:\d+\/results\/\d+\/image\.png\?sign=/],
  ])('%s', async (_name, imageResponse, src) => {
    await cloud.current.control('POST', 'tasks', { imageResponse });
    store().setForm({ prompt: '  一只猫  ', negativePrompt: ' 模糊 ', resolution: '720:1280' });
    expect(await store().generate()).toBe(true);
    const [image] = store().results;
    expect(image.src).toMatch(src);
    expect([image.prompt, image.resolution, store().selectedId]).toEqual(['一只猫', '720:1280', image.id]);
    expect((await sent())[0].body).toEqual({
      prompt: '一只猫',
      negativePrompt: '模糊',
      resolution: '720:1280',
      rspImgType: 'base64',
      logoAdd: 0,
    });
    const entry = await libraryImage();
    expect(entry).toMatchObject({
      remoteUrl: image.src,
      prompt: '一只猫',
      width: 720,
      height: 1280,
      source: 'server_generate',
    });
    expect(entry.name).toMatch(/^文生图_\d{10,14}$/);
    await expect.poll(() => useAuthStore.getState().user?.goldCoins).toBe(96);
    expect(toasts()).toEqual([['success', '生成成功']]);
  });

  it.each([
    ['not text', { code: 200, data: { url: 'x' } }],
    ['empty text', { code: 200, data: '' }],
    ['neither a link nor base64', { code: 200, data: 'ftp://a/b.png' }],
  ])('%s is "返回数据格式异常" and keeps the form', async (_name, body) => {
    await cloud.current.fault({ path: '/api/vorta/text-to-image-lite', status: 200, body, times: 1 });
    store().setForm({ prompt: '一只猫', seed: '7' });
    expect(await store().generate()).toBe(false);
    expect(store()).toMatchObject({
      error: '返回数据格式异常',
      generating: false,
      results: [],
      form: { prompt: '一只猫', seed: '7' },
    });
  });
});

describe('failures keep the form', { timeout: 20_000 }, () => {
  it.each([
    [
      'a prompt over the service limit',
      () => store().setForm({ prompt: '长'.repeat(300) }),
      null,
      /描述词不能超过 256/,
    ],
    ['coins short at the service', () => {}, { prices: { 'hunyuan-image-lite': 500 } }, /^金币余额不足/],
    ['a cut connection', () => {}, { cut: true }, /^网络请求失败/],
    ['a 502', () => {}, { status: 502, body: '' }, /^服务器错误 \(502\)$/],
  ])('%s', async (_name, arrange, setup, message) => {
    store().setForm({ prompt: '一只猫', negativePrompt: '模糊' });
    arrange();
    if (setup && 'prices' in setup) await cloud.current.control('POST', 'prices', setup);
    else if (setup) await cloud.current.fault({ path: '/api/vorta/text-to-image-lite', times: 1, ...setup });
    const before = store().form;
    expect(await store().generate()).toBe(false);
    expect(store().error).toMatch(message);
    expect(store().form).toEqual(before);
    expect(store().generating).toBe(false);
    expect(toasts().at(-1)).toEqual(['error', store().error]);
  });

  it('a blank prompt is refused before anything is sent', async () => {
    store().setForm({ prompt: '   ' });
    expect(await store().generate()).toBe(false);
    expect(await sent()).toHaveLength(0);
    expect(toasts()).toEqual([['warning', '请输入描述词']]);
  });
});

describe('paid once', { timeout: 20_000 }, () => {
  const ledger = () =>
    cloud.current.control<{ goldBalance: number; frozenGold: number }>('GET', 'ledger?phone=13800138000');

  it.each([
    ['the answer lost after the charge: the retry gets the first image', null, true, 4],
    ['a changed prompt after the lost answer is a new request', { prompt: '一只狗' }, false, 8],
  ])('%s', async (_name, change, sameKey, spent) => {
    store().setForm({ prompt: '一只猫' });
    const before = (await ledger()).goldBalance;
    await cloud.current.fault({ path: '/api/vorta/text-to-image-lite', times: 1, cutAfterWork: true });
    expect(await store().generate()).toBe(false);
    if (change) store().setForm(change);
    expect(await store().generate()).toBe(true);
    const [first, retry] = (await sent()).map((r) => r.idempotencyKey);
    expect(first).toEqual(expect.any(String));
    expect(retry === first).toBe(sameKey);
    expect(await ledger()).toMatchObject({ goldBalance: before - spent, frozenGold: 0 });
  });
});

describe('users', () => {
  it('the same user signing in again finds the form and results; another user starts anew', async () => {
    store().setForm({ prompt: '一只猫' });
    await store().generate();
    useAuthStore.getState().logout();
    await signInAs('13800138000');
    expect(store().form.prompt).toBe('一只猫');
    expect(store().results).toHaveLength(1);
    await signInAs('13900139000');
    expect(store().form.prompt).toBe('');
    expect(store().results).toEqual([]);
  });

  it('an image answered after its user signed out is filed under that user; the list shown stays empty', async () => {
    const sqlite = openTestDatabase();
    assetDb.setDatabaseOpener(async () => sqlite);
    const PATH = '/api/vorta/text-to-image-lite';
    await cloud.current.fault({ path: PATH, hold: true, times: 1 });
    const starter = String(useAuthStore.getState().user!.userId);
    store().setForm({ prompt: '一只猫' });
    const generation = store().generate();
    await vi.waitFor(async () =>
      expect(await cloud.current.control('GET', 'faults/held?path=' + PATH)).toEqual({ held: 1 }),
    );
    useAuthStore.getState().logout();
    await cloud.current.control('POST', 'faults/release', { path: PATH });
    await generation;
    await vi.waitFor(() =>
      expect(sqlite.raw.prepare('SELECT user_id, source, tags FROM images').all({})).toEqual([
        { user_id: starter, source: 'server_generate', tags: JSON.stringify(['AI生成', '文生图']) },
      ]),
    );
    expect(useImageLibraryStore.getState().images).toEqual([]);
    const ledger = await settledLedger(cloud.current, '13800138000');
    expect(ledger.frozenGold).toBe(0);
    expect(Object.values(recordsByTask(ledger))).toEqual([['FREEZE', 'CONSUME']]);
  });
});

afterEach(() => assetDb.setDatabaseOpener(null));
