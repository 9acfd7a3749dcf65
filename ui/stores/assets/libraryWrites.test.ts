// Every write of the two libraries against a database that refuses it: the failure and its reason
// are shown, nothing is announced as done, and memory stays as it was. A change whose row is gone
// drops its card; damage found while in use stops every later write and is said once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../../services/assetDb';
import { useToastStore } from '../../services/feedback/toast';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installPluginHost } from '../../test-support/fakePlugins';
import { openTestDatabase, type TestDatabase } from '../../test-support/sqliteForTests';
import { createToolRuns } from '../tools/toolRun';
import { useAuthStore } from '../useAuthStore';

vi.mock('../../services/cloud/cloudModels', () => ({ listCloudModels: async () => ({ list: [] }) }));
import { WRITES_STOPPED_TEXT } from './libraryStoreShared';
import { useImageLibraryStore, type ImageAsset } from './useImageLibraryStore';
import { useModelLibraryStore, type ModelAsset } from './useModelLibraryStore';

let sqlite: TestDatabase;
const images = () => useImageLibraryStore.getState();
const models = () => useModelLibraryStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const memory = () => ({
  images: images().images,
  imageSelected: images().selected,
  imageTags: images().allTags,
  models: models().models,
  modelSelected: models().selected,
  modelTags: models().allTags,
});

const image = (id: string, fields: Partial<ImageAsset> = {}): ImageAsset => ({
  id,
  name: id,
  localPath: '',
  width: 0,
  height: 0,
  fileSize: 0,
  format: 'png',
  tags: ['x'],
  source: 'local_import',
  createdAt: '',
  ...fields,
});

const model = (id: string, fields: Partial<ModelAsset> = {}): ModelAsset => ({
  id,
  name: id,
  localPath: '',
  format: 'stl',
  source: 'local_upload',
  status: 'completed',
  tags: ['x'],
  createdAt: '',
  ...fields,
});

/** Statements that change the file fail with SQLite's `code` and `text`, as the shell's SQL plug-in reports them. */
function refuseWrites(code: string, text: string, times = Infinity) {
  const execute = sqlite.execute.bind(sqlite);
  let left = times;
  sqlite.execute = async (query, values) => {
    if (left > 0 && /^\s*(INSERT|UPDATE|DELETE|BEGIN)/i.test(query)) {
      left -= 1;
      throw Object.assign(new Error(text), { code });
    }
    return execute(query, values);
  };
}

beforeEach(async () => {
  sqlite = openTestDatabase();
  assetDb.setDatabaseOpener(async () => sqlite);
  const disk = installPluginHost({ http: () => ({ status: 200, body: 'file bytes' }) });
  disk.putFile('/p/new.png', 'png');
  disk.putFile('/m/new.stl', 'solid');
  disk.putFile('/p/a.png', 'png');
  disk.putFile('/m/a.stl', 'solid');
  useAuthStore.setState({ token: 't', isLoggedIn: true, user: { userId: 7, nickname: 'n', avatar: '', phone: '1' } });
  await images().switchUser('7');
  await models().switchUser('7');
  await images().addImage(image('img-a', { localPath: '/p/a.png' }));
  await images().addImage(image('img-b', { source: 'server_generate', remoteUrl: 'https://cdn.example/b.png' }));
  await models().addModel(model('local-a', { localPath: '/m/a.stl' }));
  await models().addModel(model('server-b', { source: 'ai_generate', remoteUrl: 'https://cdn.example/b.glb' }));
  images().selectImage(images().images[0]);
  models().selectModel(models().models[0]);
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  assetDb.setDatabaseOpener(null);
  removeFakeHost();
  vi.restoreAllMocks();
});

