/** Ids the user interface makes for its own records: a prefix, the epoch milliseconds and six random characters. */

/** Six random base-36 characters (digits and lower-case letters). */
export function randomBase36(length = 6): string {
  let out = '';
  // A random fraction gives at most about ten usable characters, and fewer when it ends early.
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

/** "img-", "local-", "server-": the prefix, the milliseconds, "-" and six base-36 characters. */
export function makeRecordId(prefix: string, now: number = Date.now()): string {
  return `${prefix}-${now}-${randomBase36()}`;
}
