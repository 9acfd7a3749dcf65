// The boolean page's result panel: figures the engine left out show "—", never a guess.
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { booleanResult, useBooleanStore } from '../../stores/modeling/useBooleanStore';
import BooleanPage from './BooleanPage';

beforeEach(() => {
  localStorage.clear();
  useBooleanStore.getState().reset();
});

function showResult(data: Record<string, unknown>) {
  useBooleanStore.setState({ status: 'success', result: booleanResult(data, 1.25) });
  render(
    <MemoryRouter>
      <BooleanPage />
    </MemoryRouter>,
  );
  return screen.getByTestId('boolean-result').textContent;
}

describe('BooleanPage result', () => {
  it('shows every figure of a complete answer', () => {
    const text = showResult({
      output_path: '/o/r.stl',
      face_count: 12000,
      volume_cm3: 12.5,
      faces_a: 12,
      faces_b: 24,
      watertight: true,
      engine: 'cgal-corefinement',
    });
    for (const part of [
      '结果面数12,000',
      '体积12.5 cm³',
      '水密性✓ 水密',
      '模型 A 面数12',
      '模型 B 面数24',
      '耗时1.3s',
      '/o/r.stl',
      '真实计算',
    ])
      expect(text).toContain(part);
  });

  it('shows "—" for each figure and the path the engine left out', () => {
    const text = showResult({});
    for (const part of ['结果面数—', '体积—', '水密性—', '模型 A 面数—', '模型 B 面数—', '输出路径 —'])
      expect(text).toContain(part);
    expect(text).not.toContain('✓ 水密');
    expect(text).not.toContain('boolean_result.stl');
    expect(screen.queryByTestId('engine-badge')).toBeNull();
  });
});
