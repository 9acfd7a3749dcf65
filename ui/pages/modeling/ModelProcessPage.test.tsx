// The model tools hub: every card opens its tool, and the footer link leads to AI 3D generation.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import ModelProcessPage from './ModelProcessPage';

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderHub() {
  render(
    <MemoryRouter initialEntries={['/modeling/process']}>
      <Routes>
        <Route path="/modeling/process" element={<ModelProcessPage />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
}

describe('ModelProcessPage', () => {
  it.each([
    ['模型修复', '/modeling/repair'],
    ['模型掏空', '/modeling/hollow'],
    ['尺寸工具', '/modeling/size-tool'],
    ['朝向优化', '/modeling/orientation'],
    ['UV展开（本地）', '/modeling/uv-unwrap'],
    ['UV展开', '/modeling/cloud-uv'],
    ['格式转换', '/modeling/cloud-convert'],
    ['PBR纹理', '/modeling/texture'],
    ['AI 3D 生成', '/modeling/ai-generate'],
  ])('%s opens %s', (label, path) => {
    renderHub();
    fireEvent.click(screen.getByText(label, { exact: true }));
    expect(screen.getByTestId('where').textContent).toBe(path);
  });

  it('lists the local tools before the cloud ones', () => {
    renderHub();
    const headings = screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent);
    expect(headings).toEqual(['💻 本地处理（离线）', '☁️ 云端 AI 处理']);
  });
});
