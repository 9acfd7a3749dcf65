import { lazy } from 'react';
import type { ComponentType, LazyExoticComponent } from 'react';

export interface PageRoute {
  path: string;
  /** Organises the table only; the sidebar has menu tables of its own. */
  group: string;
  name: string;
  Page: LazyExoticComponent<ComponentType>;
}

/** Every page behind the login gate; each page is its own module, loaded on its first visit. */
export const PAGE_ROUTES: PageRoute[] = [
  { path: '/', group: '工作台', name: 'Home', Page: lazy(() => import('../pages/Home')) },
  { path: '/one-click', group: '工作台', name: 'OneClickPage', Page: lazy(() => import('../pages/OneClickPage')) },
  { path: '/concept/text-to-image', group: 'M1 概念设计', name: 'TextToImagePage', Page: lazy(() => import('../pages/concept/TextToImagePage')) },
  { path: '/concept/image-to-image', group: 'M1 概念设计', name: 'ImageToImagePage', Page: lazy(() => import('../pages/concept/ImageToImagePage')) },
  { path: '/concept/image-preprocess', group: 'M1 概念设计', name: 'ImagePreprocessPage', Page: lazy(() => import('../pages/concept/ImagePreprocessPage')) },
  { path: '/modeling/ai-generate', group: 'M2 3D 建模', name: 'Ai3DGeneratePage', Page: lazy(() => import('../pages/modeling/Ai3DGeneratePage')) },
  { path: '/modeling/process', group: 'M2 3D 建模', name: 'ModelProcessPage', Page: lazy(() => import('../pages/modeling/ModelProcessPage')) },
  { path: '/modeling/repair', group: 'M2 3D 建模', name: 'ModelRepairPage', Page: lazy(() => import('../pages/modeling/ModelRepairPage')) },
  { path: '/modeling/texture', group: 'M2 3D 建模', name: 'TexturePage', Page: lazy(() => import('../pages/modeling/TexturePage')) },
  { path: '/modeling/convert', group: 'M2 3D 建模', name: 'FormatConvertPage', Page: lazy(() => import('../pages/modeling/FormatConvertPage')) },
  { path: '/modeling/uv-unwrap', group: 'M2 3D 建模', name: 'UVUnwrapPage', Page: lazy(() => import('../pages/modeling/UVUnwrapPage')) },
  { path: '/modeling/cloud-uv', group: 'M2 3D 建模', name: 'CloudUVUnwrapPage', Page: lazy(() => import('../pages/modeling/CloudUVUnwrapPage')) },
  { path: '/modeling/cloud-convert', group: 'M2 3D 建模', name: 'CloudFormatConvertPage', Page: lazy(() => import('../pages/modeling/CloudFormatConvertPage')) },
  { path: '/modeling/relief', group: 'M2 3D 建模', name: 'ReliefPage', Page: lazy(() => import('../pages/modeling/ReliefPage')) },
  { path: '/modeling/hollow', group: 'M2 3D 建模', name: 'HollowPage', Page: lazy(() => import('../pages/modeling/HollowPage')) },
  { path: '/modeling/size-tool', group: 'M2 3D 建模', name: 'SizeToolPage', Page: lazy(() => import('../pages/modeling/SizeToolPage')) },
  { path: '/modeling/orientation', group: 'M2 3D 建模', name: 'OrientationPage', Page: lazy(() => import('../pages/modeling/OrientationPage')) },
  { path: '/modeling/parametric-cad', group: '待实现功能', name: 'ParametricCadPage', Page: lazy(() => import('../pages/modeling/ParametricCadPage')) },
  { path: '/modeling/compare', group: '待实现功能', name: 'ModelComparePage', Page: lazy(() => import('../pages/modeling/ModelComparePage')) },
  { path: '/modeling/boolean', group: '待实现功能', name: 'BooleanPage', Page: lazy(() => import('../pages/modeling/BooleanPage')) },
  { path: '/printing/split', group: 'M3 3D 打印准备', name: 'ComponentSplitPage', Page: lazy(() => import('../pages/printing/ComponentSplitPage')) },
  { path: '/printing/multicolor', group: 'M3 3D 打印准备', name: 'MultiColorPage', Page: lazy(() => import('../pages/printing/MultiColorPage')) },
  { path: '/printing/support', group: 'M3 3D 打印准备', name: 'SupportDesignPage', Page: lazy(() => import('../pages/printing/SupportDesignPage')) },
  { path: '/printing/slice', group: 'M3 3D 打印准备', name: 'SliceParamsPage', Page: lazy(() => import('../pages/printing/SliceParamsPage')) },
  { path: '/printing/print-bed', group: 'M3 3D 打印准备', name: 'PrintBedPage', Page: lazy(() => import('../pages/printing/PrintBedPage')) },
  { path: '/printing/bambu', group: 'M3 3D 打印准备', name: 'BambuPrintPage', Page: lazy(() => import('../pages/printing/BambuPrintPage')) },
  { path: '/cnc/step-convert', group: 'M4 数控加工', name: 'StepConvertPage', Page: lazy(() => import('../pages/cnc/StepConvertPage')) },
  { path: '/cnc/strategy', group: 'M4 数控加工', name: 'MachiningStrategyPage', Page: lazy(() => import('../pages/cnc/MachiningStrategyPage')) },
  { path: '/cnc/toolpath', group: 'M4 数控加工', name: 'ToolpathPage', Page: lazy(() => import('../pages/cnc/ToolpathPage')) },
  { path: '/assets/images', group: 'M5 资产管理', name: 'ImageLibraryPage', Page: lazy(() => import('../pages/assets/ImageLibraryPage')) },
  { path: '/assets/models', group: 'M5 资产管理', name: 'ModelLibraryPage', Page: lazy(() => import('../pages/assets/ModelLibraryPage')) },
  { path: '/profile/account', group: 'M6 个人中心', name: 'AccountPage', Page: lazy(() => import('../pages/profile/AccountPage')) },
  { path: '/profile/orders', group: 'M6 个人中心', name: 'CreationOrderPage', Page: lazy(() => import('../pages/profile/CreationOrderPage')) },
  { path: '/profile/settings', group: 'M6 个人中心', name: 'SettingsPage', Page: lazy(() => import('../pages/profile/SettingsPage')) },
];

/** Old paths kept working; they sit behind the gate and replace the history entry. */
export const REDIRECTS: ReadonlyArray<readonly [string, string]> = [
  ['/concept/multi-view', '/modeling/ai-generate'],
  ['/profile/info', '/profile/account'],
  ['/profile/tasks', '/profile/orders'],
  ['/generate', '/modeling/ai-generate'],
  ['/models', '/assets/models'],
  ['/convert', '/modeling/convert'],
  ['/settings', '/profile/settings'],
];
