// The image library: cloud results, imports, loading, tags and downloads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { useToastStore } from '../../services/feedback/toast';
import * as assetDb from '../../services/assetDb';
import { APP_DATA, installPluginHost } from '../../test-support/fakePlugins';
import { trackObjectUrls } from '../../test-support/nodeMultipart';
import { openTestDatabase, type TestDatabase } from '../../test-support/sqliteForTests';
import { useAuthStore } from '../useAuthStore';
import { generatedName, parseResolution, useImageLibraryStore, type ImageAsset } from './useImageLibraryStore';

let sqlite: TestDatabase;
const store = () => useImageLibraryStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const signIn = (userId: number | string) =>
  useAuthStore.setState({ token: 't', isLoggedIn: true, user: { userId, nickname: 'n', avatar: '', phone: '1' } });
const signOut = () => useAuthStore.setState({ token: null, isLoggedIn: false, user: null });
const rows = () =>
  sqlite.raw
    .prepare('SELECT id, user_id, path, size, format, source, tags, remote_url FROM images ORDER BY id')
    .all({});

const serverImage = (id: string, remoteUrl?: string): ImageAsset => ({
  id,
  name: id,
  localPath: '',
  remoteUrl,
  width: 0,
  height: 0,
  fileSize: 0,
  format: 'png',
  tags: ['AI生成'],
  source: 'server_generate',
  createdAt: '',
});

beforeEach(async () => {
  sqlite = openTestDatabase();
  assetDb.setDatabaseOpener(async () => sqlite);
  signOut();
  await store().switchUser(null);
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  assetDb.setDatabaseOpener(null);
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('addServerAsset', () => {
  it.each([
    ['1024x768', { width: 1024, height: 768 }],
    [' 1024 : 1024 ', { width: 1024, height: 1024 }],
    ['1280X720', { width: 1280, height: 720 }],
    ['1024 × 768', { width: 1024, height: 768 }],
    ['1024*768', { width: 0, height: 0 }],
    ['1024x', { width: 0, height: 0 }],
    [undefined, { width: 0, height: 0 }],
  ])('resolution %s → %o', (resolution, size) => {
    expect(parseResolution(resolution)).toEqual(size);
  });

  it.each<[string, Record<string, unknown>, Partial<ImageAsset>]>([
    ['a given width wins over the resolution', { resolution: '1024x768', width: 512 }, { width: 512, height: 768 }],
    ['a JPEG data URL is recorded as jpg', { remoteUrl: 'data:image/jpeg;base64,AAAA' }, { format: 'jpg' }],
    ['a WebP data URL is recorded as webp', { remoteUrl: 'data:image/webp;base64,AAAA' }, { format: 'webp' }],
    ['a GIF data URL is recorded as png', { remoteUrl: 'data:image/gif;base64,AAAA' }, { format: 'png' }],
    ['an address is png unless a format is given', { remoteUrl: 'https://f/a.webp' }, { format: 'png' }],
    ['a given format wins', { remoteUrl: 'data:image/webp;base64,AAAA', format: 'bmp' }, { format: 'bmp' }],
    ['tags follow "AI生成", duplicates kept', { tags: ['AI生成', '猫'] }, { tags: ['AI生成', 'AI生成', '猫'] }],
  ])('%s', async (_, input, expected) => {
    signIn(7);
    const record = (await store().addServerAsset({ remoteUrl: 'https://f/a.png', ...input }))!;
    expect(record).toEqual(
      expect.objectContaining({ source: 'server_generate', localPath: '', fileSize: 0, ...expected }),
    );
    expect(record.id).toMatch(/^server-\d+-[0-9a-z]{6}$/);
    expect(store().images[0]).toBe(record);
  });

  it('names an unnamed image by the local date and time as digits', () => {
    expect(generatedName('AI生成_', new Date(2026, 2, 4, 9, 5, 7))).toBe('AI生成_20263409' + '0507');
  });

  it('signed out: a temporary record, nothing kept or written', async () => {
    const record = (await store().addServerAsset({ remoteUrl: 'data:image/jpeg;base64,AAAA', resolution: '10x20' }))!;
    expect(record).toEqual(expect.objectContaining({ name: 'AI生成', format: 'png', width: 10, height: 20 }));
    expect(record.id).toMatch(/^server-temp-\d+$/);
    expect(store().images).toEqual([]);
    expect(sqlite.statements).toEqual([]);
  });

  it('writes the row with an empty path and the cloud source', async () => {
    signIn(7);
    await store().addServerAsset({ remoteUrl: 'https://f/a.png', prompt: '一只猫' });
    expect(rows()).toEqual([
      expect.objectContaining({
        user_id: '7',
        path: '',
        source: 'server_generate',
        remote_url: 'https://f/a.png',
        tags: '["AI生成"]',
      }),
    ]);
  });
});

describe('importing', () => {
  it('names and formats each file and writes local rows', async () => {
    signIn(7);
    await store().importImages([
      { path: '/p/photo.JPEG', name: 'photo.JPEG', width: 40 },
      { path: '/p/scan.tar.bmp', name: 'scan.tar.bmp' },
      { path: '/p/noext', name: 'noext' },
      { path: '/p/a.tiff', name: 'a.tiff' },
    ]);
    expect(store().images.map((r) => [r.name, r.format])).toEqual([
      ['photo', 'jpg'],
      ['scan.tar', 'bmp'],
      ['noext', 'png'],
      ['a', 'png'],
    ]);
    expect(new Set(store().images.map((r) => r.createdAt)).size).toBe(1);
    expect(rows()).toHaveLength(4);
    expect(rows()).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ path: '/p/photo.JPEG', source: 'local', tags: '[]', remote_url: null }),
      ]),
    );
  });

  it.each<[string, () => Promise<unknown>]>([
    ['importImages', () => store().importImages([{ path: '/p/a.png', name: 'a.png' }])],
    ['addImage', () => store().addImage(serverImage('x'))],
    ['removeImage', () => store().removeImage('x')],
    ['batchRemove', () => store().batchRemove(['x'])],
  ])('%s is silent while signed out', async (_, act) => {
    useImageLibraryStore.setState({ images: [serverImage('x')] });
    await act();
    expect(store().images.map((r) => r.id)).toEqual(['x']);
    expect(toasts()).toEqual([]);
    expect(sqlite.statements).toEqual([]);
  });
});

