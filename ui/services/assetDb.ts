/**
 * The local asset database: the signed-in user's images and models as rows of "sqlite:halvard.db",
 * opened through the shell's SQL plug-in. Every read, update and delete names the owning user id.
 */

import { hasHost } from '../platform/core';
import type { SetAsideOutcome } from '../platform/sql';
import { codeOf } from './errors';

export type { SetAsideOutcome };

export const DB_NAME = 'sqlite:halvard.db';

/** The operations the libraries need of a database handle. */
export interface SqlDatabase {
  /** Completes with {rowsAffected, lastInsertId}. */
  execute(query: string, values?: unknown[]): Promise<unknown>;
  select<T = Record<string, unknown>[]>(query: string, values?: unknown[]): Promise<T>;
  /**
   * Moves the database file and its journals aside, when SQLite finds it damaged, and opens a fresh
   * one under the same name with every row that still reads; says where the old one went and how
   * many rows came along and were lost.
   */
  setAside?(): Promise<SetAsideOutcome>;
}

export interface ImageRow {
  id: string;
  user_id: string;
  path: string;
  name: string;
  size: number;
  format: string;
  width: number;
  height: number;
  source: string;
  tags: string;
  remote_url: string | null;
  prompt: string | null;
  category_id: string | null;
  created_at: string;
  updated_at: string;
}

export interface ModelRow {
  id: string;
  user_id: string;
  path: string;
  name: string;
  format: string;
  faces: number;
  vertices: number;
  size: number;
  source: string;
  tags: string;
  version: number;
  file_hash: string | null;
  remote_url: string | null;
  prompt: string | null;
  created_at: string;
}

/** What a writer gives; the times are the database's own. */
export type NewImageRow = Omit<ImageRow, 'remote_url' | 'prompt' | 'category_id' | 'created_at' | 'updated_at'> & {
  remote_url?: string | null;
  prompt?: string | null;
  category_id?: string | null;
};
export type NewModelRow = Omit<ModelRow, 'remote_url' | 'prompt' | 'file_hash' | 'created_at'> & {
  remote_url?: string | null;
  prompt?: string | null;
  file_hash?: string | null;
};

/** Which of the user's rows a list, a count or a page reads. */
export interface RowFilter {
  userId?: string | null;
  /** Rows whose stored source is this one. */
  source?: string;
  /** Rows whose stored source is any other (a missing one too). */
  notSource?: string;
  format?: string;
  /** Rows carrying this tag. */
  tag?: string | null;
  /** Rows with this text, taken literally, in their name, a tag, the prompt or (models) the format. */
  keyword?: string;
}

export interface ListFilter extends RowFilter {
  limit: number;
  offset?: number;
}

type Opener = () => Promise<SqlDatabase>;

// A page outside the desktop shell (a plain browser: development, page tests) has no database: its
// reads find nothing and its writes keep nothing, so the libraries live in its memory only.
const withoutShell: SqlDatabase = {
  execute: async () => null,
  select: async <T>() => [] as T,
};

const openThroughPlugin: Opener = async () => {
  if (!hasHost()) return withoutShell;
  const { default: Database } = await import('../platform/sql');
  return Database.load(DB_NAME);
};

let open: Opener = openThroughPlugin;
let handle: SqlDatabase | null = null;

/** Points the module at another database (tests: SQLite in memory); null restores the plug-in. */
export function setDatabaseOpener(opener: Opener | null) {
  open = opener ?? openThroughPlugin;
  handle = null;
  queue = Promise.resolve();
  writesStopped = false;
}

type SetAsideListener = (outcome: SetAsideOutcome) => void;
const setAsideListeners = new Set<SetAsideListener>();

/**
 * Hears that the database was found damaged at its opening and replaced by a fresh one holding
 * what still read of it (`outcome`: the name the damaged file was kept under, beside the new one,
 * and the rows kept and lost). Returns the function that stops listening.
 */
