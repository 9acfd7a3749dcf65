/**
 * The prompt template library both AI image pages share: 15 built-in templates and the user's own,
 * with favourites and usage counts kept in local storage under "prompt-templates" (the list only;
 * the filters are forgotten). A stored list replaces the built-in one whole.
 */
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { keptPerMachine } from '../formOwner';
import { localJsonStorage } from '../persist';

export type TemplateCategory =
  'character' | 'animal' | 'object' | 'scene' | 'style' | 'architecture' | 'food' | 'vehicle' | 'custom';

export interface PromptTemplate {
  id: string;
  name: string;
  category: TemplateCategory;
  prompt: string;
  negativePrompt: string;
  style: string;
  tags: string[];
  isFavorite: boolean;
  isBuiltIn: boolean;
  usageCount: number;
  createdAt: number;
}

export interface AppliedTemplate {
  prompt: string;
  negativePrompt: string;
  style: string;
}

export const PROMPT_TEMPLATES_KEY = 'prompt-templates';

export const TEMPLATE_CATEGORY_ORDER: readonly TemplateCategory[] = [
  'character',
  'animal',
  'object',
  'scene',
  'style',
  'architecture',
  'food',
  'vehicle',
];

export const TEMPLATE_CATEGORY_LABELS: Record<TemplateCategory, string> = {
  character: '人物/角色',
  animal: '动物/生物',
  object: '物品/道具',
  scene: '场景/环境',
  style: '风格化',
  architecture: '建筑',
  food: '食物',
  vehicle: '交通工具',
  custom: '自定义',
};

export const TEMPLATE_CATEGORY_ICONS: Record<TemplateCategory, string> = {
  character: '🧑',
  animal: '🐾',
  object: '📦',
  scene: '🌄',
  style: '🎨',
  architecture: '🏛',
  food: '🍔',
  vehicle: '🚗',
  custom: '✏️',
};

export const DEFAULT_NEGATIVE_PROMPT = '模糊, 变形, 低质量, 水印, 文字, 签名, 多余肢体, 面部扭曲, 噪点, 过度饱和';

const N = DEFAULT_NEGATIVE_PROMPT;
type BuiltIn = [
  id: string,
  name: string,
  category: TemplateCategory,
  prompt: string,
  negativePrompt: string,
  style: string,
  tags: string[],
];

const BUILTIN_ROWS: BuiltIn[] = [
  [
    'bt-char-01',
    'Q版动漫角色',
    'character',
    '可爱的Q版动漫角色，大眼睛，精致发型，全身立绘，白色背景，高质量插画',
    N,
    '201',
    ['Q版', '动漫', '角色', '可爱'],
  ],
  [
    'bt-char-02',
    '写实人像半身照',
    'character',
    '专业摄影棚人像半身照，柔和打光，浅色背景，高清细节，自然表情',
    N + ', 过度美颜, 滤镜',
    '202',
    ['写实', '人像', '摄影', '半身'],
  ],
  [
    'bt-char-03',
    '赛博朋克战士',
    'character',
    '赛博朋克风格战士，机械义肢，霓虹灯光，未来感装甲，夜景城市背景，电影质感',
    N,
    '301',
    ['赛博朋克', '战士', '科幻', '未来'],
  ],
  [
    'bt-ani-01',
    '萌宠猫咪特写',
    'animal',
    '可爱的橘猫特写，大眼睛，毛茸茸，柔和自然光，浅景深，专业宠物摄影',
    N,
    '202',
    ['猫', '宠物', '可爱', '特写'],
  ],
  [
    'bt-ani-02',
    '3D卡通恐龙',
    'animal',
    '可爱的3D卡通小恐龙，圆润造型，明亮色彩，白色背景，Pixar风格渲染',
    N,
    '401',
    ['恐龙', '3D', '卡通', '可爱'],
  ],
  [
    'bt-obj-01',
    '精致手办模型',
    'object',
    '精致动漫手办模型，高质量涂装，细腻纹理，展示台底座，产品摄影风格',
    N,
    '202',
    ['手办', '模型', '精致', '涂装'],
  ],
  [
    'bt-obj-02',
    '水彩花瓶插画',
    'object',
    '水彩风格花瓶插画，鲜花盛开，淡雅色调，留白构图，艺术感',
    N,
    '101',
    ['水彩', '花瓶', '插画', '淡雅'],
  ],
  [
    'bt-scene-01',
    '日系街景',
    'scene',
    '日系动漫风格街景，樱花大道，温暖阳光，蓝天白云，精致店铺招牌，Lumaro风格',
    N,
    '201',
    ['日系', '街景', '樱花', '动漫'],
  ],
  [
    'bt-scene-02',
    '油画风景',
    'scene',
    '经典油画风格山间湖泊风景，丰富色彩层次，厚涂质感，光影变化，Teskel风格',
    N,
    '102',
    ['油画', '风景', '湖泊', '经典'],
  ],
  [
    'bt-style-01',
    '素描人物肖像',
    'style',
    '精细铅笔素描人物肖像，细腻阴影过渡，白色画纸，专业美术作品',
    N + ', 色彩',
    '118',
    ['素描', '肖像', '铅笔', '黑白'],
  ],
  [
    'bt-style-02',
    '赛博朋克城市',
    'style',
    '赛博朋克风格未来城市夜景，霓虹灯招牌，飞行器，全息投影，雨夜街道，电影级画面',
    N,
    '301',
    ['赛博朋克', '城市', '夜景', '霓虹'],
  ],
  [
    'bt-arch-01',
    '欧式古典城堡',
    'architecture',
    '宏伟的欧式古典城堡，哥特式尖塔，精致石雕，蓝天背景，建筑摄影',
    N,
    '202',
    ['城堡', '欧式', '古典', '建筑'],
  ],
  [
    'bt-food-01',
    '精致甜品摆拍',
    'food',
    '精致法式甜品摆拍，马卡龙蛋糕，柔和光线，木质桌面，美食摄影，高清晰度',
    N,
    '202',
    ['甜品', '美食', '摆拍', '精致'],
  ],
  [
    'bt-veh-01',
    '未来概念跑车',
    'vehicle',
    '未来感概念跑车，流线型设计，金属光泽，城市夜景背景，汽车广告摄影',
    N,
    '202',
    ['跑车', '未来', '概念', '汽车'],
  ],
  [
    'bt-veh-02',
    '3D卡通小飞机',
    'vehicle',
    '可爱的3D卡通小飞机，圆润造型，明亮色彩，蓝天白云背景，Pixar动画风格',
    N,
    '401',
    ['飞机', '3D', '卡通', '可爱'],
  ],
];

