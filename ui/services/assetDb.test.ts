// The local asset database: opening, migrating, listing, and the owning user in every query.
import { mkdtempSync, readFileSync, rmSync, statSync, truncateSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import * as db from './assetDb';
import { openTestDatabase, type TestDatabase } from '../test-support/sqliteForTests';

let sqlite: TestDatabase;

function useDatabase(t: TestDatabase = openTestDatabase()) {
  sqlite = t;
  db.setDatabaseOpener(async () => t);
  return t;
}

beforeEach(() => useDatabase());
afterEach(() => {
  db.setDatabaseOpener(null);
  removeFakeHost();
});

const model = (over: Partial<db.NewModelRow> = {}): db.NewModelRow => ({
  id: 'local-1',
  user_id: '7',
  path: '/data/cube.stl',
  name: 'cube',
  format: 'stl',
  faces: 0,
  vertices: 0,
  size: 10,
  source: 'local',
  tags: '[]',
  version: 1,
  ...over,
});

const image = (over: Partial<db.NewImageRow> = {}): db.NewImageRow => ({
  id: 'img-1',
  user_id: '7',
  path: '/data/a.png',
  name: 'a',
  size: 1,
  format: 'png',
  width: 0,
  height: 0,
  source: 'local',
  tags: '[]',
  ...over,
});

const columns = (table: string) =>
  (sqlite.raw.prepare(`PRAGMA table_info(${table})`).all({}) as { name: string }[]).map((c) => c.name);
// Rank 1 also checks the index against the rows of `models`.
const ftsIntact = () => sqlite.raw.exec("INSERT INTO assets_fts(assets_fts, rank) VALUES ('integrity-check', 1)");
const ftsMatch = (word: string) =>
  (
    sqlite.raw.prepare('SELECT rowid FROM assets_fts WHERE assets_fts MATCH $1').all({ 1: word }) as { rowid: number }[]
  ).map((r) => r.rowid);

describe('opening', () => {
  it('a fresh database gets both tables in column order, the full-text table and the indexes', async () => {
    await db.getDb();
    expect(columns('images')).toEqual([
      'id',
      'user_id',
      'path',
      'name',
      'size',
      'format',
      'width',
      'height',
      'source',
      'tags',
      'remote_url',
      'prompt',
      'category_id',
      'created_at',
      'updated_at',
    ]);
    expect(columns('models')).toEqual([
      'id',
      'user_id',
      'path',
      'name',
      'format',
      'faces',
      'vertices',
      'size',
      'source',
      'tags',
      'version',
      'file_hash',
      'remote_url',
      'prompt',
      'created_at',
    ]);
    const indexes = (
      sqlite.raw
        .prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name")
        .all({}) as { name: string }[]
    ).map((r) => r.name);
    expect(indexes).toEqual([
      'idx_images_source',
      'idx_images_user_id',
      'idx_models_format',
      'idx_models_source',
      'idx_models_user_id',
    ]);
  });

  it('opens "sqlite:halvard.db" through the SQL plug-in once and keeps the handle', async () => {
    db.setDatabaseOpener(null);
    const host = installFakeHost((cmd, args) => {
      if (cmd === 'plugin:sql|load') return args.db;
      if (cmd === 'plugin:sql|execute') return sqlite.execute(String(args.query), args.values as unknown[]);
      if (cmd === 'plugin:sql|select') return sqlite.select(String(args.query), args.values as unknown[]);
      throw `unexpected ${cmd}`;
    });
    await db.listModels({ userId: '7', limit: 500 });
    await db.listImages({ userId: '7', limit: 500 });
    const loads = host.invoke.mock.calls.filter(([cmd]) => cmd === 'plugin:sql|load');
    expect(loads).toEqual([['plugin:sql|load', { db: 'sqlite:halvard.db' }]]);
  });

  it('a failed open holds no handle, so the next call tries again', async () => {
    let attempts = 0;
    db.setDatabaseOpener(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error('unable to open database file');
      return sqlite;
    });
    await expect(db.listModels({ userId: '7', limit: 5 })).rejects.toThrow('unable to open database file');
    await expect(db.listModels({ userId: '7', limit: 5 })).resolves.toEqual([]);
    expect(attempts).toBe(2);
  });

  it('a schema step that fails rejects the first call, and the held handle serves the next ones', async () => {
    const t = openTestDatabase();
    // A table without `source`: its index cannot be made.
    t.raw.exec('CREATE TABLE models (id TEXT PRIMARY KEY, path TEXT, name TEXT)');
    useDatabase(t);
    await expect(db.getDb()).rejects.toThrow('no such column: source');
    await expect(db.getDb()).resolves.toBe(t);
  });

  it('runs no query for a list without a user, even when rows exist', async () => {
    await db.insertModel(model());
    sqlite.statements.length = 0;
    expect(await db.listModels({ userId: null, limit: 500 })).toEqual([]);
    expect(await db.listImages({ limit: 500 })).toEqual([]);
    expect(sqlite.statements).toEqual([]);
  });
});

