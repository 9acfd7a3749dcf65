// The template panel: what a fresh library lists, applying and counting, the favourites filter,
// and the user's own templates (tags from the name, the "custom" category, removal).
import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { builtinTemplates, usePromptTemplateStore } from '../stores/concept/usePromptTemplateStore';
import { PromptTemplatePanel } from './PromptTemplatePanel';

beforeEach(() => {
  localStorage.clear();
  usePromptTemplateStore.setState({
    templates: builtinTemplates(),
    activeCategory: null,
    searchQuery: '',
    showFavoritesOnly: false,
  });
});

const footer = () => screen.getByTestId('template-footer').textContent;
const rowNames = () => screen.queryAllByTestId('template-row').map((r) => r.textContent);
const row = (name: string) => screen.getAllByTestId('template-row').find((r) => r.textContent?.includes(name))!;

// Many rows and clicks: generous time on a busy machine.
describe('PromptTemplatePanel', { timeout: 20_000 }, () => {
  it('a fresh library lists the 15 built-ins', () => {
    render(<PromptTemplatePanel onApply={() => {}} compact />);
    expect(rowNames()).toHaveLength(15);
    expect(footer()).toBe('15 个模板共 15 个');
  });

  it('applying hands over the texts and counts the use; one row open at a time', () => {
    const onApply = vi.fn();
    render(<PromptTemplatePanel onApply={onApply} />);
    fireEvent.click(within(row('精致甜品摆拍')).getByText('精致甜品摆拍'));
    fireEvent.click(screen.getByRole('button', { name: '应用此模板' }));
    fireEvent.click(screen.getByRole('button', { name: '应用此模板' }));
    expect(onApply).toHaveBeenCalledTimes(2);
    expect(onApply.mock.calls[0][0]).toMatchObject({
      style: '202',
      prompt: expect.stringMatching(/^精致法式甜品摆拍/),
    });
    expect(row('精致甜品摆拍').textContent).toContain('×2');
    fireEvent.click(within(row('油画风景')).getByText('油画风景'));
    expect(screen.getAllByRole('button', { name: '应用此模板' })).toHaveLength(1);
  });

  it('the favourites filter without favourites finds nothing; a star brings one back', () => {
    render(<PromptTemplatePanel onApply={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '⭐ 收藏' }));
    expect(screen.getByText('没有找到匹配的模板')).toBeInTheDocument();
    expect(footer()).toBe('0 个模板 (收藏)共 15 个');
    fireEvent.click(screen.getByRole('button', { name: '⭐ 收藏' }));
    fireEvent.click(within(row('日系街景')).getByRole('button', { name: '收藏' }));
    fireEvent.click(screen.getByRole('button', { name: '⭐ 收藏' }));
    expect(rowNames()).toEqual([expect.stringContaining('日系街景')]);
  });

  it('an own template: five words of its name as tags, "custom", found by search but under no chip', () => {
    render(<PromptTemplatePanel onApply={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '+ 自定义' }));
    const save = screen.getByRole('button', { name: '保存模板' });
    fireEvent.change(screen.getByLabelText('模板名称'), { target: { value: '   ' } });
    fireEvent.change(screen.getByLabelText('正向描述词'), { target: { value: '一座灯塔' } });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByLabelText('模板名称'), { target: { value: 'a b c d e f' } });
    fireEvent.click(save);
    const mine = usePromptTemplateStore.getState().templates.at(-1)!;
    expect(mine).toMatchObject({
      name: 'a b c d e f',
      category: 'custom',
      tags: ['a', 'b', 'c', 'd', 'e'],
      isBuiltIn: false,
    });
    expect(screen.queryByTestId('template-form')).toBeNull();
    expect(rowNames()).toHaveLength(16);
    fireEvent.click(screen.getByRole('button', { name: '🎨 风格化' }));
    expect(rowNames().some((n) => n?.includes('a b c d e f'))).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: '全部' }));
    fireEvent.change(screen.getByLabelText('搜索模板'), { target: { value: '灯塔' } });
    expect(rowNames()).toEqual([expect.stringContaining('a b c d e f')]);
    fireEvent.click(within(row('a b c d e f')).getByText('a b c d e f'));
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    expect(usePromptTemplateStore.getState().templates).toHaveLength(15);
  });

  it('the chosen category is kept for the next template, also after the form was closed', () => {
    render(<PromptTemplatePanel onApply={() => {}} />);
    const add = (name: string) => {
      fireEvent.change(screen.getByLabelText('模板名称'), { target: { value: name } });
      fireEvent.change(screen.getByLabelText('正向描述词'), { target: { value: '一辆车' } });
      fireEvent.click(screen.getByRole('button', { name: '保存模板' }));
    };
    fireEvent.click(screen.getByRole('button', { name: '+ 自定义' }));
    fireEvent.change(screen.getByLabelText('模板分类'), { target: { value: 'vehicle' } });
    add('第一辆');
    fireEvent.click(screen.getByRole('button', { name: '+ 自定义' }));
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    fireEvent.click(screen.getByRole('button', { name: '+ 自定义' }));
    expect(screen.getByLabelText('模板分类')).toHaveValue('vehicle');
    add('第二辆');
    expect(
      usePromptTemplateStore
        .getState()
        .templates.slice(-2)
        .map((t) => t.category),
    ).toEqual(['vehicle', 'vehicle']);
  });
});
