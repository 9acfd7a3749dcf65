// The loading layer over a positioned parent.
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { LoadingOverlay } from './Spinner';

describe('LoadingOverlay', () => {
  it.each([
    [120, '120', '100%'],
    [-5, '-5', '0%'],
    [33.6, '34', '33.6%'],
  ])('progress %s shows %s and a bar of %s', (progress, shown, width) => {
    render(<LoadingOverlay visible progress={progress} />);
    expect(screen.getByTestId('loading-progress').textContent).toBe(shown);
    expect(screen.getByTestId('loading-bar').style.width).toBe(width);
    expect(screen.getByText('加载中…')).toBeInTheDocument();
  });

  it('shows neither number nor bar without progress, and nothing when not visible', () => {
    const { rerender } = render(<LoadingOverlay visible message="AI 正在创作中，请稍候…" />);
    expect(screen.queryByTestId('loading-bar')).toBeNull();
    expect(screen.getByText('AI 正在创作中，请稍候…')).toBeInTheDocument();
    rerender(<LoadingOverlay visible={false} />);
    expect(screen.queryByTestId('loading-overlay')).toBeNull();
  });
});