describe('migrating a database of an older version', () => {
  function oldDatabase() {
    const t = openTestDatabase();
    t.raw.exec(`
      CREATE TABLE images (id TEXT PRIMARY KEY, path TEXT NOT NULL, name TEXT NOT NULL, size INTEGER DEFAULT 0,
        format TEXT DEFAULT 'png', source TEXT DEFAULT 'local', tags TEXT DEFAULT '[]',
        created_at TEXT DEFAULT (datetime('now','localtime')));
      CREATE TABLE models (id TEXT PRIMARY KEY, path TEXT NOT NULL, name TEXT NOT NULL, format TEXT DEFAULT 'glb',
        faces INTEGER DEFAULT 0, vertices INTEGER DEFAULT 0, size INTEGER DEFAULT 0, source TEXT DEFAULT 'local',
        tags TEXT DEFAULT '[]', version INTEGER DEFAULT 1, file_hash TEXT,
        created_at TEXT DEFAULT (datetime('now','localtime')));
      CREATE VIRTUAL TABLE assets_fts USING fts5(name, tags, content='models', content_rowid='rowid');
      INSERT INTO images (id, path, name) VALUES ('img-old', '/old.png', 'old');
      INSERT INTO models (id, path, name) VALUES ('local-old', '/old.stl', 'old');
      INSERT INTO assets_fts (rowid, name, tags) SELECT rowid, name, tags FROM models WHERE id = 'local-old';
      INSERT OR REPLACE INTO models (id, path, name) VALUES ('local-old', '/old.stl', 'renamed');
      INSERT INTO assets_fts (rowid, name, tags) SELECT rowid, name, tags FROM models WHERE id = 'local-old';
    `);
    return t;
  }

  it('adds user_id to both tables (old rows belong to nobody) and remote_url and prompt to models only', async () => {
    useDatabase(oldDatabase());
    await db.getDb();
    expect(columns('images')).toContain('user_id');
    expect(columns('images')).not.toContain('remote_url');
    expect(columns('models')).toEqual(expect.arrayContaining(['user_id', 'remote_url', 'prompt']));
    expect(sqlite.raw.prepare('SELECT user_id, remote_url, prompt FROM models').all({})).toEqual([
      { user_id: '__anonymous__', remote_url: null, prompt: null },
    ]);
    expect(sqlite.raw.prepare('SELECT user_id FROM images').all({})).toEqual([{ user_id: '__anonymous__' }]);
    expect(await db.listModels({ userId: '7', limit: 500 })).toEqual([]);
  });

  it('rebuilds the full-text index the old double inserts left inconsistent', async () => {
    useDatabase(oldDatabase());
    expect(() => ftsIntact()).toThrow();
    await db.getDb();
    expect(() => ftsIntact()).not.toThrow();
    expect(ftsMatch('renamed')).toHaveLength(1);
  });

  it('a second open (another page load) changes nothing and succeeds', async () => {
    const t = oldDatabase();
    useDatabase(t);
    await db.getDb();
    db.setDatabaseOpener(async () => t);
    await expect(db.getDb()).resolves.toBe(t);
  });
});

