/** The sidebar's menu tables and the rules for which group and entry are highlighted. */

export interface MenuEntry {
  path: string;
  label: string;
  pending?: boolean;
}

export interface MenuGroup {
  key: string;
  label: string;
  icon: string;
  prefix: string;
  children: MenuEntry[];
}

export const BASE_GROUPS: MenuGroup[] = [
  {
    key: 'concept',
    label: '概念设计',
    icon: '🎨',
    prefix: '/concept',
    children: [
      { path: '/concept/text-to-image', label: '文生图' },
      { path: '/concept/image-to-image', label: '图生图' },
      { path: '/concept/image-preprocess', label: '图片处理' },
    ],
  },
  {
    key: 'modeling',
    label: '3D建模',
    icon: '🧊',
    prefix: '/modeling',
    children: [
      { path: '/modeling/ai-generate', label: 'AI 3D生成' },
      { path: '/modeling/process', label: '模型处理' },
      { path: '/modeling/relief', label: '3D浮雕' },
    ],
  },
  {
    key: 'assets',
    label: '资产管理',
    icon: '📦',
    prefix: '/assets',
    children: [
      { path: '/assets/images', label: '图片库' },
      { path: '/assets/models', label: '模型库' },
    ],
  },
  {
    key: 'profile',
    label: '个人中心',
    icon: '👤',
    prefix: '/profile',
    children: [
      { path: '/profile/account', label: '个人信息' },
      { path: '/profile/orders', label: '创作订单' },
      { path: '/profile/settings', label: '设置' },
    ],
  },
];

export const PRO_GROUPS: MenuGroup[] = [
  { key: 'printing', label: '打印准备', icon: '🖨️', prefix: '/printing', children: [{ path: '/printing/split', label: '组件拆分' }] },
  { key: 'cnc', label: '数控加工', icon: '⚙️', prefix: '/cnc', children: [{ path: '/cnc/step-convert', label: 'STEP转换' }] },
];

const pending = (path: string, label: string): MenuEntry => ({ path, label, pending: true });

export const PENDING_GROUP: MenuGroup = {
  key: 'pending',
  label: '待实现功能',
  icon: '🚧',
  prefix: '/pending',
  children: [
    pending('/one-click', '一键出片'),
    pending('/modeling/parametric-cad', '参数化CAD'),
    pending('/modeling/compare', '模型对比'),
    pending('/modeling/boolean', '布尔运算'),
    pending('/printing/multicolor', '多色配置'),
    pending('/printing/support', '支撑设计'),
    pending('/printing/slice', '切片参数'),
    pending('/printing/print-bed', '平台排版'),
    pending('/printing/bambu', 'Bambu直连'),
    pending('/cnc/strategy', '加工策略'),
    pending('/cnc/toolpath', '刀具路径'),
  ],
};

/** Any mode other than "simple" (an absent one included) is the professional menu. */
export function isSimpleMode(userMode: string | undefined): boolean {
  return userMode === 'simple';
}

export function menuGroups(userMode: string | undefined): MenuGroup[] {
  return isSimpleMode(userMode) ? [...BASE_GROUPS, PENDING_GROUP] : [...BASE_GROUPS, ...PRO_GROUPS, PENDING_GROUP];
}

/** The "更多工具" list: the professional entries, offered in simple mode only. */
export function moreTools(userMode: string | undefined): MenuEntry[] {
  return isSimpleMode(userMode) ? PRO_GROUPS.flatMap((g) => g.children) : [];
}

/** The group that owns a path: first by an entry that prefixes it, then by the group prefix. */
export function activeGroupKey(path: string, groups: MenuGroup[]): string | null {
  const byEntry = groups.find((g) => g.children.some((c) => path.startsWith(c.path)));
  if (byEntry) return byEntry.key;
  const byPrefix = groups.find((g) => path.startsWith(g.prefix));
  return byPrefix ? byPrefix.key : null;
}

/** An entry is highlighted on its own path and below it, without regard to letter case. */
export function isEntryActive(path: string, entryPath: string): boolean {
  const p = path.toLowerCase();
  const e = entryPath.toLowerCase();
  return p === e || p.startsWith(e + '/');
}