describe('loadImages', () => {
  it('keeps the thumbnail and measured values where the row has none', async () => {
    signIn(7);
    await assetDb.insertImage({
      id: 'row',
      user_id: '7',
      path: '/p/a.png',
      name: 'a',
      size: 0,
      format: 'png',
      width: 0,
      height: 0,
      source: 'local',
      tags: '["x"]',
    });
    await assetDb.insertImage({
      id: 'theirs',
      user_id: '8',
      path: '/p/b.png',
      name: 'b',
      size: 0,
      format: 'png',
      width: 0,
      height: 0,
      source: 'local',
      tags: '[]',
    });
    await store().loadImages();
    store().updateImageMeta('row', { width: 640, thumbnail: 'blob:t' });
    await store().loadImages();
    expect(store().images.map((r) => r.id)).toEqual(['row']);
    expect(store().images[0]).toEqual(
      expect.objectContaining({ width: 640, thumbnail: 'blob:t', source: 'local_import', tags: ['x'] }),
    );
    expect(store().allTags).toEqual(['x']);
  });

  it('a row whose tags are not JSON fails the load: the list stays, with one error line', async () => {
    signIn(7);
    useImageLibraryStore.setState({ images: [serverImage('mem')] });
    sqlite.raw.exec(
      `CREATE TABLE IF NOT EXISTS images (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT '__anonymous__', path TEXT NOT NULL, name TEXT NOT NULL, size INTEGER DEFAULT 0, format TEXT DEFAULT 'png', width INTEGER DEFAULT 0, height INTEGER DEFAULT 0, source TEXT DEFAULT 'local', tags TEXT DEFAULT '[]', remote_url TEXT, prompt TEXT, category_id TEXT, created_at TEXT DEFAULT (datetime('now','localtime')), updated_at TEXT DEFAULT (datetime('now','localtime')))`,
    );
    sqlite.raw.exec(`INSERT INTO images (id, user_id, path, name, tags) VALUES ('bad', '7', '', 'bad', 'not json')`);
    await store().loadImages();
    expect(store().images.map((r) => r.id)).toEqual(['mem']);
    expect(store().loading).toBe(false);
    expect(store().loadError).toMatch(/JSON/);
    expect(console.error).toHaveBeenCalledWith(
      '[ImageLibrary]',
      'loadImages 失败，图片库将显示为空',
      expect.any(SyntaxError),
    );
  });

  it('a load that ends after the user changed is dropped', async () => {
    signIn(7);
    await assetDb.insertImage({
      id: 'seven',
      user_id: '7',
      path: '',
      name: 's',
      size: 0,
      format: 'png',
      width: 0,
      height: 0,
      source: 'local',
      tags: '[]',
    });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const select = sqlite.select.bind(sqlite);
    let held = false;
    sqlite.select = async (q, v) => {
      if (!held && q.startsWith('SELECT * FROM images')) {
        held = true;
        await gate;
      }
      return select(q, v);
    };
    const slow = store().switchUser('7');
    await vi.waitFor(() => expect(held).toBe(true));
    signIn(8);
    const fast = store().switchUser('8');
    release();
    await Promise.all([slow, fast]);
    expect(store().currentUserId).toBe('8');
    expect(store().images).toEqual([]);
  });
});

