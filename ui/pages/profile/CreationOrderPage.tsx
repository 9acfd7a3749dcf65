// The creation order page: counters, status, group and time filters, a search, the rows and the detail drawer.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { OrderDetailDrawer } from '../../components/orders/OrderDetailDrawer';
import { OrderRow } from '../../components/orders/OrderRow';
import { SmallPictures } from '../../components/SmallPicture';
import { WindowedList } from '../../components/ui/WindowedList';
import { EndlessMotion } from '../../components/ui/EndlessMotion';
import {
  DEFAULT_BIZ_TYPES,
  TIME_RANGE_LABELS,
  computeTaskStats,
  isGeneratingStatus,
  matchesBizType,
  matchesSearch,
  matchesTimeRange,
  taskPromptOf,
  taskTimeOf,
  type BizTypeChip,
  type TimeRange,
} from '../../services/cloud/orderMeta';
import { getBizTypes, type CloudTask } from '../../services/cloud/tasks';
import { useTaskStore } from '../../stores/useTaskStore';

export const REFRESH_MS = 8_000;

type StatusTab = 'all' | 'active' | 'success' | 'failed' | 'cancelled';

const TAB_STATUSES: Record<StatusTab, number[] | null> = {
  all: null,
  active: [0, 1],
  success: [2],
  failed: [3],
  cancelled: [4],
};

const orderKey = (task: CloudTask) => String(task.id);

function Card({
  icon,
  label,
  value,
  tone,
  frame = 'border-gray-800',
  title,
  onClick,
}: {
  icon: string;
  label: string;
  value: number;
  tone: string;
  frame?: string;
  title?: string;
  onClick?(): void;
}) {
  const body = (
    <>
      <span className="text-lg">{icon}</span>
      <span className="text-xs text-gray-400">{label}</span>
      <span className={'text-2xl font-bold ' + tone} data-testid={'order-card-' + label}>
        {value}
      </span>
    </>
  );
  const className = 'flex flex-1 flex-col items-start gap-1 rounded-xl border bg-gray-900/60 p-3 text-left ' + frame;
  return onClick ? (
    <button type="button" title={title} className={className + ' hover:border-gray-500'} onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className={className}>{body}</div>
  );
}