describe('the list query', () => {
  it("reads the user's rows newest first, rows of one second in the order written, with numbered values", () => {
    expect(db.buildListQuery('models', { userId: '7', source: '', format: '', limit: 500, offset: 20 })).toEqual({
      query: 'SELECT * FROM models WHERE user_id = $1 ORDER BY created_at DESC, rowid DESC LIMIT $2 OFFSET $3',
      values: ['7', 500, 20],
    });
    expect(db.buildListQuery('images', { userId: null, limit: 500 })).toBeNull();
  });

  it.each<[string, 'images' | 'models', Omit<db.RowFilter, 'userId'>, string[]]>([
    ['a keyword in the name, any ASCII case', 'models', { keyword: 'cube' }, ['a', 'b']],
    ['a keyword in a tag value', 'models', { keyword: '打印' }, ['a']],
    ['a keyword in the prompt', 'models', { keyword: 'lamp' }, ['p']],
    ['a keyword in the format (models only)', 'models', { keyword: 'obj' }, ['f']],
    ["the same keyword does not search an image's format", 'images', { keyword: 'jpg' }, []],
    ['"%" is a percent sign', 'models', { keyword: '50%' }, ['pct']],
    ['"_" is an underscore', 'models', { keyword: 'a_b' }, ['und']],
    ["a keyword is not a tag's JSON text", 'models', { keyword: '","' }, []],
    ['a tag', 'models', { tag: '打印' }, ['a']],
    ['a tag is matched whole', 'models', { tag: '打' }, []],
    ['one source', 'models', { source: 'ai_generate' }, ['b']],
    ['every other source', 'models', { notSource: 'ai_generate' }, ['a', 'bad', 'f', 'not', 'p', 'pct', 'und']],
  ])('%s', async (_, table, filter, expected) => {
    await db.insertModel(model({ id: 'a', name: 'Cube', tags: '["打印","x"]' }));
    await db.insertModel(model({ id: 'b', name: 'sphere', tags: '["CUBE-like"]', source: 'ai_generate' }));
    await db.insertModel(model({ id: 'c', name: 'cube', user_id: '8' }));
    await db.insertModel(model({ id: 'p', name: 'p', prompt: 'a desk lamp' }));
    await db.insertModel(model({ id: 'f', name: 'f', format: 'obj' }));
    await db.insertModel(model({ id: 'pct', name: 'at 50%' }));
    await db.insertModel(model({ id: 'und', name: 'a_b' }));
    await db.insertModel(model({ id: 'not', name: 'a5bx50x' }));
    // A row whose tags are no JSON array reads as having no tags; it breaks no search.
    await db.insertModel(model({ id: 'bad', name: 'bad', tags: 'not json' }));
    await db.insertImage(image({ id: 'jpg', name: 'photo', format: 'jpg' }));
    const list = table === 'models' ? db.listModels : db.listImages;
    const ids = (await list({ userId: '7', ...filter, limit: 500 })).map((r) => r.id).sort();
    expect(ids).toEqual(expected);
    expect(await db.countRows(table, { userId: '7', ...filter })).toBe(expected.length);
  });
});