export function onDatabaseSetAside(listener: SetAsideListener): () => void {
  setAsideListeners.add(listener);
  return () => setAsideListeners.delete(listener);
}

type WritesStoppedListener = () => void;
const writesStoppedListeners = new Set<WritesStoppedListener>();

/**
 * Hears, once, that a statement met damage after the opening: from then on no write reaches the
 * database until the page is loaded again, when the damaged file is set aside. Returns the
 * function that stops listening.
 */
export function onWritesStopped(listener: WritesStoppedListener): () => void {
  writesStoppedListeners.add(listener);
  return () => writesStoppedListeners.delete(listener);
}

/** The code of a write refused because the database was found damaged while the page ran. */
export const WRITES_STOPPED = 'WRITES_STOPPED';

// SQLite's result codes for a file it cannot read as a database. Only the code counts: the words
// of a message can come from anywhere.
const DAMAGE_CODES = new Set(['SQLITE_CORRUPT', 'SQLITE_NOTADB']);

/** Whether a statement failed because SQLite found the database file damaged. */
export function isDamageError(e: unknown): boolean {
  return DAMAGE_CODES.has(codeOf(e) ?? '');
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e ?? '');
}

// What a failed statement means to the user, by the SQLite result code it carries.
const REASON_OF_CODE: Readonly<Record<string, string>> = {
  SQLITE_FULL: '磁盘空间不足',
  SQLITE_READONLY: '数据库文件只读',
  SQLITE_CORRUPT: '数据库文件已损坏',
  SQLITE_NOTADB: '数据库文件已损坏',
  [WRITES_STOPPED]: '数据库文件已损坏',
  SQLITE_BUSY: '数据库正被占用',
  SQLITE_LOCKED: '数据库正被占用',
  SQLITE_IOERR: '磁盘读写出错',
  SQLITE_CANTOPEN: '无法打开数据库文件',
  SQLITE_PERM: '没有访问权限',
  SQLITE_AUTH: '没有访问权限',
  SQLITE_NOMEM: '内存不足',
};

// A failure without a code (the folder the database lives in, a reason from the file system), by
// its words; never damage, which only a code says.
const REASONS: ReadonlyArray<readonly [RegExp, string]> = [
  [/database or disk is full|no space left/i, '磁盘空间不足'],
  [/readonly database|read-only file system/i, '数据库文件只读'],
  [/database is locked|database table is locked/i, '数据库正被占用'],
  [/disk I\/O error/i, '磁盘读写出错'],
  [/unable to open database file/i, '无法打开数据库文件'],
  [/access permission denied|permission denied/i, '没有访问权限'],
  [/out of memory/i, '内存不足'],
];

/** The reason a library read or write failed, in the user's words; other texts as they are. */
export function storageFailureReason(e: unknown): string {
  const byCode = REASON_OF_CODE[codeOf(e) ?? ''];
  if (byCode) return byCode;
  const text = errorText(e);
  const known = REASONS.find(([pattern]) => pattern.test(text));
  return known ? known[1] : text || '未知错误';
}

const SCHEMA = [
  `CREATE TABLE IF NOT EXISTS images (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL DEFAULT '__anonymous__',
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    size INTEGER DEFAULT 0,
    format TEXT DEFAULT 'png',
    width INTEGER DEFAULT 0,
    height INTEGER DEFAULT 0,
    source TEXT DEFAULT 'local',
    tags TEXT DEFAULT '[]',
    remote_url TEXT,
    prompt TEXT,
    category_id TEXT,
    created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime'))
  )`,
  `CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL DEFAULT '__anonymous__',
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    format TEXT DEFAULT 'glb',
    faces INTEGER DEFAULT 0,
    vertices INTEGER DEFAULT 0,
    size INTEGER DEFAULT 0,
    source TEXT DEFAULT 'local',
    tags TEXT DEFAULT '[]',
    version INTEGER DEFAULT 1,
    file_hash TEXT,
    remote_url TEXT,
    prompt TEXT,
    created_at TEXT DEFAULT (datetime('now','localtime'))
  )`,
  `CREATE VIRTUAL TABLE IF NOT EXISTS assets_fts USING fts5(name, tags, content='models', content_rowid='rowid')`,
  // The cloud keeps listing a model the user deleted here; these rows keep it out of the library.
  `CREATE TABLE IF NOT EXISTS hidden_models (
    user_id TEXT NOT NULL,
    record_id TEXT NOT NULL,
    url_key TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (user_id, record_id)
  )`,
];