const WRITES: [string, string, () => Promise<unknown>][] = [
  ['an image import', '导入失败', () => images().importImages([{ path: '/p/new.png', name: 'new.png' }])],
  ['an image added', '未能存入图片库', () => images().addImage(image('img-new'))],
  ['a cloud image added', '未能存入图片库', () => images().addServerAsset({ remoteUrl: 'https://cdn.example/n.png' })],
  ['an image deleted', '删除失败', () => images().removeImage('img-a')],
  ['images deleted together', '删除失败', () => images().batchRemove(['img-a', 'img-b'])],
  ['an image tag added', '标签保存失败', () => images().addTag('img-a', '猫')],
  ['an image tag removed', '标签保存失败', () => images().removeTag('img-a', 'x')],
  ['an image downloaded', '未能存入图片库', () => images().downloadToLocal('img-b')],
  ['a model import', '导入失败', () => models().importModel('/m/new.stl', 'new.stl', 'stl')],
  ['a model added', '未能存入模型库', () => models().addModel(model('local-new'))],
  ['a cloud model added', '未能存入模型库', () => models().addServerAsset({ remoteUrl: 'https://cdn.example/n.glb' })],
  ['a tool output added', '未能存入模型库', () => models().addProcessedModel('/out/new.stl', 'new')],
  ['a model deleted', '删除失败', () => models().removeModel('local-a')],
  ['models deleted together', '删除失败', () => models().batchRemove(['local-a', 'server-b'])],
  ['a model tag added', '标签保存失败', () => models().addTag('local-a', '猫')],
  ['a model tag removed', '标签保存失败', () => models().removeTag('local-a', 'x')],
  ['a model renamed', '重命名失败', () => models().renameModel('local-a', '新名字')],
  ['a model downloaded', '未能存入模型库', () => models().downloadToLocal('server-b')],
];

describe.each([
  ['SQLITE_FULL', 'database or disk is full', '磁盘空间不足'],
  ['SQLITE_READONLY', 'attempt to write a readonly database', '数据库文件只读'],
  ['SQLITE_BUSY', 'database is locked', '数据库正被占用'],
  ['SQLITE_IOERR', 'disk I/O error', '磁盘读写出错'],
  ['SQLITE_CANTOPEN', 'unable to open database file', '无法打开数据库文件'],
  ['SQLITE_PERM', 'access permission denied', '没有访问权限'],
  ['SQLITE_NOMEM', 'out of memory', '内存不足'],
])('the database answers %s "%s"', (code, text, reason) => {
  it.each(WRITES)('%s: "%s：…" shown, nothing announced, memory kept', async (_, action, write) => {
    const before = memory();
    refuseWrites(code, text);
    await write();
    expect(toasts()).toEqual([`error: ${action}：${reason}`]);
    expect(memory()).toEqual(before);
    expect(images().downloadState.downloadingIds).toEqual([]);
    expect(models().downloadState.downloadingIds).toEqual([]);
  });
});

describe('a change whose row is gone', () => {
  const imageIds = () => images().images.map((r) => r.id);
  const modelIds = () => models().models.map((r) => r.id);
  it.each<[string, () => Promise<unknown>, () => string[], string, string]>([
    ['an image tag', () => images().addTag('img-a', '猫'), imageIds, 'img-a', '该图片已不存在'],
    ['an image download', () => images().downloadToLocal('img-b'), imageIds, 'img-b', '该图片已不存在'],
    ['a model tag', () => models().removeTag('local-a', 'x'), modelIds, 'local-a', '该模型已不存在'],
    ['a model rename', () => models().renameModel('local-a', '新'), modelIds, 'local-a', '该模型已不存在'],
  ])('%s drops the card and says so', async (_, change, ids, gone, said) => {
    sqlite.raw.exec(`DELETE FROM images WHERE id = '${gone}'`);
    sqlite.raw.exec(`DELETE FROM models WHERE id = '${gone}'`);
    const others = ids().filter((id) => id !== gone);
    await change();
    expect(ids()).toEqual(others);
    expect(toasts()).toEqual([`warning: ${said}`]);
  });
});