describe('every query names its user', () => {
  beforeEach(async () => {
    await db.insertImage(image({ id: 'img-1', user_id: '7', remote_url: 'https://f/a.png' }));
    await db.insertModel(model({ id: 'm-1', user_id: '7', path: '/m.stl', remote_url: 'https://f/m.glb' }));
  });

  const imageRow = () => sqlite.raw.prepare("SELECT path, size FROM images WHERE id = 'img-1'").all({})[0];
  const modelRow = () => sqlite.raw.prepare("SELECT name, tags FROM models WHERE id = 'm-1'").all({})[0];

  it.each<[string, (user: string) => Promise<unknown>, () => unknown]>([
    ['deleteImage', (u) => db.deleteImage('img-1', u), () => imageRow()],
    ['updateImagePath', (u) => db.updateImagePath('img-1', '/new.png', 99, u), () => imageRow()],
    ['deleteModel', (u) => db.deleteModel('m-1', u), () => modelRow()],
    ['renameModelRow', (u) => db.renameModelRow('m-1', '新名字', u), () => modelRow()],
    ['updateTags', (u) => db.updateTags('models', 'm-1', ['x'], u), () => modelRow()],
  ])('%s changes nothing for another user and changes the row for its own', async (_, act, read) => {
    const before = read();
    await act('8');
    expect(read()).toEqual(before);
    await act('7');
    expect(read()).not.toEqual(before);
  });

  it.each<[string, (user: string) => Promise<unknown>]>([
    ['findImageByRemoteUrl', (u) => db.findImageByRemoteUrl(u, 'https://f/a.png')],
    ['findModelByRemoteUrl', (u) => db.findModelByRemoteUrl(u, 'https://f/m.glb')],
    ['findModelByPath', (u) => db.findModelByPath(u, '/m.stl')],
    ['listImages', async (u) => (await db.listImages({ userId: u, limit: 500 }))[0] ?? null],
    ['listModels', async (u) => (await db.listModels({ userId: u, limit: 500 }))[0] ?? null],
  ])('%s finds the row of its user only', async (_, find) => {
    expect(await find('8')).toBeNull();
    expect(await find('7')).toEqual(expect.objectContaining({ user_id: '7' }));
  });

  it('URLs are compared exactly: no query-string or letter-case matching', async () => {
    expect(await db.modelExistsByRemoteUrl('7', 'https://f/m.glb')).toBe(true);
    expect(await db.modelExistsByRemoteUrl('7', 'https://f/m.glb?sig=1')).toBe(false);
    expect(await db.modelExistsByRemoteUrl('7', 'https://F/M.GLB')).toBe(false);
  });
});

describe('writing rows', () => {
  it('stores an empty remote URL and prompt as null and returns integer columns as numbers', async () => {
    await db.insertImage(image({ remote_url: '', prompt: '' }));
    await db.insertModel(model({ remote_url: '', prompt: undefined }));
    const [img] = await db.listImages({ userId: '7', limit: 1 });
    const [mdl] = await db.listModels({ userId: '7', limit: 1 });
    expect(img).toEqual(
      expect.objectContaining({ remote_url: null, prompt: null, category_id: null, size: 1, width: 0 }),
    );
    expect(mdl).toEqual(
      expect.objectContaining({ remote_url: null, prompt: null, file_hash: null, version: 1, size: 10 }),
    );
    expect(img.created_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });

  it('replacing a row resets its creation time, which moves it to the top', async () => {
    await db.insertModel(model({ id: 'a' }));
    await db.insertModel(model({ id: 'b' }));
    sqlite.raw.exec("UPDATE models SET created_at = '2020-01-01 00:00:00'");
    sqlite.raw.exec("UPDATE models SET created_at = '2021-01-01 00:00:00' WHERE id = 'b'");
    expect((await db.listModels({ userId: '7', limit: 9 })).map((r) => r.id)).toEqual(['b', 'a']);
    await db.insertModel(model({ id: 'a', name: 'again' }));
    expect((await db.listModels({ userId: '7', limit: 9 })).map((r) => r.id)).toEqual(['a', 'b']);
  });

  it('keeps the full-text index readable through replace, rename and delete', async () => {
    await db.insertModel(model({ id: 'm', name: 'alpha', tags: '["one"]' }));
    await db.insertModel(model({ id: 'm', name: 'beta', tags: '["two"]' }));
    expect(ftsMatch('alpha')).toEqual([]);
    expect(ftsMatch('beta')).toHaveLength(1);
    await db.renameModelRow('m', 'gamma', '7');
    expect(ftsMatch('beta')).toEqual([]);
    expect(ftsMatch('gamma')).toHaveLength(1);
    await db.deleteModel('m', '7');
    expect(ftsMatch('gamma')).toEqual([]);
    expect(() => ftsIntact()).not.toThrow();
  });

  it('replaceModelRow writes the new row and removes the old one together, or neither', async () => {
    await db.insertModel(model({ id: 'old' }));
    await db.replaceModelRow(model({ id: 'new', path: '/dl/new.glb' }), 'old', '7');
    expect((await db.listModels({ userId: '7', limit: 9 })).map((r) => r.id)).toEqual(['new']);

    sqlite.raw.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON models WHEN old.id = 'new' BEGIN SELECT RAISE(ABORT, 'refused'); END",
    );
    await expect(db.replaceModelRow(model({ id: 'newer' }), 'new', '7')).rejects.toThrow('refused');
    expect((await db.listModels({ userId: '7', limit: 9 })).map((r) => r.id)).toEqual(['new']);
    // The connection is usable afterwards: no transaction was left open.
    await db.insertModel(model({ id: 'later' }));
    expect(await db.findModelByPath('7', '/data/cube.stl')).not.toBeNull();
  });
});

