// The template library: the built-ins, filters, favourites and counts, own templates, and what is
// kept in local storage (the list only) and read back at start-up.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PROMPT_TEMPLATES_KEY,
  builtinTemplates,
  usePromptTemplateStore,
  type TemplateCategory,
} from './usePromptTemplateStore';

const store = () => usePromptTemplateStore.getState();

beforeEach(() => {
  localStorage.clear();
  usePromptTemplateStore.setState({
    templates: builtinTemplates(),
    activeCategory: null,
    searchQuery: '',
    showFavoritesOnly: false,
  });
});

const ids = () =>
  store()
    .getFilteredTemplates()
    .map((t) => t.id);

describe('filters', () => {
  it.each([
    ['nothing set: all 15 in order', {}, builtinTemplates().map((t) => t.id)],
    ['a category', { activeCategory: 'vehicle' as TemplateCategory }, ['bt-veh-01', 'bt-veh-02']],
    ['a tag, in any case', { searchQuery: ' pixar ' }, ['bt-ani-02', 'bt-veh-02']],
    ['a word of the name', { searchQuery: '城堡' }, ['bt-arch-01']],
    ['a word only in the tags', { searchQuery: '黑白' }, ['bt-style-01']],
    [
      'category and search together',
      { activeCategory: 'character' as TemplateCategory, searchQuery: '赛博朋克' },
      ['bt-char-03'],
    ],
    ['favourites when there is none', { showFavoritesOnly: true }, []],
  ])('%s', (_name, filters, expected) => {
    usePromptTemplateStore.setState(filters);
    expect(ids()).toEqual(expected);
  });
});

describe('actions', () => {
  it('applying counts the use and gives prompt, negative prompt and style; an unknown id gives none', () => {
    expect(store().applyTemplate('bt-char-02')).toEqual({
      prompt: '专业摄影棚人像半身照，柔和打光，浅色背景，高清细节，自然表情',
      negativePrompt: '模糊, 变形, 低质量, 水印, 文字, 签名, 多余肢体, 面部扭曲, 噪点, 过度饱和, 过度美颜, 滤镜',
      style: '202',
    });
    store().applyTemplate('bt-char-02');
    expect(store().templates.find((t) => t.id === 'bt-char-02')!.usageCount).toBe(2);
    expect(store().applyTemplate('gone')).toBeNull();
  });

  it('own templates go last, can be removed; built-ins cannot', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    store().addCustomTemplate('我的 模板', 'custom', '一座小屋', '', '', ['我的', '模板'], false);
    vi.restoreAllMocks();
    const mine = store().templates.at(-1)!;
    expect(mine).toMatchObject({ id: 'custom-1700000000000', isBuiltIn: false, usageCount: 0, category: 'custom' });
    usePromptTemplateStore.setState({ activeCategory: 'style' });
    expect(ids()).not.toContain(mine.id);
    usePromptTemplateStore.setState({ activeCategory: null, searchQuery: '小屋' });
    expect(ids()).toEqual([mine.id]);
    store().removeCustomTemplate('bt-char-01');
    store().removeCustomTemplate(mine.id);
    expect(store().templates.map((t) => t.id)).toEqual(builtinTemplates().map((t) => t.id));
  });
});

describe('local storage', () => {
  it('keeps only the list, with favourites and counts, under "prompt-templates"', () => {
    store().toggleFavorite('bt-food-01');
    store().applyTemplate('bt-food-01');
    usePromptTemplateStore.setState({ searchQuery: '甜品', activeCategory: 'food', showFavoritesOnly: true });
    const saved = JSON.parse(localStorage.getItem(PROMPT_TEMPLATES_KEY)!);
    expect(Object.keys(saved.state)).toEqual(['templates']);
    expect(saved.version).toBe(0);
    expect(saved.state.templates.find((t: { id: string }) => t.id === 'bt-food-01')).toMatchObject({
      isFavorite: true,
      usageCount: 1,
    });
  });

  it('a stored list replaces the built-ins whole at start-up', async () => {
    const stored = [{ ...builtinTemplates()[0], usageCount: 4, isFavorite: true }];
    localStorage.setItem(PROMPT_TEMPLATES_KEY, JSON.stringify({ state: { templates: stored }, version: 0 }));
    await usePromptTemplateStore.persist.rehydrate();
    expect(store().templates).toEqual(stored);
  });
});
