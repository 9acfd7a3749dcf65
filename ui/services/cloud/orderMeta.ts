/**
 * The vocabulary of creation orders: status and task-type labels with their colours, the model or
 * image rule, group and time filters, and the text and time formatting the order views share.
 */
import type { CloudTask } from './tasks';

export interface StatusMeta {
  status: number;
  label: string;
  icon: string;
  /** Text and background of the status pill. */
  pill: string;
  /** Background of the status dot. */
  dot: string;
  /** Text in the status colour. */
  text: string;
  progress: number;
}

export const STATUS_META: Record<number, StatusMeta> = {
  0: {
    status: 0,
    label: '已创建',
    icon: '🕓',
    pill: 'bg-gray-500/20 text-gray-300',
    dot: 'bg-gray-400',
    text: 'text-gray-300',
    progress: 15,
  },
  1: {
    status: 1,
    label: '生成中',
    icon: '⚡',
    pill: 'bg-yellow-500/20 text-yellow-300',
    dot: 'bg-yellow-400',
    text: 'text-yellow-300',
    progress: 60,
  },
  2: {
    status: 2,
    label: '成功',
    icon: '✅',
    pill: 'bg-green-500/20 text-green-300',
    dot: 'bg-green-400',
    text: 'text-green-300',
    progress: 100,
  },
  3: {
    status: 3,
    label: '失败',
    icon: '❌',
    pill: 'bg-red-500/20 text-red-300',
    dot: 'bg-red-400',
    text: 'text-red-300',
    progress: 100,
  },
  4: {
    status: 4,
    label: '已取消',
    icon: '🚫',
    pill: 'bg-gray-700/40 text-gray-400',
    dot: 'bg-gray-600',
    text: 'text-gray-400',
    progress: 100,
  },
};

export interface TaskTypeMeta {
  label: string;
  icon: string;
  /** Text and background of the type badge. */
  badge: string;
}

const GREY_BADGE = 'bg-gray-500/20 text-gray-300';

// Written out in full so that the style sheet generator sees every class.
const BADGES: Record<string, string> = {
  blue: 'bg-blue-500/20 text-blue-300',
  emerald: 'bg-emerald-500/20 text-emerald-300',
  purple: 'bg-purple-500/20 text-purple-300',
  sky: 'bg-sky-500/20 text-sky-300',
  cyan: 'bg-cyan-500/20 text-cyan-300',
  indigo: 'bg-indigo-500/20 text-indigo-300',
  teal: 'bg-teal-500/20 text-teal-300',
  amber: 'bg-amber-500/20 text-amber-300',
  lime: 'bg-lime-500/20 text-lime-300',
  orange: 'bg-orange-500/20 text-orange-300',
  fuchsia: 'bg-fuchsia-500/20 text-fuchsia-300',
  violet: 'bg-violet-500/20 text-violet-300',
  rose: 'bg-rose-500/20 text-rose-300',
  pink: 'bg-pink-500/20 text-pink-300',
};
const hueBadge = (hue: string) => BADGES[hue] ?? GREY_BADGE;

const TYPE_ROWS: [number, string, string, string][] = [
  [1, '文生图', '📝', 'blue'],
  [2, '图生图', '🖼️', 'emerald'],
  [3, '图生3D', '🧊', 'purple'],
  [4, '混元生图急速版', '🖼️', 'sky'],
  [5, '混元生图2.0', '🖼️', 'sky'],
  [6, '混元生图3.0', '🖼️', 'sky'],
  [7, '混元3D极速版', '🧊', 'cyan'],
  [8, '混元3D专业版', '🧊', 'indigo'],
  [9, '纹理生成', '🎨', 'teal'],
  [10, '智能拓扑', '🔧', 'amber'],
  [11, '组件生成', '🧩', 'lime'],
  [12, 'UV展开', '🗺️', 'orange'],
  [13, '文生动作', '🏃', 'fuchsia'],
  [14, '绑骨蒙皮', '🦴', 'violet'],
  [15, '3D人物生成', '🧍', 'rose'],
  [16, '格式转换', '🔄', 'pink'],
  [17, '图像风格化', '🎭', 'blue'],
  [18, '百变头像', '😀', 'blue'],
  [19, '模特换装', '👗', 'blue'],
  [20, '商品背景生成', '🛍️', 'blue'],
  [21, '线稿生图', '✏️', 'blue'],
  [22, '图片变清晰', '🔍', 'blue'],
  [23, '局部消除', '🧹', 'blue'],
  [24, '扩图', '🖼️', 'blue'],
  [25, '表情动图生成', '😄', 'blue'],
  [26, '美照生成', '📸', 'blue'],
];

