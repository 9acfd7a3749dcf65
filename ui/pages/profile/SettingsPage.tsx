// The settings page: appearance, mode, storage with the measured cache, engines, updates and the legal texts.
import { useEffect, useLayoutEffect, useState, type ReactNode } from 'react';
import { LegalDocModal } from '../../components/legal/LegalDocModal';
import {
  FILING_NUMBER,
  LEGAL_CONSENT_VERSION,
  OPERATOR_NAME,
  getConsentTime,
  type LegalDocKey,
} from '../../services/legal';
import { clearCache, getCacheUsage } from '../../services/appCache';
import { askConfirm } from '../../services/confirm';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { selectDirectory, selectFile } from '../../services/host';
import { fmtBytes } from '../../services/units';
import { useSettingsStore, type Theme } from '../../stores/useSettingsStore';
import { useEngineDownloadStore } from '../../stores/useEngineDownloadStore';
import { useUpdateStore } from '../../stores/useUpdateStore';
import { Spinner } from '../../components/ui/Spinner';
import { buttonLook } from '../../components/ui/buttons';
import { ChoiceButtons } from '../../components/ui/ChoiceButtons';
import { Select } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';

export const APP_VERSION = '0.1.0';

const CACHE_SIZES = [5, 10, 20, 50];

function Section({
  title,
  badge,
  action,
  children,
}: {
  title: string;
  badge?: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="rounded-xl border border-gray-800 bg-gray-900/60 p-5">
      <div className="mb-4 flex items-center gap-2">
        <h2 className="text-base font-semibold text-white">{title}</h2>
        {badge && <span className="rounded bg-gray-800 px-1.5 py-0.5 text-[10px] text-gray-400">{badge}</span>}
        {action && <div className="ml-auto">{action}</div>}
      </div>
      <div className="space-y-4">{children}</div>
    </section>
  );
}

const ROW_LABEL = 'text-sm text-gray-200';

