/**
 * For tests: a real SQLite database (better-sqlite3) behind the handle the asset database expects,
 * binding numbered placeholders ($1, $2, …) by number as the shell's SQL plug-in does.
 */
import { createRequire } from 'node:module';
import type { SqlDatabase } from '../services/assetDb';

interface Statement {
  reader: boolean;
  run(params: Record<string, unknown>): unknown;
  all(params: Record<string, unknown>): unknown[];
}

export interface RawSqlite {
  prepare(sql: string): Statement;
  exec(sql: string): void;
  close(): void;
}

const require = createRequire(import.meta.url);
const BetterSqlite = require('better-sqlite3') as new (file: string) => RawSqlite;

function params(sql: string, values: unknown[]): Record<string, unknown> {
  const bound: Record<string, unknown> = {};
  for (const m of sql.matchAll(/\$(\d+)/g)) {
    const n = Number(m[1]);
    if (n < 1 || n > values.length) throw new Error(`placeholder $${n} has no value (${values.length} given)`);
    const v = values[n - 1];
    bound[m[1]] = typeof v === 'boolean' ? Number(v) : v;
  }
  return bound;
}

export interface TestDatabase extends SqlDatabase {
  raw: RawSqlite;
  statements: string[];
}

/** Opens `file` (":memory:" by default); `statements` records what was sent. */
export function openTestDatabase(file = ':memory:'): TestDatabase {
  const raw = new BetterSqlite(file);
  const statements: string[] = [];
  return {
    raw,
    statements,
    async execute(query, values = []) {
      statements.push(query);
      const stmt = raw.prepare(query);
      const p = params(query, values);
      if (stmt.reader) stmt.all(p);
      else stmt.run(p);
      return null;
    },
    async select<T>(query: string, values: unknown[] = []) {
      statements.push(query);
      return raw.prepare(query).all(params(query, values)) as T;
    },
  };
}
