/** The sidebar's menu tables and the rules for which group and entry are highlighted. */
import { PAGES, type PageEntry } from './pageTable';

export interface MenuEntry {
  path: string;
  label: string;
}

export interface MenuGroup {
  key: string;
  label: string;
  icon: string;
  prefix: string;
  children: MenuEntry[];
}

// Entries show their page's title; the groups and the order of their entries are the menu's own.
const entry = (page: PageEntry): MenuEntry => ({ path: page.path, label: page.title });

export const BASE_GROUPS: MenuGroup[] = [
  {
    key: 'concept',
    label: '概念设计',
    icon: '🎨',
    prefix: '/concept',
    children: [entry(PAGES.TextToImagePage), entry(PAGES.ImageToImagePage), entry(PAGES.ImagePreprocessPage)],
  },
  {
    key: 'modeling',
    label: '3D建模',
    icon: '🧊',
    prefix: '/modeling',
    children: [
      entry(PAGES.Ai3DGeneratePage),
      entry(PAGES.ModelProcessPage),
      entry(PAGES.ReliefPage),
      entry(PAGES.BooleanPage),
    ],
  },
  {
    key: 'assets',
    label: '资产管理',
    icon: '📦',
    prefix: '/assets',
    children: [entry(PAGES.ImageLibraryPage), entry(PAGES.ModelLibraryPage)],
  },
  {
    key: 'profile',
    label: '个人中心',
    icon: '👤',
    prefix: '/profile',
    children: [entry(PAGES.AccountPage), entry(PAGES.CreationOrderPage), entry(PAGES.SettingsPage)],
  },
];

export const PRO_GROUPS: MenuGroup[] = [
  { key: 'printing', label: '打印准备', icon: '🖨️', prefix: '/printing', children: [entry(PAGES.ComponentSplitPage)] },
  { key: 'cnc', label: '数控加工', icon: '⚙️', prefix: '/cnc', children: [entry(PAGES.StepConvertPage)] },
];

// Further working tools that sit outside the base and professional groups; no route lies under its prefix.
export const EXTENSION_GROUP: MenuGroup = {
  key: 'extensions',
  label: '扩展功能',
  icon: '🧩',
  prefix: '/extensions',
  children: [
    entry(PAGES.OneClickPage),
    entry(PAGES.ParametricCadPage),
    entry(PAGES.ModelComparePage),
    entry(PAGES.MultiColorPage),
    entry(PAGES.SupportDesignPage),
    entry(PAGES.SliceParamsPage),
    entry(PAGES.PrintBedPage),
    entry(PAGES.BambuPrintPage),
    entry(PAGES.MachiningStrategyPage),
    entry(PAGES.ToolpathPage),
  ],
};

/** Any mode other than "simple" (an absent one included) is the professional menu. */
export function isSimpleMode(userMode: string | undefined): boolean {
  return userMode === 'simple';
}

export function menuGroups(userMode: string | undefined): MenuGroup[] {
  return isSimpleMode(userMode) ? [...BASE_GROUPS, EXTENSION_GROUP] : [...BASE_GROUPS, ...PRO_GROUPS, EXTENSION_GROUP];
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
