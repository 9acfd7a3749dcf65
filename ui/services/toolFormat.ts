// Figures on the model-tool pages: a missing figure reads "—", never a made-up number.

const known = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** A whole count with thousands separators ("12,480"). */
export function fmtCount(n: number | null | undefined): string {
  return known(n) ? Math.round(n).toLocaleString('en-US') : '—';
}

/** Thousands separators and at most `decimals` decimals, without trailing zeros ("1,234.5"). */
export function fmtGrouped(n: number | null | undefined, decimals = 2): string {
  return known(n) ? n.toLocaleString('en-US', { maximumFractionDigits: decimals }) : '—';
}

/** Fixed decimals ("3.14"). */
export function fmtFixed(n: number | null | undefined, decimals: number): string {
  return known(n) ? n.toFixed(decimals) : '—';
}

/** The number a bridge result holds under a key, or null. */
export function numberOr(value: unknown): number | null {
  return known(value) ? value : null;
}

/** A boolean a bridge result holds under a key, or null. */
export function booleanOr(value: unknown): boolean | null {
  return typeof value === 'boolean' ? value : null;
}

/** A non-empty text a bridge result holds under a key, or null. */
export function textOr(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}
