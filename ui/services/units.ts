/** Length units and the number formatting of the model-tool pages. */

export type LengthUnit = 'mm' | 'cm' | 'm' | 'inch';

/** Millimetres per unit. */
export const UNIT_MM: Record<LengthUnit, number> = { mm: 1, cm: 10, m: 1000, inch: 25.4 };

export const UNIT_LABELS: Record<LengthUnit, string> = { mm: '毫米', cm: '厘米', m: '米', inch: '英寸' };

/** A length for display: "0" for nothing measurable, more decimals the smaller the value. */
export function fmtDimension(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '0';
  if (value >= 100) return value.toFixed(1);
  if (value >= 1) return value.toFixed(2);
  return value.toFixed(4);
}

/** Any figure for display: "—" when it is not a number. */
export function fmtNumber(value: number): string {
  if (!Number.isFinite(value)) return '—';
  if (value >= 100) return value.toFixed(1);
  if (value >= 1) return value.toFixed(2);
  return value.toFixed(3);
}

const known = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** A whole count with thousands separators ("12,480"); "—" for a missing figure. */
export function fmtCount(n: number | null | undefined): string {
  return known(n) ? Math.round(n).toLocaleString('en-US') : '—';
}

/** Thousands separators and at most `decimals` decimals, without trailing zeros ("1,234.5"); "—" for a missing figure. */
export function fmtGrouped(n: number | null | undefined, decimals = 2): string {
  return known(n) ? n.toLocaleString('en-US', { maximumFractionDigits: decimals }) : '—';
}

/** Fixed decimals ("3.14"); "—" for a missing figure. */
export function fmtFixed(n: number | null | undefined, decimals: number): string {
  return known(n) ? n.toFixed(decimals) : '—';
}
