// The small badges of the tool pages.
import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useAuthStore } from '../../stores/useAuthStore';
import { AiGeneratedBadge } from './AiGeneratedBadge';
import { CoinBadge } from './CoinBadge';
import { EngineBadge } from './EngineBadge';

afterEach(() => useAuthStore.setState({ user: null }));

describe('EngineBadge', () => {
  it.each([
    ['cloud', '☁云端 AI'],
    ['mock', '◐模拟数据'],
    ['real', '✓真实计算'],
    ['estimate', '≈本地估算'],
    ['local-estimate', '≈本地估算'],
    ['builtin-geometry', '✓真实计算'],
    ['manifold3d', '✓真实计算'],
  ])('%s shows %s with its value as tooltip', (engine, text) => {
    render(<EngineBadge engine={engine} />);
    const badge = screen.getByTestId('engine-badge');
    expect(badge.textContent).toBe(text);
    expect(badge.title).toBe('engine: ' + engine);
  });

  it('draws nothing without an engine', () => {
    const { container } = render(<EngineBadge engine="" />);
    expect(container.innerHTML).toBe('');
  });
});

describe('CoinBadge', () => {
  it('shows 0 with nobody signed in', () => {
    render(<CoinBadge />);
    expect(screen.getByTestId('coin-badge').textContent).toBe('⚡0金币');
  });

  it('groups thousands and leaves out the label at size sm', () => {
    useAuthStore.setState({ user: { userId: 1, nickname: 'n', avatar: '', phone: '', goldCoins: 12345 } });
    const { rerender } = render(<CoinBadge size="sm" showLabel />);
    expect(screen.getByTestId('coin-badge').textContent).toBe('⚡12,345');
    rerender(<CoinBadge size="lg" showLabel={false} />);
    expect(screen.getByTestId('coin-badge').textContent).toBe('⚡12,345');
    rerender(<CoinBadge />);
    expect(screen.getByTestId('coin-badge').textContent).toBe('⚡12,345金币');
  });
});

describe('AiGeneratedBadge', () => {
  it('names the content type right after 该 in its tooltip and accessible name', () => {
    render(<AiGeneratedBadge contentType="3D 模型" />);
    const notice = '该3D 模型由人工智能生成，依据《互联网信息服务深度合成管理规定》添加显式标识';
    const badge = screen.getByRole('note', { name: notice });
    expect(badge.title).toBe(notice);
    expect(badge.textContent).toBe('◆AI 生成');
  });
});