export const TASK_TYPE_META: Record<number, TaskTypeMeta> = Object.fromEntries(
  TYPE_ROWS.map(([type, label, icon, hue]) => [type, { label, icon, badge: hueBadge(hue) }]),
);

export const MODEL_TASK_TYPES = new Set([3, 7, 8, 9, 10, 11, 12, 14, 15, 16]);

export type BizTypeCode =
  'text-to-image' | 'image-text-to-image' | 'model-generation' | 'image-processing' | 'model-processing';

export const BIZ_TYPE_META: Record<string, { icon: string; badge: string }> = {
  'text-to-image': { icon: '📝', badge: hueBadge('blue') },
  'image-text-to-image': { icon: '🖼️', badge: hueBadge('emerald') },
  'model-generation': { icon: '🧊', badge: hueBadge('purple') },
  'image-processing': { icon: '🎭', badge: hueBadge('pink') },
  'model-processing': { icon: '🔧', badge: hueBadge('amber') },
};

/** The task types of a group, for records that carry no group of their own. */
export const BIZ_TYPE_TASK_TYPES: Record<string, number[]> = {
  'text-to-image': [1, 4, 5, 6],
  'image-text-to-image': [2, 17, 18, 19, 20, 21, 25, 26],
  'image-processing': [22, 23, 24],
  'model-processing': [9, 10, 11, 12, 14, 16],
};

export interface BizTypeChip {
  code: string;
  label: string;
}

/** The group chips shown until the service's own list arrives. */
export const DEFAULT_BIZ_TYPES: BizTypeChip[] = [
  { code: 'text-to-image', label: '文生图' },
  { code: 'image-text-to-image', label: '图文生图' },
  { code: 'model-generation', label: '模型生成' },
  { code: 'image-processing', label: '图片处理' },
  { code: 'model-processing', label: '模型处理' },
];

export const MODEL_EXTENSIONS = ['.glb', '.gltf', '.obj', '.stl', '.fbx', '.step', '.stp', '.3mf', '.usdz'];

export function getStatusMeta(status: number): StatusMeta {
  return STATUS_META[status] ?? STATUS_META[0];
}

export function getTaskTypeMeta(task: Pick<CloudTask, 'taskType' | 'bizType' | 'bizTypeName'>): TaskTypeMeta {
  const row = TASK_TYPE_META[task.taskType];
  if (typeof task.bizTypeName === 'string' && task.bizTypeName) {
    const group = task.bizType ? BIZ_TYPE_META[task.bizType] : undefined;
    const look = row ?? group ?? { icon: '🎨', badge: GREY_BADGE };
    return { label: task.bizTypeName, icon: look.icon, badge: look.badge };
  }
  return row ?? { label: '未知', icon: '🎨', badge: GREY_BADGE };
}

export function isModelUrl(text: string | null | undefined): boolean {
  if (!text) return false;
  const path = text.split('?')[0].split('#')[0].toLowerCase();
  return MODEL_EXTENSIONS.some((ext) => path.endsWith(ext));
}

const firstPiece = (resultUrl: string | undefined) => (resultUrl ?? '').split(',')[0].trim();

export function isModelTask(task: Pick<CloudTask, 'taskType' | 'resultUrl'>): boolean {
  return MODEL_TASK_TYPES.has(task.taskType) || isModelUrl(firstPiece(task.resultUrl));
}

export function matchesBizType(task: CloudTask, code: string): boolean {
  if (code === 'model-generation') return isModelTask(task);
  if (task.bizType) return task.bizType === code;
  return BIZ_TYPE_TASK_TYPES[code]?.includes(task.taskType) ?? false;
}

export const isActiveStatus = (status: number) => status === 0 || status === 1;
export const isGeneratingStatus = (status: number) => status === 1;

export function statusProgress(status: number): number {
  return STATUS_META[status]?.progress ?? 0;
}

export type StepState = 'done' | 'current' | 'pending' | 'success' | 'failed' | 'cancelled';

export interface TimelineStep {
  key: string;
  label: string;
  icon: string;
  state: StepState;
  showTime?: boolean;
}

export function statusSteps(status: number): TimelineStep[] {
  const ended = status === 2 || status === 3 || status === 4;
  const generating: StepState = isActiveStatus(status) ? 'current' : ended ? 'done' : 'pending';
  const last: Record<number, TimelineStep> = {
    2: { key: 'success', label: '成功', icon: '✅', state: 'success' },
    3: { key: 'failed', label: '失败', icon: '❌', state: 'failed' },
    4: { key: 'cancelled', label: '已取消', icon: '🚫', state: 'cancelled' },
  };
  return [
    { key: 'created', label: '已创建', icon: '🕓', state: 'done', showTime: true },
    { key: 'generating', label: '生成中', icon: '⚡', state: generating },
    last[status] ?? { key: 'done', label: '完成', icon: '✅', state: 'pending' },
  ];
}