const INDEXES = [
  'CREATE INDEX IF NOT EXISTS idx_images_source ON images(source)',
  'CREATE INDEX IF NOT EXISTS idx_images_user_id ON images(user_id)',
  'CREATE INDEX IF NOT EXISTS idx_models_source ON models(source)',
  'CREATE INDEX IF NOT EXISTS idx_models_user_id ON models(user_id)',
  'CREATE INDEX IF NOT EXISTS idx_models_format ON models(format)',
];

// The full-text index follows `models` through triggers. INSERT OR REPLACE removes the old row
// without firing delete triggers (SQLite fires them only with recursive triggers on), so the entry
// of a replaced row is taken out before the insert; an entry left behind, or removed twice, makes
// the external-content index unreadable ("database disk image is malformed").
const FTS_TRIGGERS = [
  `CREATE TRIGGER IF NOT EXISTS models_fts_replace BEFORE INSERT ON models BEGIN
    INSERT INTO assets_fts(assets_fts, rowid, name, tags) SELECT 'delete', rowid, name, tags FROM models WHERE id = new.id;
  END`,
  `CREATE TRIGGER IF NOT EXISTS models_fts_insert AFTER INSERT ON models BEGIN
    INSERT INTO assets_fts(rowid, name, tags) VALUES (new.rowid, new.name, new.tags);
  END`,
  `CREATE TRIGGER IF NOT EXISTS models_fts_delete AFTER DELETE ON models BEGIN
    INSERT INTO assets_fts(assets_fts, rowid, name, tags) VALUES ('delete', old.rowid, old.name, old.tags);
  END`,
  `CREATE TRIGGER IF NOT EXISTS models_fts_update AFTER UPDATE ON models BEGIN
    INSERT INTO assets_fts(assets_fts, rowid, name, tags) VALUES ('delete', old.rowid, old.name, old.tags);
    INSERT INTO assets_fts(rowid, name, tags) VALUES (new.rowid, new.name, new.tags);
  END`,
];

async function columnsOf(db: SqlDatabase, table: 'images' | 'models'): Promise<Set<string>> {
  const rows = await db.select<{ name: string }[]>(`PRAGMA table_info(${table})`);
  return new Set(rows.map((r) => r.name));
}

async function guarded(step: () => Promise<void>) {
  try {
    await step();
  } catch {
    // A migration that loses a race with another open ("duplicate column") has nothing left to do.
  }
}

async function prepareSchema(db: SqlDatabase) {
  for (const statement of SCHEMA) await db.execute(statement);

  for (const table of ['images', 'models'] as const) {
    await guarded(async () => {
      if (!(await columnsOf(db, table)).has('user_id')) {
        await db.execute(`ALTER TABLE ${table} ADD COLUMN user_id TEXT NOT NULL DEFAULT '__anonymous__'`);
      }
    });
  }
  await guarded(async () => {
    const columns = await columnsOf(db, 'models');
    if (!columns.has('remote_url')) await db.execute('ALTER TABLE models ADD COLUMN remote_url TEXT');
    if (!columns.has('prompt')) await db.execute('ALTER TABLE models ADD COLUMN prompt TEXT');
  });

  for (const statement of INDEXES) await db.execute(statement);

  await guarded(async () => {
    const present = await db.select<unknown[]>(
      "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name = 'models_fts_insert'",
    );
    if (present.length > 0) return;
    for (const statement of FTS_TRIGGERS) await db.execute(statement);
    // Databases written before the triggers may hold a broken index; rebuild it from `models`.
    await db.execute("INSERT INTO assets_fts(assets_fts) VALUES ('rebuild')");
  });
}

