// Small helpers of the library pages: a path's file name and the records of a batch choice.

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
