import { createJSONStorage } from 'zustand/middleware';

/**
 * Local storage in the stored form every persisted store uses: the JSON text of {state, version}.
 * Read once, synchronously, when the store is created, so the first page already sees it.
 */
export const localJsonStorage = createJSONStorage(() => localStorage);

/** Whether a stored value may stand for its field. */
export type Accepts = (value: unknown) => boolean;

/** A field whose value must be one of a fixed set. */
export const oneOf =
  (values: readonly unknown[]): Accepts =>
  (value) =>
    values.includes(value);

// Without a rule of its own, a stored value must be of its default's kind.
function sameKind(fallback: unknown): Accepts {
  if (typeof fallback === 'number') return (v) => typeof v === 'number' && Number.isFinite(v);
  if (Array.isArray(fallback)) return Array.isArray;
  if (fallback === null) return (v) => v === null;
  return (v) => typeof v === typeof fallback;
}

/**
 * A stored record laid over its defaults field by field: a field the record lacks, or whose value
 * is not of its default's kind (or not one its rule in `accepts` allows), keeps its default. So a
 * value written by another version, or edited by hand, never reaches a page it would break.
 */
export function overDefaults<T extends object>(
  stored: unknown,
  defaults: T,
  accepts: Partial<Record<keyof T, Accepts>> = {},
): T {
  const saved = stored !== null && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const out = { ...defaults };
  for (const key of Object.keys(defaults) as (keyof T & string)[]) {
    const value = saved[key];
    if ((accepts[key] ?? sameKind(defaults[key]))(value)) out[key] = value as T[typeof key];
  }
  return out;
}
