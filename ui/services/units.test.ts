// Display texts of lengths and figures.
import { describe, expect, it } from 'vitest';
import { fmtDimension, fmtNumber } from './units';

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
