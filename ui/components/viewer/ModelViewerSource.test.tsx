// How the viewer holds and lets go of resolved addresses; modelSource is replaced by a controllable
// stand-in (the page here has no WebGL, so no stage is drawn, but sources are still resolved).
import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<{
  location: string;
  hint?: string;
  resolve(url: string): void;
  reject(e: Error): void;
  revoke: ReturnType<typeof vi.fn>;
}> = [];

vi.mock('../../services/modelSource', () => ({
  resolveModelSource: (location: string, hint?: string) =>
    new Promise((resolve, reject) => {
      const revoke = vi.fn();
      calls.push({ location, hint, resolve: (url) => resolve({ url, revoke }), reject, revoke });
    }),
}));

const { ModelViewer } = await import('./ModelViewer');

beforeEach(() => {
  calls.length = 0;
});

describe('ModelViewer sources', () => {
  it('releases a resolution that arrives after the viewer went away', async () => {
    const { unmount } = render(<ModelViewer modelUrl="https://x/m.glb" />);
    expect(calls).toHaveLength(1);
    unmount();
    await act(async () => calls[0].resolve('blob:late'));
    expect(calls[0].revoke).toHaveBeenCalledTimes(1);
  });

  it('releases the shown address when the location changes and when the viewer goes away', async () => {
    const { rerender, unmount } = render(<ModelViewer modelUrl="https://x/a.stl" />);
    await act(async () => calls[0].resolve('blob:a'));
    expect(calls[0].revoke).not.toHaveBeenCalled();
    rerender(<ModelViewer modelUrl="https://x/b.stl" />);
    expect(calls[0].revoke).toHaveBeenCalledTimes(1);
    await act(async () => calls[1].resolve('blob:b'));
    unmount();
    expect(calls[1].revoke).toHaveBeenCalledTimes(1);
  });

  it('resolves again when only the format hint changes, with the new hint', async () => {
    const { rerender } = render(<ModelViewer modelUrl="blob:x" formatHint="stl" />);
    rerender(<ModelViewer modelUrl="blob:x" formatHint="obj" />);
    expect(calls.map((c) => c.hint)).toEqual(['stl', 'obj']);
  });

  it('reports a failed resolution once, and not at all after the location changed', async () => {
    const onError = vi.fn();
    const { rerender } = render(<ModelViewer modelUrl="https://x/a.glb" onError={onError} />);
    rerender(<ModelViewer modelUrl="https://x/b.glb" onError={onError} />);
    await act(async () => calls[0].reject(new Error('模型链接已过期或无权访问（HTTP 403）')));
    expect(onError).not.toHaveBeenCalled();
    await act(async () => calls[1].reject(new Error('服务器暂时不可用（HTTP 502）')));
    expect(onError.mock.calls).toEqual([['服务器暂时不可用（HTTP 502）']]);
  });
});
