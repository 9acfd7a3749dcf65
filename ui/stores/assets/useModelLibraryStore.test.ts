// The model library: merging the database with the cloud list, switching users, downloads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_SMS_CODE, withCloudDouble } from '../../test-support/cloud';
import { removeFakeHost } from '../../test-support/fakeHost';
import { useToastStore } from '../../services/feedback/toast';
import * as assetDb from '../../services/assetDb';
import { APP_DATA, installPluginHost } from '../../test-support/fakePlugins';
import { openTestDatabase, type TestDatabase } from '../../test-support/sqliteForTests';
import { useAuthStore } from '../useAuthStore';
import { mergeWithCloud, fromCloudItem, useModelLibraryStore, type ModelAsset } from './useModelLibraryStore';
import { todayYmd, useSettingsStore } from '../useSettingsStore';

const cloud = withCloudDouble();
let sqlite: TestDatabase;
let files: string;

const store = () => useModelLibraryStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const ids = () => store().models.map((m) => m.id);

async function signIn(phone: string, models?: unknown[]): Promise<string> {
  await cloud.current.seedUser(models ? { phone, models } : { phone });
  await useAuthStore.getState().sendCode(phone);
  await useAuthStore.getState().login({ method: 'phone', phone, code: TEST_SMS_CODE });
  return String(useAuthStore.getState().user!.userId);
}

function signOutQuietly() {
  useAuthStore.setState({ token: null, refreshToken: null, user: null, isLoggedIn: false });
}

const dbModel = (userId: string, over: Partial<assetDb.NewModelRow>): assetDb.NewModelRow => ({
  id: 'x',
  user_id: userId,
  path: '',
  name: 'n',
  format: 'glb',
  faces: 0,
  vertices: 0,
  size: 0,
  source: 'ai_generate',
  tags: '[]',
  version: 1,
  ...over,
});

const cloudItem = (id: number, fileUrl: string | undefined, over: Record<string, unknown> = {}) => ({
  id,
  name: `云端${id}`,
  fileUrl,
  format: 'glb',
  tags: '[]',
  createdAt: `2026-03-0${id} 10:00:00`,
  ...over,
});

