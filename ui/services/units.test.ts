// Display texts of lengths and figures.
import { describe, expect, it } from 'vitest';
import {
  fmtBoxMm,
  fmtDimension,
  fmtBytes,
  fmtFigure,
  fmtNumber,
  fmtPercent,
  fmtPlateMinutes,
  fmtSeconds,
  fmtSliceMinutes,
} from './units';

describe('number formatting', () => {
  it.each([
    [0, '0'],
    [-3, '0'],
    [NaN, '0'],
    [Infinity, '0'],
    [150, '150.0'],
    [100, '100.0'],
    [12.344, '12.34'],
    [1, '1.00'],
    [0.5, '0.5000'],
  ])('fmtDimension(%s) = %s', (v, text) => expect(fmtDimension(v)).toBe(text));

  it.each([
    [0, '0.000'],
    [-2, '-2.000'],
    [Infinity, '—'],
    [NaN, '—'],
    [250, '250.0'],
    [3.14159, '3.14'],
    [0.1234, '0.123'],
  ])('fmtNumber(%s) = %s', (v, text) => expect(fmtNumber(v)).toBe(text));
});

describe('figures that must not read zero when they are not', () => {
  it.each([
    [-0.04, 1, false, '0.0%'],
    [0.04, 1, true, '0.0%'],
    [-0.4, 0, false, '0%'],
    [12.46, 1, true, '+12.5%'],
    [-50, 1, true, '-50.0%'],
  ])('fmtPercent(%s, %s, signed %s) is %s', (value, decimals, signed, text) => {
    expect(fmtPercent(value, decimals, signed)).toBe(text);
  });

  it.each([
    [0, '<0.1s'],
    [0.049, '<0.1s'],
    [0.05, '0.1s'],
    [2.44, '2.4s'],
  ])('fmtSeconds(%s) is %s', (seconds, text) => {
    expect(fmtSeconds(seconds)).toBe(text);
  });
});

describe('print times and figures', () => {
  it.each([
    [60, '1h 0min', '1h 0m'],
    [59, '59 min', '0h 59m'],
    [74, '1h 14min', '1h 14m'],
    [125, '2h 5min', '2h 5m'],
    [119.6, '2h 0min', '2h 0m'],
    [0, '—', '—'],
    [NaN, '—', '—'],
    [Infinity, '—', '—'],
    [null, '—', '—'],
  ])('%s minutes read %s on the slicing page and %s on the plate', (m, slice, plate) => {
    expect(fmtSliceMinutes(m)).toBe(slice);
    expect(fmtPlateMinutes(m)).toBe(plate);
  });

  it.each([
    [27.4, 'g', '27.4 g'],
    [3, '元', '3 元'],
    [0, '元', '—'],
    [undefined, 'g', '—'],
    [-Infinity, 'g', '—'],
  ])('fmtFigure(%s, %s) = %s', (n, unit, text) => expect(fmtFigure(n, unit)).toBe(text));
});

describe('byte counts', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [NaN, '—'],
    [-1, '—'],
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
    [3 * 1024 * 1024, '3.0 MB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3.2 * 1024 ** 3, '3.2 GB'],
    [2 * 1024 ** 5, '2048.0 TB'],
  ])('%s bytes read %s', (n, text) => expect(fmtBytes(n)).toBe(text));
});

describe('model sizes in millimetres', () => {
  it.each([
    ['a glTF in metres', { width: 0.04, height: 0.042, depth: 0.045 }, '40.0 × 42.0 × 45.0 mm'],
    ['a print file in millimetres', { width: 20, height: 30, depth: 10 }, '20.0 × 30.0 × 10.0 mm'],
    ['exactly one unit is millimetres', { width: 1, height: 0.5, depth: 0.5 }, '1.0 × 0.5 × 0.5 mm'],
    ['an empty box', { width: 0, height: 0, depth: 0 }, '0.0 × 0.0 × 0.0 mm'],
  ])('%s', (_what, box, text) => {
    expect(fmtBoxMm(box, 1)).toBe(text);
  });
});
