// Reading a bridge's "complete" event: a key the bridge left out, or filled with something else,
// reads as null, so that the pages show "—" and never a made-up figure.

/** The number a result holds under a key, or null. */
export function numberOr(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** The boolean a result holds under a key, or null. */
export function booleanOr(value: unknown): boolean | null {
  return typeof value === 'boolean' ? value : null;
}

/** The non-empty text a result holds under a key, or null. */
export function textOr(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}