function Row({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="min-w-0">
        <div className="text-sm text-gray-200">{label}</div>
        {hint && <div className="mt-0.5 text-xs text-gray-500">{hint}</div>}
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

function PathButton({ path, empty, onClick }: { path?: string | null; empty: string; onClick(): void }) {
  return (
    <button
      type="button"
      title={path || '未设置'}
      className="max-w-[260px] truncate rounded-lg bg-gray-800 px-3 py-1.5 text-xs text-gray-300 hover:bg-gray-700"
      onClick={onClick}
    >
      {path || empty}
    </button>
  );
}

function Badge({ on, yes, no }: { on: boolean; yes: string; no: string }) {
  return (
    <span
      className={`rounded px-2 py-0.5 text-xs ${on ? 'bg-green-900/40 text-green-300' : 'bg-gray-800 text-gray-400'}`}
    >
      {on ? yes : no}
    </span>
  );
}

function CacheRow() {
  const [figure, setFigure] = useState('计算中…');
  const [clearing, setClearing] = useState(false);

  useEffect(() => {
    let current = true;
    getCacheUsage()
      .then((bytes) => current && setFigure(fmtBytes(bytes)))
      .catch(() => current && setFigure('未知'));
    return () => {
      current = false;
    };
  }, []);

  const clear = async () => {
    if (!(await askConfirm('确认清除缓存？此操作不可恢复。'))) return;
    setClearing(true);
    try {
      setFigure(fmtBytes(await clearCache()));
      toast.success('缓存已清除');
    } catch (e) {
      toast.error('清除缓存失败：' + messageOf(e));
    } finally {
      setClearing(false);
    }
  };

  return (
    <Row label="当前缓存">
      <span className="text-sm text-gray-300">{figure}</span>
      <button type="button" className={buttonLook.small} disabled={clearing} onClick={() => void clear()}>
        {clearing ? '清除中…' : '清除'}
      </button>
    </Row>
  );
}

function EngineSection() {
  const { settings, updateSettings } = useSettingsStore();
  // The download and the detection live in their store: a download goes on when the page is left.
  const { status, detecting, downloading, percent, phase, detect, download } = useEngineDownloadStore();

  // Every visit detects afresh; before the first paint, so that the button never offers itself mid-start.
  useLayoutEffect(() => {
    void useEngineDownloadStore.getState().detect();
  }, []);

  const pickEngine = async () => {
    const path = await selectFile([{ name: '引擎可执行', extensions: ['exe', '*'] }]);
    if (!path) return;
    updateSettings({ cadEnginePath: path });
    toast.success('引擎包路径已保存');
  };

  const pickSlicer = async () => {
    const path = await selectFile([{ name: '切片器可执行', extensions: ['exe', '*'] }]);
    if (!path) return;
    updateSettings({ slicerPath: path });
    toast.success('切片器路径已保存');
  };

  const installed = status?.cad_engine_available === true;
  const mark = (found: boolean) => (found ? '✓' : '✗');
  const slicers = status?.slicers;
  const progressText = phase === 'extracting' ? '解压安装中…' : phase === 'done' ? '完成' : `下载中… ${percent}%`;

  return (
    <Section
      title="高级引擎"
      badge="参数化CAD / 真实切片"
      action={
        <button type="button" className={buttonLook.small} disabled={detecting} onClick={() => void detect()}>
          {detecting ? '检测中…' : '重新检测'}
        </button>
      }
    >
      <Row label="建模引擎包 (build123d/OCP)" hint="提供原生 STEP 生成、真实 mesh→B-Rep 转换与几何校验">
        <Badge on={installed} yes="已安装" no="未安装" />
      </Row>
      {!installed && (
        <div className="space-y-3 rounded-lg border border-amber-800/50 bg-amber-900/10 p-3 text-xs text-amber-200">
          <p>
            引擎包体积较大(~130MB)，未随主程序内置。可在下方填写下载地址一键下载安装到用户数据目录
            <code className="mx-1 rounded bg-gray-800 px-1">engines/</code>
            ，或在下方手动指定已下载的可执行文件路径。
          </p>
          <input
            type="text"
            aria-label="引擎包下载地址"
            placeholder="https://.../cad_engine_bridge.zip"
            className="w-full rounded-lg border border-gray-700 bg-gray-800 px-3 py-1.5 text-xs text-gray-200 disabled:opacity-50"
            value={settings.cadEngineDownloadUrl ?? ''}
            disabled={downloading}
            onChange={(e) => updateSettings({ cadEngineDownloadUrl: e.target.value })}
          />
          {downloading ? (
            <div>
              <div className="h-1.5 overflow-hidden rounded-full bg-gray-700">
                <div className="h-full bg-blue-500" style={{ width: `${percent}%` }} />
              </div>
              <div className="mt-1 text-gray-400">{progressText}</div>
            </div>
          ) : (
            <button
              type="button"
              className={buttonLook.small}
              onClick={() => void download(settings.cadEngineDownloadUrl ?? '')}
            >
              下载并安装引擎包
            </button>
          )}
        </div>
      )}
      <Row label="引擎包路径">
        <PathButton
          path={settings.cadEnginePath || status?.cad_engine_path}
          empty="选择可执行文件"
          onClick={() => void pickEngine()}
        />
      </Row>
      <hr className="border-gray-800" />
      <Row
        label="切片器 CLI"
        hint={
          slicers
            ? `Orca ${mark(slicers.orca)} · Prusa ${mark(slicers.prusa)} · Bambu ${mark(slicers.bambu)}`
            : '用于真实 G-code 切片(PrusaSlicer/OrcaSlicer/Bambu Studio)'
        }
      >
        <Badge on={status?.slicer_available === true} yes="已检测" no="未检测" />
      </Row>
      <Row label="切片器路径">
        <PathButton path={settings.slicerPath} empty="选择可执行文件" onClick={() => void pickSlicer()} />
      </Row>
      <p className="text-xs text-gray-500">
        参数化 CAD 模板由本地引擎生成；源码模式需要 build123d 建模引擎，生成 G-code 需要本机安装 PrusaSlicer。
      </p>
    </Section>
  );
}

function UpdateRow() {
  const { phase, downloadProgress, updateInfo, error, checkForUpdate, downloadAndInstall, dismiss } = useUpdateStore();
  // Set when a check started here found nothing; any check clears it, and it lives as long as the page.
  const [upToDate, setUpToDate] = useState(false);

  const checkHere = async () => {
    setUpToDate(false);
    await checkForUpdate(false);
    const after = useUpdateStore.getState();
    setUpToDate(after.phase === 'idle' && after.error === null);
  };

  // A check started elsewhere (the start-up check, "立即更新") also clears the flag.
  useEffect(
    () =>
      useUpdateStore.subscribe((now, before) => {
        if (now.phase === 'checking' && before.phase !== 'checking') setUpToDate(false);
      }),
    [],
  );

  let shows: ReactNode;
  let buttons: ReactNode = null;
  switch (phase) {
    case 'available':
      shows = (
        <span className="flex items-center gap-2">
          <span className="h-2 w-2 rounded-full bg-green-500" />
          {`发现新版本 v${updateInfo?.version ?? ''}`}
        </span>
      );
      buttons = (
        <>
          <button type="button" className={buttonLook.small} onClick={() => void downloadAndInstall()}>
            立即更新
          </button>
          <button type="button" className={buttonLook.small} onClick={dismiss}>
            稍后
          </button>
        </>
      );
      break;
    case 'downloading':
      shows = (
        <span className="flex items-center gap-2">
          正在下载更新… {`${downloadProgress}%`}
          <span className="h-1 w-24 overflow-hidden rounded-full bg-gray-700">
            <span className="block h-full bg-blue-500" style={{ width: `${downloadProgress}%` }} />
          </span>
        </span>
      );
      break;
    case 'ready':
      shows = '✅ 更新已就绪';
      buttons = (
        <button type="button" className={buttonLook.small} onClick={() => void downloadAndInstall()}>
          安装并重启
        </button>
      );
      break;
    case 'error':
      shows = `❌ ${error ?? ''}`;
      buttons = (
        <button type="button" className={buttonLook.small} onClick={() => void checkHere()}>
          重试
        </button>
      );
      break;
    case 'checking':
      shows = (
        <span className="flex items-center gap-2">
          <Spinner size="small" tone="border-gray-600 border-t-blue-500" />
          正在检查…
        </span>
      );
      break;
    default:
      shows = upToDate ? '✅ 当前已是最新版本' : '检查是否有新版本';
      buttons = (
        <button type="button" className={buttonLook.small} onClick={() => void checkHere()}>
          检查更新
        </button>
      );
  }

  return (
    <Row label="软件更新" hint={<span data-testid="update-row">{shows}</span>}>
      {buttons}
    </Row>
  );
}

function consentLine(): string {
  const time = getConsentTime();
  const d = new Date(time ?? '');
  // A stored text that is not a time (edited by hand, written by something else) is no consent time.
  if (!time || Number.isNaN(d.getTime())) return '尚未同意协议';
  return `已同意协议 ${LEGAL_CONSENT_VERSION}（${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}）`;
}

const LEGAL_BUTTONS: [LegalDocKey, string][] = [
  ['user_agreement', '用户服务协议'],
  ['privacy_policy', '隐私政策'],
  ['disclaimer', '免责声明'],
  ['copyright', '版权声明'],
];

export default function SettingsPage() {
  const { settings, updateSettings, resetSettings } = useSettingsStore();
  const [legalDoc, setLegalDoc] = useState<LegalDocKey | null>(null);

  const reset = async () => {
    if (!(await askConfirm('确认恢复默认设置？'))) return;
    resetSettings();
    toast.success('已恢复默认设置');
  };

  const pickLanguage = (value: string) => {
    if (value !== 'zh-CN') {
      toast.info('当前仅支持简体中文，其他语言即将上线');
      return;
    }
    updateSettings({ language: 'zh-CN' });
  };

  const pickMode = (mode: 'simple' | 'pro') => {
    if (mode === settings.userMode) return;
    updateSettings({ userMode: mode });
    toast.success(mode === 'simple' ? '已切换到简化模式' : '已切换到专业模式');
  };

  const pickOutputDir = async () => {
    const dir = await selectDirectory();
    if (!dir) return;
    updateSettings({ outputDir: dir });
    toast.success('输出目录已更新');
  };

  const notifications = settings.notifications;

  return (
    <div className="mx-auto max-w-3xl space-y-5 p-6">
      <div className="flex items-center">
        <h1 className="text-xl font-bold text-white">系统设置</h1>
        <button type="button" className={`${buttonLook.small} ml-auto`} onClick={() => void reset()}>
          恢复默认
        </button>
      </div>

      <Section title="外观">
        <ChoiceButtons<Theme>
          title="主题"
          inline
          labelClassName={ROW_LABEL}
          options={[
            { key: 'dark', label: '深色' },
            { key: 'light', label: '浅色' },
            { key: 'system', label: '跟随系统' },
          ]}
          value={settings.theme}
          onChange={(theme) => updateSettings({ theme })}
        />
        <Select
          label="语言"
          inline
          labelClassName={ROW_LABEL}
          value={settings.language}
          options={[
            { key: 'zh-CN', label: '简体中文' },
            { key: 'en-US', label: 'English（即将支持）' },
          ]}
          onChange={pickLanguage}
        />
      </Section>

      <Section title="使用模式">
        <ChoiceButtons
          title="当前模式"
          inline
          labelClassName={ROW_LABEL}
          hint={
            settings.userMode === 'simple'
              ? '简化模式：隐藏专业工具，适合新手和快速创作'
              : '专业模式：显示全部工具和专业参数配置'
          }
          options={[
            { key: 'simple', label: '简化模式' },
            { key: 'pro', label: '专业模式' },
          ]}
          value={settings.userMode}
          onChange={pickMode}
        />
      </Section>

      <Section title="存储" badge="预留">
        <Row label="默认输出目录">
          <PathButton path={settings.outputDir} empty="选择目录" onClick={() => void pickOutputDir()} />
        </Row>
        <Select
          label="最大缓存大小"
          inline
          labelClassName={ROW_LABEL}
          value={settings.maxCacheSize}
          options={CACHE_SIZES.map((gb) => ({ key: gb, label: `${gb} GB` }))}
          onChange={(maxCacheSize) => updateSettings({ maxCacheSize })}
        />
        <CacheRow />
        <Switch
          label="自动同步云端"
          labelClassName={ROW_LABEL}
          checked={settings.autoSync}
          onChange={(autoSync) => updateSettings({ autoSync })}
        />
      </Section>

      <Section title="3D 渲染" badge="预留">
        <ChoiceButtons
          title="渲染质量"
          inline
          labelClassName={ROW_LABEL}
          options={[
            { key: 'low', label: '低' },
            { key: 'medium', label: '中' },
            { key: 'high', label: '高' },
          ]}
          value={settings.renderQuality}
          onChange={(renderQuality) => updateSettings({ renderQuality })}
        />
      </Section>

      <Section title="通知" badge="预留">
        {(
          [
            ['taskComplete', '任务完成通知'],
            ['lowCoins', '金币不足提醒'],
            ['systemUpdate', '系统更新通知'],
          ] as const
        ).map(([key, label]) => (
          <Switch
            key={key}
            label={label}
            labelClassName={ROW_LABEL}
            checked={notifications[key]}
            onChange={(on) => updateSettings({ notifications: { [key]: on } })}
          />
        ))}
      </Section>

      <EngineSection />

      <Section title="关于">
        <Row label="版本">
          <span className="text-sm text-gray-300">{APP_VERSION}</span>
        </Row>
        <UpdateRow />
        <div>
          <div className="flex items-center justify-between">
            <span className="text-sm text-gray-200">法律文档</span>
            <span className="text-xs text-gray-500">{consentLine()}</span>
          </div>
          <div className="mt-2 flex flex-wrap gap-2">
            {LEGAL_BUTTONS.map(([key, label]) => (
              <button key={key} type="button" className={buttonLook.small} onClick={() => setLegalDoc(key)}>
                {label}
              </button>
            ))}
          </div>
        </div>
        <p className="text-xs text-gray-500">{`运营主体：${OPERATOR_NAME} · 客服邮箱见协议文末 · ${FILING_NUMBER}`}</p>
      </Section>

      {legalDoc && <LegalDocModal doc={legalDoc} onClose={() => setLegalDoc(null)} />}
    </div>
  );
}
