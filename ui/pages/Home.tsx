// The workbench's start page: the first-start wizard, then the dashboard of figures, modules, next steps, recent models and orders.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { OnboardingWizard, type UserMode } from '../components/home/OnboardingWizard';
import { CoinBadge } from '../components/tool/CoinBadge';
import { formatRelativeTime, getStatusMeta, getTaskTypeMeta, summarizeTaskParams } from '../services/cloud/orderMeta';
import { getConverterStatus, type ConverterStatus } from '../services/engines';
import { hasHost } from '../platform/core';
import { fmtBytes } from '../services/units';
import { useAuthStore } from '../stores/useAuthStore';
import { useModelLibraryStore } from '../stores/assets/useModelLibraryStore';
import { usePipelineStore, type ModuleId } from '../stores/usePipelineStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useTaskStore } from '../stores/useTaskStore';
import { badgeLetter, dateLine, engineFooter, greetingHeading } from './homeFormat';

/** Past the wizard's fade, so the dashboard is already drawn when the generator opens. */
const OPEN_GENERATOR_AFTER_MS = 50;

/** The greeting bar's tip shows from this window width on. */
const TIP_MIN_WIDTH = 1024;

/** Whether the window is at least `min` px wide, following every resize. */
function useWindowAtLeast(min: number): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= min);
  useEffect(() => {
    const follow = () => setWide(window.innerWidth >= min);
    follow();
    window.addEventListener('resize', follow);
    return () => window.removeEventListener('resize', follow);
  }, [min]);
  return wide;
}

const MODULES: [ModuleId, string, string, string, boolean][] = [
  ['M1', '概念设计', '🎨', '/concept/text-to-image', true],
  ['M2', '3D 建模', '🧊', '/modeling/ai-generate', true],
  ['M3', '打印准备', '🖨️', '/printing/slice', false],
  ['M4', '数控加工', '⚙️', '/cnc/toolpath', false],
  ['M5', '资产管理', '📦', '/assets/models', false],
  ['M6', '个人中心', '👤', '/profile/info', true],
];

const QUICK_ACTIONS: [string, string, string, string, boolean, string][] = [
  ['📸', '图生 3D', '上传照片生成模型', '/modeling/ai-generate', true, 'from-blue-500 to-cyan-500'],
  ['📝', '文生图', 'AI 文本生成图像', '/concept/text-to-image', false, 'from-purple-500 to-pink-500'],
  ['🖼️', '图生图', '风格迁移与增强', '/concept/image-to-image', true, 'from-emerald-500 to-teal-500'],
  ['🔄', '格式转换', 'GLB/OBJ/STL 互转', '/modeling/convert', true, 'from-amber-500 to-orange-500'],
  ['🧩', '组件拆分', '拆分复杂模型', '/printing/split', false, 'from-rose-500 to-red-500'],
  ['🔧', '支撑设计', '自动生成支撑结构', '/printing/support', false, 'from-indigo-500 to-blue-500'],
  ['📐', 'STEP 转换', '模型转 STEP 格式', '/cnc/step-convert', false, 'from-lime-500 to-green-500'],
  ['📋', '订单管理', '查看与跟踪订单', '/profile/orders', true, 'from-sky-500 to-indigo-500'],
];

const STEP_TEXT = { done: '已完成', current: '进行中', pending: '待处理' } as const;
const STEP_ROW = {
  done: 'text-gray-200',
  current: 'bg-blue-600/20 text-blue-300 ring-1 ring-blue-500',
  pending: 'text-gray-500',
} as const;

const PANEL = 'rounded-xl border border-gray-800 bg-gray-900 p-4';
const LINK = 'text-xs text-blue-400 hover:text-blue-300';

function EmptyPanel({ icon, title, text, button }: { icon: string; title: string; text: string; button: string }) {
  const navigate = useNavigate();
  return (
    <div className="flex flex-col items-center gap-1 py-8 text-center text-sm">
      <div className="text-3xl">{icon}</div>
      <div className="text-gray-300">{title}</div>
      <div className="text-xs text-gray-500">{text}</div>
      <button
        type="button"
        className="mt-2 rounded-lg bg-blue-600 px-3 py-1.5 text-white"
        onClick={() => navigate('/modeling/ai-generate')}
      >
        {button}
      </button>
    </div>
  );
}

/** A list panel's heading; the link to the full list shows only when there is something to list. */
function ListHeading({ title, link, path }: { title: string; link: string | null; path: string }) {
  const navigate = useNavigate();
  return (
    <div className="mb-2 flex items-center">
      <h2 className="text-sm font-semibold text-white">{title}</h2>
      {link && (
        <button type="button" className={`ml-auto ${LINK}`} onClick={() => navigate(path)}>
          {link}
        </button>
      )}
    </div>
  );
}

