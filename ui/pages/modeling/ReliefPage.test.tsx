// The relief page's result card: the plate's tiles and the hand-over of the STL to slicing.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { useReliefStore } from '../../stores/modeling/useReliefStore';
import { useSliceParamsStore } from '../../stores/printing/useSliceParamsStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import ReliefPage from './ReliefPage';

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

beforeEach(() => {
  localStorage.clear();
  useReliefStore.getState().reset();
  useSliceParamsStore.getState().reset();
  usePipelineStore.getState().reset();
});

function showResult(imageName: string, status: 'success' | 'error' = 'success') {
  useReliefStore.setState({
    imageName,
    status,
    result: {
      outputPath: '/p/logo_relief.stl',
      dimensions: { width: 60, height: 30, depth: 2.5 },
      faceCount: 12345,
      elapsed: 0.8,
      generatedAt: 1,
    },
  });
  render(
    <MemoryRouter initialEntries={['/modeling/relief']}>
      <Routes>
        <Route path="/modeling/relief" element={<ReliefPage />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
}

describe('ReliefPage result', () => {
  it('shows the plate size, relief height and face count', () => {
    showResult('logo');
    const card = screen.getByTestId('relief-result').textContent;
    expect(card).toContain('宽度60 mm');
    expect(card).toContain('高度30 mm');
    expect(card).toContain('凸起高度2.5 mm');
    expect(card).toContain('面数12,345');
  });

  it.each([
    ['logo', 'logo_浮雕'],
    ['', 'relief_浮雕'],
  ])('hands the STL of %j to slicing as %s', (imageName, modelName) => {
    showResult(imageName);
    fireEvent.click(screen.getByRole('button', { name: '导出到切片' }));
    expect(screen.getByTestId('where').textContent).toBe('/printing/slice');
    expect(useSliceParamsStore.getState()).toMatchObject({ modelPath: '/p/logo_relief.stl', modelName });
  });

  it.each([
    ['success', true],
    ['error', false],
  ] as const)('with status %s the run time shows: %s', (status, shown) => {
    showResult('logo', status);
    expect(screen.queryAllByText(/耗时/).length > 0).toBe(shown);
  });

  it("the next-step bar's 切片参数 hands over the relief too, not an older pipeline model", () => {
    usePipelineStore.getState().setRepairedModel('/old/photo_repaired.stl');
    useSliceParamsStore.getState().setModelPath('/old/photo_print.stl', 'photo_print.stl');
    showResult('logo');
    const bar = screen.getByTestId('pipeline-action-bar');
    fireEvent.click([...bar.querySelectorAll('button')].find((b) => b.textContent?.includes('切片参数'))!);
    expect(screen.getByTestId('where').textContent).toBe('/printing/slice');
    expect(useSliceParamsStore.getState()).toMatchObject({ modelPath: '/p/logo_relief.stl', modelName: 'logo_浮雕' });
  });
});
