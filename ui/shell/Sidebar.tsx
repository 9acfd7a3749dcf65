import { useState } from 'react';
import { Link, useLocation } from 'react-router-dom';
import { useAuthStore } from '../stores/useAuthStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { activeGroupKey, isEntryActive, isSimpleMode, menuGroups, moreTools } from './menu';
import type { MenuEntry } from './menu';

const PRODUCT = 'Corvela';

function Chevron({ open }: { open: boolean }) {
  return <span className={`ml-auto text-xs text-gray-500 transition-transform ${open ? 'rotate-90' : ''}`}>›</span>;
}

function EntryLink({ entry, active }: { entry: MenuEntry; active: boolean }) {
  return (
    <Link
      to={entry.path}
      data-active={active || undefined}
      className={`flex items-center rounded-md py-1.5 pl-9 pr-2 text-sm transition-colors ${
        active ? 'bg-brand-600/20 text-brand-500' : 'text-gray-400 hover:bg-gray-800 hover:text-white'
      }`}
    >
      <span className="truncate">{entry.label}</span>
    </Link>
  );
}

export function Sidebar() {
  const { pathname } = useLocation();
  const userMode = useSettingsStore((s) => s.settings.userMode);
  const updateSettings = useSettingsStore((s) => s.updateSettings);
  const isLoggedIn = useAuthStore((s) => s.isLoggedIn);
  const user = useAuthStore((s) => s.user);
  const logout = useAuthStore((s) => s.logout);

  const groups = menuGroups(userMode);
  const activeKey = activeGroupKey(pathname, groups);
  const [openKey, setOpenKey] = useState<string | null>(() => activeKey ?? 'concept');
  const [moreOpen, setMoreOpen] = useState(false);
  const more = moreTools(userMode);
  const simple = isSimpleMode(userMode);

  return (
    <aside className="flex h-full w-52 shrink-0 flex-col border-r border-gray-800 bg-gray-900" data-testid="sidebar">
      <div className="flex items-center gap-2 px-4 pb-2 pt-4">
        <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-brand-600 font-bold text-white">
          {PRODUCT[0]}
        </div>
        <div className="min-w-0">
          <div className="font-semibold text-white">{PRODUCT}</div>
          <div className="text-xs text-gray-500">Desktop v0.1.0</div>
        </div>
      </div>

      <button
        type="button"
        title={simple ? '切换到专业模式' : '切换到简化模式'}
        className="mx-3 mb-2 flex items-center gap-2 rounded-md border border-gray-800 px-3 py-1.5 text-xs text-gray-300 hover:bg-gray-800"
        onClick={() => updateSettings({ userMode: simple ? 'pro' : 'simple' })}
      >
        <span>{simple ? '🎨' : '🔧'}</span>
        <span>{simple ? '简化模式' : '专业模式'}</span>
      </button>

      <Link
        to="/"
        data-active={pathname === '/' || undefined}
        className={`mx-2 flex items-center gap-2 rounded-md px-3 py-2 text-sm ${
          pathname === '/' ? 'bg-brand-600/20 text-brand-500' : 'text-gray-300 hover:bg-gray-800'
        }`}
      >
        <span>🏠</span>
        <span>工作台</span>
      </Link>

      <nav className="mt-1 flex-1 overflow-y-auto px-2 pb-2" aria-label="主菜单">
        {groups.map((g) => {
          const open = openKey === g.key;
          return (
            <div key={g.key}>
              <button
                type="button"
                aria-expanded={open}
                data-group={g.key}
                data-active={activeKey === g.key || undefined}
                className={`flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm hover:bg-gray-800 ${
                  activeKey === g.key ? 'text-brand-500' : 'text-gray-300'
                }`}
                onClick={() => setOpenKey(open ? null : g.key)}
              >
                <span>{g.icon}</span>
                <span>{g.label}</span>
                <Chevron open={open} />
              </button>
              {open && (
                <div className="mb-1">
                  {g.children.map((c) => (
                    <EntryLink key={c.path} entry={c} active={isEntryActive(pathname, c.path)} />
                  ))}
                </div>
              )}
            </div>
          );
        })}

        {more.length > 0 && (
          <div className="mt-1 border-t border-gray-800 pt-1">
            <button
              type="button"
              aria-expanded={moreOpen}
              data-group="more"
              className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm text-gray-300 hover:bg-gray-800"
              onClick={() => setMoreOpen(!moreOpen)}
            >
              <span>⋯</span>
              <span>更多工具</span>
              <Chevron open={moreOpen} />
            </button>
            {moreOpen && more.map((c) => <EntryLink key={c.path} entry={c} active={isEntryActive(pathname, c.path)} />)}
          </div>
        )}
      </nav>

      <div className="border-t border-gray-800 p-3">
        {isLoggedIn && user ? (
          <div className="flex items-center gap-2">
            <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-brand-600 text-sm font-semibold text-white">
              {user.nickname ? Array.from(user.nickname)[0] : 'U'}
            </div>
            <span className="min-w-0 flex-1 truncate text-sm text-gray-300">{user.nickname}</span>
            <button
              type="button"
              title="退出登录"
              aria-label="退出登录"
              className="rounded p-1 text-gray-500 hover:bg-gray-800 hover:text-white"
              onClick={() => logout()}
            >
              ⎋
            </button>
          </div>
        ) : (
          <Link
            to="/login"
            className="block rounded-md px-3 py-1.5 text-center text-sm text-brand-500 hover:bg-gray-800"
          >
            登录
          </Link>
        )}
      </div>
    </aside>
  );
}
