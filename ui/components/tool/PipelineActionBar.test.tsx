// The next-step panel and the way back to the model tools hub.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { useFormatConvertStore } from '../../stores/modeling/useFormatConvertStore';
import { useHollowStore } from '../../stores/modeling/useHollowStore';
import { useModelRepairStore } from '../../stores/modeling/useModelRepairStore';
import { useSizeToolStore } from '../../stores/modeling/useSizeToolStore';
import { useSliceParamsStore } from '../../stores/printing/useSliceParamsStore';
import { usePipelineStore, type PipelineAction } from '../../stores/usePipelineStore';
import { BackToProcessButton } from './BackToProcessButton';
import { PipelineActionBar, type PipelineActionBarProps } from './PipelineActionBar';

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderBar(props: PipelineActionBarProps = {}) {
  return render(
    <MemoryRouter initialEntries={['/page']}>
      <Routes>
        <Route
          path="*"
          element={
            <>
              <PipelineActionBar {...props} />
              <Where />
            </>
          }
        />
      </Routes>
    </MemoryRouter>,
  );
}

const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent?.replace(/\s+/g, ' ').trim());
const titles = () => screen.queryAllByRole('button').map((b) => b.querySelector('div')?.textContent);
const extra = (n: number): PipelineAction[] =>
  Array.from({ length: n }, (_, i) => ({ label: `额外${i}`, desc: 'd', path: `/x/${i}`, icon: '⭐', primary: false }));

beforeEach(() => {
  localStorage.clear();
  usePipelineStore.getState().reset();
});

describe('PipelineActionBar', () => {
  it('shows the two starting suggestions on an empty pipeline, minus its own route', () => {
    renderBar({ currentPath: '/concept/text-to-image' });
    expect(screen.getByText('下一步操作')).toBeInTheDocument();
    expect(buttons()).toEqual(['📸图生 3D上传照片生成 3D 模型']);
    expect(screen.queryByText('模型就绪')).toBeNull();
    expect(screen.queryByText('图片就绪')).toBeNull();
  });

  it('leaves out its own route after the limit of four', () => {
    usePipelineStore.getState().setGeneratedModel('https://x/m.glb');
    renderBar({ currentPath: '/modeling/convert' });
    expect(titles()).toEqual(['🔧模型修复', '🕳️模型掏空', '📏尺寸工具']);
    expect(screen.getByText('模型就绪')).toBeInTheDocument();
  });

  it('draws nothing for replaceDefault without actions on an empty pipeline, the bare panel with a model', () => {
    const { container, unmount } = renderBar({ replaceDefault: true });
    expect(container.querySelector('[data-testid="pipeline-action-bar"]')).toBeNull();
    unmount();
    usePipelineStore.getState().setSourceImage('/p.png');
    renderBar({ replaceDefault: true });
    expect(screen.getByText('图片就绪')).toBeInTheDocument();
    expect(buttons()).toEqual([]);
  });

  it('shows four entries in all, suggestions first', () => {
    renderBar({ extraActions: extra(5) });
    expect(buttons().map((b) => b?.replace(/d$/, ''))).toEqual([
      '📝文生图用 AI 生成概念图像',
      '📸图生 3D上传照片生成 3D 模型',
      '⭐额外0',
      '⭐额外1',
    ]);
  });

  it('redraws when the pipeline changes and opens the path of a clicked action', () => {
    renderBar();
    act(() => usePipelineStore.getState().setSourceImage('/p.png'));
    expect(screen.getByText('图片就绪')).toBeInTheDocument();
    const first = screen.getByRole('button', { name: /AI 3D 生成/ });
    expect(first.dataset.primary).toBe('true');
    fireEvent.click(first);
    expect(screen.getByTestId('where').textContent).toBe('/modeling/ai-generate');
  });
});

describe("the hand-over of the page's model", () => {
  const inputs = () => ({
    '/modeling/repair': useModelRepairStore.getState().params.inputPath,
    '/modeling/hollow': useHollowStore.getState().params.inputPath,
    '/modeling/size-tool': useSizeToolStore.getState().params.inputPath,
    '/modeling/convert': useFormatConvertStore.getState().inputPath,
    '/printing/slice': useSliceParamsStore.getState().modelPath,
  });
  beforeEach(() => {
    useModelRepairStore.getState().setInputPath('/old/a.stl', 'a');
    useHollowStore.getState().setInputPath('/old/a.stl', 'a');
    useSizeToolStore.getState().setInputPath('/old/a.stl', 'a');
    useFormatConvertStore.getState().setInputPath('/old/a.stl');
    useSliceParamsStore.getState().setModelPath('/old/a.stl', 'a');
    usePipelineStore.getState().setRepairedModel('/old/a.stl');
  });

  it.each([
    ['模型掏空', '/modeling/hollow'],
    ['尺寸工具', '/modeling/size-tool'],
    ['格式转换', '/modeling/convert'],
    ['切片参数', '/printing/slice'],
  ])("a click on %s makes the page's model the input of %s, and only there", (label, route) => {
    renderBar({ currentPath: '/modeling/repair', model: { path: '/new/b_repaired.stl' } });
    fireEvent.click(screen.getByRole('button', { name: new RegExp(label) }));
    expect(screen.getByTestId('where').textContent).toBe(route);
    const old = Object.fromEntries(Object.keys(inputs()).map((r) => [r, '/old/a.stl']));
    expect(inputs()).toEqual({ ...old, [route]: '/new/b_repaired.stl' });
  });

  it('without a model of the page (the LAN page) the destination keeps its own', () => {
    renderBar({ currentPath: '/printing/bambu' });
    fireEvent.click(screen.getByRole('button', { name: /尺寸工具/ }));
    expect(screen.getByTestId('where').textContent).toBe('/modeling/size-tool');
    expect(useSizeToolStore.getState().params.inputPath).toBe('/old/a.stl');
  });

  it("the same model as the destination's keeps its result", () => {
    useSizeToolStore.setState({ status: 'success' });
    renderBar({ model: { path: '/old/a.stl' } });
    fireEvent.click(screen.getByRole('button', { name: /尺寸工具/ }));
    expect(useSizeToolStore.getState().status).toBe('success');
  });
});

describe('BackToProcessButton', () => {
  it('opens the model tools hub', () => {
    render(
      <MemoryRouter initialEntries={['/modeling/repair']}>
        <BackToProcessButton />
        <Where />
      </MemoryRouter>,
    );
    fireEvent.click(screen.getByRole('button', { name: '返回模型处理' }));
    expect(screen.getByTestId('where').textContent).toBe('/modeling/process');
  });
});
