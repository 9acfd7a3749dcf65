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

/** A figure worth showing: a finite number above 0; zero, missing or not finite shows "—". */
export const shownFigure = (n: number | null | undefined): n is number => known(n) && n > 0;

/** A figure with its unit ("27.4 g"), "—" when it is not worth showing. */
export function fmtFigure(n: number | null | undefined, unit: string): string {
  return shownFigure(n) ? `${Math.round(n * 10) / 10} ${unit}` : '—';
}

/**
 * Print minutes as the slicing page reads them: "1h 14min" from an hour up, "45 min" below.
 * The total is rounded first, so 119.6 minutes read "2h 0min".
 */
export function fmtSliceMinutes(minutes: number | null | undefined): string {
  if (!shownFigure(minutes)) return '—';
  const total = Math.round(minutes);
  return total >= 60 ? `${Math.floor(total / 60)}h ${total % 60}min` : `${total} min`;
}

/** Print minutes as the build-plate page reads them: "2h 5m" (rounded first, so never "1h 60m"). */
export function fmtPlateMinutes(minutes: number | null | undefined): string {
  if (!shownFigure(minutes)) return '—';
  const total = Math.round(minutes);
  return `${Math.floor(total / 60)}h ${total % 60}m`;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/**
 * A byte count in the largest unit that keeps the figure at 1 or more, one decimal above bytes
 * ("512 B", "1.5 KB", "3.2 GB"); "—" for a missing figure. A caller whose 0 means "not known" passes null.
 */
export function fmtBytes(bytes: number | null | undefined): string {
  if (!known(bytes) || bytes < 0) return '—';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${BYTE_UNITS[unit]}`;
}

export interface Box3 {
  width: number;
  height: number;
  depth: number;
}

/**
 * A model's box in millimetres. A file whose largest side is under 1 is in metres (glTF's unit, as
 * the AI results are), else in millimetres, as the bridge reads them.
 */
export function boxInMm(box: Box3): Box3 {
  const largest = Math.max(box.width, box.height, box.depth);
  const k = largest > 0 && largest < 1 ? 1000 : 1;
  return { width: box.width * k, height: box.height * k, depth: box.depth * k };
}

/** "W × H × D mm" with `decimals` places, by the rule of `boxInMm`. */
export function fmtBoxMm(box: Box3, decimals: number): string {
  const mm = boxInMm(box);
  return `${fmtFixed(mm.width, decimals)} × ${fmtFixed(mm.height, decimals)} × ${fmtFixed(mm.depth, decimals)} mm`;
}

/**
 * A percentage with `decimals` decimals and "%", never "-0.0%" for a change that rounds to none;
 * `signed` puts "+" before a positive one ("+12.5%").
 */
export function fmtPercent(value: number, decimals: number, signed = false): string {
  let text = value.toFixed(decimals);
  if (Number(text) === 0) text = (0).toFixed(decimals);
  return (signed && Number(text) > 0 ? '+' : '') + text + '%';
}

/** A duration with one decimal and "s" ("2.4s"); one too short to read so is "<0.1s", not a zero. */
export function fmtSeconds(seconds: number): string {
  return seconds < 0.05 ? '<0.1s' : seconds.toFixed(1) + 's';
}

/**
 * An entry read as a number: a whole field takes its leading digits (a sign or a fraction is no part
 * of a count), a decimal field the whole text. An emptied field, text that is no number, and zero
 * (unless `zeroIsValue`) stand for `fallback`.
 */
export function numberEntry(text: string, whole: boolean, fallback: number, zeroIsValue = false): number {
  const n = whole ? Number.parseInt(/^\s*(\d+)/.exec(text)?.[1] ?? '', 10) : text.trim() ? Number(text) : NaN;
  return Number.isFinite(n) && (n !== 0 || zeroIsValue) ? n : fallback;
}
