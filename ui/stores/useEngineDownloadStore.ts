// The CAD engine package's download and the engine detection after it. The download outlives the
// settings page: opened again mid-download, the page shows its progress, and no second download can
// start (every run writes the same temporary file). Not persisted: no download survives a restart.
import { create } from 'zustand';
import { downloadCadEngine, getConverterStatus, type ConverterStatus } from '../services/engines';
import { messageOf } from '../services/errors';
import { toast } from '../services/feedback/toast';
import { keptPerMachine } from './formOwner';

interface EngineDownloadState {
  /** What the host's last detection found; null before it answers, or when it failed. */
  status: ConverterStatus | null;
  detecting: boolean;
  downloading: boolean;
  /** The download's percentage, 0 at its start. */
  percent: number;
  /** The host's phase ("downloading", "extracting", "done"); "" when no download runs. */
  phase: string;
  /** Asks the host which engines it finds. */
  detect(): Promise<void>;
  /** Downloads and installs the package at `url` (trimmed), then detects again. */
  download(url: string): Promise<void>;
}

// Detections may overlap (the page's own, the one after a download): the last one started wins.
let detections = 0;

export const useEngineDownloadStore = create<EngineDownloadState>()((set, get) => ({
  status: null,
  detecting: false,
  downloading: false,
  percent: 0,
  phase: '',

  async detect() {
    const mine = ++detections;
    set({ detecting: true });
    const status = await getConverterStatus();
    if (mine === detections) set({ status, detecting: false });
  },

  async download(url) {
    const address = url.trim();
    if (!address) {
      toast.error('请先填写引擎包下载地址');
      return;
    }
    if (get().downloading) return;
    set({ downloading: true, percent: 0, phase: 'downloading' });
    try {
      await downloadCadEngine(address, (p) =>
        set(typeof p.percent === 'number' ? { phase: p.phase, percent: p.percent } : { phase: p.phase }),
      );
      toast.success('引擎包下载并安装成功');
      await get().detect();
    } catch (e) {
      toast.error('下载失败：' + messageOf(e));
    } finally {
      set({ downloading: false, phase: '' });
    }
  },
}));

keptPerMachine(useEngineDownloadStore, 'the engines installed on this machine, whoever is signed in');