/** Whether SQLite reads the whole file as a sound database. */
async function passesQuickCheck(db: SqlDatabase): Promise<boolean> {
  try {
    const rows = await db.select<Record<string, unknown>[]>('PRAGMA quick_check');
    return rows.length === 1 && Object.values(rows[0])[0] === 'ok';
  } catch (e) {
    if (isDamageError(e)) return false;
    throw e;
  }
}

/**
 * Keeps the damaged file beside a fresh one that holds what still read of it, prepares the fresh one
 * and says so to the listeners.
 */
async function replaceDamaged(db: SqlDatabase) {
  if (!db.setAside) throw new Error('资产数据库已损坏');
  const outcome = await db.setAside();
  await prepareSchema(db);
  for (const listener of setAsideListeners) listener(outcome);
}

/**
 * The database handle, opened, checked and prepared on first use and held for the life of the page.
 * A damaged file is kept aside and a fresh database takes its place.
 */
export async function getDb(): Promise<SqlDatabase> {
  if (handle) return handle;
  const db = await open();
  if (db !== withoutShell && !(await passesQuickCheck(db))) {
    await replaceDamaged(db);
    handle = db;
    return db;
  }
  handle = db;
  await prepareSchema(db);
  return db;
}

// Statements go to the plug-in one call after the other, so that the statements of a transaction
// are never mixed with a write that another action fired meanwhile.
let queue: Promise<unknown> = Promise.resolve();

// Damage met after the opening: writes would go on over pages SQLite can no longer vouch for, and
// setting the file aside while the page holds its rows would show an emptier library than the next
// start recovers. So nothing more is written until then.
let writesStopped = false;

function stopWrites() {
  if (writesStopped) return;
  writesStopped = true;
  for (const listener of writesStoppedListeners) listener();
}

function writesStoppedError(): Error {
  return Object.assign(new Error('资产数据库已损坏，已停止写入'), { code: WRITES_STOPPED });
}

function serialized<T>(work: (db: SqlDatabase) => Promise<T>, writes = false): Promise<T> {
  const run = queue.then(async () => {
    if (writes && writesStopped) throw writesStoppedError();
    const db = await getDb();
    try {
      return await work(db);
    } catch (e) {
      if (isDamageError(e)) stopWrites();
      throw e;
    }
  });
  queue = run.catch(() => {});
  return run;
}

/** A write: refused once damage has been met. */
function serializedWrite<T>(work: (db: SqlDatabase) => Promise<T>): Promise<T> {
  return serialized(work, true);
}

/** Runs `steps` as one transaction: all of their writes are stored, or none. */
async function inTransaction(db: SqlDatabase, steps: () => Promise<void>) {
  // IMMEDIATE takes the write lock at the start, so a busy database fails the transaction before
  // any of its statements ran instead of in the middle.
  await db.execute('BEGIN IMMEDIATE');
  try {
    await steps();
    await db.execute('COMMIT');
  } catch (e) {
    await db.execute('ROLLBACK').catch(() => {});
    throw e;
  }
}

/** Whether a write changed a row; true when the handle does not say. */
function changedARow(result: unknown): boolean {
  const n = (result as { rowsAffected?: unknown } | null)?.rowsAffected;
  return typeof n !== 'number' || n > 0;
}

// The tags of a row as json_each reads them; a text that is not a JSON array reads as no tags, so
// that one damaged row cannot fail a whole list.
const TAG_VALUES = "json_each(CASE WHEN json_valid(tags) AND json_type(tags) = 'array' THEN tags ELSE '[]' END)";

