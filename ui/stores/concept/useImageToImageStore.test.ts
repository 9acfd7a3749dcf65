// Image to image with the cloud answered by the test and fake timers for the job loop: references
// (limit, order, failed uploads), the job's queries, tolerated hiccups, time-out and results.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../../services/assetDb';
import { ApiError } from '../../services/errors';
import { openTestDatabase } from '../../test-support/sqliteForTests';
import * as seedream from '../../services/cloud/seedream';
import * as upload from '../../services/cloud/upload';
import { useToastStore } from '../../services/feedback/toast';
import { useAuthStore } from '../useAuthStore';
import { useImageLibraryStore, type ImageAsset } from '../assets/useImageLibraryStore';
import { IMAGE_JOB_MAX_POLLS, useImageToImageStore } from './useImageToImageStore';

vi.mock('../../services/cloud/seedream', async (importOriginal) => ({
  ...(await importOriginal<typeof seedream>()),
  submitImageJob: vi.fn(),
  queryImageJob: vi.fn(),
}));
vi.mock('../../services/cloud/upload', async (importOriginal) => ({
  ...(await importOriginal<typeof upload>()),
  uploadImage: vi.fn(),
}));
const api = vi.mocked(seedream);
const uploads = vi.mocked(upload);

const store = () => useImageToImageStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const file = (name: string) => new File(['x'], name, { type: 'image/png' });
const R = 'https://files.example/u';
let revoked: string[];