describe('tags', () => {
  it('follow the selected record, stay in the tag bar when removed, and are stored', async () => {
    signIn(7);
    await store().addImage(serverImage('a'));
    store().selectImage(store().images[0]);
    await store().addTag('a', '猫');
    await store().addTag('a', '猫');
    expect(store().selected?.tags).toEqual(['AI生成', '猫']);
    await store().removeTag('a', 'AI生成');
    expect(store().images[0].tags).toEqual(['猫']);
    expect(store().allTags).toEqual(['AI生成', '猫']);
    await store().loadImages();
    expect(store().images[0].tags).toEqual(['猫']);
  });
});

describe('downloads', () => {
  it('downloads into the images folder, records path and size on the record and the row', async () => {
    signIn(7);
    const fake = installPluginHost({ http: () => ({ status: 200, body: 'png bytes' }) });
    await store().addImage(serverImage('a', 'https://cdn.example/a.png?sig=1'));
    store().selectImage(store().images[0]);
    expect(await store().downloadToLocal('a')).toBe(true);
    const { localPath, fileSize } = store().images[0];
    expect(localPath).toMatch(new RegExp(`^${APP_DATA}/images/\\d+_[0-9a-z]{6}\\.png$`));
    expect(fileSize).toBe(9);
    expect(store().selected?.localPath).toBe(localPath);
    expect(fake.text(localPath)).toBe('png bytes');
    expect(rows()).toEqual([expect.objectContaining({ path: localPath, size: 9 })]);
    expect(toasts()).toEqual(['success: 下载成功']);
  });

  it('a batch of three with one failure reports 2/3 and resets the progress', async () => {
    signIn(7);
    installPluginHost({ http: (req) => (req.url.includes('bad') ? { status: 404 } : { status: 200, body: 'x' }) });
    for (const id of ['c', 'b', 'a'])
      await store().addImage(serverImage(id, `https://cdn.example/${id === 'b' ? 'bad' : id}.png`));
    const progress: number[] = [];
    const unsubscribe = useImageLibraryStore.subscribe((s) => progress.push(s.downloadState.progress));
    await store().downloadBatchToLocal(['a', 'b', 'c']);
    unsubscribe();
    expect(toasts()).toEqual([
      'success: 下载成功',
      'error: 下载失败: 下载文件失败: 下载失败: HTTP 404',
      'success: 下载成功',
      'success: 批量下载完成: 2/3 成功',
    ]);
    expect(progress.filter((p, i) => p !== progress[i - 1]).map(Math.round)).toEqual([0, 33, 67, 100, 0]);
    expect(store().downloadState).toEqual({ downloadingIds: [], progress: 0 });
  });

  it('a record without a remote address is reported as missing', async () => {
    signIn(7);
    expect(await store().downloadToLocal('none')).toBe(false);
    expect(toasts()).toEqual(['error: 图片不存在，可能已被删除或移动']);
  });
});

