import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { WindowControls } from './WindowControls';

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

function fakeWindow(maximized = false) {
  const win = { maximized, fail: null as string | null };
  const host = installFakeHost((cmd) => {
    if (win.fail && cmd === win.fail) return Promise.reject('not allowed');
    switch (cmd) {
      case 'plugin:window|is_maximized':
        return win.maximized;
      case 'plugin:window|maximize':
        win.maximized = true;
        return null;
      case 'plugin:window|unmaximize':
        win.maximized = false;
        return null;
      default:
        return null;
    }
  });
  return { win, host };
}

describe('WindowControls', () => {
  it('outside the shell draws nothing and subscribes to nothing', () => {
    const { container } = render(<WindowControls />);
    expect(container).toBeEmptyDOMElement();
  });

  it('follows the window state through resize events, without a click', async () => {
    const { win, host } = fakeWindow(false);
    render(<WindowControls />);
    expect(await screen.findByRole('button', { name: '最大化' })).toBeInTheDocument();
    await waitFor(() => expect(host.listenerCount('corvela://resize')).toBe(1));
    win.maximized = true; // e.g. a double click on the title bar or window snapping
    act(() => host.emit('corvela://resize'));
    expect(await screen.findByRole('button', { name: '还原' })).toBeInTheDocument();
  });

  it('asks the window at click time, so a stale icon still does the right thing', async () => {
    const { win, host } = fakeWindow(false);
    render(<WindowControls />);
    await screen.findByRole('button', { name: '最大化' });
    win.maximized = true; // changed behind the component's back, no resize event
    fireEvent.click(screen.getByRole('button', { name: '最大化' }));
    await waitFor(() => expect(host.calls()).toContain('plugin:window|unmaximize'));
    expect(host.calls()).not.toContain('plugin:window|maximize');
  });

  it.each([
    ['最小化', 'plugin:window|minimize', '最小化失败:'],
    ['关闭', 'plugin:window|close', '关闭失败:'],
  ])('%s calls %s; a refusal is a warning', async (title, cmd, warning) => {
    const { win, host } = fakeWindow();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<WindowControls />);
    fireEvent.click(screen.getByRole('button', { name: title }));
    await waitFor(() => expect(host.calls()).toContain(cmd));
    win.fail = cmd;
    fireEvent.click(screen.getByRole('button', { name: title }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[WindowControls]', warning, 'not allowed'));
  });

  it('buttons are plain buttons that keep the mouse-down from the title bar', () => {
    fakeWindow();
    const onBarMouseDown = vi.fn();
    render(
      <div onMouseDown={onBarMouseDown}>
        <WindowControls />
      </div>,
    );
    for (const b of screen.getAllByRole('button')) {
      expect(b).toHaveAttribute('type', 'button');
      fireEvent.mouseDown(b);
    }
    expect(onBarMouseDown).not.toHaveBeenCalled();
  });

  it('draw their own tooltips: shown after a pause, closed by a press and by every resize', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { win, host } = fakeWindow(false);
      render(<WindowControls />);
      const middle = await screen.findByRole('button', { name: '最大化' });
      await waitFor(() => expect(host.listenerCount('corvela://resize')).toBe(1));
      // No native tooltip, which would stay behind when the window changes under a still pointer.
      for (const b of screen.getAllByRole('button')) expect(b).not.toHaveAttribute('title');

      fireEvent.mouseEnter(middle);
      expect(screen.queryByRole('tooltip')).toBeNull();
      act(() => vi.advanceTimersByTime(500));
      expect(screen.getByRole('tooltip')).toHaveTextContent('最大化');
      fireEvent.mouseDown(middle);
      expect(screen.queryByRole('tooltip')).toBeNull();

      // Maximised by a double click on the bar: the tooltip goes with the resize.
      fireEvent.mouseEnter(screen.getByRole('button', { name: '最大化' }));
      act(() => vi.advanceTimersByTime(500));
      expect(screen.getByRole('tooltip')).toHaveTextContent('最大化');
      win.maximized = true;
      act(() => host.emit('corvela://resize'));
      await screen.findByRole('button', { name: '还原' });
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.queryByRole('tooltip')).toBeNull();

      // Restored the same way, with the 还原 tooltip shown.
      fireEvent.mouseEnter(screen.getByRole('button', { name: '还原' }));
      act(() => vi.advanceTimersByTime(500));
      expect(screen.getByRole('tooltip')).toHaveTextContent('还原');
      win.maximized = false;
      act(() => host.emit('corvela://resize'));
      await screen.findByRole('button', { name: '最大化' });
      expect(screen.queryByRole('tooltip')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends the resize subscription when it goes away', async () => {
    const { host } = fakeWindow();
    const { unmount } = render(<WindowControls />);
    await waitFor(() => expect(host.listenerCount('corvela://resize')).toBe(1));
    unmount();
    expect(host.listenerCount('corvela://resize')).toBe(0);
  });
});
