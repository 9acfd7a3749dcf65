/**
 * The prompt template library of the AI image pages: search, favourite and category filters, one
 * open row at a time with "应用此模板", and a small form for the user's own templates. Both pages'
 * panels share one store, so a star or a filter set on one page shows on the other.
 */
import { useState } from 'react';
import {
  TEMPLATE_CATEGORY_ICONS,
  TEMPLATE_CATEGORY_LABELS,
  TEMPLATE_CATEGORY_ORDER,
  usePromptTemplateStore,
  type AppliedTemplate,
  type TemplateCategory,
} from '../stores/concept/usePromptTemplateStore';

export interface PromptTemplatePanelProps {
  onApply(template: AppliedTemplate): void;
  compact?: boolean;
}

const chip = (active: boolean, activeClass = 'bg-brand-600 text-white') =>
  'rounded-full px-2.5 py-0.5 text-xs transition-colors ' +
  (active ? activeClass : 'bg-gray-800 text-gray-300 hover:bg-gray-700');

/** The new-template form; its category is the panel's, so that closing the form keeps the choice. */
function NewTemplateForm({
  onDone,
  category,
  setCategory,
}: {
  onDone(): void;
  category: TemplateCategory;
  setCategory(category: TemplateCategory): void;
}) {
  const addCustomTemplate = usePromptTemplateStore((s) => s.addCustomTemplate);
  const [name, setName] = useState('');
  const [prompt, setPrompt] = useState('');
  const [negativePrompt, setNegativePrompt] = useState('');
  const canSave = !!name.trim() && !!prompt.trim();
  const field =
    'w-full rounded border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-gray-100 placeholder-gray-500';

  const save = () => {
    if (!canSave) return;
    const tags = name.trim().split(/\s+/).slice(0, 5);
    addCustomTemplate(name.trim(), category, prompt.trim(), negativePrompt.trim(), '', tags, false);
    setName('');
    setPrompt('');
    setNegativePrompt('');
    onDone();
  };

  return (
    <div className="space-y-2 rounded-lg border border-gray-700 bg-gray-900/60 p-2" data-testid="template-form">
      <input
        className={field}
        placeholder="模板名称"
        aria-label="模板名称"
        maxLength={32}
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <select
        className={field}
        aria-label="模板分类"
        value={category}
        onChange={(e) => setCategory(e.target.value as TemplateCategory)}
      >
        {category === 'custom' && (
          <option value="custom" disabled>
            {TEMPLATE_CATEGORY_ICONS.custom + ' ' + TEMPLATE_CATEGORY_LABELS.custom}
          </option>
        )}
        {TEMPLATE_CATEGORY_ORDER.map((c) => (
          <option key={c} value={c}>
            {TEMPLATE_CATEGORY_ICONS[c] + ' ' + TEMPLATE_CATEGORY_LABELS[c]}
          </option>
        ))}
      </select>
      <textarea
        className={field}
        rows={2}
        placeholder="正向描述词"
        aria-label="正向描述词"
        maxLength={512}
        value={prompt}
        onChange={(e) => setPrompt(e.target.value)}
      />
      <input
        className={field}
        placeholder="反向描述词（可选）"
        aria-label="反向描述词（可选）"
        maxLength={256}
        value={negativePrompt}
        onChange={(e) => setNegativePrompt(e.target.value)}
      />
      <button
        type="button"
        disabled={!canSave}
        onClick={save}
        className="w-full rounded bg-brand-600 py-1 text-sm text-white disabled:opacity-40"
      >
        保存模板
      </button>
    </div>
  );
}