/** The keyword as a LIKE pattern that matches it literally ("%" and "_" included), anywhere. */
export function likePattern(keyword: string): string {
  return '%' + keyword.replace(/[\\%_]/g, (c) => '\\' + c) + '%';
}

/** The conditions of a filter with their values; null when no user is named. */
function whereOf(table: 'images' | 'models', filter: RowFilter): { where: string; values: unknown[] } | null {
  if (!filter.userId) return null;
  const values: unknown[] = [filter.userId];
  const conditions = ['user_id = $1'];
  const next = (value: unknown) => {
    values.push(value);
    return '$' + values.length;
  };
  if (filter.source) conditions.push(`source = ${next(filter.source)}`);
  if (filter.notSource) conditions.push(`IFNULL(source, '') <> ${next(filter.notSource)}`);
  if (filter.format) conditions.push(`format = ${next(filter.format)}`);
  if (filter.tag) conditions.push(`EXISTS (SELECT 1 FROM ${TAG_VALUES} WHERE value = ${next(filter.tag)})`);
  if (filter.keyword) {
    const n = next(likePattern(filter.keyword));
    const like = (column: string) => `${column} LIKE ${n} ESCAPE '\\'`;
    const fields = [like('name'), like('prompt'), `EXISTS (SELECT 1 FROM ${TAG_VALUES} WHERE ${like('value')})`];
    if (table === 'models') fields.push(like('format'));
    conditions.push(`(${fields.join(' OR ')})`);
  }
  return { where: conditions.join(' AND '), values };
}

/**
 * The list query of a library: the user's rows, newest first. Rows written within one second (a
 * bulk import) come in the order they were written, newest first, so pages neither repeat nor skip
 * them. Null when no user is named.
 */
export function buildListQuery(
  table: 'images' | 'models',
  filter: ListFilter,
): { query: string; values: unknown[] } | null {
  const built = whereOf(table, filter);
  if (!built) return null;
  const values = [...built.values, filter.limit, filter.offset ?? 0];
  const query =
    `SELECT * FROM ${table} WHERE ${built.where}` +
    ` ORDER BY created_at DESC, rowid DESC LIMIT $${values.length - 1} OFFSET $${values.length}`;
  return { query, values };
}

/** How many of the user's rows the filter takes (0 when no user is named). */
export function countRows(table: 'images' | 'models', filter: RowFilter): Promise<number> {
  const built = whereOf(table, filter);
  if (!built) return Promise.resolve(0);
  return serialized(async (db) => {
    const rows = await db.select<{ n: number }[]>(
      `SELECT COUNT(*) AS n FROM ${table} WHERE ${built.where}`,
      built.values,
    );
    return Number(rows[0]?.n ?? 0);
  });
}

/** The user's rows whose stored source is `source`, and all the others. */
export function countBySource(
  table: 'images' | 'models',
  userId: string,
  source: string,
): Promise<{ matching: number; others: number }> {
  return serialized(async (db) => {
    const rows = await db.select<{ matching: number; n: number }[]>(
      `SELECT IFNULL(source, '') = $2 AS matching, COUNT(*) AS n FROM ${table} WHERE user_id = $1 GROUP BY 1`,
      [userId, source],
    );
    const count = (matching: boolean) => Number(rows.find((r) => Boolean(Number(r.matching)) === matching)?.n ?? 0);
    return { matching: count(true), others: count(false) };
  });
}

/** Every tag of the user's rows, each once, those of the newest rows first. */
export function listTags(table: 'images' | 'models', userId: string): Promise<string[]> {
  return serialized(async (db) => {
    const rows = await db.select<{ tag: string }[]>(
      `SELECT value AS tag FROM ${table}, ${TAG_VALUES} WHERE user_id = $1 AND type = 'text'` +
        ` GROUP BY value ORDER BY MAX(created_at) DESC, MAX(${table}.rowid) DESC, MIN(key), value`,
      [userId],
    );
    return rows.map((r) => r.tag);
  });
}

