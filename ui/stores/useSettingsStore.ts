import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { keptPerMachine } from './formOwner';
import { localJsonStorage, oneOf, overDefaults } from './persist';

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

const ENGINE_TEXTS = ['cadEngineDownloadUrl', 'cadEnginePath', 'slicerPath'] as const;

/**
 * A stored record laid over the defaults field by field: a field it lacks, or holds of another kind
 * or outside its values, takes the default (a record written by an older version, or by hand, must
 * not break a page or show the pro menus); the notification flags one by one; the engine paths only
 * as texts.
 */
export function settingsFrom(stored: unknown): Settings {
  const defaults = defaultSettings();
  const settings = overDefaults(stored, defaults, {
    theme: oneOf(['dark', 'light', 'system']),
    language: oneOf(['zh-CN']),
    renderQuality: oneOf(['low', 'medium', 'high']),
    userMode: oneOf(['simple', 'pro']),
    notifications: (v) => v !== null && typeof v === 'object',
  });
  settings.notifications = overDefaults(settings.notifications, defaults.notifications);
  const saved = (stored ?? {}) as Partial<Record<keyof Settings, unknown>>;
  for (const key of ENGINE_TEXTS) {
    const text = saved[key];
    if (typeof text === 'string') settings[key] = text;
  }
  return settings;
}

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
      merge: (stored, current) =>
        stored ? { ...current, settings: settingsFrom((stored as { settings?: unknown }).settings) } : current,
    },
  ),
);

keptPerMachine(useSettingsStore, 'preferences of this installation: the next user keeps theme, mode and onboarding');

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
