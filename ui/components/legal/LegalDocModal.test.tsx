// Loading and showing the legal documents.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { legalBaseUrl } from '../../services/legal';
import { LegalDocModal } from './LegalDocModal';

afterEach(() => vi.unstubAllGlobals());

describe('legal documents', () => {
  it.each([
    ['corvela://localhost/index.html#/login', 'corvela://localhost/legal/'],
    ['http://localhost:1420/#/profile/settings', 'http://localhost:1420/legal/'],
    ['http://h/app/index.html#/a/b#c', 'http://h/app/legal/'],
  ])('the documents of %s lie in %s', (href, base) => {
    expect(legalBaseUrl(href)).toBe(base);
  });

  it('shows only the document asked for last, and the failure text on a bad status', async () => {
    const answers: Record<string, (r: Response) => void> = {};
    vi.stubGlobal(
      'fetch',
      vi.fn((url: string) => new Promise<Response>((resolve) => (answers[url.split('/').pop()!] = resolve))),
    );
    const onClose = vi.fn();
    const { rerender } = render(<LegalDocModal doc="user_agreement" onClose={onClose} />);
    expect(screen.getByText('加载中…')).toBeInTheDocument();
    rerender(<LegalDocModal doc="privacy_policy" onClose={onClose} />);
    await act(async () => answers['02_privacy_policy.md'](new Response('# 隐私政策\n\n**重要**内容')));
    await act(async () => answers['01_user_agreement.md'](new Response('# 用户协议')));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('隐私政策');
    expect(screen.getByText('重要').tagName).toBe('STRONG');
    expect(screen.queryByText('用户协议')).toBeNull();

    rerender(<LegalDocModal doc="disclaimer" onClose={onClose} />);
    await act(async () => answers['03_disclaimer.md'](new Response('gone', { status: 404 })));
    expect(screen.getByText('文档加载失败，请检查网络或稍后重试')).toBeInTheDocument();
    for (const close of screen.getAllByRole('button', { name: '关闭' })) fireEvent.click(close); // head ✕ and foot button
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