function parseJson(text: string | null | undefined): unknown {
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The description of an order: its parameters' prompt, else their description, else "—". */
export function getTaskPrompt(taskParams: string | null | undefined): string {
  const value = parseJson(taskParams) as { prompt?: unknown; description?: unknown } | null | undefined;
  if (!value || typeof value !== 'object') return '—';
  const text = value.prompt || value.description;
  return text ? String(text) : '—';
}

/** The dashboard's name for the same summary. */
export const summarizeTaskParams = getTaskPrompt;

// A list of thousands of orders is filtered on every keystroke and drawn row by row: each record's
// parameters are parsed once. Records are never changed in place (a refresh hands new objects for
// changed orders), so what is kept for an object stays true.
const prompts = new WeakMap<CloudTask, string>();
const times = new WeakMap<CloudTask, number>();

/** `getTaskPrompt` of the order's parameters, parsed once per record. */
export function taskPromptOf(task: CloudTask): string {
  let prompt = prompts.get(task);
  if (prompt === undefined) {
    prompt = getTaskPrompt(task.taskParams);
    prompts.set(task, prompt);
  }
  return prompt;
}

/** The order's creation time in epoch milliseconds (0 when it does not parse), read once per record. */
export function taskTimeOf(task: CloudTask): number {
  let time = times.get(task);
  if (time === undefined) {
    time = new Date(task.createdAt ?? '').getTime();
    if (Number.isNaN(time)) time = 0;
    times.set(task, time);
  }
  return time;
}

export function parseTaskParams(taskParams: string | null | undefined): Record<string, unknown> {
  const value = parseJson(taskParams);
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

export function getFirstResultUrl(task: Pick<CloudTask, 'resultUrl'>): string | undefined {
  return firstPiece(task.resultUrl) || undefined;
}

export function getPreviewUrl(task: CloudTask): string | undefined {
  if (isModelTask(task)) {
    const ref = task.referenceImageUrl;
    return ref && !isModelUrl(ref) ? ref : undefined;
  }
  return task.resultUrl || undefined;
}

export function toImageSrc(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  if (text.startsWith('http') || text.startsWith('data:')) return text;
  return 'data:image/png;base64,' + text;
}

function parseTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatShortTime(text: string): string {
  const date = parseTime(text);
  if (!date) return text;
  return date.toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

export function formatFullTime(text: string): string {
  const date = parseTime(text);
  if (!date) return text;
  return date.toLocaleString('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function formatRelativeTime(text: string): string {
  const date = parseTime(text);
  if (!date) return text;
  const minutes = Math.floor((Date.now() - date.getTime()) / 60_000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  return `${Math.floor(hours / 24)} 天前`;
}

export type TimeRange = 'all' | 'today' | 'week' | 'month';

export const TIME_RANGE_LABELS: [TimeRange, string][] = [
  ['all', '全部时间'],
  ['today', '今天'],
  ['week', '近7天'],
  ['month', '近30天'],
];

const DAY_MS = 86_400_000;

export function matchesTimeRange(text: string | undefined, range: string): boolean {
  if (range !== 'today' && range !== 'week' && range !== 'month') return true;
  const date = parseTime(text);
  if (!date) return false;
  const now = new Date();
  if (range === 'today') {
    return (
      date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate()
    );
  }
  return now.getTime() - date.getTime() <= (range === 'week' ? 7 : 30) * DAY_MS;
}

export function matchesSearch(task: Pick<CloudTask, 'orderNo'>, description: string, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return (task.orderNo ?? '').toLowerCase().includes(q) || description.toLowerCase().includes(q);
}

export interface TaskStats {
  total: number;
  created: number;
  generating: number;
  success: number;
  failed: number;
  cancelled: number;
  goldTotal: number;
  byType: Record<number, number>;
}

const STATUS_COUNTERS = ['created', 'generating', 'success', 'failed', 'cancelled'] as const;

export function computeTaskStats(tasks: CloudTask[]): TaskStats {
  const stats: TaskStats = {
    total: tasks.length,
    created: 0,
    generating: 0,
    success: 0,
    failed: 0,
    cancelled: 0,
    goldTotal: 0,
    byType: {},
  };
  for (const t of tasks) {
    const key = Number.isInteger(t.status) ? STATUS_COUNTERS[t.status] : undefined;
    if (key) stats[key] += 1;
    if (typeof t.costGold === 'number' && t.costGold > 0) stats.goldTotal += t.costGold;
    stats.byType[t.taskType] = (stats.byType[t.taskType] ?? 0) + 1;
  }
  return stats;
}
