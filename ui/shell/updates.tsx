/** Mount points of the update flow: the silent check three seconds after start, and the update dialog. */
import { useEffect } from 'react';
import { barEase, coverGround } from '../components/ui/waiting';
import { useUpdateStore } from '../stores/useUpdateStore';

export const START_CHECK_DELAY_MS = 3000;

export function UpdateChecker() {
  const checkForUpdate = useUpdateStore((s) => s.checkForUpdate);
  useEffect(() => {
    const timer = setTimeout(() => void checkForUpdate(true), START_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [checkForUpdate]);
  return null;
}

const BUTTON = 'rounded-lg px-4 py-2 text-sm font-medium transition-colors';
const PRIMARY = `${BUTTON} bg-blue-600 text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-60`;
const SECONDARY = `${BUTTON} bg-gray-700 text-gray-200 hover:bg-gray-600`;

export function UpdateDialog() {
  const { phase, downloadProgress, updateInfo, error, dismiss, downloadAndInstall } = useUpdateStore();
  if (phase === 'idle' || phase === 'checking') return null;

  const title = { available: '发现新版本', downloading: '正在下载更新…', ready: '更新已就绪', error: '更新失败' }[
    phase
  ];
  return (
    // Above every page, the legal window and the consent dialog; below the title bar and the onboarding.
    <div className={`fixed inset-0 z-[9999] flex items-center justify-center ${coverGround('black')}`}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-[420px] rounded-xl border border-gray-700 bg-gray-900 p-5 shadow-2xl"
      >
        <div className="mb-4 flex items-center gap-2">
          <span className="text-xl">🔄</span>
          <h2 className="text-base font-semibold text-white">{title}</h2>
        </div>

        {phase === 'available' && updateInfo && (
          <div className="mb-4 space-y-3 text-sm text-gray-300">
            <p>
              {`v${updateInfo.currentVersion} → v${updateInfo.version}`}
              {updateInfo.date && <span className="ml-2 text-gray-500">{`(${updateInfo.date})`}</span>}
            </p>
            {updateInfo.body && (
              <div className="max-h-[120px] overflow-y-auto whitespace-pre-wrap rounded-lg bg-gray-800 p-3 text-xs text-gray-400">
                {updateInfo.body}
              </div>
            )}
          </div>
        )}

        {phase === 'downloading' && (
          <div className="mb-4 space-y-2 text-sm text-gray-300">
            <div className="flex justify-between">
              <span>下载中…</span>
              <span>{`${downloadProgress}%`}</span>
            </div>
            <div className="h-2 overflow-hidden rounded-full bg-gray-700">
              <div
                className={`h-full bg-blue-500 ${barEase('transition-all')}`}
                style={{ width: `${downloadProgress}%` }}
              />
            </div>
            <p className="text-xs text-gray-500">请勿关闭应用，下载完成后将自动安装并重启</p>
          </div>
        )}

        {phase === 'ready' && (
          <p className="mb-4 rounded-lg bg-green-900/30 p-3 text-sm text-green-300">
            ✅ 更新包已下载完成，点击&quot;立即安装&quot;将重启应用完成更新。
          </p>
        )}

        {phase === 'error' && error && <p className="mb-4 text-sm text-red-400">{`❌ ${error}`}</p>}

        <div className="flex justify-end gap-2">
          {phase === 'available' && (
            <>
              <button className={SECONDARY} onClick={dismiss}>
                稍后提醒
              </button>
              <button className={PRIMARY} onClick={() => void downloadAndInstall()}>
                立即更新
              </button>
            </>
          )}
          {phase === 'downloading' && (
            <button className={PRIMARY} disabled>
              下载中，请稍候…
            </button>
          )}
          {phase === 'ready' && (
            <button className={PRIMARY} onClick={() => void downloadAndInstall()}>
              立即安装并重启
            </button>
          )}
          {phase === 'error' && (
            <button className={SECONDARY} onClick={dismiss}>
              关闭
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