/** The built-in list, stamped with the time it is first built. */
export function builtinTemplates(now = Date.now()): PromptTemplate[] {
  return BUILTIN_ROWS.map(([id, name, category, prompt, negativePrompt, style, tags]) => ({
    id,
    name,
    category,
    prompt,
    negativePrompt,
    style,
    tags,
    isFavorite: false,
    isBuiltIn: true,
    usageCount: 0,
    createdAt: now,
  }));
}

interface PromptTemplateState {
  templates: PromptTemplate[];
  activeCategory: TemplateCategory | null;
  searchQuery: string;
  showFavoritesOnly: boolean;
  setSearchQuery(query: string): void;
  setActiveCategory(category: TemplateCategory | null): void;
  setShowFavoritesOnly(on: boolean): void;
  toggleFavorite(id: string): void;
  incrementUsage(id: string): void;
  addCustomTemplate(
    name: string,
    category: TemplateCategory,
    prompt: string,
    negativePrompt: string,
    style: string,
    tags: string[],
    isFavorite: boolean,
  ): void;
  removeCustomTemplate(id: string): void;
  getFilteredTemplates(): PromptTemplate[];
  applyTemplate(id: string): AppliedTemplate | null;
}

export const usePromptTemplateStore = create<PromptTemplateState>()(
  persist(
    (set, get) => {
      const patch = (id: string, change: (t: PromptTemplate) => Partial<PromptTemplate>) =>
        set((s) => ({ templates: s.templates.map((t) => (t.id === id ? { ...t, ...change(t) } : t)) }));
      return {
        templates: builtinTemplates(),
        activeCategory: null,
        searchQuery: '',
        showFavoritesOnly: false,

        setSearchQuery: (searchQuery) => set({ searchQuery }),
        setActiveCategory: (activeCategory) => set({ activeCategory }),
        setShowFavoritesOnly: (showFavoritesOnly) => set({ showFavoritesOnly }),
        toggleFavorite: (id) => patch(id, (t) => ({ isFavorite: !t.isFavorite })),
        incrementUsage: (id) => patch(id, (t) => ({ usageCount: t.usageCount + 1 })),

        addCustomTemplate(name, category, prompt, negativePrompt, style, tags, isFavorite) {
          const now = Date.now();
          const template: PromptTemplate = {
            id: 'custom-' + now,
            name,
            category,
            prompt,
            negativePrompt,
            style,
            tags,
            isFavorite,
            isBuiltIn: false,
            usageCount: 0,
            createdAt: now,
          };
          set((s) => ({ templates: [...s.templates, template] }));
        },

        removeCustomTemplate(id) {
          set((s) => ({ templates: s.templates.filter((t) => t.id !== id || t.isBuiltIn) }));
        },

        getFilteredTemplates() {
          const { templates, activeCategory, showFavoritesOnly, searchQuery } = get();
          const query = searchQuery.trim().toLowerCase();
          return templates.filter(
            (t) =>
              (!activeCategory || t.category === activeCategory) &&
              (!showFavoritesOnly || t.isFavorite) &&
              (!query ||
                t.name.toLowerCase().includes(query) ||
                t.prompt.toLowerCase().includes(query) ||
                t.tags.some((tag) => tag.toLowerCase().includes(query))),
          );
        },

        applyTemplate(id) {
          const template = get().templates.find((t) => t.id === id);
          if (!template) return null;
          get().incrementUsage(id);
          return { prompt: template.prompt, negativePrompt: template.negativePrompt, style: template.style };
        },
      };
    },
    {
      name: PROMPT_TEMPLATES_KEY,
      version: 0,
      storage: localJsonStorage,
      partialize: (s) => ({ templates: s.templates }),
    },
  ),
);

keptPerMachine(usePromptTemplateStore, 'the prompt templates of this installation, built-in and custom alike');