describe('switchUser', () => {
  it('to the same id still empties the store and reloads it, without a switch line', async () => {
    signIn(7);
    localStorage.setItem('__debug_log', '1');
    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    await store().switchUser('7');
    useImageLibraryStore.setState({
      images: [serverImage('mem')],
      keyword: 'k',
      sourceFilter: 'server',
      batchSelected: ['mem'],
    });
    await store().switchUser('7');
    localStorage.removeItem('__debug_log');
    expect(store()).toEqual(
      expect.objectContaining({ images: [], keyword: '', sourceFilter: 'all', batchSelected: [], currentUserId: '7' }),
    );
    expect(info.mock.calls).toEqual([['[ImageLibrary]', '用户切换: null → 7']]);
  });
});

describe('thumbnails', () => {
  // Three imported images, each with an object URL of its own, and a cloud image showing its address.
  async function importThree() {
    signIn(7);
    await store().importImages(
      ['a.png', 'b.png', 'c.png'].map((name) => ({
        path: `/pics/${name}`,
        name,
        thumbnail: URL.createObjectURL(new Blob()),
      })),
    );
    await store().addServerAsset({ remoteUrl: 'https://f/d.png' });
    store().updateImageMeta(store().images[0].id, { thumbnail: 'https://f/d-small.png' });
    const [, a, b, c] = store().images;
    return { a, b, c };
  }

  it.each<[string, (r: Awaited<ReturnType<typeof importThree>>) => unknown, string[]]>([
    ['a deletion lets its own go', ({ b }) => store().removeImage(b.id), ['a', 'c']],
    ['a batch deletion lets each go', ({ a, c }) => store().batchRemove([a.id, c.id]), ['b']],
    ['signing out lets every one go', () => store().switchUser(null), []],
    ['another user lets every one go', () => store().switchUser('8'), []],
    [
      'a new thumbnail lets the old one go',
      ({ a }) => store().updateImageMeta(a.id, { thumbnail: 'blob:test/new' }),
      ['b', 'c'],
    ],
    ['a change of size keeps it', ({ a }) => store().updateImageMeta(a.id, { width: 5 }), ['a', 'b', 'c']],
    ['a tag keeps it', ({ a }) => store().addTag(a.id, '猫'), ['a', 'b', 'c']],
  ])('%s', async (_, act, stillLive) => {
    const { liveObjectUrls } = trackObjectUrls();
    const records = await importThree();
    const urlOf = { a: records.a.thumbnail, b: records.b.thumbnail, c: records.c.thumbnail } as Record<string, string>;
    expect(liveObjectUrls()).toHaveLength(3);
    await act(records);
    expect(liveObjectUrls().filter((u) => u.startsWith('blob:test/') && u !== 'blob:test/new')).toEqual(
      stillLive.map((k) => urlOf[k]),
    );
    expect(URL.revokeObjectURL).not.toHaveBeenCalledWith('https://f/d-small.png');
  });

  it('a thumbnail that arrives for a deleted record is let go', async () => {
    const { liveObjectUrls } = trackObjectUrls();
    const { a } = await importThree();
    await store().removeImage(a.id);
    const late = URL.createObjectURL(new Blob());
    store().updateImageMeta(a.id, { thumbnail: late });
    expect(liveObjectUrls()).not.toContain(late);
    expect(store().images.some((r) => r.id === a.id)).toBe(false);
  });
});
