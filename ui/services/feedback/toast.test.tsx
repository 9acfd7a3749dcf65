// The toast list and its container.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast, useToastStore } from './toast';
import { ToastContainer } from '../../components/toast/ToastContainer';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => vi.useRealTimers());

const messages = () => useToastStore.getState().toasts.map((t) => t.message);

describe('toasts', () => {
  it('leaves after 3000 ms by default, not a moment before', () => {
    toast.info('默认');
    act(() => vi.advanceTimersByTime(2999));
    expect(messages()).toEqual(['默认']);
    act(() => vi.advanceTimersByTime(1));
    expect(messages()).toEqual([]);
  });

  it.each([0, -5])('with duration %i stays until closed by hand', (duration) => {
    render(<ToastContainer />);
    act(() => toast.error('常驻', duration));
    act(() => vi.advanceTimersByTime(600_000));
    expect(screen.getByText('常驻')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '关闭提示' }));
    expect(messages()).toEqual([]);
  });

  it('closing one by hand leaves the others and their timers alone', () => {
    render(<ToastContainer />);
    act(() => {
      toast.success('甲', 1000);
      toast.warning('乙', 5000);
      toast.info('丙', 2000);
    });
    fireEvent.click(screen.getAllByRole('button', { name: '关闭提示' })[1]);
    expect(messages()).toEqual(['甲', '丙']);
    act(() => vi.advanceTimersByTime(1000));
    expect(messages()).toEqual(['丙']);
    act(() => vi.advanceTimersByTime(1000));
    expect(messages()).toEqual([]);
    expect(screen.queryByTestId('toasts')).toBeNull();
  });

  it('keeps the oldest on top and gives each a type and an id of time and random digits', () => {
    toast.warning('先');
    toast.error('后');
    const [first, second] = useToastStore.getState().toasts;
    expect([first.type, second.type]).toEqual(['warning', 'error']);
    expect(first.id).toMatch(/^\d+-[0-9a-z]{0,4}$/);
    expect(first.duration).toBe(3000);
  });

  it('a timer of a toast already closed does nothing', () => {
    toast.info('一', 1000);
    const id = useToastStore.getState().toasts[0].id;
    useToastStore.getState().remove(id);
    toast.info('二', 0);
    act(() => vi.advanceTimersByTime(1000));
    expect(messages()).toEqual(['二']);
  });
});