beforeEach(async () => {
  sqlite = openTestDatabase();
  assetDb.setDatabaseOpener(async () => sqlite);
  signOutQuietly();
  await store().switchUser(null);
  useToastStore.setState({ toasts: [] });
  useSettingsStore.getState().resetSettings();
  files = ((await (await fetch(cloud.current.url + '/__control/files')).json()) as { data: { url: string } }).data.url;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  assetDb.setDatabaseOpener(null);
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('merging the database with the cloud list', () => {
  const rec = (id: string, remoteUrl: string | undefined, localPath = ''): ModelAsset => ({
    id,
    name: id,
    localPath,
    remoteUrl,
    format: 'glb',
    source: 'ai_generate',
    status: 'completed',
    tags: [],
    createdAt: '',
  });

  it.each<[string, ModelAsset[], ModelAsset[], Array<[string, string | undefined]>]>([
    [
      'a database record without a file takes the cloud URL that matches apart from query and case',
      [rec('db', 'https://Files.example/M/Cube.glb?sign=old')],
      [{ ...rec('srv-1', 'https://files.example/m/cube.glb?sign=new'), thumbnail: 'https://t/1.png' }],
      [['db', 'https://files.example/m/cube.glb?sign=new']],
    ],
    [
      'a database record with a local file keeps its own URL',
      [rec('db', 'https://files.example/m/cube.glb?sign=old', '/out/cube.glb')],
      [rec('srv-1', 'https://files.example/m/cube.glb?sign=new')],
      [['db', 'https://files.example/m/cube.glb?sign=old']],
    ],
    [
      'two cloud items with one URL show once (the first); a database record takes the URL of the last',
      [rec('db', 'https://f/a.glb')],
      [
        rec('srv-1', 'https://f/a.glb?v=1'),
        rec('srv-2', 'https://f/a.glb?v=2'),
        rec('srv-3', 'https://f/b.glb?v=1'),
        rec('srv-4', 'https://F/B.glb'),
      ],
      [
        ['db', 'https://f/a.glb?v=2'],
        ['srv-3', 'https://f/b.glb?v=1'],
      ],
    ],
    [
      'cloud items without a URL are all shown and never merged; database records without a URL too',
      [rec('db', undefined, '/out/x.stl')],
      [rec('srv-1', undefined), rec('srv-2', undefined)],
      [
        ['db', undefined],
        ['srv-1', undefined],
        ['srv-2', undefined],
      ],
    ],
  ])('%s', (_, database, cloudRecords, expected) => {
    const merged = mergeWithCloud(database, cloudRecords);
    expect(merged.map((r) => [r.id, r.remoteUrl])).toEqual(expected);
    expect(merged.find((r) => r.id === 'db')?.thumbnail).toBeUndefined();
  });

  it.each([
    ['format "usdz" becomes glb', { format: 'usdz' }, { format: 'glb' }],
    ['format "STL" becomes stl', { format: 'STL' }, { format: 'stl' }],
    ['tags that are not JSON give "AI生成" only', { tags: 'not json' }, { tags: ['AI生成'] }],
    ['string tags follow "AI生成", duplicates removed', { tags: '["AI生成","猫",3,"猫"]' }, { tags: ['AI生成', '猫'] }],
    [
      'several URLs: the first, trimmed',
      { fileUrl: ' https://f/1.glb , https://f/2.glb' },
      { remoteUrl: 'https://f/1.glb' },
    ],
    [
      'no name, size or thumbnail',
      { name: '', fileSizeBytes: undefined, thumbnailUrl: '' },
      { name: 'AI生成模型', fileSize: 0, thumbnail: undefined },
    ],
  ])('a cloud item: %s', (_, over, expected) => {
    expect(fromCloudItem({ ...cloudItem(5, 'https://f/5.glb'), ...over })).toEqual(
      expect.objectContaining({ id: 'srv-5', source: 'ai_generate', ...expected }),
    );
  });
});

describe('loadModels with the cloud double', () => {
  it('shows the user rows and the cloud list once each, newest rows first', async () => {
    const userId = await signIn('13900000001', [
      cloudItem(1, `${files}/models/cube.stl?sign=new`),
      cloudItem(2, `${files}/models/cube.glb?sign=a`),
    ]);
    await assetDb.insertModel(dbModel(userId, { id: 'sync-1', remote_url: `${files}/MODELS/cube.stl?sign=old` }));
    await assetDb.insertModel(dbModel('someone-else', { id: 'other', remote_url: 'https://f/other.glb' }));
    await store().loadModels();
    expect(ids()).toEqual(['sync-1', 'srv-2']);
    expect(store().models[0].remoteUrl).toBe(`${files}/models/cube.stl?sign=new`);
    expect(store().allTags).toEqual(['AI生成']);
    expect(store().loading).toBe(false);
    const requests = await cloud.current.requests();
    const query = new URLSearchParams(requests.find((r) => r.path === '/api/models/list')!.search);
    expect(Object.fromEntries(query)).toEqual({
      page: '1',
      pageSize: '500',
      sortField: 'created_at',
      sortOrder: 'desc',
    });
  });

  it('a failing cloud list leaves a warning, the rows, and the cloud records of the last load after them', async () => {
    const userId = await signIn('13900000002', [cloudItem(1, 'https://f/1.glb')]);
    await assetDb.insertModel(dbModel(userId, { id: 'local-a', path: '/out/a.stl', format: 'stl', source: 'local' }));
    await store().loadModels();
    expect(ids()).toEqual(['local-a', 'srv-1']);
    await cloud.current.fault({ path: '/api/models/list', status: 500, body: { code: 500, message: '数据库繁忙' } });
    await store().loadModels();
    expect(ids()).toEqual(['local-a', 'srv-1']);
    expect(store().counts).toEqual({ all: 2, local: 1, server: 1 });
    expect(console.warn).toHaveBeenCalledWith('[ModelLibrary]', '拉取后端模型库失败，仅展示本地资产: 数据库繁忙');
  });

  it('a record stored while the first page is read stays on top, once', async () => {
    const userId = await signIn('13900000003', []);
    await assetDb.insertModel(dbModel(userId, { id: 'older', remote_url: 'https://f/0.glb' }));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const select = sqlite.select.bind(sqlite);
    let held = false;
    sqlite.select = async (q, v) => {
      if (!held && q.startsWith('SELECT * FROM models')) {
        held = true;
        await gate;
      }
      return select(q, v);
    };
    const loading = store().loadModels();
    await vi.waitFor(() => expect(held).toBe(true));
    const adding = store().addServerAsset({ remoteUrl: 'https://f/1.glb', name: 'one' });
    release();
    const [added] = await Promise.all([adding, loading]);
    expect(ids()).toEqual([added!.id, 'older']);
  });

  it('a failed read of the database keeps the list and asks the cloud nothing', async () => {
    await signIn('13900000004', []);
    await store().addServerAsset({ remoteUrl: 'https://f/1.glb' });
    const before = ids();
    const listCalls = async () => (await cloud.current.requests()).filter((r) => r.path === '/api/models/list').length;
    const calls = await listCalls();
    assetDb.setDatabaseOpener(async () => {
      throw new Error('disk I/O error');
    });
    await store().loadModels();
    expect(ids()).toEqual(before);
    expect(store()).toMatchObject({ loading: false, loadError: '磁盘读写出错' });
    expect(await listCalls()).toBe(calls);
  });
});

describe('switching users', () => {
  it('a load that ends after the user changed is dropped', async () => {
    const first = await signIn('13900000011', [cloudItem(1, 'https://f/first.glb')]);
    await assetDb.insertModel(dbModel(first, { id: 'first-row', remote_url: 'https://f/first-row.glb' }));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const select = sqlite.select.bind(sqlite);
    let held = false;
    sqlite.select = async (q, v) => {
      if (!held && q.startsWith('SELECT * FROM models')) {
        held = true;
        await gate;
      }
      return select(q, v);
    };
    const slow = store().switchUser(first);
    await vi.waitFor(() => expect(held).toBe(true));

    const second = await signIn('13900000012', []);
    // The second user's load waits behind the first one's statement; both end after the release.
    const fast = store().switchUser(second);
    release();
    await Promise.all([slow, fast]);
    expect(store().currentUserId).toBe(second);
    expect(ids()).toEqual([]);
  });

  it('switching resets the whole state; to the same id it reloads without a switch line', async () => {
    const userId = await signIn('13900000013', [cloudItem(1, 'https://f/1.glb')]);
    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    localStorage.setItem('__debug_log', '1');
    await store().switchUser(userId);
    store().setKeyword('猫');
    store().toggleBatch('srv-1');
    useModelLibraryStore.setState({ justDownloadedId: 'srv-1' });
    await store().switchUser(userId);
    expect(store()).toEqual(
      expect.objectContaining({ keyword: '', batchSelected: [], justDownloadedId: null, sourceFilter: 'all' }),
    );
    expect(ids()).toEqual(['srv-1']);
    expect(info.mock.calls.filter((c) => String(c[1]).startsWith('用户切换'))).toEqual([
      ['[ModelLibrary]', `用户切换: null → ${userId}`],
    ]);
    await store().switchUser(null);
    expect(ids()).toEqual([]);
    localStorage.removeItem('__debug_log');
  });
});

describe('downloadToLocal', () => {
  async function cloudRecordReady(name: string, format = 'stl') {
    const userId = await signIn('13900000021', [cloudItem(1, `${files}/models/cube.stl?sign=abc`, { name, format })]);
    const fake = installPluginHost();
    await store().loadModels();
    return { userId, fake };
  }

  it('saves a_b_c_<ms>.<format> into the dated output folder and replaces the cloud record', async () => {
    const { userId, fake } = await cloudRecordReady('a/b:c');
    useSettingsStore.getState().updateSettings({ outputDir: '/home/maker/prints/' });
    const timers = vi.spyOn(globalThis, 'setTimeout');
    vi.spyOn(Date, 'now').mockReturnValue(1_765_000_000_000);
    store().selectModel(store().models[0]);

    expect(await store().downloadToLocal('srv-1')).toBe(true);
    const path = `/home/maker/prints/${todayYmd()}/a_b_c_1765000000000.stl`;
    expect(fake.files.get(path)?.length).toBe(684);
    const [record] = store().models;
    expect(store().models).toHaveLength(1);
    expect(record).toEqual(
      expect.objectContaining({
        localPath: path,
        fileSize: 684,
        source: 'cloud_sync',
        tags: ['AI生成', '已下载'],
        remoteUrl: `${files}/models/cube.stl?sign=abc`,
      }),
    );
    expect(record.id).toMatch(/^local-1765000000000-[0-9a-z]{6}$/);
    expect(store().selected).toBe(record);
    expect(store().justDownloadedId).toBe(record.id);
    expect(store().downloadState.downloadingIds).toEqual([]);
    expect(toasts()).toEqual([`success: 下载成功，已保存到: ${path}`]);
    expect(await assetDb.findModelByPath(userId, path)).toEqual(
      expect.objectContaining({ source: 'cloud_sync', size: 684 }),
    );

    const clear = timers.mock.calls.find(([, ms]) => ms === 6000)![0] as () => void;
    clear();
    expect(store().justDownloadedId).toBeNull();

    vi.mocked(Date.now).mockRestore();
    await store().loadModels();
    expect(store().models.map((m) => m.source)).toEqual(['cloud_sync']);
  });

  it.each([
    [
      'without an output folder it goes to models/<today> under the app data folder',
      'cube',
      'stl',
      `${APP_DATA}/models/${todayYmd()}/cube_`,
      '.stl',
    ],
    ['a name of dots and blanks becomes "model"', ' ..  ', 'glb', `${APP_DATA}/models/${todayYmd()}/model_`, '.glb'],
    ['a format that is not a short word becomes glb', '件', '../../x', `${APP_DATA}/models/${todayYmd()}/件_`, '.glb'],
  ])('%s', async (_, name, format, prefix, suffix) => {
    const { fake } = await cloudRecordReady(name, 'stl');
    useModelLibraryStore.setState((s) => ({ models: s.models.map((m) => ({ ...m, format })) }));
    expect(await store().downloadToLocal('srv-1')).toBe(true);
    const [path] = [...fake.files.keys()];
    expect(path.startsWith(prefix) && path.endsWith(suffix)).toBe(true);
    expect(path.slice(prefix.length, -suffix.length)).toMatch(/^\d{13}$/);
  });

  it('a failed download shows the reason, stops the spinner and changes nothing', async () => {
    await cloudRecordReady('cube');
    useModelLibraryStore.setState((s) => ({
      models: s.models.map((m) => ({ ...m, remoteUrl: `${files}/models/missing.stl` })),
    }));
    expect(await store().downloadToLocal('srv-1')).toBe(false);
    expect(toasts()).toEqual(['error: 下载失败: 下载文件失败: 下载失败: HTTP 404']);
    expect(store().downloadState.downloadingIds).toEqual([]);
    expect(ids()).toEqual(['srv-1']);
  });

  it('a download that ends after a sign-out and another sign-in goes to the user who started it', async () => {
    const first = await signIn('13900000023', [cloudItem(1, `${files}/models/cube.stl?sign=abc`, { name: 'cube' })]);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let asked = false;
    installPluginHost({
      http: async ({ url }) => {
        asked = true;
        await gate;
        const res = await fetch(url);
        return { status: res.status, body: new Uint8Array(await res.arrayBuffer()) };
      },
    });
    await store().switchUser(first);
    const download = store().downloadToLocal('srv-1');
    await vi.waitFor(() => expect(asked).toBe(true));

    signOutQuietly();
    await store().switchUser(null);
    const second = await signIn('13900000024', []);
    await store().switchUser(second);
    release();
    expect(await download).toBe(true);

    expect(ids()).toEqual([]);
    expect(store().justDownloadedId).toBeNull();
    expect(toasts()).toEqual([]);
    expect(await assetDb.listModels({ userId: second, limit: 10 })).toEqual([]);
    const [row] = await assetDb.listModels({ userId: first, limit: 10 });
    expect(row).toEqual(expect.objectContaining({ source: 'cloud_sync', size: 684 }));
  });

  it('a record without a remote address is reported as missing', async () => {
    await signIn('13900000022', []);
    expect(await store().downloadToLocal('nope')).toBe(false);
    expect(toasts()).toEqual(['error: 模型文件不存在，可能已被删除或移动']);
  });
});

describe('adding models', () => {
  it.each<[string, string, string | undefined, { tag?: string; nameSuffix?: string } | undefined, Partial<ModelAsset>]>(
    [
      [
        'an OBJ result',
        '/out/part.OBJ',
        undefined,
        undefined,
        { name: 'part（已处理）', format: 'obj', tags: ['模型处理'] },
      ],
      [
        'a path without extension is an STL',
        '/out.v2/part',
        '  ',
        undefined,
        { name: 'part（已处理）', format: 'stl' },
      ],
      [
        'an unknown extension is an STL',
        '/out/part.3mf',
        '齿轮 ',
        { tag: '模型掏空', nameSuffix: '（掏空后）' },
        { name: '齿轮（掏空后）', format: 'stl', tags: ['模型掏空'] },
      ],
      ['an empty suffix stays empty', '/out/.stl', undefined, { nameSuffix: '' }, { name: 'model', format: 'stl' }],
    ],
  )('addProcessedModel: %s', async (_, path, base, options, expected) => {
    await signIn('13900000031', []);
    expect(await store().addProcessedModel(path, base, options)).toBe(true);
    expect(store().models[0]).toEqual(
      expect.objectContaining({ localPath: path, source: 'local_upload', status: 'completed', ...expected }),
    );
  });

  it('addProcessedModel adds nothing for a path in the list, in the database, or while signed out', async () => {
    const userId = await signIn('13900000032', []);
    expect(await store().addRepairedModel('/out/a.stl', 'a')).toBe(true);
    expect(store().models[0]).toEqual(expect.objectContaining({ name: 'a（修复后）', tags: ['模型修复'] }));
    expect(await store().addProcessedModel('/out/a.stl')).toBe(false);
    await assetDb.insertModel(dbModel(userId, { id: 'row', path: '/out/b.stl' }));
    expect(await store().addProcessedModel('/out/b.stl')).toBe(false);
    expect(await store().addProcessedModel('')).toBe(false);
    signOutQuietly();
    expect(await store().addProcessedModel('/out/c.stl')).toBe(false);
    expect(store().models).toHaveLength(1);
  });

  it("addProcessedModel of a run started by another user goes to that user's rows only, or nowhere", async () => {
    const a = await signIn('13900000034', []);
    signOutQuietly();
    const b = await signIn('13900000035', []);
    expect(await store().addProcessedModel('/out/a.stl', 'a', {}, a)).toBe(false);
    expect(await store().addProcessedModel('/out/n.stl', 'n', {}, null)).toBe(false);
    expect(store().models).toEqual([]);
    expect(await assetDb.findModelByPath(b, '/out/a.stl')).toBeNull();
    expect(await assetDb.findModelByPath(a, '/out/a.stl')).toEqual(expect.objectContaining({ name: 'a（已处理）' }));
    expect(await assetDb.findModelByPath(b, '/out/n.stl')).toBeNull();
  });

  it('addServerAsset signed out returns a temporary record and keeps nothing', async () => {
    const record = (await store().addServerAsset({ remoteUrl: 'https://f/1.glb', tags: ['猫'] }))!;
    expect(record).toEqual(expect.objectContaining({ name: 'AI生成模型', format: 'glb', tags: ['AI生成', '猫'] }));
    expect(record.id).toMatch(/^server-temp-\d+$/);
    expect(store().models).toEqual([]);
  });

  it('addServerAsset signed in stores a row without a path and names it by the time', async () => {
    const userId = await signIn('13900000033', []);
    const record = (await store().addServerAsset({ remoteUrl: 'https://f/1.glb', prompt: '猫' }))!;
    expect(record.name).toMatch(/^AI生成_\d{12,14}$/);
    expect(await assetDb.findModelByRemoteUrl(userId, 'https://f/1.glb')).toEqual(
      expect.objectContaining({ path: '', source: 'ai_generate', prompt: '猫' }),
    );
  });
});

describe('renaming and tags', () => {
  it('renames in memory and in the row, and ignores a rename to the same name with blanks', async () => {
    const userId = await signIn('13900000041', []);
    await store().addProcessedModel('/out/a.stl', 'a');
    const id = ids()[0];
    await store().renameModel(id, '  a（已处理）  ');
    expect(toasts()).toEqual([]);
    await store().renameModel(id, ' 新名字 ');
    expect(store().models[0].name).toBe('新名字');
    expect(toasts()).toEqual(['success: 重命名成功']);
    expect((await assetDb.findModelByPath(userId, '/out/a.stl'))?.name).toBe('新名字');
  });

  it('renaming while signed out changes the name shown and writes nothing', async () => {
    useModelLibraryStore.setState({
      models: [
        {
          id: 'm',
          name: 'old',
          localPath: '/a',
          format: 'stl',
          source: 'local_upload',
          status: 'completed',
          tags: [],
          createdAt: '',
        },
      ],
    });
    await store().renameModel('m', 'new');
    expect(store().models[0].name).toBe('new');
    expect(toasts()).toEqual([]);
    expect(sqlite.statements).toEqual([]);
  });

  it('tags the user adds or removes survive the next load', async () => {
    await signIn('13900000042', []);
    await store().addProcessedModel('/out/a.stl', 'a');
    const id = ids()[0];
    await store().addTag(id, '收藏');
    await store().removeTag(id, '模型处理');
    await store().loadModels();
    expect(store().models[0].tags).toEqual(['收藏']);
    expect(store().allTags).toEqual(['收藏']);
  });
});

describe('deleting models the cloud lists', () => {
  const hiddenRows = () => sqlite.select('SELECT user_id, record_id, url_key FROM hidden_models');

  it.each([
    {
      what: 'a cloud-only record',
      rows: [] as Partial<assetDb.NewModelRow>[],
      remove: ['srv-1'],
      left: ['srv-2'],
    },
    {
      what: 'a stored record that carries the cloud URL under another query string',
      rows: [{ id: 'sync-1', remote_url: 'https://f/ONE.glb?sign=old' }],
      remove: ['sync-1'],
      left: ['srv-2'],
    },
    {
      what: 'both by batch',
      rows: [],
      remove: ['srv-1', 'srv-2'],
      left: [],
    },
  ])('$what stays away after reloads and a new sign-in', async ({ rows, remove, left }) => {
    const userId = await signIn('13900000051', [
      cloudItem(1, 'https://f/one.glb?sign=a'),
      cloudItem(2, 'https://f/2.glb'),
    ]);
    for (const row of rows) await assetDb.insertModel(dbModel(userId, row));
    await store().loadModels();
    expect(await store().batchRemove(remove)).toBe(true);
    expect(await assetDb.listHiddenModels(userId)).toHaveLength(remove.length);
    await store().loadModels();
    expect(ids()).toEqual(left);
    await store().switchUser(null);
    await store().switchUser(userId);
    expect(ids()).toEqual(left);
  });

  it('hides nothing for another user, and remembers nothing for a local file', async () => {
    const first = await signIn('13900000052', [cloudItem(1, 'https://f/shared.glb')]);
    await store().addProcessedModel('/out/a.stl', 'a');
    await store().loadModels();
    await store().removeModel('srv-1');
    await store().removeModel(ids().find((id) => id.startsWith('local-'))!);
    expect(await assetDb.listModels({ userId: first, limit: 9 })).toEqual([]);
    expect(await hiddenRows()).toEqual([{ user_id: first, record_id: 'srv-1', url_key: 'https://f/shared.glb' }]);

    signOutQuietly();
    await signIn('13900000053', [cloudItem(1, 'https://f/shared.glb')]);
    await store().loadModels();
    expect(ids()).toEqual(['srv-1']);
  });
});
