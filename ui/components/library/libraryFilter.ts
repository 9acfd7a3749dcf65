// The visible part of a library list: the active tab, the chosen tag, then the keyword.

export interface Filterable {
  name: string;
  tags: string[];
  prompt?: string;
  source: string;
}

/**
 * Keeps the records of the tab, then those carrying `tag`, then those where the keyword (lower-cased,
 * not trimmed; a keyword of blanks filters nothing) is part of a searched field.
 */
export function visibleRecords<R extends Filterable>(
  records: R[],
  inTab: (r: R) => boolean,
  tag: string | null,
  keyword: string,
  searched: (r: R) => (string | undefined)[],
): R[] {
  const needle = keyword.toLowerCase();
  return records.filter(
    (r) =>
      inTab(r) &&
      (tag === null || r.tags.includes(tag)) &&
      (keyword.trim() === '' || searched(r).some((field) => (field ?? '').toLowerCase().includes(needle))),
  );
}

/** The text after the last "/" or "\", or the whole path. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}

/** The ids of `chosen` in the order of choosing whose record passes `test`. */
export function chosenRecords<R extends { id: string }>(chosen: string[], records: R[], test: (r: R) => boolean): R[] {
  const byId = new Map(records.map((r) => [r.id, r]));
  return chosen.map((id) => byId.get(id)).filter((r): r is R => r !== undefined && test(r));
}
