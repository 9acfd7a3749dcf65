// The image card: selection, zoom, a load failure that keeps the card usable, and the download
// (unchanged bytes under a .png name, the token only to the API origin, wording of the outcomes).
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient } from '../services/cloud/api';
import { installPluginHost, type FakeHttpAnswer } from '../test-support/fakePlugins';
import { useToastStore } from '../services/feedback/toast';
import { useAuthStore } from '../stores/useAuthStore';
import { removeFakeHost } from '../test-support/fakeHost';
import { ImagePreview } from './ImagePreview';

const CHOSEN = '/home/maker/图片/chosen.png';
const JPEG = 'https://files.example/r/photo.jpg?sign=1';
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

function shell(routes: Record<string, FakeHttpAnswer> = {}) {
  const fake = installPluginHost({ saveAnswer: CHOSEN, http: (req) => routes[req.url] ?? { status: 404 } });
  fake.addDir('/home/maker/图片');
  return fake;
}

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ token: 'tok-1', isLoggedIn: true });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

const download = () => fireEvent.click(screen.getByRole('button', { name: '下载' }));

describe('ImagePreview', () => {
  it('selects on a click of the card, not of its buttons; zoom opens and closes', () => {
    const onSelect = vi.fn();
    render(<ImagePreview src="data:image/png;base64,AAAA" selected onSelect={onSelect} />);
    fireEvent.click(screen.getByRole('button', { name: '放大' }));
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('image-zoom'));
    expect(screen.queryByTestId('image-zoom')).toBeNull();
    fireEvent.click(screen.getByTestId('image-preview'));
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('image-preview')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.queryByRole('button', { name: '移除' })).toBeNull();
  });

  it('a failed load shows the placeholder for good and logs the start of the source', () => {
    const onSelect = vi.fn();
    const src = 'https://files.example/' + 'x'.repeat(200);
    const { container } = render(<ImagePreview src={src} onSelect={onSelect} />);
    fireEvent.error(container.querySelector('img')!);
    expect(screen.getByText('图片加载失败')).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('[ImagePreview]', '图片加载失败, src=' + src.slice(0, 100));
    fireEvent.click(screen.getByTestId('image-preview'));
    expect(onSelect).toHaveBeenCalled();
  });

  it('inside the shell: a JPEG is saved under image-<ms>.png unchanged, fetched without the token', async () => {
    const fake = shell({ [JPEG]: { status: 200, body: 'jpeg-bytes' } });
    render(<ImagePreview src={JPEG} />);
    download();
    await waitFor(() => expect(toasts()).toEqual([['success', '图片已保存']]), { timeout: 5000 });
    expect(fake.dialogs).toEqual([
      { defaultPath: 'image-1700000000000.png', filters: [{ name: '图片', extensions: ['png'] }] },
    ]);
    expect(fake.text(CHOSEN)).toBe('jpeg-bytes');
    expect(fake.requests).toEqual([{ url: JPEG, headers: {} }]);
  });

  it('an image on the API origin is fetched with the token', async () => {
    const url = new URL('/api/files/a.png', apiClient.baseUrl).toString();
    const fake = shell({ [url]: { status: 200, body: 'png' } });
    render(<ImagePreview src={url} />);
    download();
    await waitFor(() => expect(toasts()).toEqual([['success', '图片已保存']]), { timeout: 5000 });
    expect(fake.requests).toEqual([{ url, headers: { authorization: 'Bearer tok-1' } }]);
  });

  it.each([
    ['a closed dialog ends silently', null, { status: 200, body: 'x' }, []],
    ['an HTTP failure is worded once', CHOSEN, { status: 403 }, [['error', '下载失败，请重试']]],
  ])('%s', async (_name, answer, route, expected) => {
    const fake = shell({ [JPEG]: route as FakeHttpAnswer });
    fake.setSaveAnswer(answer);
    render(<ImagePreview src={JPEG} />);
    download();
    await waitFor(() => expect(screen.getByRole('button', { name: '下载' })).not.toBeDisabled(), { timeout: 5000 });
    expect(toasts()).toEqual(expected);
    expect(fake.files.size).toBe(0);
  });
});