export default function CreationOrderPage() {
  const navigate = useNavigate();
  const tasks = useTaskStore((s) => s.tasks);
  const loading = useTaskStore((s) => s.loading);
  const error = useTaskStore((s) => s.error);
  const [tab, setTab] = useState<StatusTab>('all');
  const [group, setGroup] = useState('');
  const [search, setSearch] = useState('');
  const [range, setRange] = useState<TimeRange>('all');
  const [groups, setGroups] = useState<BizTypeChip[]>(DEFAULT_BIZ_TYPES);
  const [open, setOpen] = useState<CloudTask | null>(null);

  useEffect(() => {
    let live = true;
    getBizTypes()
      .then(({ data }) => {
        if (live && Array.isArray(data) && data.length > 0) {
          setGroups(data.map((g) => ({ code: g.bizTypeCode, label: g.bizTypeName })));
        }
      })
      .catch(() => {});
    void useTaskStore.getState().loadTasks();
    return () => {
      live = false;
    };
  }, []);

  const anyGenerating = tasks.some((t) => isGeneratingStatus(t.status));
  useEffect(() => {
    if (!anyGenerating) return;
    const timer = setInterval(() => void useTaskStore.getState().refresh(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [anyGenerating]);

  const filtered = useMemo(
    () =>
      tasks.filter(
        (t) =>
          (!group || matchesBizType(t, group)) &&
          matchesTimeRange(t.createdAt, range) &&
          matchesSearch(t, taskPromptOf(t), search),
      ),
    [tasks, group, range, search],
  );
  const stats = useMemo(() => computeTaskStats(filtered), [filtered]);
  const rows = useMemo(() => {
    const statuses = TAB_STATUSES[tab];
    return filtered
      .filter((t) => !statuses || statuses.includes(t.status))
      .sort((a, b) => taskTimeOf(b) - taskTimeOf(a));
  }, [filtered, tab]);

  const filterSet = tab !== 'all' || group !== '' || range !== 'all' || search.trim() !== '';
  const clearFilters = () => {
    setTab('all');
    setGroup('');
    setRange('all');
    setSearch('');
  };
  const closeDrawer = useCallback(() => setOpen(null), []);
  const renderRow = useCallback((t: CloudTask) => <OrderRow task={t} onOpen={setOpen} />, []);

  const tabs: [StatusTab, string, number][] = [
    ['all', '全部', stats.total],
    ['active', '进行中', stats.created + stats.generating],
    ['success', '成功', stats.success],
    ['failed', '失败', stats.failed],
    ['cancelled', '已取消', stats.cancelled],
  ];
  const chip = (active: boolean) =>
    'rounded-full px-3 py-1 text-xs ' +
    (active ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300 hover:bg-gray-700');

  let list;
  if (loading && tasks.length === 0) list = <p className="py-10 text-center text-gray-400">加载中…</p>;
  else if (tasks.length === 0 && error) {
    list = (
      <div className="py-10 text-center text-gray-400">
        <p>{error}</p>
        <button
          type="button"
          className="mt-2 text-brand-400 underline"
          onClick={() => void useTaskStore.getState().loadTasks({ force: true })}
        >
          点击重试
        </button>
      </div>
    );
  } else if (tasks.length === 0 && !loading) {
    list = (
      <div className="flex flex-col items-center gap-2 py-10 text-center text-gray-400">
        <span className="text-4xl">🎨</span>
        <p className="text-gray-200">暂无创作订单</p>
        <p className="text-sm">使用 AI 创作工具生成图片或 3D 模型后，这里会记录每一次任务</p>
        <button
          type="button"
          className="mt-2 rounded-lg bg-brand-600 px-4 py-1.5 text-sm text-white"
          onClick={() => navigate('/concept/text-to-image')}
        >
          开始创作
        </button>
      </div>
    );
  } else if (rows.length === 0 && !loading) {
    list = (
      <div className="flex flex-col items-center gap-2 py-10 text-center text-gray-400">
        <span className="text-4xl">🔍</span>
        <p className="text-gray-200">没有匹配的订单</p>
        <p className="text-sm">尝试调整筛选条件或搜索关键词</p>
        <button
          type="button"
          className="mt-2 rounded-lg border border-gray-600 px-4 py-1.5 text-sm"
          onClick={clearFilters}
        >
          清除筛选
        </button>
      </div>
    );
  } else {
    list = (
      <WindowedList
        items={rows}
        itemKey={orderKey}
        renderItem={renderRow}
        gap={8}
        estimatedRowHeight={100}
        testId="order-list"
      />
    );
  }

  return (
    <SmallPictures>
      <div className="mx-auto flex max-w-5xl flex-col gap-4 p-6 text-gray-200">
        <div className="flex items-center justify-between">
          <div>
            <h1 className="text-xl font-bold text-white">创作订单</h1>
            <p className="text-sm text-gray-400">跟踪每一次 AI 创作任务的状态与结果</p>
          </div>
          <button
            type="button"
            disabled={loading}
            className="flex items-center gap-1 rounded-lg border border-gray-700 px-3 py-1 text-sm hover:bg-gray-800 disabled:opacity-50"
            onClick={() => void useTaskStore.getState().loadTasks({ force: true })}
          >
            <EndlessMotion motion={loading ? 'animate-spin' : null} className="inline-block">
              ⟳
            </EndlessMotion>
            刷新
          </button>
        </div>

        <div className="flex gap-3">
          <Card icon="📋" label="全部订单" value={stats.total} tone="text-white" onClick={clearFilters} />
          <Card
            icon="⚡"
            label="进行中"
            value={stats.created + stats.generating}
            tone={stats.generating > 0 ? 'text-amber-300' : 'text-gray-200'}
            frame={stats.generating > 0 ? 'border-amber-500' : 'border-gray-800'}
            onClick={() => setTab('active')}
          />
          <Card
            icon="✅"
            label="成功"
            value={stats.success}
            tone="text-green-400"
            title="已完成的创作订单笔数。一笔图生图订单可产出多张图片，故与图片库『服务器端』张数不一定相等。"
            onClick={() => setTab('success')}
          />
          <Card icon="❌" label="失败" value={stats.failed} tone="text-red-400" onClick={() => setTab('failed')} />
          <Card icon="🪙" label="累计金币" value={stats.goldTotal} tone="text-amber-300" />
        </div>

        <div className="space-y-3 rounded-xl border border-gray-800 bg-gray-900/60 p-4">
          <div role="tablist" className="flex flex-wrap gap-2">
            {tabs.map(([key, label, count]) => (
              <button
                key={key}
                role="tab"
                type="button"
                aria-selected={tab === key}
                className={chip(tab === key)}
                onClick={() => setTab(key)}
              >
                {label} <span className="opacity-70">{count}</span>
              </button>
            ))}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <button
              type="button"
              aria-pressed={group === ''}
              className={chip(group === '')}
              onClick={() => setGroup('')}
            >
              全部类型
            </button>
            {groups.map((g) => (
              <button
                key={g.code}
                type="button"
                aria-pressed={group === g.code}
                className={chip(group === g.code)}
                onClick={() => setGroup(g.code)}
              >
                {g.label}
              </button>
            ))}
            <span className="mx-1 h-4 w-px bg-gray-700" />
            {TIME_RANGE_LABELS.map(([key, label]) => (
              <button
                key={key}
                type="button"
                aria-pressed={range === key}
                className={chip(range === key)}
                onClick={() => setRange(key)}
              >
                {label}
              </button>
            ))}
            <div className="relative ml-auto">
              <input
                className="w-56 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1 text-sm text-white"
                placeholder="搜索订单号 / 创作描述"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              {search && (
                <button
                  type="button"
                  aria-label="清除搜索"
                  className="absolute right-2 top-1 text-gray-400"
                  onClick={() => setSearch('')}
                >
                  ✕
                </button>
              )}
            </div>
          </div>
        </div>

        {filterSet && !loading && (
          <p className="text-sm text-gray-400">
            {'筛选出 ' + rows.length + ' 条订单'}
            <button type="button" className="ml-2 text-brand-400 underline" onClick={clearFilters}>
              清除筛选
            </button>
          </p>
        )}

        {list}
        {open && <OrderDetailDrawer task={open} onClose={closeDrawer} />}
      </div>
    </SmallPictures>
  );
}
