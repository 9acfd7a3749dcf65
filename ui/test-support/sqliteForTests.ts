/**
 * For tests: a real SQLite database (node-sqlite3-wasm, SQLite built to WebAssembly: nothing to compile
 * at install) behind the handle the asset database expects, binding numbered placeholders ($1, $2, …)
 * by number as the shell's SQL plug-in does.
 */
import { createRequire } from 'node:module';
import type { SqlDatabase } from '../services/assetDb';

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

/** Opens `file` (":memory:" by default); `statements` records what was sent. */
export function openTestDatabase(file = ':memory:'): TestDatabase {
  const db = new Database(file);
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
      db.run(query, params(query, values));
      return null;
    },
    async select<T>(query: string, values: unknown[] = []) {
      statements.push(query);
      return db.all(query, params(query, values)) as T;
    },
  };
}