afterEach(() => assetDb.setDatabaseOpener(null));
beforeEach(() => {
  vi.clearAllMocks();
  const db = openTestDatabase();
  assetDb.setDatabaseOpener(async () => db);
  store().reset();
  revoked = [];
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:t/${n++}`);
  URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
  useToastStore.setState({ toasts: [] });
  useImageLibraryStore.setState({ images: [] });
  useAuthStore.setState({
    token: 't',
    isLoggedIn: true,
    user: { userId: 7, nickname: '', avatar: '', phone: '', goldCoins: 50 },
  });
  vi.spyOn(useAuthStore.getState(), 'fetchUserInfo').mockResolvedValue();
  uploads.uploadImage.mockImplementation(async (f) => ({ code: 200, data: { url: `${R}/${(f as File).name}` } }));
});
afterEach(() => vi.useRealTimers());

describe('references', () => {
  it('four files: three added in order, one warning; the same order is sent', async () => {
    for (const name of ['a.png', 'b.png', 'c.png', 'd.png']) await store().addRefFile(file(name));
    expect(store().refs.map((r) => r.uploadedUrl)).toEqual([`${R}/a.png`, `${R}/b.png`, `${R}/c.png`]);
    expect(toasts().filter(([t]) => t === 'warning')).toEqual([['warning', '参考图最多支持 3 张']]);
    expect(uploads.uploadImage).toHaveBeenCalledTimes(3);
    expect(uploads.uploadImage.mock.calls[0][1]).toEqual({ sensitive: true });
  });

  it('move and remove keep priority order; a removed local preview is released', async () => {
    await store().addRefFile(file('a.png'));
    store().addRefUrl(`${R}/lib.png`, { width: 800, height: 600 });
    const [first, second] = store().refs;
    store().moveRef(first.id, -1);
    store().moveRef(first.id, 1);
    expect(store().refs.map((r) => r.id)).toEqual([second.id, first.id]);
    store().moveRef(first.id, 1);
    expect(store().refs.map((r) => r.id)).toEqual([second.id, first.id]);
    store().removeRef(first.id);
    expect(revoked).toEqual([first.preview]);
    expect(store().refs).toEqual([
      { id: second.id, preview: `${R}/lib.png`, uploadedUrl: `${R}/lib.png`, dims: { width: 800, height: 600 } },
    ]);
  });

  it('a failed upload (a declined consent too) removes only that reference and keeps the prompt', async () => {
    store().setForm({ prompt: '水彩' });
    await store().addRefFile(file('a.png'));
    uploads.uploadImage.mockRejectedValueOnce(
      new ApiError('SENSITIVE_CONSENT_DENIED', '您未同意敏感个人信息处理规则，已取消上传'),
    );
    await store().addRefFile(file('b.png'));
    expect(store().refs.map((r) => r.uploadedUrl)).toEqual([`${R}/a.png`]);
    expect(store()).toMatchObject({ error: '您未同意敏感个人信息处理规则，已取消上传', form: { prompt: '水彩' } });
    expect(revoked).toEqual(['blob:t/1']);
  });

  it.each([
    ['a blob address', 'blob:corvela://localhost/9'],
    ['a data URL', 'data:image/png;base64,AAAA'],
    ['a local path', '/home/u/a.png'],
  ])('%s is no reference the service can read', (_name, url) => {
    expect(store().addRefUrl(url)).toBe(false);
    expect(store().refs).toEqual([]);
    expect(toasts()).toEqual([['error', '该图片无可用的 URL']]);
  });
});

describe('references from the image library', () => {
  const item = (fields: Partial<ImageAsset>): ImageAsset => ({
    id: 'img-1',
    name: '猫',
    localPath: '',
    width: 0,
    height: 0,
    fileSize: 0,
    format: 'png',
    tags: [],
    source: 'server_generate',
    createdAt: '',
    ...fields,
  });

  it('an http(s) item is used by its address, with its size', async () => {
    expect(await store().addRefFromLibrary(item({ remoteUrl: `${R}/cat.png`, width: 800, height: 600 }))).toBe(true);
    expect(uploads.uploadImage).not.toHaveBeenCalled();
    expect(store().refs).toMatchObject([
      { preview: `${R}/cat.png`, uploadedUrl: `${R}/cat.png`, dims: { width: 800, height: 600 } },
    ]);
  });

  it('a data URL item (a base64 result) is uploaded first and used by the returned address', async () => {
    expect(await store().addRefFromLibrary(item({ remoteUrl: 'data:image/png;base64,iVBORw0KGgo=' }))).toBe(true);
    const [[sent, options]] = uploads.uploadImage.mock.calls;
    expect([(sent as File).name, (sent as File).type, options]).toEqual(['猫.png', 'image/png', { sensitive: true }]);
    expect(store().refs.map((r) => r.uploadedUrl)).toEqual([`${R}/猫.png`]);
  });

  it.each([
    [
      'a local file outside the shell',
      { localPath: '/home/u/猫.jpg', source: 'local_import' as const },
      '无法读取本地图片',
    ],
    ['an item without any address', { thumbnail: 'blob:x' }, '该图片无可用的 URL'],
  ])('%s stays in the picker with a message', async (_name, fields, message) => {
    expect(await store().addRefFromLibrary(item(fields))).toBe(false);
    expect(store().refs).toEqual([]);
    expect(toasts()).toEqual([['error', message]]);
  });

  it('a failed upload keeps the picker open and names the failure', async () => {
    uploads.uploadImage.mockRejectedValueOnce(new ApiError('NETWORK_ERROR', '网络请求失败，请检查网络连接'));
    expect(await store().addRefFromLibrary(item({ remoteUrl: 'data:image/png;base64,iVBORw0KGgo=' }))).toBe(false);
    expect(toasts()).toEqual([['error', '上传失败: 网络请求失败，请检查网络连接']]);
  });
});

describe('the job', () => {
  const ready = async () => {
    store().setForm({ prompt: ' 水彩风格 ', resolution: '768:768' });
    await store().addRefFile(file('a.png'));
    store().addRefUrl(`${R}/b.png`);
    useToastStore.setState({ toasts: [] });
    vi.useFakeTimers();
  };
  const running = (code: string, extra = {}) => ({ code: 200, data: { jobStatusCode: code, ...extra } });

  it.each([
    ['no prompt', () => store().setForm({ prompt: ' ' }), '请输入描述词'],
    ['no reference', () => useImageToImageStore.setState({ refs: [] }), '请至少上传 1 张参考图'],
    [
      'a reference still uploading',
      () =>
        useImageToImageStore.setState((s) => ({
          refs: [...s.refs, { id: 'r', preview: 'blob:x', uploadedUrl: null, dims: null }],
        })),
      '参考图仍在上传中，请稍候',
    ],
  ])('refused: %s', async (_name, arrange, message) => {
    await ready();
    arrange();
    expect(await store().generate()).toBe(false);
    expect(api.submitImageJob).not.toHaveBeenCalled();
    expect(toasts()).toEqual([['warning', message]]);
  });

  it('submitted, queried every 5 s, done with two images first in the grid and in the library', async () => {
    await ready();
    api.submitImageJob.mockResolvedValue({ code: 200, data: 'J1' });
    api.queryImageJob
      .mockResolvedValueOnce(running('1'))
      .mockResolvedValueOnce(running('2'))
      .mockResolvedValueOnce(running('5', { resultImage: [`${R}/r1.png`, `${R}/r2.png`] }));
    const done = store().generate();
    await vi.advanceTimersByTimeAsync(0);
    expect(store()).toMatchObject({
      generating: true,
      currentJobId: 'J1',
      pollStatus: '任务已提交，AI 正在参考原图创作中…',
    });
    expect(api.submitImageJob).toHaveBeenCalledWith(
      {
        prompt: '水彩风格',
        resolution: '768:768',
        images: [`${R}/a.png`, `${R}/b.png`],
        logoAdd: 0,
      },
      expect.any(String),
    );
    await vi.advanceTimersByTimeAsync(4999);
    expect(api.queryImageJob).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.queryImageJob).toHaveBeenCalledWith('J1');
    await vi.advanceTimersByTimeAsync(5000);
    expect(store().pollStatus).toBe('AI 创作中…（已等待 10s）');
    await vi.advanceTimersByTimeAsync(5000);
    expect(await done).toBe(true);
    expect(store().results.map((r) => r.src)).toEqual([`${R}/r1.png`, `${R}/r2.png`]);
    expect(store()).toMatchObject({
      selectedId: store().results[0].id,
      generating: false,
      pollStatus: '',
      currentJobId: null,
    });
    await vi.waitFor(() => expect(useImageLibraryStore.getState().images).toHaveLength(2));
    const library = useImageLibraryStore.getState().images;
    expect(library.map((i) => i.name.replace(/\d{10,14}/, 'T'))).toEqual(['图生图_T_2', '图生图_T_1']);
    expect(library[0].tags).toEqual(['AI生成', '图生图', '混元3.0', '2张参考图']);
    expect(toasts()).toEqual([['success', '生成成功，共 2 张']]);
  });

  it('two failed queries in a row are tolerated; the job still ends with its images', async () => {
    await ready();
    const hiccup = new ApiError('NETWORK_ERROR', '网络请求失败: 请求失败: connection reset');
    api.submitImageJob.mockResolvedValue({ code: 200, data: 'J1' });
    api.queryImageJob
      .mockRejectedValueOnce(hiccup)
      .mockRejectedValueOnce(hiccup)
      .mockResolvedValueOnce(running('2'))
      .mockRejectedValueOnce(hiccup)
      .mockResolvedValueOnce(running('5', { resultImage: [`${R}/r.png`] }));
    const done = store().generate();
    await vi.advanceTimersByTimeAsync(25_000);
    expect(await done).toBe(true);
    expect(store().results).toHaveLength(1);
  });

  it.each([
    [
      'a third failed query in a row',
      [1, 2, 3].map(() => new ApiError('NETWORK_ERROR', '网络请求失败: x')),
      '网络请求失败: x',
      '网络连接失败，请检查网络后重试',
      15_000,
    ],
    ['the failed code', [running('4', { jobStatusMsg: '图片审核未通过' })], '图片审核未通过', '图片审核未通过', 5_000],
    ['done without images', [running('5', { resultImage: [] })], '未获取到生成结果', '未获取到生成结果', 5_000],
  ])('%s fails the job and keeps prompt and references', async (_name, answers, error, shown, after) => {
    await ready();
    api.submitImageJob.mockResolvedValue({ code: 200, data: 'J1' });
    for (const a of answers) {
      if (a instanceof Error) api.queryImageJob.mockRejectedValueOnce(a);
      else api.queryImageJob.mockResolvedValueOnce(a as never);
    }
    const done = store().generate();
    await vi.advanceTimersByTimeAsync(after);
    expect(await done).toBe(false);
    expect(store()).toMatchObject({
      error,
      generating: false,
      pollStatus: '',
      currentJobId: null,
      form: { prompt: ' 水彩风格 ' },
    });
    expect(store().refs).toHaveLength(2);
    expect(toasts()).toEqual([['error', shown]]);
    expect(useAuthStore.getState().fetchUserInfo).toHaveBeenCalled();
  });

  it(`gives up after ${IMAGE_JOB_MAX_POLLS} queries (300 s)`, async () => {
    await ready();
    api.submitImageJob.mockResolvedValue({ code: 200, data: 'J1' });
    api.queryImageJob.mockResolvedValue(running('2'));
    const done = store().generate();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(await done).toBe(false);
    expect(api.queryImageJob).toHaveBeenCalledTimes(IMAGE_JOB_MAX_POLLS);
    expect(store().error).toBe('生成超时，请稍后在创作订单中查看结果');
  });

  it('a submit whose answer is no job id is "任务提交失败"', async () => {
    await ready();
    api.submitImageJob.mockResolvedValue({ code: 200, data: null });
    expect(await store().generate()).toBe(false);
    expect(store().error).toBe('任务提交失败');
  });

  it('another user signing in drops the job of the previous one', async () => {
    await ready();
    api.submitImageJob.mockResolvedValue({ code: 200, data: 'J1' });
    api.queryImageJob.mockResolvedValue(running('5', { resultImage: [`${R}/r.png`] }));
    const done = store().generate();
    await vi.advanceTimersByTimeAsync(1000);
    useAuthStore.setState({ user: { userId: 8, nickname: '', avatar: '', phone: '' } });
    await vi.advanceTimersByTimeAsync(5000);
    expect(await done).toBe(false);
    expect(store()).toMatchObject({ results: [], refs: [], generating: false, error: null });
    expect(useImageLibraryStore.getState().images).toEqual([]);
  });
});
