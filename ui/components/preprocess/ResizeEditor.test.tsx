// The resize editor: base size, percentages with and without the lock, ratios and the linked sides.
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import type { ImageOperation } from '../../stores/concept/useImagePreprocessStore';
import { ResizeEditor } from './ResizeEditor';
import { clampPercent } from './resizeMath';

// What the editor asked for, in order; the operation is its start with these merged in.
const changes: Record<string, unknown>[] = [];
let started: ImageOperation;

function Harness({ start, base }: { start: ImageOperation; base: { width: number; height: number } | null }) {
  const [op, setOp] = useState(start);
  return (
    <ResizeEditor
      op={op}
      baseSize={base}
      onChange={(fields) => {
        changes.push(fields);
        setOp((o) => ({ ...o, ...fields }));
      }}
    />
  );
}

const current = (): ImageOperation => Object.assign({}, started, ...changes);
const size = () => [current().width, current().height];
const mount = (start: ImageOperation, base: { width: number; height: number } | null) => {
  changes.length = 0;
  started = start;
  render(<Harness start={start} base={base} />);
};
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('ResizeEditor', () => {
  it('percent mode: 50% of 3000 x 2000, then unlocked height 10%', () => {
    mount({ type: 'resize', width: 3000, height: 2000, keepAspect: true }, { width: 3000, height: 2000 });
    fireEvent.click(screen.getByText('百分比'));
    fireEvent.click(screen.getByText('50%'));
    expect(size()).toEqual([1500, 1000]);
    expect(current().keepAspect).toBe(false);
    fireEvent.click(screen.getByLabelText('等比'));
    type('高(%)', '10');
    expect(size()).toEqual([1500, 200]);
    expect(screen.getByText('基于原图 3000×2000 计算，范围 1%～1000%')).toBeInTheDocument();
  });

  it.each([
    ['pixel with the lock on links the height', true, [600, 400]],
    ['pixel with the lock off changes only the width', false, [600, 2000]],
  ])('%s', (_case, keepAspect, expected) => {
    mount({ type: 'resize', width: 3000, height: 2000, keepAspect }, { width: 3000, height: 2000 });
    type('宽', '600');
    expect(size()).toEqual(expected);
  });

  it('a ratio sets the height from the width and links the sides', () => {
    mount({ type: 'resize', width: 1200, height: 500, keepAspect: true }, null);
    fireEvent.click(screen.getByText('宽高比例'));
    expect(screen.getByText('选择一个比例后宽高自动联动')).toBeInTheDocument();
    fireEvent.click(screen.getByText('16:9'));
    expect(size()).toEqual([1200, 675]);
    type('高', '90');
    expect(size()).toEqual([160, 90]);
    expect(screen.getByText('当前比例 16:9，修改宽/高自动联动')).toBeInTheDocument();
  });

  it.each([
    [0, 1],
    [1500, 1000],
    [33.6, 34],
    [Number.NaN, 100],
  ])('a percentage of %d is kept as %d', (value, kept) => {
    expect(clampPercent(value)).toBe(kept);
  });
});
