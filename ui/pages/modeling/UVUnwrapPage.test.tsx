// The UV unwrap page's result card: coverage as a percentage, figures the engine left out as zero,
// and the UV image export held back.
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { useUVUnwrapStore } from '../../stores/modeling/useUVUnwrapStore';
import UVUnwrapPage from './UVUnwrapPage';

beforeEach(() => {
  localStorage.clear();
  useUVUnwrapStore.getState().reset();
});

function showResult(islandCount: number, coverage: number, status: 'success' | 'error' = 'success') {
  useUVUnwrapStore.setState({
    status,
    result: { outputPath: '/m/cup_uv.glb', islandCount, coverage, elapsed: 1.23 },
  });
  render(
    <MemoryRouter>
      <UVUnwrapPage />
    </MemoryRouter>,
  );
  return screen.queryByTestId('uv-result')!;
}

describe('UVUnwrapPage result', () => {
  it.each([
    [6, 0.82, '82.0%', '91.8%'],
    [0, 0, '0.0%', '100.0%'],
  ])('%d islands at coverage %d show %s and a seam bar of %s', (islands, coverage, shown, seam) => {
    const card = showResult(islands, coverage);
    expect(card.textContent).toContain(`UV 岛数量${islands}`);
    expect(card.textContent).toContain(`UV 覆盖率${shown}`);
    expect(card.textContent).toContain(`接缝质量${seam}`);
    expect(card.textContent).not.toContain('优');
  });

  it('offers the GLB for saving and keeps the UV image export disabled', () => {
    showResult(4, 0.5);
    expect(screen.getByRole('button', { name: '导出 UV 模型' })).toBeEnabled();
    expect(screen.getByRole('button', { name: '导出 UV 图' })).toBeDisabled();
  });

  it.each([
    ['success', true],
    ['error', false],
  ] as const)('with status %s the run time shows: %s', (status, shown) => {
    showResult(4, 0.5, status);
    expect(screen.queryAllByText(/耗时/).length > 0).toBe(shown);
  });
});