describe('a damaged database', () => {
  let dir: string;
  beforeEach(() => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'asset-db-'));
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  /** A database file with rows, cut to `keep` bytes as a crash or a full disk leaves it. */
  function truncatedFile(keep: (size: number) => number) {
    const file = path.join(dir, 'halvard.db');
    const whole = openTestDatabase(file);
    whole.raw.exec('CREATE TABLE images (id TEXT PRIMARY KEY, note TEXT)');
    for (let i = 0; i < 200; i++) whole.raw.exec(`INSERT INTO images VALUES ('r${i}', '${'x'.repeat(200)}')`);
    whole.raw.close();
    truncateSync(file, keep(statSync(file).size));
    return { file, bytes: readFileSync(file) };
  }

  it.each([
    ['cut in half', (size: number) => size / 2],
    ['cut inside its header', () => 50],
  ])('%s: kept aside unchanged, said once, and a fresh database serves', async (_, keep) => {
    const { file, bytes } = truncatedFile(keep);
    const heard: db.SetAsideOutcome[] = [];
    const stop = db.onDatabaseSetAside((outcome) => heard.push(outcome));
    useDatabase(openTestDatabase(file));
    expect(await db.listImages({ userId: '7', limit: 9 })).toEqual([]);
    stop();

    expect(heard).toHaveLength(1);
    expect(heard[0].file).toMatch(/^halvard\.db\.damaged-\d{8}-\d{6}$/);
    expect(readFileSync(path.join(dir, heard[0].file)).equals(bytes)).toBe(true);
    await db.insertImage(image());
    // Read back past the module, from the file itself.
    const reader = openTestDatabase(file);
    expect(reader.raw.prepare('SELECT id FROM images').all({})).toEqual([{ id: 'img-1' }]);
    reader.raw.close();
  });

  it('the listeners hear where the file went and how many rows came along and were lost', async () => {
    const { file } = truncatedFile((size) => size / 2);
    const damaged = openTestDatabase(file);
    const setAside = damaged.setAside!.bind(damaged);
    damaged.setAside = async () => ({ ...(await setAside()), kept: 120, lost: 80 });
    const heard: db.SetAsideOutcome[] = [];
    const stop = db.onDatabaseSetAside((outcome) => heard.push(outcome));
    useDatabase(damaged);
    await db.getDb();
    stop();
    expect(heard).toEqual([{ file: expect.stringMatching(/^halvard\.db\.damaged-/), kept: 120, lost: 80 }]);
  });

  it('a sound database is checked and kept', async () => {
    const heard: db.SetAsideOutcome[] = [];
    const stop = db.onDatabaseSetAside((outcome) => heard.push(outcome));
    await db.getDb();
    stop();
    expect(sqlite.statements[0]).toBe('PRAGMA quick_check');
    expect(heard).toEqual([]);
    expect(sqlite.statements).not.toContain('set aside');
  });

  const failure = (code: string | null, message: string) =>
    code ? Object.assign(new Error(message), { code }) : new Error(message);

  it.each([
    ['a call the host could not read', 'BAD_MESSAGE', 'the host cannot read this call: malformed message'],
    ['a message that names damage without its code', null, 'database disk image is malformed'],
    ['a message that names a file that is not a database', null, 'file is not a database'],
  ])('%s is no damage: nothing is set aside and writes go on', async (_, code, message) => {
    await db.insertImage(image({ id: 'before' }));
    const stopped: string[] = [];
    const stop = db.onWritesStopped(() => stopped.push('stopped'));
    const execute = sqlite.execute.bind(sqlite);
    sqlite.execute = async () => {
      sqlite.execute = execute;
      throw failure(code, message);
    };
    await expect(db.insertImage(image({ id: 'refused' }))).rejects.toThrow(message);
    await db.insertImage(image({ id: 'after' }));
    stop();
    expect(stopped).toEqual([]);
    expect(sqlite.statements).not.toContain('set aside');
    expect((await db.listImages({ userId: '7', limit: 9 })).map((r) => r.id).sort()).toEqual(['after', 'before']);
  });

  it('a quick check refused for another cause than damage sets nothing aside', async () => {
    const select = sqlite.select.bind(sqlite);
    sqlite.select = async <T>(query: string, values?: unknown[]) => {
      if (query === 'PRAGMA quick_check') throw failure('BAD_MESSAGE', 'malformed message');
      return select<T>(query, values);
    };
    await expect(db.getDb()).rejects.toThrow('malformed message');
    expect(sqlite.statements).not.toContain('set aside');
  });

  it.each(['SQLITE_CORRUPT', 'SQLITE_NOTADB'])(
    'damage (%s) met by a later statement fails it, stops every later write once, and reads go on',
    async (code) => {
      await db.insertImage(image({ id: 'before' }));
      const stopped: string[] = [];
      const stop = db.onWritesStopped(() => stopped.push('stopped'));
      const execute = sqlite.execute.bind(sqlite);
      sqlite.execute = async () => {
        sqlite.execute = execute;
        throw failure(code, 'whatever SQLite says');
      };
      await expect(db.insertImage(image({ id: 'lost' }))).rejects.toMatchObject({ code });
      const sent = sqlite.statements.length;
      for (const write of [
        () => db.insertImage(image({ id: 'after' })),
        () => db.insertModel(model()),
        () => db.deleteImage('before', '7'),
        () => db.updateTags('images', 'before', ['猫'], '7'),
      ]) {
        await expect(write()).rejects.toMatchObject({ code: db.WRITES_STOPPED });
      }
      expect(sqlite.statements.length).toBe(sent);
      stop();
      expect(stopped).toEqual(['stopped']);
      expect(sqlite.statements).not.toContain('set aside');
      expect((await db.listImages({ userId: '7', limit: 9 })).map((r) => r.id)).toEqual(['before']);
      expect(db.storageFailureReason(await db.insertImage(image()).catch((e) => e))).toBe('数据库文件已损坏');
    },
  );
});

