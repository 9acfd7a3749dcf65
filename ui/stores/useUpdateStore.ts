// The update flow's phase as the dialog and the settings row show it; not persisted.
import { create } from 'zustand';
import { messageOr } from '../services/errors';
import { keptPerMachine } from './formOwner';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body?: string;
  date?: string;
}

interface UpdateState {
  phase: UpdatePhase;
  downloadProgress: number;
  updateInfo: UpdateInfo | null;
  error: string | null;
  checkForUpdate(silent?: boolean): Promise<void>;
  downloadAndInstall(): Promise<void>;
  dismiss(): void;
}

// The plug-in's page interface is loaded on first use, not with the start-up bundle.
const loadUpdater = () => import('../platform/updater');

// The host rejects with its own sentence ("此安装方式不支持自动更新", "下载中断", …): that is what the
// user reads. Only a failure without any text falls back to the general one (`messageOr`).

export const useUpdateStore = create<UpdateState>()((set) => ({
  phase: 'idle',
  downloadProgress: 0,
  updateInfo: null,
  error: null,

  async checkForUpdate(silent = false) {
    set({ phase: 'checking', error: null, downloadProgress: 0 });
    try {
      const update = await (await loadUpdater()).check();
      if (!update) {
        set({ phase: 'idle' });
        return;
      }
      const { version, currentVersion, body, date } = update;
      set({ phase: 'available', updateInfo: { version, currentVersion, body, date } });
    } catch (e) {
      if (silent) set({ phase: 'idle', error: null });
      else set({ phase: 'error', error: messageOr(e, '检查更新失败') });
    }
  },

  async downloadAndInstall() {
    set({ phase: 'downloading', downloadProgress: 0, error: null });
    try {
      const update = await (await loadUpdater()).check();
      if (!update) {
        set({ phase: 'error', error: '未找到可用的更新包' });
        return;
      }
      let total = 0;
      let received = 0;
      await update.downloadAndInstall((report) => {
        switch (report.event) {
          case 'Started':
            total = report.data.contentLength ?? 0;
            received = 0;
            break;
          case 'Progress':
            received += report.data.chunkLength;
            // 100 belongs to "Finished" alone, whatever the arithmetic gives.
            if (total > 0) set({ downloadProgress: Math.min(99, Math.round((received / total) * 100)) });
            break;
          case 'Finished':
            set({ downloadProgress: 100, phase: 'ready' });
            break;
        }
      });
    } catch (e) {
      set({ phase: 'error', error: messageOr(e, '下载或安装更新失败') });
    }
  },

  dismiss() {
    set({ phase: 'idle', downloadProgress: 0, updateInfo: null, error: null });
  },
}));

keptPerMachine(useUpdateStore, 'the update of this installation, whoever is signed in');
