import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary, errorText } from './ErrorBoundary';

afterEach(() => vi.restoreAllMocks());

const circular: Record<string, unknown> = { message: '' };
circular.self = circular;

describe('error screen text', () => {
  it.each([
    ['an error', new Error('渲染失败'), '渲染失败'],
    ['an error without message', new Error(''), '未知错误'],
    ['a text', '坏了', '坏了'],
    ['an empty text', '', '未知错误'],
    ['a record with a message', { message: '记录' }, '记录'],
    ['a record with an empty message', { message: '', code: 7 }, '{"message":"","code":7}'],
    ['a record that cannot be written', circular, '未知错误'],
    ['a number', 42, '未知错误'],
    ['nothing', undefined, '未知错误'],
  ])('%s', (_case, thrown, text) => {
    expect(errorText(thrown)).toBe(text);
  });
});

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

describe('ErrorBoundary', () => {
  it('replaces everything with the error screen and logs the failure', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <Thrower value={{ message: '' }} />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Corvela · 应用出现异常')).toBeInTheDocument();
    expect(screen.getByTestId('error-text')).toHaveTextContent('{"message":""}');
    expect(screen.getByRole('button', { name: '重新加载应用' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull(); // outside the shell: no window buttons
    expect(error.mock.calls.some((c) => c[0] === '[ErrorBoundary]' && c[1] === '应用渲染异常，已启用降级界面:')).toBe(
      true,
    );
  });
});
