// The texture page never passes its simulation off as a result: marked, no file shown, nothing handed on.
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTextureStore } from '../../stores/modeling/useTextureStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import TexturePage from './TexturePage';

beforeEach(() => {
  localStorage.clear();
  useTextureStore.getState().reset();
  usePipelineStore.getState().reset();
});

const renderPage = () =>
  render(
    <MemoryRouter>
      <TexturePage />
    </MemoryRouter>,
  );

describe('TexturePage', () => {
  it('marks a simulated result and shows no file of it', () => {
    useTextureStore.setState({
      status: 'success',
      result: {
        maps: [{ type: 'albedo', outputPath: 'C:/Output/textures/albedo_1.png', preview: '' }],
        packagePath: 'C:/Output/textures/pbr_material.zip',
        elapsed: 2.8,
        engine: 'mock',
      },
    });
    renderPage();
    const card = screen.getByTestId('texture-result');
    expect(card.textContent).toContain('模拟数据');
    expect(card.textContent).toContain('纹理生成暂为模拟演示，不生成文件、不扣金币');
    expect(card.textContent).toContain('Albedo 贴图');
    expect(card.textContent).not.toContain('C:/Output');
    expect(screen.getByRole('button', { name: '打开结果文件夹' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '复制链接' })).toBeDisabled();
    expect(usePipelineStore.getState().data.generatedModel).toBeNull();
  });

  it('names the chosen maps in selection order and asks for one when none is chosen', () => {
    useTextureStore.getState().toggleMap('metallic');
    const { unmount } = renderPage();
    expect(screen.getByTestId('texture-maps-tag').textContent).toBe('Albedo · Normal · Roughness · Metallic');
    unmount();
    for (const type of ['albedo', 'normal', 'roughness', 'metallic'] as const)
      useTextureStore.getState().toggleMap(type);
    renderPage();
    expect(screen.getByText('请至少选择一种贴图类型')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '开始生成纹理' })).toBeDisabled();
  });

  it('prefills the pipeline model only when no input is set', () => {
    usePipelineStore.setState((s) => ({
      data: { ...s.data, repairedModel: '/m/fixed.stl', generatedModel: '/m/gen.glb' },
    }));
    const { unmount } = renderPage();
    expect(useTextureStore.getState()).toMatchObject({ config: { inputPath: '/m/fixed.stl' }, modelName: 'fixed' });
    unmount();
    useTextureStore.getState().setInputPath('/m/mine.obj', 'mine');
    renderPage();
    expect(useTextureStore.getState().config.inputPath).toBe('/m/mine.obj');
  });
});