describe('what a failed statement means to the user', () => {
  it.each([
    ['SQLITE_FULL', 'database or disk is full', '磁盘空间不足'],
    ['SQLITE_READONLY', 'attempt to write a readonly database', '数据库文件只读'],
    ['SQLITE_CORRUPT', 'database disk image is malformed', '数据库文件已损坏'],
    ['SQLITE_NOTADB', 'file is not a database', '数据库文件已损坏'],
    ['SQLITE_BUSY', 'database is locked', '数据库正被占用'],
    ['SQLITE_IOERR', 'disk I/O error', '磁盘读写出错'],
    ['SQLITE_CANTOPEN', 'unable to open database file', '无法打开数据库文件'],
    ['SQLITE_PERM', 'access permission denied', '没有访问权限'],
    ['SQLITE_NOMEM', 'out of memory', '内存不足'],
    ['SQLITE_ERROR', 'no such table: images', 'no such table: images'],
    [
      'BAD_MESSAGE',
      'the host cannot read this call: malformed message',
      'the host cannot read this call: malformed message',
    ],
  ])('%s (%s) → %s', (code, text, reason) => {
    expect(db.storageFailureReason(Object.assign(new Error(text), { code }))).toBe(reason);
  });

  it.each([
    ['database or disk is full', '磁盘空间不足'],
    ['failed to create the database folder /x: Read-only file system', '数据库文件只读'],
    ['Permission denied', '没有访问权限'],
    ['database disk image is malformed', 'database disk image is malformed'],
    ['malformed message', 'malformed message'],
  ])('without a code, "%s" → %s (damage only by its code)', (text, reason) => {
    expect(db.storageFailureReason(text)).toBe(reason);
    expect(db.storageFailureReason(new Error(text))).toBe(reason);
  });
});
