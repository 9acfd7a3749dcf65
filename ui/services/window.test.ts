// The current window's operations: the resize subscription and the maximise toggle asking at click time.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { currentWindow, RESIZE_EVENT, toggleMaximize } from './window';

afterEach(removeFakeHost);

describe('current window', () => {
  it('follows the resize event until unlistened', async () => {
    const host = installFakeHost();
    const seen = vi.fn();
    const unlisten = await currentWindow.onResized(seen);
    host.emit(RESIZE_EVENT, { width: 1920, height: 1080 });
    expect(seen).toHaveBeenCalledTimes(1);
    await unlisten();
    host.emit(RESIZE_EVENT, { width: 1280, height: 800 });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(host.listenerCount(RESIZE_EVENT)).toBe(0);
  });

  it.each([
    ['minimize', () => currentWindow.minimize(), 'plugin:window|minimize'],
    ['close', () => currentWindow.close(), 'plugin:window|close'],
    ['startDragging', () => currentWindow.startDragging(), 'plugin:window|start_dragging'],
  ])('%s reaches the host as %s', async (_, call, command) => {
    const host = installFakeHost();
    await call();
    expect(host.invoke).toHaveBeenCalledWith(command, {});
  });

  it.each([
    [true, 'plugin:window|unmaximize'],
    [false, 'plugin:window|maximize'],
  ])('toggling a window whose maximised answer is %s calls %s', async (maximized, expected) => {
    const host = installFakeHost((cmd) => (cmd === 'plugin:window|is_maximized' ? maximized : undefined));
    await toggleMaximize();
    expect(host.calls()).toEqual(['plugin:window|is_maximized', expected]);
  });
});
