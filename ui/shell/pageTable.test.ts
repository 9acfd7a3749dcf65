// Pins the route switch's page table and the sidebar menus, both derived from the one page table.
import { describe, expect, it } from 'vitest';
import { menuGroups, moreTools } from './menu';
import { PAGE_ROUTES, REDIRECTS } from './routes';

// path, page module (its default export's name), table group, title; in route order.
const ROUTES: Array<[string, string, string, string]> = [
  ['/', 'Home', '工作台', '工作台'],
  ['/one-click', 'OneClickPage', '工作台', '一键出片'],
  ['/concept/text-to-image', 'TextToImagePage', 'M1 概念设计', '文生图'],
  ['/concept/image-to-image', 'ImageToImagePage', 'M1 概念设计', '图生图'],
  ['/concept/image-preprocess', 'ImagePreprocessPage', 'M1 概念设计', '图片处理'],
  ['/modeling/ai-generate', 'Ai3DGeneratePage', 'M2 3D 建模', 'AI 3D生成'],
  ['/modeling/process', 'ModelProcessPage', 'M2 3D 建模', '模型处理'],
  ['/modeling/repair', 'ModelRepairPage', 'M2 3D 建模', '模型修复'],
  ['/modeling/texture', 'TexturePage', 'M2 3D 建模', '纹理贴图'],
  ['/modeling/convert', 'FormatConvertPage', 'M2 3D 建模', '格式转换'],
  ['/modeling/uv-unwrap', 'UVUnwrapPage', 'M2 3D 建模', 'UV展开'],
  ['/modeling/cloud-uv', 'CloudUVUnwrapPage', 'M2 3D 建模', '云端UV展开'],
  ['/modeling/cloud-convert', 'CloudFormatConvertPage', 'M2 3D 建模', '云端格式转换'],
  ['/modeling/relief', 'ReliefPage', 'M2 3D 建模', '3D浮雕'],
  ['/modeling/hollow', 'HollowPage', 'M2 3D 建模', '模型掏空'],
  ['/modeling/size-tool', 'SizeToolPage', 'M2 3D 建模', '尺寸工具'],
  ['/modeling/orientation', 'OrientationPage', 'M2 3D 建模', '摆放方向优化'],
  ['/modeling/parametric-cad', 'ParametricCadPage', '扩展功能', '参数化CAD'],
  ['/modeling/compare', 'ModelComparePage', '扩展功能', '模型对比'],
  ['/modeling/boolean', 'BooleanPage', 'M2 3D 建模', '布尔运算'],
  ['/printing/split', 'ComponentSplitPage', 'M3 3D 打印准备', '组件拆分'],
  ['/printing/multicolor', 'MultiColorPage', 'M3 3D 打印准备', '多色配置'],
  ['/printing/support', 'SupportDesignPage', 'M3 3D 打印准备', '支撑设计'],
  ['/printing/slice', 'SliceParamsPage', 'M3 3D 打印准备', '切片参数'],
  ['/printing/print-bed', 'PrintBedPage', 'M3 3D 打印准备', '平台排版'],
  ['/printing/bambu', 'BambuPrintPage', 'M3 3D 打印准备', 'Bambu直连'],
  ['/cnc/step-convert', 'StepConvertPage', 'M4 数控加工', 'STEP转换'],
  ['/cnc/strategy', 'MachiningStrategyPage', 'M4 数控加工', '加工策略'],
  ['/cnc/toolpath', 'ToolpathPage', 'M4 数控加工', '刀具路径'],
  ['/assets/images', 'ImageLibraryPage', 'M5 资产管理', '图片库'],
  ['/assets/models', 'ModelLibraryPage', 'M5 资产管理', '模型库'],
  ['/profile/account', 'AccountPage', 'M6 个人中心', '个人信息'],
  ['/profile/orders', 'CreationOrderPage', 'M6 个人中心', '创作订单'],
  ['/profile/settings', 'SettingsPage', 'M6 个人中心', '设置'],
];

const REDIRECTED: Array<[string, string]> = [
  ['/concept/multi-view', '/modeling/ai-generate'],
  ['/profile/info', '/profile/account'],
  ['/profile/tasks', '/profile/orders'],
  ['/generate', '/modeling/ai-generate'],
  ['/models', '/assets/models'],
  ['/convert', '/modeling/convert'],
  ['/settings', '/profile/settings'],
];

// key, label, icon, prefix, then each entry as "path label" with a trailing " …" when pending.
const CONCEPT = [
  'concept',
  '概念设计',
  '🎨',
  '/concept',
  ['/concept/text-to-image 文生图', '/concept/image-to-image 图生图', '/concept/image-preprocess 图片处理'],
];
const MODELING = [
  'modeling',
  '3D建模',
  '🧊',
  '/modeling',
  [
    '/modeling/ai-generate AI 3D生成',
    '/modeling/process 模型处理',
    '/modeling/relief 3D浮雕',
    '/modeling/boolean 布尔运算',
  ],
];
const ASSETS = ['assets', '资产管理', '📦', '/assets', ['/assets/images 图片库', '/assets/models 模型库']];
const PROFILE = [
  'profile',
  '个人中心',
  '👤',
  '/profile',
  ['/profile/account 个人信息', '/profile/orders 创作订单', '/profile/settings 设置'],
];
const PRINTING = ['printing', '打印准备', '🖨️', '/printing', ['/printing/split 组件拆分']];
const CNC = ['cnc', '数控加工', '⚙️', '/cnc', ['/cnc/step-convert STEP转换']];
const EXTENSIONS = [
  'extensions',
  '扩展功能',
  '🧩',
  '/extensions',
  [
    '/one-click 一键出片',
    '/modeling/parametric-cad 参数化CAD',
    '/modeling/compare 模型对比',
    '/printing/multicolor 多色配置',
    '/printing/support 支撑设计',
    '/printing/slice 切片参数',
    '/printing/print-bed 平台排版',
    '/printing/bambu Bambu直连',
    '/cnc/strategy 加工策略',
    '/cnc/toolpath 刀具路径',
  ],
];

const entryText = (e: { path: string; label: string }) => `${e.path} ${e.label}`;

describe('page routes', () => {
  it('are the pages in route order, with their modules, groups and titles', () => {
    expect(PAGE_ROUTES.map((r) => [r.path, r.name, r.group, r.title])).toEqual(ROUTES);
  });

  it.each(ROUTES)('%s is loaded on its first visit: %s', async (path, name) => {
    const route = PAGE_ROUTES.find((r) => r.path === path)!;
    expect(route.Page.$$typeof).toBe(Symbol.for('react.lazy'));
    const { default: Page } = await route.load();
    expect(Page.name).toBe(name);
  });

  it('keep the old paths as redirects', () => {
    expect(REDIRECTS).toEqual(REDIRECTED);
  });
});

describe('menus', () => {
  it.each([
    [
      'simple',
      [CONCEPT, MODELING, ASSETS, PROFILE, EXTENSIONS],
      ['/printing/split 组件拆分', '/cnc/step-convert STEP转换'],
    ],
    ['pro', [CONCEPT, MODELING, ASSETS, PROFILE, PRINTING, CNC, EXTENSIONS], []],
  ])('in %s mode', (mode, groups, more) => {
    expect(menuGroups(mode).map((g) => [g.key, g.label, g.icon, g.prefix, g.children.map(entryText)])).toEqual(groups);
    expect(moreTools(mode).map(entryText)).toEqual(more);
  });
});