function Dashboard({ simple }: { simple: boolean }) {
  const navigate = useNavigate();
  const nickname = useAuthStore((s) => s.user?.nickname);
  const models = useModelLibraryStore((s) => s.models);
  // The library's whole count, not the records of it read so far (every stored model is a finished one).
  const modelCount = useModelLibraryStore((s) => s.counts.all);
  const tasks = useTaskStore((s) => s.tasks);
  const stats = useTaskStore((s) => s.stats);
  // Taken once per drawing of the dashboard (and again when the mode changes), not followed live.
  const [now] = useState(() => new Date());
  const [nextActions] = useState(() => usePipelineStore.getState().getNextActions());
  const [stepStatus, setStepStatus] = useState(() =>
    MODULES.map(([id]) => usePipelineStore.getState().getStepStatus(id)),
  );
  const [statusMode, setStatusMode] = useState(simple);
  if (statusMode !== simple) {
    setStatusMode(simple);
    setStepStatus(MODULES.map(([id]) => usePipelineStore.getState().getStepStatus(id)));
  }
  const [engine, setEngine] = useState<ConverterStatus | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    if (hasHost()) void getConverterStatus().then((s) => live && setEngine(s));
    return () => {
      live = false;
    };
  }, []);
  const footer = engineFooter(hasHost(), engine);
  const wide = useWindowAtLeast(TIP_MIN_WIDTH);

  const moduleRows = MODULES.map((row, i) => [row, stepStatus[i]] as const).filter(([row]) => !simple || row[4]);
  const quick = QUICK_ACTIONS.filter((q) => !simple || q[4]);
  const figures: [string, string, ReactNode, string, string][] = [
    ['🧊', '模型总数', modelCount, `${modelCount} 已完成`, '/assets/models'],
    ['🖼️', '图片资产', '—', '管理图片库', '/assets/images'],
    ['📋', '创作订单', stats.total, `${stats.generating} 进行中`, '/profile/orders'],
    ['🪙', '金币余额', <CoinBadge key="coins" size="lg" showLabel={false} />, '充值获取更多额度', '/profile/info'],
  ];

  return (
    <div className="space-y-4 overflow-y-auto p-6">
      <div className="flex items-center gap-3">
        <div className="flex h-12 w-12 items-center justify-center rounded-xl bg-blue-600 text-xl font-bold text-white">
          {badgeLetter(nickname)}
        </div>
        <div>
          <h1 className="text-xl font-bold text-white">{greetingHeading(now.getHours(), nickname)}</h1>
          <p className="text-xs text-gray-500">{dateLine(now)}</p>
        </div>
        {wide && (
          <div className="ml-auto rounded-full bg-gray-800 px-3 py-1 text-xs text-gray-400">
            💡 提示：上传多角度照片可获得更高精度的 3D 模型
          </div>
        )}
      </div>

      <div className="grid grid-cols-4 gap-3">
        {figures.map(([icon, label, figure, line, path]) => (
          <button key={label} type="button" className={`${PANEL} text-left`} onClick={() => navigate(path)}>
            <div className="text-xs text-gray-500">
              {icon} {label}
            </div>
            <div className="my-1 text-2xl font-bold text-white" data-testid={`figure-${label}`}>
              {figure}
            </div>
            <div className="text-xs text-gray-500">{line}</div>
          </button>
        ))}
      </div>

      <div className="grid grid-cols-3 gap-3">
        <div className={PANEL}>
          <h2 className="mb-2 text-sm font-semibold text-white">工作流管线</h2>
          {moduleRows.map(([[id, label, icon, path], status], i) => (
            <div key={id}>
              <button
                type="button"
                data-testid="module-row"
                className={`flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left ${STEP_ROW[status]}`}
                onClick={() => navigate(path)}
              >
                <span className="text-lg">{icon}</span>
                <span>
                  <span className="block text-sm">{label}</span>
                  <span className="block text-xs">{`${id} · ${STEP_TEXT[status]}`}</span>
                </span>
              </button>
              {i < moduleRows.length - 1 && <div className="text-center text-xs text-gray-600">⌄</div>}
            </div>
          ))}
        </div>
        <div className="col-span-2 space-y-3">
          {nextActions.length > 0 && (
            <div className={PANEL}>
              <h2 className="mb-2 text-sm font-semibold text-white">推荐操作</h2>
              <div className="grid grid-cols-4 gap-2">
                {nextActions.map((a) => (
                  <button
                    key={a.path + a.label}
                    type="button"
                    className={`rounded-lg p-2 text-left ${a.primary ? 'bg-blue-600/20 text-blue-300' : 'bg-gray-800 text-gray-300'}`}
                    onClick={() => navigate(a.path)}
                  >
                    <div>{a.icon}</div>
                    <div className="text-sm">{a.label}</div>
                    <div className="text-xs text-gray-500">{a.desc}</div>
                  </button>
                ))}
              </div>
            </div>
          )}
          <div className={PANEL}>
            <h2 className="mb-2 text-sm font-semibold text-white">快捷操作</h2>
            <div className="grid grid-cols-4 gap-2">
              {quick.map(([icon, label, text, path, , gradient]) => (
                <button
                  key={label}
                  type="button"
                  data-testid="quick-action"
                  className="rounded-lg bg-gray-800 p-2 text-left"
                  onClick={() => navigate(path)}
                >
                  <span
                    className={`inline-flex h-8 w-8 items-center justify-center rounded-lg bg-gradient-to-br ${gradient}`}
                  >
                    {icon}
                  </span>
                  <div className="text-sm text-gray-200">{label}</div>
                  <div className="text-xs text-gray-500">{text}</div>
                </button>
              ))}
            </div>
          </div>
        </div>
      </div>

      <div className="grid grid-cols-5 gap-3">
        <div className={`${PANEL} col-span-3`}>
          <ListHeading title="最近模型" link={models.length > 0 ? '查看全部 →' : null} path="/assets/models" />
          {models.length === 0 ? (
            <EmptyPanel icon="🧊" title="暂无模型" text="上传照片生成 3D 模型，或从模型库导入" button="开始创建" />
          ) : (
            <div className="grid grid-cols-4 gap-2">
              {models.slice(0, 8).map((m) => (
                <button
                  key={m.id}
                  type="button"
                  data-testid="recent-model"
                  className="rounded-lg bg-gray-800 p-1.5 text-left"
                  onClick={() => navigate('/assets/models')}
                >
                  <div className="flex aspect-video items-center justify-center overflow-hidden rounded bg-gray-900 text-gray-500">
                    {m.thumbnail ? (
                      <img src={m.thumbnail} alt={m.name} className="h-full w-full object-cover" />
                    ) : (
                      <span className="text-center text-xl">
                        🧊<span className="block text-[10px]">{m.format.toUpperCase()}</span>
                      </span>
                    )}
                  </div>
                  <div className="truncate text-xs text-gray-200" title={m.name}>
                    {m.name}
                  </div>
                  <div className="text-[10px] text-gray-500">
                    {fmtBytes(m.fileSize || null)} · {formatRelativeTime(m.createdAt)}
                  </div>
                </button>
              ))}
            </div>
          )}
        </div>
        <div className={`${PANEL} col-span-2`}>
          <ListHeading title="创作动态" link={tasks.length > 0 ? '全部订单 →' : null} path="/profile/orders" />
          {tasks.length === 0 ? (
            <EmptyPanel
              icon="📋"
              title="暂无创作订单"
              text="生成图像或 3D 模型后可在此查看订单动态"
              button="开始创作"
            />
          ) : (
            tasks.slice(0, 4).map((t) => {
              const type = getTaskTypeMeta(t);
              const status = getStatusMeta(t.status);
              return (
                <button
                  key={t.id}
                  type="button"
                  data-testid="recent-order"
                  className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-gray-800"
                  onClick={() => navigate('/profile/orders')}
                >
                  <span className="text-lg">{type.icon}</span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm text-gray-200">{`${type.label} · ${summarizeTaskParams(t.taskParams)}`}</span>
                    <span className="block text-xs text-gray-500">{`${t.orderNo} · ${formatRelativeTime(t.createdAt ?? '')}`}</span>
                  </span>
                  <span className={`rounded-full px-2 py-0.5 text-xs ${status.pill}`}>{status.label}</span>
                </button>
              );
            })
          )}
        </div>
      </div>

      <div className="flex items-center gap-3 border-t border-gray-800 pt-3 text-xs text-gray-500">
        <span>Corvela Desktop v0.1.0</span>
        <span className="flex items-center gap-1" data-testid="engine-footer">
          <span
            className={`h-2 w-2 rounded-full ${
              footer.tone === 'green' ? 'bg-green-500' : footer.tone === 'red' ? 'bg-red-500' : 'bg-gray-500'
            }`}
          />
          {footer.text}
        </span>
        <button type="button" className={`ml-auto ${LINK}`} onClick={() => navigate('/profile/settings')}>
          系统设置
        </button>
        <span>© 2026 Corvela · 生成内容仅供个人创作使用</span>
      </div>
    </div>
  );
}

export default function Home() {
  const navigate = useNavigate();
  const onboardingDone = useSettingsStore((s) => s.settings.onboardingDone);
  const simple = useSettingsStore((s) => s.settings.userMode) === 'simple';

  // Both load while the wizard is still up, so the dashboard arrives with the balance and orders.
  useEffect(() => {
    void useAuthStore.getState().fetchUserInfo();
    void useTaskStore.getState().loadTasks();
  }, []);

  // A page left before the generator opens stays left.
  const openGenerator = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(openGenerator.current), []);

  const finish = (mode: UserMode, chosen: boolean) => {
    useSettingsStore.getState().updateSettings({ onboardingDone: true, userMode: mode });
    if (chosen) openGenerator.current = setTimeout(() => navigate('/modeling/ai-generate'), OPEN_GENERATOR_AFTER_MS);
  };

  return onboardingDone ? <Dashboard simple={simple} /> : <OnboardingWizard onFinish={finish} />;
}
