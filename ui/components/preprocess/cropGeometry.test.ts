// The crop selector's geometry: fit, mapping both ways, clamping, hit test, resize and move.
import { describe, expect, it } from 'vitest';
import {
  boxToImage,
  clampRect,
  fitImage,
  hitTest,
  imageToBox,
  moveRect,
  rectBetween,
  resizeRect,
} from './cropGeometry';

describe('fit and mapping', () => {
  it('contains and centres the image; a zero size gives no fit', () => {
    expect(fitImage(400, 300, 800, 400)).toEqual({ scale: 0.5, offsetX: 0, offsetY: 50 });
    expect(fitImage(0, 300, 800, 400)).toBeNull();
    expect(fitImage(400, 300, 0, 0)).toBeNull();
  });

  it.each([
    [0, 50, { x: 0, y: 0 }],
    [200, 150, { x: 400, y: 200 }],
    [-30, 0, { x: 0, y: 0 }],
    [999, 999, { x: 800, y: 400 }],
  ])('box point (%i, %i) is image point %o', (px, py, point) => {
    const fit = fitImage(400, 300, 800, 400)!;
    expect(boxToImage(fit, px, py, 800, 400)).toEqual(point);
  });

  it('image to box is the inverse', () => {
    const fit = fitImage(400, 300, 800, 400)!;
    expect(imageToBox(fit, 400, 200)).toEqual({ x: 200, y: 150 });
  });

  it.each([
    [
      'the default 800 square on a 500 x 400 image shows the whole image',
      { x: 0, y: 0, width: 800, height: 800 },
      { x: 0, y: 0, width: 500, height: 400 },
    ],
    [
      'a rectangle past the edge is cut',
      { x: 450, y: 350, width: 100, height: 100 },
      { x: 450, y: 350, width: 50, height: 50 },
    ],
    ['a rectangle of no width is not shown', { x: 10, y: 10, width: 0, height: 5 }, null],
  ])('%s', (_case, rect, shown) => {
    expect(clampRect(rect, 500, 400)).toEqual(shown);
  });
});

describe('hit test', () => {
  const box = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    [50, 50, 'outside'],
    [94, 150, 'w'],
    [93, 150, 'outside'],
    [102, 103, 'nw'],
    [298, 97, 'ne'],
    [100, 200, 'sw'],
    [305, 205, 'se'],
    [200, 100, 'n'],
    [200, 204, 's'],
    [300, 150, 'e'],
    [200, 150, 'inside'],
  ])('(%i, %i) is %s', (px, py, hit) => {
    expect(hitTest(px, py, box)).toBe(hit);
  });
});

describe('dragging', () => {
  it('a rectangle drawn from lower right to upper left keeps its top-left corner and a positive size', () => {
    expect(rectBetween({ x: 300, y: 200 }, { x: 100, y: 50 })).toEqual({ x: 100, y: 50, width: 200, height: 150 });
  });

  it('resizing past the opposite side normalises', () => {
    const r = { x: 100, y: 100, width: 50, height: 50 };
    expect(resizeRect(r, 'e', { x: 80, y: 0 })).toEqual({ x: 80, y: 100, width: 20, height: 50 });
    expect(resizeRect(r, 'nw', { x: 120, y: 90 })).toEqual({ x: 120, y: 90, width: 30, height: 60 });
  });

  it('moving stops at the image border', () => {
    const r = { x: 10, y: 10, width: 100, height: 100 };
    expect(moveRect(r, 1000, -50, 500, 400)).toEqual({ x: 400, y: 0, width: 100, height: 100 });
  });
});
