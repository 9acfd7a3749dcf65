/**
 * For tests: a real SQLite database (node-sqlite3-wasm, SQLite built to WebAssembly: nothing to compile
 * at install) behind the handle the asset database expects, binding numbered placeholders ($1, $2, …)
 * by number as the shell's SQL plug-in does.
 */
import { existsSync, renameSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { SqlDatabase } from '../services/assetDb';
import { messageOf } from '../services/errors';

type Params = Record<string, unknown>;

interface WasmDatabase {
  run(sql: string, values?: Params): { changes: number; lastInsertRowid: number | bigint };
  all(sql: string, values?: Params): unknown[];
  exec(sql: string): void;
  close(): void;
}

/** The raw database, for a test to look past the handle: `prepare(sql).all({ 1: value })`. */
export interface RawSqlite {
  prepare(sql: string): { all(params: Params): unknown[] };
  exec(sql: string): void;
  close(): void;
}

const require = createRequire(import.meta.url);
const { Database } = require('node-sqlite3-wasm') as { Database: new (file: string) => WasmDatabase };

/** Binds `$n` to `values[n - 1]`; the library names a parameter with its `$`. */
function params(sql: string, values: unknown[]): Params {
  const bound: Params = {};
  for (const m of sql.matchAll(/\$(\d+)/g)) {
    const n = Number(m[1]);
    if (n < 1 || n > values.length) throw new Error(`placeholder $${n} has no value (${values.length} given)`);
    const v = values[n - 1];
    bound[`$${n}`] = typeof v === 'boolean' ? Number(v) : v;
  }
  return bound;
}

export interface TestDatabase extends SqlDatabase {
  raw: RawSqlite;
  statements: string[];
}

const p2 = (n: number) => String(n).padStart(2, '0');

/** The name the shell's SQL plug-in keeps a damaged database file under, for the local time `at`. */
export function damagedName(file: string, at: Date = new Date()): string {
  const day = `${at.getFullYear()}${p2(at.getMonth() + 1)}${p2(at.getDate())}`;
  return `${file}.damaged-${day}-${p2(at.getHours())}${p2(at.getMinutes())}${p2(at.getSeconds())}`;
}

// The result codes the shell's plug-in gives a failed statement, by SQLite's own message for each
// (node-sqlite3-wasm passes only the message on).
const CODES: ReadonlyArray<readonly [RegExp, string]> = [
  [/malformed/, 'SQLITE_CORRUPT'],
  [/not a database/, 'SQLITE_NOTADB'],
  [/database or disk is full/, 'SQLITE_FULL'],
  [/readonly database/, 'SQLITE_READONLY'],
  [/database is locked/, 'SQLITE_BUSY'],
];

/** Runs `step`; a failure rejects as the plug-in's does, with SQLite's result code. */
function withCode<T>(step: () => T): T {
  try {
    return step();
  } catch (e) {
    const message = messageOf(e);
    const code = CODES.find(([pattern]) => pattern.test(message))?.[1];
    throw code ? Object.assign(new Error(message), { code }) : e;
  }
}

/**
 * Opens `file` (":memory:" by default); `statements` records what was sent. `setAside` does what the
 * shell's plug-in does, but keeps no rows (copying what still reads is the plug-in's, and its tests'):
 * a sound database is refused, a damaged one's file and journal move aside and a fresh database
 * takes their name.
 */
export function openTestDatabase(file = ':memory:'): TestDatabase {
  let db = new Database(file);
  const statements: string[] = [];
  const raw: RawSqlite = {
    prepare: (sql) => ({
      all: (named) => db.all(sql, Object.fromEntries(Object.entries(named).map(([k, v]) => [`$${k}`, v]))),
    }),
    exec: (sql) => db.exec(sql),
    close: () => db.close(),
  };
  return {
    raw,
    statements,
    async execute(query, values = []) {
      statements.push(query);
      const { changes, lastInsertRowid } = withCode(() => db.run(query, params(query, values)));
      return { rowsAffected: changes, lastInsertId: Number(lastInsertRowid) };
    },
    async select<T>(query: string, values: unknown[] = []) {
      statements.push(query);
      return withCode(() => db.all(query, params(query, values))) as T;
    },
    async setAside() {
      statements.push('set aside');
      let sound = false;
      try {
        sound = JSON.stringify(db.all('PRAGMA quick_check')) === '[{"quick_check":"ok"}]';
      } catch {
        // Damaged past reading.
      }
      if (sound) throw new Error('数据库完好，未移走');
      db.close();
      const kept = damagedName(file);
      if (file !== ':memory:') {
        for (const suffix of ['', '-journal', '-wal', '-shm'])
          if (existsSync(file + suffix)) renameSync(file + suffix, kept + suffix);
      }
      db = new Database(file);
      return { file: path.basename(kept), kept: 0, lost: 0 };
    },
  };
}
