// The parametric CAD page: the template controls, the draft's feedback, the result card with its
// gaps, the info row, and the mock badge that replaces the preview.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import type { CadResult } from '../../services/cadGenerate';
import { useToastStore } from '../../services/feedback/toast';
import { useParametricCadStore, type ParametricCadState } from '../../stores/modeling/useParametricCadStore';
import ParametricCadPage from './ParametricCadPage';

const s = () => useParametricCadStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

const stepOnly: CadResult = {
  outputPath: '/c/part.step',
  fileSize: 0,
  secondary: {},
  facts: {},
  source: '',
  engine: 'occt',
};

function show(change: Partial<ParametricCadState> = {}) {
  useParametricCadStore.setState(change);
  render(
    <MemoryRouter>
      <ParametricCadPage />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  s().reset();
  useToastStore.setState({ toasts: [] });
});

describe('ParametricCadPage', () => {
  it('shows the template’s controls: a choice as buttons, sizes as sliders in mm', () => {
    show({ params: { shape: 'square' } });
    expect(screen.getByRole('button', { name: '方形' }).getAttribute('aria-pressed')).toBe('true');
    // A value not stored yet shows its default.
    expect((screen.getByRole('slider', { name: '宽度/直径' }) as HTMLInputElement).value).toBe('100');
    click('圆柱柱体');
    expect(screen.getByText('圆柱柱体，可选中心通孔（套筒/垫柱/连接件）')).toBeTruthy();
    fireEvent.change(screen.getByRole('slider', { name: '半径' }), { target: { value: '22.5' } });
    expect(s().params).toEqual({ radius: 22.5, height: 40, bore: 0 });
    expect(screen.getByText('22.5 mm')).toBeTruthy();
  });

  it('drafts from a prompt with feedback, and warns on an empty one', () => {
    show({ mode: 'llm' });
    click('生成源码草稿');
    expect(toasts()).toEqual([['warning', '请先输入描述提示词']]);
    fireEvent.change(screen.getByRole('textbox', { name: '描述提示词' }), { target: { value: '一个托盘' } });
    click('生成源码草稿');
    expect(toasts()[1]).toEqual(['info', '已按关键词匹配到「底座」模板生成草稿']);
    expect((screen.getByRole('textbox', { name: 'build123d 源码' }) as HTMLTextAreaElement).value).toContain(
      'Cylinder(radius=50, height=10)',
    );
  });

  it.each([
    [{}, '—面数—实体数0 BSTEP 大小', '—'],
    [{ bbox: { size: [29.6, 30.2, 40] }, face_count: 3, solid_count: 1 }, '3面数1实体数0 BSTEP 大小', '30×30×40'],
  ])('reads facts %j in the card', (facts, rest, box) => {
    show({ result: { ...stepOnly, facts } });
    expect(screen.getByTestId('cad-facts').textContent).toBe(box + '包围盒 mm' + rest);
  });

  it('names the template in the info row once a result exists, and says which kind of result it is', () => {
    show({ mode: 'source', templateId: 'frame', result: { ...stepOnly, fileSize: 1536 } });
    expect(screen.getByTestId('cad-info').textContent).toBe('源码轨已生成 · 相框');
    expect(screen.getByTestId('cad-done').textContent).toBe('生成完成 · STEP + 派生格式');
    // A STEP file alone is not previewed.
    expect(screen.getByTestId('cad-empty')).toBeTruthy();
    expect(screen.getByTestId('cad-facts').textContent).toContain('1.5 KB');
    expect(screen.getByRole('button', { name: '重新生成' })).toBeTruthy();
  });

  it('shows a simulated result with its badge and no preview', () => {
    show({ usedMock: true, result: { ...stepOnly, secondary: { glb: '/c/part.glb' }, engine: 'mock' } });
    expect(screen.getByTestId('cad-done').textContent).toBe('Mock 结果（高级建模引擎包未安装，见设置 → 高级引擎）');
    expect(screen.getByTestId('cad-empty')).toBeTruthy();
  });

  it('shows a failure in the red box', () => {
    show({ mode: 'source', error: '本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成' });
    expect(screen.getByRole('alert').textContent).toBe(
      '本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成',
    );
    expect(screen.getByTestId('cad-info').textContent).toBe('源码轨选择模板或编写 build123d 源码生成 STEP');
  });
});