export function PromptTemplatePanel({ onApply, compact = false }: PromptTemplatePanelProps) {
  const templates = usePromptTemplateStore((s) => s.templates);
  const searchQuery = usePromptTemplateStore((s) => s.searchQuery);
  const activeCategory = usePromptTemplateStore((s) => s.activeCategory);
  const showFavoritesOnly = usePromptTemplateStore((s) => s.showFavoritesOnly);
  const {
    setSearchQuery,
    setActiveCategory,
    setShowFavoritesOnly,
    toggleFavorite,
    removeCustomTemplate,
    applyTemplate,
    getFilteredTemplates,
  } = usePromptTemplateStore.getState();
  const [formOpen, setFormOpen] = useState(false);
  const [category, setCategory] = useState<TemplateCategory>('custom');
  const [openId, setOpenId] = useState<string | null>(null);
  // The subscriptions above redraw the panel whenever the list or a filter changes.
  const listed = getFilteredTemplates();

  const apply = (id: string) => {
    const applied = applyTemplate(id);
    if (applied) onApply(applied);
  };

  return (
    <section
      className={'rounded-lg border border-gray-700 bg-gray-900 p-3 ' + (compact ? 'text-xs' : 'text-sm')}
      data-testid="prompt-template-panel"
    >
      <div className="mb-2 flex items-center justify-between">
        <h3 className="font-medium text-gray-100">Prompt 模板库</h3>
        <button
          type="button"
          className="text-xs text-brand-400 hover:text-brand-300"
          onClick={() => setFormOpen((o) => !o)}
        >
          {formOpen ? '取消' : '+ 自定义'}
        </button>
      </div>
      {formOpen && <NewTemplateForm onDone={() => setFormOpen(false)} category={category} setCategory={setCategory} />}

      <div className="relative my-2">
        <input
          className="w-full rounded border border-gray-700 bg-gray-950 px-2 py-1 pr-7 text-gray-100 placeholder-gray-500"
          placeholder="搜索模板…"
          aria-label="搜索模板"
          value={searchQuery}
          onChange={(e) => setSearchQuery(e.target.value)}
        />
        {searchQuery && (
          <button
            type="button"
            aria-label="清空搜索"
            className="absolute right-2 top-1/2 -translate-y-1/2 text-gray-400"
            onClick={() => setSearchQuery('')}
          >
            ✕
          </button>
        )}
      </div>

      <div className="mb-2 flex flex-wrap gap-1.5">
        <button type="button" className={chip(activeCategory === null)} onClick={() => setActiveCategory(null)}>
          全部
        </button>
        <button
          type="button"
          className={chip(showFavoritesOnly, 'bg-yellow-500 text-gray-900')}
          onClick={() => setShowFavoritesOnly(!showFavoritesOnly)}
        >
          ⭐ 收藏
        </button>
        {TEMPLATE_CATEGORY_ORDER.map((c) => (
          <button
            key={c}
            type="button"
            className={chip(activeCategory === c)}
            onClick={() => setActiveCategory(activeCategory === c ? null : c)}
          >
            {TEMPLATE_CATEGORY_ICONS[c] + ' ' + TEMPLATE_CATEGORY_LABELS[c]}
          </button>
        ))}
      </div>

      <ul
        className={'space-y-1 overflow-y-auto ' + (compact ? 'max-h-[14rem]' : 'max-h-[18rem]')}
        data-testid="template-list"
      >
        {listed.length === 0 && (
          <li className="py-4 text-center text-gray-500">
            {searchQuery.trim() || showFavoritesOnly ? '没有找到匹配的模板' : '暂无模板'}
          </li>
        )}
        {listed.map((t) => {
          const open = openId === t.id;
          return (
            <li key={t.id} className="rounded border border-gray-800 bg-gray-950/60" data-testid="template-row">
              <div
                role="button"
                tabIndex={0}
                className="flex cursor-pointer items-center gap-2 px-2 py-1.5"
                onClick={() => setOpenId(open ? null : t.id)}
              >
                <span aria-hidden="true">{TEMPLATE_CATEGORY_ICONS[t.category]}</span>
                <span className="flex-1 truncate text-gray-100">{t.name}</span>
                {t.usageCount > 0 && <span className="text-gray-500">{'×' + t.usageCount}</span>}
                <button
                  type="button"
                  aria-label={t.isFavorite ? '取消收藏' : '收藏'}
                  onClick={(e) => {
                    e.stopPropagation();
                    toggleFavorite(t.id);
                  }}
                >
                  {t.isFavorite ? '⭐' : '☆'}
                </button>
                <span aria-hidden="true" className="text-gray-500">
                  {open ? '▴' : '▾'}
                </span>
              </div>
              {open && (
                <div className="space-y-1 border-t border-gray-800 px-2 py-2 text-gray-300">
                  <p>
                    <span className="text-gray-500">描述词：</span>
                    {t.prompt}
                  </p>
                  {t.negativePrompt && (
                    <p>
                      <span className="text-gray-500">反向描述词：</span>
                      {t.negativePrompt}
                    </p>
                  )}
                  <p className="flex flex-wrap gap-1 text-brand-400">
                    {t.tags.map((tag) => (
                      <span key={tag}>{'#' + tag}</span>
                    ))}
                  </p>
                  <div className="flex gap-2 pt-1">
                    <button
                      type="button"
                      className="rounded bg-brand-600 px-2 py-0.5 text-white hover:bg-brand-500"
                      onClick={() => apply(t.id)}
                    >
                      应用此模板
                    </button>
                    {!t.isBuiltIn && (
                      <button
                        type="button"
                        className="rounded border border-red-500/50 px-2 py-0.5 text-red-400"
                        onClick={() => {
                          removeCustomTemplate(t.id);
                          setOpenId(null);
                        }}
                      >
                        删除
                      </button>
                    )}
                  </div>
                </div>
              )}
            </li>
          );
        })}
      </ul>

      <div className="mt-2 flex justify-between text-gray-500" data-testid="template-footer">
        <span>{`${listed.length} 个模板${showFavoritesOnly ? ' (收藏)' : ''}`}</span>
        <span>{`共 ${templates.length} 个`}</span>
      </div>
    </section>
  );
}