/** The cloud addresses the user's model rows hold. */
export function listModelRemoteUrls(userId: string): Promise<string[]> {
  return serialized(async (db) => {
    const rows = await db.select<{ remote_url: string }[]>(
      "SELECT DISTINCT remote_url FROM models WHERE user_id = $1 AND IFNULL(remote_url, '') <> ''",
      [userId],
    );
    return rows.map((r) => r.remote_url);
  });
}

const orNull = (value: string | null | undefined) => (value ? value : null);

const INSERT_IMAGE =
  'INSERT OR REPLACE INTO images (id, user_id, path, name, size, format, width, height, source, tags, remote_url, prompt, category_id) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)';

const INSERT_MODEL =
  'INSERT OR REPLACE INTO models (id, user_id, path, name, format, faces, vertices, size, source, tags, version, file_hash, remote_url, prompt) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)';

function modelValues(row: NewModelRow): unknown[] {
  return [
    row.id,
    row.user_id,
    row.path,
    row.name,
    row.format,
    row.faces,
    row.vertices,
    row.size,
    row.source,
    row.tags,
    row.version,
    row.file_hash ?? null,
    orNull(row.remote_url),
    orNull(row.prompt),
  ];
}

function imageValues(row: NewImageRow): unknown[] {
  return [
    row.id,
    row.user_id,
    row.path,
    row.name,
    row.size,
    row.format,
    row.width,
    row.height,
    row.source,
    row.tags,
    orNull(row.remote_url),
    orNull(row.prompt),
    row.category_id ?? null,
  ];
}

export function insertImage(row: NewImageRow): Promise<void> {
  return serializedWrite(async (db) => {
    await db.execute(INSERT_IMAGE, imageValues(row));
  });
}

/** Writes the rows of one import together: all of them, or none. */
export function insertImages(rows: NewImageRow[]): Promise<void> {
  return serializedWrite((db) =>
    inTransaction(db, async () => {
      for (const row of rows) await db.execute(INSERT_IMAGE, imageValues(row));
    }),
  );
}

export function listImages(filter: ListFilter): Promise<ImageRow[]> {
  const built = buildListQuery('images', filter);
  if (!built) return Promise.resolve([]);
  return serialized((db) => db.select<ImageRow[]>(built.query, built.values));
}

export function deleteImage(id: string, userId: string): Promise<void> {
  return deleteImages([id], userId);
}

/** Deletes the user's rows `ids` together: all of them, or none. */
export function deleteImages(ids: string[], userId: string): Promise<void> {
  return serializedWrite((db) =>
    inTransaction(db, async () => {
      for (const id of ids) await db.execute('DELETE FROM images WHERE id = $1 AND user_id = $2', [id, userId]);
    }),
  );
}

/** Records the local copy of an image; false when the user has no row `id` (any more). */
export function updateImagePath(id: string, path: string, size: number, userId: string): Promise<boolean> {
  return serializedWrite(async (db) =>
    changedARow(
      await db.execute(
        "UPDATE images SET path = $1, size = $2, updated_at = datetime('now','localtime') WHERE id = $3 AND user_id = $4",
        [path, size, id, userId],
      ),
    ),
  );
}

export function findImageByRemoteUrl(userId: string, remoteUrl: string): Promise<ImageRow | null> {
  return serialized(async (db) => {
    const rows = await db.select<ImageRow[]>('SELECT * FROM images WHERE user_id = $1 AND remote_url = $2 LIMIT 1', [
      userId,
      remoteUrl,
    ]);
    return rows[0] ?? null;
  });
}

export function insertModel(row: NewModelRow): Promise<void> {
  return serializedWrite(async (db) => {
    await db.execute(INSERT_MODEL, modelValues(row));
  });
}

