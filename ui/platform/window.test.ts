import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { getCurrentWindow, RESIZE_EVENT } from './window';

afterEach(removeFakeHost);

describe('current window', () => {
  it('follows the resize event until unlistened', async () => {
    const host = installFakeHost();
    const seen = vi.fn();
    const unlisten = await getCurrentWindow().onResized((e) => seen(e.payload));
    host.emit(RESIZE_EVENT, { width: 1920, height: 1080 });
    expect(seen).toHaveBeenCalledWith({ width: 1920, height: 1080 });
    await unlisten();
    host.emit(RESIZE_EVENT, { width: 1280, height: 800 });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(host.listenerCount(RESIZE_EVENT)).toBe(0);
    expect(host.invoke).toHaveBeenCalledWith('plugin:event|unlisten', {
      event: RESIZE_EVENT,
      eventId: expect.any(Number),
    });
  });

  it('answers the maximised query with the host answer', async () => {
    installFakeHost((cmd) => cmd === 'plugin:window|is_maximized');
    await expect(getCurrentWindow().isMaximized()).resolves.toBe(true);
  });
});
