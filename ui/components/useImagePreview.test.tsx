// The picture preview hook: answers for a path no longer shown are dropped, and every object URL it
// made is revoked once replaced or unmounted; a file that will not decode has no preview.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadImagePreview } from '../services/imagePreview';
import { useImagePreview } from './useImagePreview';

vi.mock('../services/imagePreview', () => ({ loadImagePreview: vi.fn() }));

const pending = new Map<string, (src: string | null) => void>();
const revoked: string[] = [];

beforeEach(() => {
  pending.clear();
  revoked.length = 0;
  vi.mocked(loadImagePreview).mockImplementation((path) => new Promise((resolve) => pending.set(path, resolve)));
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => vi.mocked(loadImagePreview).mockReset());

const answer = (path: string, src: string | null) => act(async () => pending.get(path)!(src));

describe('useImagePreview', () => {
  it('drops a late answer for an older path and revokes what it made', async () => {
    const hook = renderHook(({ path }) => useImagePreview(path), { initialProps: { path: '/a.png' } });
    hook.rerender({ path: '/b.png' });
    await answer('/b.png', 'blob:b');
    await answer('/a.png', 'blob:a');
    expect(hook.result.current).toMatchObject({ src: 'blob:b', settled: true });
    expect(revoked).toEqual(['blob:a']);
  });

  it('revokes the shown URL when the path changes and when the page closes', async () => {
    const hook = renderHook(({ path }) => useImagePreview(path), { initialProps: { path: '/a.png' } });
    await answer('/a.png', 'blob:a');
    hook.rerender({ path: '/b.png' });
    expect(hook.result.current).toEqual(expect.objectContaining({ src: null, settled: false }));
    expect(revoked).toEqual(['blob:a']);
    await answer('/b.png', 'blob:b');
    hook.unmount();
    expect(revoked).toEqual(['blob:a', 'blob:b']);
  });

  it.each([
    ['no preview could be made', null, false],
    ['the file does not decode', 'blob:x', true],
  ])('is settled without a picture when %s', async (_what, src, decodeFails) => {
    const hook = renderHook(() => useImagePreview('/x.png'));
    await answer('/x.png', src);
    if (decodeFails) act(() => hook.result.current.onError());
    expect(hook.result.current).toMatchObject({ src: null, settled: true });
  });
});
