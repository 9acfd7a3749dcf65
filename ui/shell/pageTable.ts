/**
 * Every page behind the login gate, written once: its route, its title (which the menu shows), the
 * group it is listed under here and its module, loaded on the page's first visit. The key is the
 * name of the page component the module exports by default; the order is the route switch's.
 */
import type { ComponentType } from 'react';

export interface PageEntry {
  path: string;
  title: string;
  /** Organises the table only; the menu places its entries itself. */
  group: string;
  load(): Promise<{ default: ComponentType }>;
}

export const PAGES = {
  Home: { path: '/', title: '工作台', group: '工作台', load: () => import('../pages/Home') },
  OneClickPage: { path: '/one-click', title: '一键出片', group: '工作台', load: () => import('../pages/OneClickPage') },
  TextToImagePage: {
    path: '/concept/text-to-image',
    title: '文生图',
    group: 'M1 概念设计',
    load: () => import('../pages/concept/TextToImagePage'),
  },
  ImageToImagePage: {
    path: '/concept/image-to-image',
    title: '图生图',
    group: 'M1 概念设计',
    load: () => import('../pages/concept/ImageToImagePage'),
  },
  ImagePreprocessPage: {
    path: '/concept/image-preprocess',
    title: '图片处理',
    group: 'M1 概念设计',
    load: () => import('../pages/concept/ImagePreprocessPage'),
  },
  Ai3DGeneratePage: {
    path: '/modeling/ai-generate',
    title: 'AI 3D生成',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/Ai3DGeneratePage'),
  },
  ModelProcessPage: {
    path: '/modeling/process',
    title: '模型处理',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/ModelProcessPage'),
  },
  ModelRepairPage: {
    path: '/modeling/repair',
    title: '模型修复',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/ModelRepairPage'),
  },
  TexturePage: {
    path: '/modeling/texture',
    title: '纹理贴图',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/TexturePage'),
  },
  FormatConvertPage: {
    path: '/modeling/convert',
    title: '格式转换',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/FormatConvertPage'),
  },
  UVUnwrapPage: {
    path: '/modeling/uv-unwrap',
    title: 'UV展开',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/UVUnwrapPage'),
  },
  CloudUVUnwrapPage: {
    path: '/modeling/cloud-uv',
    title: '云端UV展开',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/CloudUVUnwrapPage'),
  },
  CloudFormatConvertPage: {
    path: '/modeling/cloud-convert',
    title: '云端格式转换',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/CloudFormatConvertPage'),
  },
  ReliefPage: {
    path: '/modeling/relief',
    title: '3D浮雕',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/ReliefPage'),
  },
  HollowPage: {
    path: '/modeling/hollow',
    title: '模型掏空',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/HollowPage'),
  },
  SizeToolPage: {
    path: '/modeling/size-tool',
    title: '尺寸工具',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/SizeToolPage'),
  },
  OrientationPage: {
    path: '/modeling/orientation',
    title: '摆放方向优化',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/OrientationPage'),
  },
  ParametricCadPage: {
    path: '/modeling/parametric-cad',
    title: '参数化CAD',
    group: '扩展功能',
    load: () => import('../pages/modeling/ParametricCadPage'),
  },
  ModelComparePage: {
    path: '/modeling/compare',
    title: '模型对比',
    group: '扩展功能',
    load: () => import('../pages/modeling/ModelComparePage'),
  },
  BooleanPage: {
    path: '/modeling/boolean',
    title: '布尔运算',
    group: 'M2 3D 建模',
    load: () => import('../pages/modeling/BooleanPage'),
  },
  ComponentSplitPage: {
    path: '/printing/split',
    title: '组件拆分',
    group: 'M3 3D 打印准备',
    load: () => import('../pages/printing/ComponentSplitPage'),
  },
  MultiColorPage: {
    path: '/printing/multicolor',
    title: '多色配置',
    group: 'M3 3D 打印准备',
    load: () => import('../pages/printing/MultiColorPage'),
  },
  SupportDesignPage: {
    path: '/printing/support',
    title: '支撑设计',
    group: 'M3 3D 打印准备',
    load: () => import('../pages/printing/SupportDesignPage'),
  },
  SliceParamsPage: {
    path: '/printing/slice',
    title: '切片参数',
    group: 'M3 3D 打印准备',
    load: () => import('../pages/printing/SliceParamsPage'),
  },
  PrintBedPage: {
    path: '/printing/print-bed',
    title: '平台排版',
    group: 'M3 3D 打印准备',
    load: () => import('../pages/printing/PrintBedPage'),
  },
  BambuPrintPage: {
    path: '/printing/bambu',
    title: 'Bambu直连',
    group: 'M3 3D 打印准备',
    load: () => import('../pages/printing/BambuPrintPage'),
  },
  StepConvertPage: {
    path: '/cnc/step-convert',
    title: 'STEP转换',
    group: 'M4 数控加工',
    load: () => import('../pages/cnc/StepConvertPage'),
  },
  MachiningStrategyPage: {
    path: '/cnc/strategy',
    title: '加工策略',
    group: 'M4 数控加工',
    load: () => import('../pages/cnc/MachiningStrategyPage'),
  },
  ToolpathPage: {
    path: '/cnc/toolpath',
    title: '刀具路径',
    group: 'M4 数控加工',
    load: () => import('../pages/cnc/ToolpathPage'),
  },
  ImageLibraryPage: {
    path: '/assets/images',
    title: '图片库',
    group: 'M5 资产管理',
    load: () => import('../pages/assets/ImageLibraryPage'),
  },
  ModelLibraryPage: {
    path: '/assets/models',
    title: '模型库',
    group: 'M5 资产管理',
    load: () => import('../pages/assets/ModelLibraryPage'),
  },
  AccountPage: {
    path: '/profile/account',
    title: '个人信息',
    group: 'M6 个人中心',
    load: () => import('../pages/profile/AccountPage'),
  },
  CreationOrderPage: {
    path: '/profile/orders',
    title: '创作订单',
    group: 'M6 个人中心',
    load: () => import('../pages/profile/CreationOrderPage'),
  },
  SettingsPage: {
    path: '/profile/settings',
    title: '设置',
    group: 'M6 个人中心',
    load: () => import('../pages/profile/SettingsPage'),
  },
} as const satisfies Record<string, PageEntry>;