/** Writes `row` and removes the row `oldId` of the same user in one transaction. */
export function replaceModelRow(row: NewModelRow, oldId: string, userId: string): Promise<void> {
  return serializedWrite((db) =>
    inTransaction(db, async () => {
      await db.execute(INSERT_MODEL, modelValues(row));
      await db.execute('DELETE FROM models WHERE id = $1 AND user_id = $2', [oldId, userId]);
    }),
  );
}

export function listModels(filter: ListFilter): Promise<ModelRow[]> {
  const built = buildListQuery('models', filter);
  if (!built) return Promise.resolve([]);
  return serialized((db) => db.select<ModelRow[]>(built.query, built.values));
}

export function deleteModel(id: string, userId: string): Promise<void> {
  return serializedWrite(async (db) => {
    await db.execute('DELETE FROM models WHERE id = $1 AND user_id = $2', [id, userId]);
  });
}

export function findModelByRemoteUrl(userId: string, remoteUrl: string): Promise<ModelRow | null> {
  return serialized(async (db) => {
    const rows = await db.select<ModelRow[]>('SELECT * FROM models WHERE user_id = $1 AND remote_url = $2 LIMIT 1', [
      userId,
      remoteUrl,
    ]);
    return rows[0] ?? null;
  });
}

export function findModelByPath(userId: string, path: string): Promise<ModelRow | null> {
  return serialized(async (db) => {
    const rows = await db.select<ModelRow[]>('SELECT * FROM models WHERE user_id = $1 AND path = $2 LIMIT 1', [
      userId,
      path,
    ]);
    return rows[0] ?? null;
  });
}

/** A model the user deleted: its record id and the key of its cloud URL ("" when it has none). */
export interface HiddenModel {
  record_id: string;
  url_key: string;
}

/** Deletes the user's row `id` and keeps the cloud's copy of it out of later loads. */
export function deleteAndHideModel(id: string, urlKey: string, userId: string): Promise<void> {
  return deleteModels([{ id, hideUrlKey: urlKey }], userId);
}

/** A model row to delete; with `hideUrlKey` the cloud's copy of it stays out of later loads too. */
export interface ModelDeletion {
  id: string;
  hideUrlKey?: string;
}

/** Deletes the user's model rows together: all of them, or none. */
export function deleteModels(deletions: ModelDeletion[], userId: string): Promise<void> {
  return serializedWrite((db) =>
    inTransaction(db, async () => {
      for (const { id, hideUrlKey } of deletions) {
        await db.execute('DELETE FROM models WHERE id = $1 AND user_id = $2', [id, userId]);
        if (hideUrlKey === undefined) continue;
        await db.execute('INSERT OR REPLACE INTO hidden_models (user_id, record_id, url_key) VALUES ($1, $2, $3)', [
          userId,
          id,
          hideUrlKey,
        ]);
      }
    }),
  );
}

export function listHiddenModels(userId: string): Promise<HiddenModel[]> {
  return serialized((db) =>
    db.select<HiddenModel[]>('SELECT record_id, url_key FROM hidden_models WHERE user_id = $1', [userId]),
  );
}

export async function modelExistsByRemoteUrl(userId: string, remoteUrl: string): Promise<boolean> {
  return (await findModelByRemoteUrl(userId, remoteUrl)) !== null;
}

/** Renames the user's model row; false when there is no row `id` (any more). */
export function renameModelRow(id: string, name: string, userId: string): Promise<boolean> {
  return serializedWrite(async (db) =>
    changedARow(await db.execute('UPDATE models SET name = $1 WHERE id = $2 AND user_id = $3', [name, id, userId])),
  );
}

/** Stores the tags of one model or image row (the libraries' tag edits); false when there is no such row. */
export function updateTags(table: 'images' | 'models', id: string, tags: string[], userId: string): Promise<boolean> {
  return serializedWrite(async (db) =>
    changedARow(
      await db.execute(`UPDATE ${table} SET tags = $1 WHERE id = $2 AND user_id = $3`, [
        JSON.stringify(tags),
        id,
        userId,
      ]),
    ),
  );
}
