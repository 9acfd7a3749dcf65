// The shared tool-page parts: the folding panel's tab, the progress cover, and the model-information
// box's unit notes for each kind of file.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { ModelInfoBox } from './ModelInfoBox';
import { ProgressCover, ToolViewerArea } from './ToolPageFrame';

describe('ToolViewerArea', () => {
  it('opens with the panel shown; its tab folds it and says what a click will do', () => {
    render(
      <MemoryRouter>
        <ToolViewerArea panel={<button type="button">面板按钮</button>}>
          <div />
        </ToolViewerArea>
      </MemoryRouter>,
    );
    const panel = screen.getByTestId('tool-panel');
    expect(panel.dataset.folded).toBe('false');
    fireEvent.click(screen.getByTitle('收起面板'));
    expect(panel.dataset.folded).toBe('true');
    expect(screen.getByTitle('展开面板').textContent).toBe('›');
    fireEvent.click(screen.getByTitle('展开面板'));
    expect(screen.getByTitle('收起面板').textContent).toBe('‹');
  });

  it.each([
    ['', 42.6, '准备中...', '43%'],
    ['修复中', 140, '修复中', '100%'],
    ['修复中', Number.NaN, '修复中', '0%'],
  ])('the cover shows phase "%s" at %s', (phase, progress, shown, percent) => {
    render(<ProgressCover phase={phase} progress={progress} fallback="准备中..." />);
    expect(screen.getByTestId('tool-phase').textContent).toBe(shown);
    expect(screen.getByTestId('tool-percent').textContent).toBe(percent);
  });
});

const NOTES = { correctedEnd: '存储）', conversionHint: '单位换算仅影响展示' };
const metrics = (w: number, h: number, d: number) => ({
  faceCount: 12_480,
  vertexCount: 6_242,
  boundingBox: { width: w, height: h, depth: d },
  watertight: false,
});

describe('ModelInfoBox', () => {
  it.each([
    [
      'stl',
      metrics(20, 10, 5),
      ['20.00 × 5.00 × 10.00 mm', '文件单位自动声明为毫米：尺寸按文件数值原样显示'],
      ['单位换算仅影响展示'],
    ],
    [
      'glb',
      metrics(0.2, 0.1, 0.05),
      [
        '0.200 × 0.050 × 0.100 m（≈ 200.0 × 50.00 × 100.0 mm）',
        '文件单位自动声明为米：尺寸按文件数值显示，并附毫米换算',
        '单位换算仅影响展示',
      ],
      ['⚠'],
    ],
    [
      'glb',
      metrics(0.0005, 0.0002, 0.0001),
      [
        '0.500 × 0.100 × 0.200 mm（已按米制自动纠正）',
        '⚠ 声明为 m 时最大边不足 1mm，物理上几乎不可能——尺寸已自动按米制纠正显示（文件坐标很可能以米（GLB/glTF 规范默认）存储）',
      ],
      ['单位换算仅影响展示'],
    ],
    ['obj', metrics(0.5, 0.2, 0.1), ['（文件坐标很可能以更大单位存储）'], []],
  ])('%s %j', (ext, m, shown, hidden) => {
    render(<ModelInfoBox ext={ext} modelName="chair" metrics={m} notes={NOTES} />);
    fireEvent.click(screen.getByRole('button', { name: /模型信息/ }));
    const text = screen.getByTestId('model-info').textContent ?? '';
    for (const s of [...shown, '12,480', '6,242', '✗ 非水密']) expect(text).toContain(s);
    for (const s of hidden) expect(text).not.toContain(s);
  });

  it('is closed when it opens and waits for the viewer before showing figures', () => {
    render(<ModelInfoBox ext="stl" modelName="" metrics={null} notes={NOTES} />);
    expect(screen.queryByText('名称')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /展开 ▼/ }));
    expect(screen.getByTestId('model-info').textContent).toContain('—模型解析中，加载完成后显示几何信息…');
    expect(screen.getByRole('button', { name: /收起 ▲/ })).toBeInTheDocument();
  });
});
