// A small picture's copy is read only for an asker that stays while the page is still: rows that a
// scroll brings in and takes out again fetch nothing.
import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTLE_MS, SmallPicture, SmallPictures } from './SmallPicture';

const ADDRESS = 'https://files.example.invalid/order.png?order=';

describe('SmallPicture', () => {
  let fetched: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    fetched = [];
    vi.stubGlobal('createImageBitmap', () => Promise.reject(new Error('not decoded here')));
    vi.stubGlobal('fetch', (address: string) => {
      fetched.push(address);
      return Promise.reject(new Error('not fetched here'));
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const rows = (orders: number[]) => (
    <SmallPictures>
      {orders.map((n) => (
        <SmallPicture key={n} address={ADDRESS + n} side={48} fallback={<span>{'icon ' + n}</span>} />
      ))}
    </SmallPictures>
  );

  it('reads the pictures of the rows that stay, and none of the rows scrolled past before', async () => {
    const view = render(rows([1, 2, 3]));
    // A fast scroll: each screenful of rows is replaced within a frame or two.
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS / 3));
    view.rerender(rows([4, 5, 6]));
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS / 3));
    view.rerender(rows([7, 8, 9]));
    expect(fetched).toEqual([]);

    // The scroll stops on rows 7 to 9.
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    expect(fetched.sort()).toEqual([ADDRESS + 7, ADDRESS + 8, ADDRESS + 9]);
    expect(view.getByText('icon 7')).toBeInTheDocument();
    view.unmount();
  });

  it('waits while the list goes on scrolling, however long the rows stay', async () => {
    const area = document.createElement('div');
    document.body.append(area);
    const view = render(rows([1, 2]));
    // Slow frames: the same rows stay for many times the settling time while the scroll goes on.
    for (let frame = 0; frame < 12; frame++) {
      fireEvent.scroll(area);
      await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS / 2));
    }
    expect(fetched).toEqual([]);

    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    expect(fetched.sort()).toEqual([ADDRESS + 1, ADDRESS + 2]);
    view.unmount();
    area.remove();
  });

  it("asks the host to give the rows' memory back when the list closes, not while it changes", () => {
    const giveBack = vi.fn();
    vi.stubGlobal('__CORVELA_GIVE_BACK_MEMORY__', giveBack);
    const view = render(rows([1, 2]));
    view.rerender(rows([3, 4]));
    expect(giveBack).not.toHaveBeenCalled();
    view.unmount();
    expect(giveBack).toHaveBeenCalledTimes(1);
  });
});
