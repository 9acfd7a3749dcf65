// The STEP conversion page: engine labels, the read-back figures with their gaps, the failure box
// and the library shortcut for a model without a local file.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { useModelLibraryStore, type ModelAsset } from '../../stores/assets/useModelLibraryStore';
import { useStepConvertStore, type StepConvertResult } from '../../stores/cnc/useStepConvertStore';
import StepConvertPage from './StepConvertPage';

const base: StepConvertResult = {
  outputPath: '/m/a.step',
  fileSize: 1536,
  surfaceCount: 6,
  convertTime: 1234,
  engine: 'mock',
  closed: true,
};

function show(result: Partial<StepConvertResult> | null, error: string | null = null) {
  useStepConvertStore.setState({ result: result && { ...base, ...result }, error, converting: false });
  render(
    <MemoryRouter>
      <StepConvertPage />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  useStepConvertStore.getState().reset();
  useModelLibraryStore.setState({ models: [] });
});

describe('StepConvertPage', () => {
  it.each([
    [{ engine: 'occt-faceted' }, 'OCCT 真实转换'],
    [{ engine: 'build123d' }, 'OCCT 真实转换'],
    [{}, 'Mock 占位(引擎未安装)'],
  ])('labels %j as %s beside the run figures', (result, label) => {
    show(result);
    expect(screen.getByTestId('step-engine').textContent).toBe(label);
    expect(screen.getByTestId('step-done').textContent).toContain('转换完成 (6 曲面, 1.2s)');
    expect(screen.getByTestId('step-stats').textContent).toContain('1.5 KB');
  });

  it.each([
    [true, '转换完成 (6 曲面, 1.2s)', false],
    [false, '转换完成（非封闭实体） (6 曲面, 1.2s)', true],
  ])('a result closed %s reads %s, amber when open', (closed, text, amber) => {
    show({ closed });
    expect(screen.getByTestId('step-done').textContent).toContain(text);
    expect(screen.queryByTestId('step-open')?.className.includes('text-amber') ?? false).toBe(amber);
  });

  it('says that every surface type is written as flat facets', () => {
    show(null);
    expect(screen.getByText('三种类型目前均按平面面片写出，不拟合曲面')).toBeTruthy();
  });

  it.each([
    [undefined, null],
    [{ volume: 8000 }, null],
    [{ bbox: { size: [20, 20, 20] } }, '20.0×20.0×20.0包围盒 mm—体积 cm³— / —实体/面'],
    [
      { bbox: { size: [30, 30, 40] }, volume: 28274.3, solid_count: 1, face_count: 3 },
      '30.0×30.0×40.0包围盒 mm28.27体积 cm³1 / 3实体/面',
    ],
  ])('facts %j show %s', (facts, text) => {
    show({ facts: facts as StepConvertResult['facts'] });
    expect(screen.queryByTestId('step-facts')?.textContent ?? null).toBe(text);
  });

  it('shows a failure in the red box', () => {
    show(null, '[LOAD_FAILED] 无法读取模型文件');
    expect(screen.getByRole('alert').textContent).toBe('[LOAD_FAILED] 无法读取模型文件');
  });

  it('takes a library model by its path, and only the name of one without a local file', () => {
    const model = (id: string, localPath: string): ModelAsset => ({
      id,
      name: id,
      localPath,
      format: 'stl',
      source: 'local_upload',
      status: 'completed',
      tags: [],
      createdAt: '',
    });
    useModelLibraryStore.setState({ models: [model('cloudonly', ''), model('cube', '/m/cube.stl')] });
    show(null);
    fireEvent.click(screen.getByRole('button', { name: 'cloudonly.stl' }));
    expect(useStepConvertStore.getState()).toMatchObject({ modelPath: null, modelName: 'cloudonly' });
    expect(screen.getByTestId('step-library')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'cube.stl' }));
    expect(useStepConvertStore.getState().modelPath).toBe('/m/cube.stl');
    expect(screen.queryByTestId('step-library')).toBeNull();
  });
});
