/**
 * The SQL plug-in: SQLite databases named "sqlite:<file name>" in the app's configuration folder.
 * Statements take numbered placeholders ($1, $2, ...) bound to the list of values; they run in the
 * order they were called, so a read sees every write sent before it.
 */
import { invoke } from './core';

export interface QueryResult {
  rowsAffected: number;
  /** The row id of the last inserted row. */
  lastInsertId: number;
}

/** What setting a damaged database aside did. */
export interface SetAsideOutcome {
  /** The name the damaged file is kept under, beside the fresh one. */
  file: string;
  /** Rows of it that still read, now in the fresh database. */
  kept: number;
  /** Rows it shows to have held that could not be read. */
  lost: number;
}

/**
 * A failed statement rejects with an Error whose `code` is SQLite's result code by name
 * ("SQLITE_CORRUPT", "SQLITE_FULL", …).
 */
export default class Database {
  constructor(readonly path: string) {}

  /** Opens the database, creating its file on first use. */
  static async load(path: string): Promise<Database> {
    return new Database(await invoke<string>('plugin:sql|load', { db: path }));
  }

  /** A handle for a database that is already loaded. */
  static get(path: string): Database {
    return new Database(path);
  }

  execute(query: string, bindValues: unknown[] = []): Promise<QueryResult> {
    return invoke<QueryResult>('plugin:sql|execute', { db: this.path, query, values: bindValues });
  }

  /** Rows as records keyed by column name. */
  select<T = Record<string, unknown>[]>(query: string, bindValues: unknown[] = []): Promise<T> {
    return invoke<T>('plugin:sql|select', { db: this.path, query, values: bindValues });
  }

  /**
   * After the statements already sent, and only when SQLite's own check finds the database damaged,
   * moves its file and journals aside (beside it, named "<file>.damaged-<YYYYMMDD-HHMMSS>") and opens
   * a fresh database under this name holding every row of the old one that still reads. A sound
   * database is refused ("数据库完好，未移走") and stays.
   */
  setAside(): Promise<SetAsideOutcome> {
    return invoke<SetAsideOutcome>('plugin:sql|set_aside', { db: this.path });
  }

  /** Closes this database (or the named one) after the statements already sent. */
  close(db?: string): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: db ?? this.path });
  }
}

export { Database };
