/** The resize editor's arithmetic: percentages, ratios and the linked width and height. */

export const clampPercent = (value: number) =>
  Number.isFinite(value) ? Math.min(1000, Math.max(1, Math.round(value))) : 100;

const side = (v: number) => Math.max(1, Math.round(v));

/** The size for width and height percentages of a base size. */
export function percentSize(baseW: number, baseH: number, pw: number, ph: number) {
  return { width: side((baseW * pw) / 100), height: side((baseH * ph) / 100), keepAspect: false };
}

/** The size for a ratio w:h: the current width (else the base width, else 1024) and the height it asks. */
export function ratioSize(ratio: [number, number], currentW: number, baseW: number) {
  const width = currentW > 0 ? currentW : baseW > 0 ? baseW : 1024;
  return { width, height: side((width * ratio[1]) / ratio[0]), keepAspect: false };
}

export type SizeMode = 'pixel' | 'ratio' | 'percent';

/** The other side after one side was typed; null when only the typed side changes. */
export function linkedSide(
  typed: 'width' | 'height',
  value: number,
  mode: SizeMode,
  ratio: [number, number] | null,
  keepAspect: boolean,
  aspect: number | null,
): number | null {
  if (mode === 'ratio' && ratio) {
    return typed === 'width' ? side((value * ratio[1]) / ratio[0]) : side((value * ratio[0]) / ratio[1]);
  }
  if (mode === 'pixel' && keepAspect && aspect) return typed === 'width' ? side(value / aspect) : side(value * aspect);
  return null;
}