describe('a database found damaged while in use', () => {
  it.each(WRITES)(
    '%s meets it: "%s：数据库文件已损坏", writes stop and say so once, nothing is set aside',
    async (_, action, write) => {
      const before = memory();
      refuseWrites('SQLITE_CORRUPT', 'database disk image is malformed', 1);
      await write();
      expect(toasts()).toEqual([`error: ${WRITES_STOPPED_TEXT}`, `error: ${action}：数据库文件已损坏`]);
      expect(memory()).toEqual(before);

      // Later writes are refused before they reach the file; the libraries still show what they hold.
      useToastStore.setState({ toasts: [] });
      const sent = sqlite.statements.length;
      expect(await images().addImage(image('img-new'))).toBe(false);
      await models().renameModel('local-a', '新名字');
      expect(sqlite.statements.length).toBe(sent);
      expect(toasts()).toEqual(['error: 未能存入图片库：数据库文件已损坏', 'error: 重命名失败：数据库文件已损坏']);
      expect(sqlite.statements).not.toContain('set aside');
      expect(memory()).toEqual(before);
    },
  );
});

describe('missing files', () => {
  it('an import skips a path that does not exist and says so; no file, no row', async () => {
    expect(
      await images().importImages([
        { path: '/p/gone.png', name: 'gone.png' },
        { path: '/p/new.png', name: 'new.png' },
      ]),
    ).toBe(1);
    expect(await models().importModel('/m/gone.stl', 'gone.stl', 'stl')).toBe(false);
    expect(toasts()).toEqual(['warning: 文件不存在，已跳过：gone.png', 'warning: 文件不存在，已跳过：gone.stl']);
    expect(images().images.map((r) => r.localPath)).toEqual(['/p/new.png', '', '/p/a.png']);
    expect(await assetDb.findModelByPath('7', '/m/gone.stl')).toBeNull();
  });

  it('the thumbnails of files that did not come in are let go; those shown are kept', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const files = [
      { path: '/p/gone.png', name: 'gone.png', thumbnail: 'blob:gone' },
      { path: '/p/new.png', name: 'new.png', thumbnail: 'blob:new' },
    ];
    expect(await images().importImages(files)).toBe(1);
    expect(revoke.mock.calls).toEqual([['blob:gone']]);
    refuseWrites('SQLITE_FULL', 'database or disk is full');
    expect(await images().importImages(files)).toBe(0);
    expect(revoke.mock.calls.slice(1)).toEqual([['blob:gone'], ['blob:new']]);
  });

  it('a load marks the records whose file is gone, and only those', async () => {
    removeFakeHost();
    const disk = installPluginHost();
    disk.putFile('/p/a.png', 'png');
    models().selectModel(models().models.find((r) => r.id === 'local-a')!);
    await images().loadImages();
    await models().loadModels();
    const missing = (records: { id: string; fileMissing?: boolean }[]) =>
      records.filter((r) => r.fileMissing).map((r) => r.id);
    expect(missing(images().images)).toEqual([]);
    expect(missing(models().models)).toEqual(['local-a']);
    expect(models().models.find((r) => r.id === 'local-a')?.fileMissing).toBe(true);
    expect(models().selected?.fileMissing).toBe(true);
  });
});

describe('a tool run handing its file to a library that refuses it', () => {
  it('says why, and never that the file was stored', async () => {
    const add = vi.spyOn(models(), 'addProcessedModel');
    refuseWrites('SQLITE_FULL', 'database or disk is full');
    const runs = createToolRuns<object>(() => {}, { tag: 'Test', words: { started: {}, failed: () => ({}) } });
    runs.start().handOver({
      library: {
        outputPath: '/out/x_repaired.stl',
        inputPath: '/m/x.stl',
        options: { tag: '模型修复', nameSuffix: '（修复后）' },
        savedNotice: '修复后模型已自动存入模型库',
      },
    });
    expect(await add.mock.results[0].value).toBe(false);
    await Promise.resolve();
    expect(toasts()).toEqual(['error: 未能存入模型库：磁盘空间不足']);
  });
});
