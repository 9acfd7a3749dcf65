import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { localJsonStorage } from './persist';

export type Theme = 'dark' | 'light' | 'system';

export interface NotificationPrefs {
  taskComplete: boolean;
  lowCoins: boolean;
  systemUpdate: boolean;
}

export interface Settings {
  theme: Theme;
  language: 'zh-CN';
  outputDir: string;
  autoSync: boolean;
  maxCacheSize: number;
  defaultImageMode: 'local';
  renderQuality: 'low' | 'medium' | 'high';
  notifications: NotificationPrefs;
  userMode: 'simple' | 'pro';
  onboardingDone: boolean;
  cadEngineDownloadUrl?: string;
  cadEnginePath?: string;
  slicerPath?: string;
}

export type SettingsUpdate = Partial<Omit<Settings, 'notifications'>> & { notifications?: Partial<NotificationPrefs> };

export function defaultSettings(): Settings {
  return {
    theme: 'dark',
    language: 'zh-CN',
    outputDir: '',
    autoSync: true,
    maxCacheSize: 10,
    defaultImageMode: 'local',
    renderQuality: 'medium',
    notifications: { taskComplete: true, lowCoins: true, systemUpdate: true },
    userMode: 'simple',
    onboardingDone: false,
  };
}

interface SettingsState {
  settings: Settings;
  updateSettings(partial: SettingsUpdate): void;
  resetSettings(): void;
}

export const SETTINGS_KEY = 'halvard-settings';

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      settings: defaultSettings(),
      updateSettings(partial) {
        set((s) => ({
          settings: {
            ...s.settings,
            ...partial,
            notifications: { ...s.settings.notifications, ...partial.notifications },
          } as Settings,
        }));
      },
      resetSettings() {
        set({ settings: defaultSettings() });
      },
    }),
    {
      name: SETTINGS_KEY,
      version: 0,
      storage: localJsonStorage,
      partialize: (s) => ({ settings: s.settings }),
    },
  ),
);

/** Today's local calendar date as eight digits, e.g. "20260314". */
export function todayYmd(now: Date = new Date()): string {
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${p(now.getFullYear(), 4)}${p(now.getMonth() + 1)}${p(now.getDate())}`;
}

/** The chosen output folder plus "/" and today's date, or "" when no folder is chosen. */
export function datedOutputDir(now?: Date): string {
  const dir = (useSettingsStore.getState().settings.outputDir ?? '').trim().replace(/[/\\]+$/, '');
  if (!dir) return '';
  return `${dir}/${todayYmd(now)}`;
}
